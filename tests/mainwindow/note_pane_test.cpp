// The orders page's note pane with customer notes of one long line: the pane
// shows the whole note from its start, in lines a text view lays out in
// bounded time each.
#include <gtest/gtest.h>

#include <QTextBlock>

#include "common/Bound.h"
#include "OrderRows.h"
#include "WindowFixture.h"

namespace {

QString repeated(const QString& piece, qsizetype length)
{
    QString out;
    while (out.size() < length) out += piece;
    return out.left(length);
}

} // namespace

TEST(NotePane, ALongOneLineNoteIsShownWholeInLinesOfBoundedLength)
{
    auto w = buildWindow();
    w->openControls();
    w->containerMain()->setSelectedPanelIndex(0);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), testsupport::kBoundMs));
    JSONListbox* list = w->lstOrders();
    DesktopTextArea* pane = w->txtOrdersConsole();
    const QString words = QStringLiteral("Bitte bei den Nachbarn abgeben, falls niemand zu Hause ist. ");
    struct Case {
        const char* name;
        QString note;
        bool broken; // the pane shows it with line breaks added
    } cases[] = {
        {"a megabyte of words", repeated(words, 1000000), true},
        {"a megabyte without a blank", repeated(QStringLiteral("x"), 1000000), true},
        {"characters of two UTF-16 units", repeated(QStringLiteral("a\U0001F600"), 30001), true},
        {"a note of short lines", QStringLiteral("Bitte klingeln.\nBeim Nachbarn abgeben.\n\nDanke!"), false},
        {"one line at the limit", repeated(words, 10000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list->populate(orderRowsWithNote(c.note.toStdString()), QStringLiteral("rows"));
        list->setSelectedRowIndex(-1);
        list->setRowSelectedAt(0, true);
        ASSERT_TRUE(pane->isVisible());
        pane->repaint();
        const QString shown = pane->Text();
        // The note from its start: the first line the user sees is its beginning.
        const QString start = c.note.left(40).section(QLatin1Char('\n'), 0, 0);
        EXPECT_TRUE(pane->cursorForPosition(QPoint(4, 4)).block().text().startsWith(start));
        // Every character of the note, in its order; only line breaks are added.
        EXPECT_EQ(QString(shown).remove(QLatin1Char('\n')), QString(c.note).remove(QLatin1Char('\n')));
        EXPECT_EQ(shown != c.note, c.broken);
        EXPECT_TRUE(QStringView(shown).isValidUtf16());
        // Bounded work per line: no line of the pane is longer than 10,000 characters,
        // and a line is broken after a blank where the note has one near the limit.
        int lines = 0;
        for (QTextBlock b = pane->document()->begin(); b.isValid(); b = b.next(), ++lines) {
            EXPECT_LE(b.length() - 1, 10000) << "line " << lines;
            if (c.note.startsWith(words) && b.next().isValid()) EXPECT_TRUE(b.text().endsWith(QLatin1Char(' ')));
        }
        EXPECT_GE(lines, c.note.size() / 10000);
    }
    const QByteArray dir = qgetenv("QUORIX_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        list->populate(orderRowsWithNote(repeated(words, 1000000).toStdString()), QStringLiteral("rows"));
        list->setRowSelectedAt(0, true);
        w->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/note-pane-long-note.png"));
    }
}
