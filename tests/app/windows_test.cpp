#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "WindowTitle.h"
#include "common/ModalBound.h"
#include "app/Delay.h"
#include "app/winMessage.h"
#include "app/winProgress.h"
#include "common/QtPrinters.h"

TEST(winProgress, NewInstanceLayout)
{
    winProgress* w = winProgress::instance();
    EXPECT_EQ(w, winProgress::instance());
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Status");
    EXPECT_EQ(w->size(), QSize(400, 119));
    EXPECT_EQ(w->lblStatus()->text(), "-----");
    EXPECT_EQ(w->lblCounter()->text(), "-----");
    EXPECT_EQ(w->pbProgressbar()->geometry(), QRect(20, 20, 360, 20));
    EXPECT_EQ(w->lblCounter()->geometry(), QRect(20, 79, 360, 20));
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
    w->close();
}

TEST(winProgress, CloseShowsTheFullCounterAndEndsTheModalWait)
{
    struct Case { int cnt, total; bool indeterminate; QString expected; } cases[] = {
        {37, 40, false, "40 / 40"},
        {0, 0, true, "100 / 100"},
    };
    for (const auto& c : cases) {
        QPointer<winProgress> w = winProgress::instance();
        if (c.indeterminate) {
            w->pbProgressbar()->setIndeterminate(true);
        } else {
            w->pbProgressbar()->setMaximumValue(c.total);
            w->pbProgressbar()->setCurrentValue(c.cnt);
            w->lblCounter()->setText(QString::number(c.cnt) + " / " + QString::number(c.total));
        }
        QString counterAtClose;
        int valueAtClose = -1;
        QTimer::singleShot(0, [&] {
            // Esc must not end the wait.
            QTest::keyClick(w, Qt::Key_Escape);
            EXPECT_TRUE(w->isVisible());
            counterAtClose.clear();
            w->close();
            if (w) {
                counterAtClose = w->lblCounter()->text();
                valueAtClose = w->pbProgressbar()->value();
            }
        });
        {
            ModalBound bound; // a close that does not end the wait fails here instead of hanging
            w->showModal();
        }
        EXPECT_EQ(counterAtClose, c.expected);
        EXPECT_EQ(valueAtClose, c.indeterminate ? 100 : c.total);
        delay(2);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(w.isNull());
        winProgress* fresh = winProgress::instance();
        EXPECT_EQ(fresh->lblCounter()->text(), "-----");
        EXPECT_FALSE(fresh->isVisible());
        fresh->close();
    }
}

TEST(winMessage, TextIsExactAndOnlyOkCloses)
{
    const QString crlf = "\r\n";
    const QString expected =
        QString::fromUtf8("Lexware wird bis sp\xC3\xA4testes 2. Quartal 2026 alle Installationen auf ein neues Datenbanksystem umziehen: Aus Sybase wird dann PostgreSQL.") + crlf + crlf +
        QString::fromUtf8("Falls Sie von Lexware 2025 oder \xC3\xA4lter auf 2026 geupdated haben, benutzen SIe aktuell weiterhin die alte Sybase Datenbank. In dem Fall l\xC3\xA4uft alles wie gewohnt.") + crlf + crlf +
        QString::fromUtf8("Sollten Sie erst 2026 mit Lexware begonnen haben, werden Lager- und Artikelsync erst funktionieren, wenn diese an PostgreSQL angepasst wurden.") + crlf + crlf +
        "Das Update dazu ist aktuell in Vorbereitung." + crlf;
    EXPECT_EQ(winMessage::noticeText(), expected);

    QPointer<winMessage> w = winMessage::instance();
    EXPECT_EQ(w->windowTitle(), "Wichtiger Hinweis");
    EXPECT_EQ(w->size(), QSize(472, 311));
    EXPECT_TRUE(w->TextArea1()->isReadOnly());
    EXPECT_EQ(w->btnSelect()->text(), "OK");
    bool stillOpenAfterEsc = false;
    QTimer::singleShot(0, [&] {
        QTest::keyClick(w, Qt::Key_Escape);
        QTest::keyClicks(w->TextArea1(), "x");
        stillOpenAfterEsc = w->isVisible();
        EXPECT_EQ(w->TextArea1()->toPlainText(), QString(expected).replace("\r\n", "\n"));
        QTest::mouseClick(w->btnSelect(), Qt::LeftButton);
    });
    {
        ModalBound bound; // an "OK" that does not close fails here instead of hanging
        w->showModal();
    }
    EXPECT_TRUE(stillOpenAfterEsc);
    delay(2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
    EXPECT_NE(winMessage::instance(), nullptr);
}

// The title the window system shows: exactly the window's own, with nothing
// appended (no " - Quorix").
TEST(WindowTitles, EveryWindowShowsExactlyItsOwnTitle)
{
    QPointer<winProgress> progress = winProgress::instance();
    QPointer<winMessage> message = winMessage::instance();
    const std::pair<QWidget*, QString> windows[] = {{progress, "Status"}, {message, "Wichtiger Hinweis"}};
    for (const auto& [w, title] : windows) {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        EXPECT_EQ(w->windowTitle(), title);
        const std::optional<QString> shown = shownWindowTitle(w);
        if (shown) EXPECT_EQ(shown->toStdString(), title.toStdString());
    }
    progress->close();
    message->btnSelect()->click();
}
