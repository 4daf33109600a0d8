#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>
#include <stdexcept>

#include "app/App.h"
#include "app/AsciiCase.h"
#include "app/AtomicFile.h"
#include "app/Delay.h"
#include "app/OS.h"
#include "common/RecordingDialogs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {
class Thrower : public QObject {
public:
    int reached = 0;
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) throw std::runtime_error("handler failed");
        if (e->type() == QEvent::User + 1) {
            ++reached;
            return true;
        }
        return QObject::event(e);
    }
};
}

TEST(App, SwallowsExceptionsFromEventHandlersAndKeepsRunning)
{
    Thrower t;
    const int before = App::instance()->swallowedExceptions();
    QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&t, new QEvent(QEvent::Type(QEvent::User + 1)));
    QTimer timerThrows;
    timerThrows.setSingleShot(true);
    QObject::connect(&timerThrows, &QTimer::timeout, [] { throw std::logic_error("slot failed"); });
    timerThrows.start(0);
    delay(6);
    EXPECT_EQ(t.reached, 1);
    EXPECT_EQ(App::instance()->swallowedExceptions(), before + 2);
}

TEST(App, VersionAndSingleObject)
{
    EXPECT_EQ(App::Version(), "26.0.0");
    EXPECT_EQ(App::MajorVersion, 26);
    EXPECT_EQ(App::StageCode, 3);
    EXPECT_EQ(QCoreApplication::applicationVersion(), "26.0.0");
    EXPECT_TRUE(App::instance()->quitOnLastWindowClosed());
    EXPECT_NE(App::instance()->DialogTool, nullptr);
}

TEST(OSHelpers, LineEndsAndProgramFolder)
{
    EXPECT_EQ(OS::CR(), QString(QChar(13)));
    EXPECT_EQ(OS::LF(), QString(QChar(10)));
    ASSERT_EQ(OS::CRLF().size(), 2);
    EXPECT_EQ(OS::CRLF(), QStringLiteral("\r\n"));
    const QString folder = OS::app_resources_path();
    EXPECT_TRUE(folder.endsWith(QDir::separator()));
    const QString sep = QDir::separator();
    EXPECT_EQ(OS::joinPath("config.json"), folder + "config.json");
    EXPECT_EQ(OS::joinPath("img\\icons/x.png"), folder + "img" + sep + "icons" + sep + "x.png");
}

TEST(AsciiCase, FoldsOnlyAToZ)
{
    struct Case { const char16_t* a; const char16_t* b; bool equal; } cases[] = {
        {u"Bestellungen", u"BESTELLUNGEN", true},
        {u"über", u"ÜBER", false},   // only A-Z fold
        {u"straße", u"STRASSE", false},
        {u"", u"", true},
        {u"a", u"ab", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asciiEquals(QString::fromUtf16(c.a), QString::fromUtf16(c.b)), c.equal)
            << QString::fromUtf16(c.a).toStdString();
    }
}

TEST(AtomicFile, ReplacesWholeOrKeepsOld)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("data.json");
    ASSERT_TRUE(writeFileAtomically(path, "old"));
    ASSERT_TRUE(writeFileAtomically(path, "new content"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "new content");
    f.close();
    QString error;
    EXPECT_FALSE(writeFileAtomically(dir.filePath("missing/folder/x.json"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(DialogTool, ConfirmReturnsThePressedCaptionWithTheQtDialogs)
{
    // How the user ends the box, and what the call gives back. Esc and the
    // window frame's close button are what Qt's message box makes of them:
    // the cancel button.
    enum How { Action, Cancel, Escape, FrameClose };
    struct Case { How how; QString action, cancel, expected; } cases[] = {
        {Action, "Testen", "Abbrechen", "Testen"},
        {Cancel, "Testen", "Abbrechen", "Abbrechen"},
        {Escape, "Testen", "Abbrechen", "Abbrechen"},
        {FrameClose, "Testen", "Abbrechen", "Abbrechen"},
        {Action, "OK", "OK", "OK"}, // equal captions cannot be told apart
        {Cancel, "OK", "OK", "OK"},
    };
    for (const auto& c : cases) {
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), "Zeile 1\nZeile 2");
            const auto buttons = box->buttons();
            ASSERT_EQ(buttons.size(), 2);
            switch (c.how) {
            case Action: buttons[0]->click(); break;
            case Cancel: buttons[1]->click(); break;
            case Escape: QTest::keyClick(box, Qt::Key_Escape); break;
            case FrameClose: box->windowHandle()->close(); break; // as the window manager's close
            }
        });
        DialogTool tool;
        EXPECT_EQ(tool.ConfirmDialog("Zeile 1\rZeile 2", c.action, c.cancel), c.expected) << int(c.how);
    }
}

TEST(DialogTool, RecordingBackendScriptsAnswers)
{
    RecordingDialogs dialogs;
    dialogs.answers = {"OK", "/tmp", ""};
    DialogTool tool;
    EXPECT_EQ(tool.ConfirmDialog("Profil löschen?", "OK", "Abbrechen"), "OK");
    EXPECT_EQ(tool.SelectFolderDialog("", "Ordner wählen", "Auswählen", "Abbrechen"), "/tmp");
    EXPECT_EQ(tool.SelectFileDialog("", "Datei", "", "Öffnen", "Abbrechen"), "");
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[0].text, "Profil löschen?");
    EXPECT_EQ(dialogs.shown[1].kind, "folder");
}
