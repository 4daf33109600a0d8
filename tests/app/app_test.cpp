#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>

#include "app/App.h"
#include "app/AsciiCase.h"
#include "app/AtomicFile.h"
#include "app/BoundedJson.h"
#include "app/JsonText.h"
#include "app/OS.h"
#include "app/Picture.h"
#include "app/ProgramLog.h"
#include "app/WebEngineStart.h"
#include "common/HostilePictures.h"
#include "common/QtPrinters.h"
#include "common/RecordingDialogs.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// The program's log in a program folder of its own, for as long as the object lives.
class OwnProgramLog {
public:
    OwnProgramLog()
    {
        QDir().mkpath(m_dir.filePath("python/logs"));
        OS::setAppResourcesPathForTesting(m_dir.path());
    }
    ~OwnProgramLog() { OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR)); }
    QString text() const
    {
        QFile f(m_dir.filePath("python/logs/quorix.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

TEST(App, SwallowsExceptionsFromEventHandlersAndKeepsRunning)
{
    OwnProgramLog log;
    Thrower t;
    const int before = App::instance()->swallowedExceptions();
    QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&t, new QEvent(QEvent::Type(QEvent::User + 1)));
    QTimer timerThrows;
    timerThrows.setSingleShot(true);
    QObject::connect(&timerThrows, &QTimer::timeout, [] { throw std::logic_error("slot failed"); });
    timerThrows.start(0);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return App::instance()->swallowedExceptions() >= before + 2; }));
    EXPECT_EQ(t.reached, 1);
    EXPECT_EQ(App::instance()->swallowedExceptions(), before + 2);
    // Each is written down: where, and what was caught.
    EXPECT_TRUE(log.text().contains("Abgefangene Ausnahme in App::notify: handler failed\n")) << log.text().toStdString();
    EXPECT_TRUE(log.text().contains("Abgefangene Ausnahme in App::notify: slot failed\n")) << log.text().toStdString();
}

TEST(ProgramLogTest, SwallowedExceptionsAreWrittenDownAndTheLogNeverThrows)
{
    OwnProgramLog log;
    try {
        throw 42;
    } catch (...) {
        ProgramLog::swallowed("Test (int)");
    }
    try {
        throw std::invalid_argument("kaputt");
    } catch (...) {
        ProgramLog::swallowed("Test (std)");
    }
    ProgramLog::swallowed("Test (nichts)");
    const QStringList lines = log.text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << log.text().toStdString();
    EXPECT_TRUE(lines[0].endsWith(" Abgefangene Ausnahme in Test (int): (keine std::exception)"));
    EXPECT_TRUE(lines[1].endsWith(" Abgefangene Ausnahme in Test (std): kaputt"));
    EXPECT_TRUE(lines[2].endsWith(" Abgefangene Ausnahme in Test (nichts): (keine Ausnahme)"));
    // A log that cannot be written costs the handler nothing.
    ASSERT_TRUE(QDir(log.folder() + "/python/logs").removeRecursively());
    try {
        throw std::runtime_error("ohne Log");
    } catch (...) {
        ProgramLog::swallowed("Test (ohne Log)");
    }
    EXPECT_FALSE(QFileInfo::exists(log.folder() + "/python/logs/quorix.log"));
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

// One rule for every place that shows a JSON value as text.
TEST(JsonText, StringsAsTheyAreNullEmptyTheRestInCompactJson)
{
    using Json = nlohmann::ordered_json;
    const std::pair<Json, const char*> cases[] = {
        {Json("Grüße"), "Grüße"}, {Json(""), ""}, {Json(nullptr), ""}, {Json(17), "17"}, {Json(2.5), "2.5"},
        {Json(true), "true"}, {Json::array({1, "a", nullptr}), R"([1,"a",null])"},
        {Json::object({{"a", nullptr}}), R"({"a":null})"},
        {Json::array({std::string("\xff")}), "[\"\xEF\xBF\xBD\"]"}, // no UTF-8: replaced, no exception
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(jsonText(value), QString::fromUtf8(text)) << text;
}

// An engine reply or datagram of tiny values is refused for the memory it
// would take once built, as one nested too deeply; the same size of what the
// program and its engine write is read. Of a few members, only those are
// built, but every value counts.
TEST(BoundedJson, RefusesTextOfTinyValuesAndBuildsOnlyTheMembersAsked)
{
    const auto repeated = [](const std::string& head, const std::string& item, const std::string& tail) {
        std::string text = head;
        for (int n = 0; text.size() < std::size_t(4) * 1024 * 1024; ++n) text += (n ? "," : "") + item;
        return QByteArray::fromStdString(text + tail);
    };
    const QByteArray images = repeated(R"({"lastSync":"2026-01-05T10:00:00","syncedImages":[)",
                                       R"({"sig":"123456:1767225600123456789","media":4711,"done":true,"at":1767225600})",
                                       "]}");
    const struct {
        const char* name;
        QByteArray text;
        bool read;
    } cases[] = {
        {"empty objects", repeated("[", "{}", "]"), false},
        {"empty lists beside a date", repeated(R"({"lastSync":"2026-01-05T10:00:00","x":[)", "[]", "]}"), false},
        {"too deep", "{\"a\":" + QByteArray(150, '[') + QByteArray(150, ']') + "}", false},
        {"an image memory", images, true},
        {"small numbers", repeated("[", "4711", "]"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BoundedJson::parse(c.text).has_value(), c.read);
        const std::set<std::string> date{"lastSync"};
        try {
            const nlohmann::ordered_json kept =
                BoundedJson::parseOrThrow(c.text.constData(), std::size_t(c.text.size()), &date);
            EXPECT_TRUE(c.read);
            if (kept.is_object()) EXPECT_EQ(kept, (nlohmann::ordered_json{{"lastSync", "2026-01-05T10:00:00"}}));
            else EXPECT_EQ(kept, nlohmann::ordered_json::array());
        } catch (const nlohmann::ordered_json::parse_error& e) {
            EXPECT_FALSE(c.read) << e.what();
        }
    }
}

// A picture is decoded only in the format its name says, only as large as
// an icon is drawn, and without what costs its decoder far more than its
// size: each picture that is left out, and each whose extra data is, says
// so in the program's log, the cause after the file's name.
TEST(Picture, ADecoderGetsOnlyWhatAnIconsPixelsNeedAndTheLogSaysWhatWasLeftOut)
{
    using namespace hostilepictures;
    const OwnProgramLog log;
    const QByteArray icon = iconWrapping(QSize(5600, 5600));
    const QByteArray png = plainPng(QSize(48, 48));
    const auto withText = [&](const QByteArray& type, int bytes) {
        return png.left(png.size() - 12) + pngChunk(type, "Comment" + QByteArray(1, '\0') + QByteArray(bytes, 'a')) +
               png.right(12);
    };
    const QString notLoaded = QStringLiteral(" wurde nicht geladen. Grund: ");
    const QString withoutExtras = QStringLiteral(" wurde ohne ihre Zusatzangaben geladen. Grund: ");
    const struct Case {
        const char* file;
        QByteArray bytes;
        QSize shown; // empty: left out
        QString line; // what the log says after the file's name; empty: nothing
        int text = 0;  // the characters of its text "Comment" that were decoded
    } cases[] = {
        {"Huelle.png", icon, {}, notLoaded + "Sie ist kein PNG-Bild, wie ihr Name sagt."},
        {"Huelle.ico", icon, {},
         notLoaded + "Gelesen werden Bilder im Format PNG oder JPEG, wie es der Name der Datei sagt."},
        {"Gepackt.png", pngWithPackedText(10, 7900 * 1000), {48, 48},
         withoutExtras + "Sie sind gepackt oder größer als 4 KB (" +
             QString::number(pngWithPackedText(10, 7900 * 1000).size() - png.size()) + " Bytes)."},
        {"Text.png", withText("tEXt", 4096 - 20), {48, 48}, {}, 4076}, // 4 KB with its chunk's own 12 bytes
        {"Mehr.png", withText("tEXt", 4096 - 19), {48, 48},
         withoutExtras + "Sie sind gepackt oder größer als 4 KB (4097 Bytes)."},
        {"Scans.jpg", progressiveJpeg(QSize(64, 64), 257), {},
         notLoaded + "Es besteht aus mehr als 256 Durchgängen; so viele braucht kein Bild dieser Größe."},
        {"Scans.jpeg", progressiveJpeg(QSize(64, 64), 256), {64, 64}, {}},
        {"Breit.jpg", encoded(plain(QSize(1025, 8)), "jpeg"), {},
         notLoaded + "Das Bild ist 1025 × 8 Pixel groß; gelesen werden höchstens 1024 × 1024 Pixel."},
        // The largest picture read, at 64 bits a pixel: what the decoder may allocate holds it.
        {"Gross.png", encoded(plain(QSize(1024, 1024), QImage::Format_RGBA64), "png"), {1024, 1024}, {}},
        {"Abgeschnitten.png", png.left(png.size() - 12), {}, notLoaded + "Sie ist kein vollständiges PNG-Bild."},
        // Pixel data that unpacks past the last row: up to twice what the rows take is the decoder's to pass over.
        {"Rest.png", pngWithSurplus(48 * 49), {48, 48}, {}},
        {"Lang.png", pngWithSurplus(48 * 49 + 1), {},
         notLoaded + "Ihre Bilddaten ergeben entpackt mehr als das Doppelte der 2352 Bytes, die ein Bild dieser Größe braucht."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = QDir(log.folder()).filePath(QString::fromLatin1(c.file));
        ASSERT_TRUE(testsupport::putFileBytes(path, c.bytes));
        const QImage image = Picture::read(path);
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.shown);
        EXPECT_EQ(image.text(QStringLiteral("Comment")).size(), c.text);
        const QString named = QStringLiteral("Die Bilddatei ") + QDir::toNativeSeparators(path);
        if (c.line.isEmpty()) EXPECT_FALSE(log.text().contains(named)) << log.text().toStdString();
        else EXPECT_TRUE(log.text().contains(named + c.line)) << log.text().toStdString();
    }
    // The program's own pictures are read as they are.
    for (const QString& name : QDir(QStringLiteral(QUORIX_SOURCE_DIR "/img")).entryList({QStringLiteral("*.png")})) {
        const QString path = QStringLiteral(QUORIX_SOURCE_DIR "/img/") + name;
        EXPECT_EQ(Picture::read(path), QImage(path)) << name.toStdString();
    }
    EXPECT_FALSE(log.text().contains(QStringLiteral(QUORIX_SOURCE_DIR))) << log.text().toStdString();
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

// A file system that is full, for as long as the object lives: a small
// tmpfs mounted on a folder of its own and filled up (where the test may
// mount), else a limit on the size of any file this process writes, which
// fails the writes past it the same way (EFBIG instead of ENOSPC).
class FullFileSystem {
public:
    enum class Kind { None, Tmpfs, FileSizeLimit };

    explicit FullFileSystem(Kind kind) : m_kind(kind)
    {
#ifdef Q_OS_LINUX
        if (kind == Kind::Tmpfs) {
            m_folder = m_dir.filePath("full");
            QDir().mkpath(m_folder);
            if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", m_folder}) != 0) {
                m_kind = Kind::None;
                return;
            }
            m_mounted = true;
        } else {
            m_folder = m_dir.path();
        }
#else
        m_kind = Kind::None;
#endif
    }
    ~FullFileSystem()
    {
        release();
#ifdef Q_OS_LINUX
        if (m_mounted) QProcess::execute("umount", {m_folder});
#endif
    }
    bool usable() const { return m_kind != Kind::None; }
    QString folder() const { return m_folder; }

    // From here on nothing more fits.
    void fill()
    {
#ifdef Q_OS_LINUX
        if (m_kind == Kind::Tmpfs) {
            QFile filler(m_folder + "/filler");
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        } else {
            m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &m_oldLimit), 0);
            rlimit small = m_oldLimit;
            small.rlim_cur = 1000;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            m_limited = true;
        }
#endif
    }
    void release()
    {
#ifdef Q_OS_LINUX
        if (m_limited) {
            setrlimit(RLIMIT_FSIZE, &m_oldLimit);
            std::signal(SIGXFSZ, m_oldHandler);
            m_limited = false;
        }
        QFile::remove(m_folder + "/filler");
#endif
    }

private:
    Kind m_kind;
    QTemporaryDir m_dir;
    QString m_folder;
    bool m_mounted = false;
#ifdef Q_OS_LINUX
    bool m_limited = false;
    rlimit m_oldLimit{};
    void (*m_oldHandler)(int) = SIG_DFL;
#endif
};

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// "Speichern" on a full disk: the write fails, says so, and the old file
// stays whole, also for a text small enough to sit in the file's buffer
// until the end (there the failure shows only when it is flushed).
TEST(AtomicFile, AFullFileSystemKeepsTheOldFileAndReportsTheFailure)
{
    int tested = 0;
    for (const auto kind : {FullFileSystem::Kind::Tmpfs, FullFileSystem::Kind::FileSizeLimit}) {
        FullFileSystem fs(kind);
        SCOPED_TRACE(kind == FullFileSystem::Kind::Tmpfs ? "tmpfs" : "file size limit");
        if (!fs.usable()) {
            std::printf("(no %s here)\n", kind == FullFileSystem::Kind::Tmpfs ? "tmpfs" : "file size limit");
            continue;
        }
        ++tested;
        const QString path = fs.folder() + "/config.json";
        const QByteArray old = "{\n    \"woo.api.url\": \"https://shop.example.de\"\n}";
        ASSERT_TRUE(writeFileAtomically(path, old));
        fs.fill();
        for (const int size : {3000, 100000}) {
            SCOPED_TRACE(size);
            QString error;
            EXPECT_FALSE(writeFileAtomically(path, QByteArray(size, 'x'), &error, FileAccess::OwnerOnly));
            EXPECT_TRUE(error.startsWith("Fehler beim Schreiben der Datei: " + path)) << error.toStdString();
            EXPECT_EQ(contentOf(path), old);
        }
        fs.release();
        // Nothing is left behind, and the next save goes through.
        EXPECT_EQ(QDir(fs.folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"});
        EXPECT_TRUE(writeFileAtomically(path, "{}"));
        EXPECT_EQ(contentOf(path), "{}");
    }
    if (tested == 0) GTEST_SKIP() << "neither a small file system nor a file size limit can be had here";
}

TEST(AtomicFile, OwnerOnlyFilesAreTheOwnersAloneAlsoWhenTheyReplaceAnOpenOne)
{
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    auto mode = [&] { return QFileInfo(path).permissions() & 0x0777; };
    const auto ownerRW = QFileDevice::ReadUser | QFileDevice::WriteUser;
    ASSERT_TRUE(writeFileAtomically(path, "{}", nullptr, FileAccess::OwnerOnly));
    EXPECT_EQ(mode(), ownerRW);
    ASSERT_TRUE(QFile::setPermissions(path, ownerRW | QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(writeFileAtomically(path, "{\"a\":1}", nullptr, FileAccess::OwnerOnly));
    EXPECT_EQ(mode(), ownerRW);
    EXPECT_EQ(contentOf(path), "{\"a\":1}");
    // Other files keep the mode they have.
    ASSERT_TRUE(QFile::setPermissions(path, ownerRW | QFileDevice::ReadGroup | QFileDevice::ReadOwner |
                                                QFileDevice::WriteOwner));
    ASSERT_TRUE(writeFileAtomically(path, "[]"));
    EXPECT_EQ(mode(), ownerRW | QFileDevice::ReadGroup);
#else
    GTEST_SKIP() << "file modes are a Unix matter";
#endif
}

// Answers the next modal box from the event loop: `look` may read it and press
// a button. Whatever it does or finds, the box does not stay open. No
// assertion runs in there (a failing one would leave the box open and the
// test waiting for it): the test checks what `look` recorded once the box's
// call has returned. The answer is bound to `scope`: a box that never came
// leaves no answer behind for a later test.
void onNextMessageBox(QObject* scope, const std::function<void(QMessageBox*)>& look)
{
    QTimer::singleShot(0, scope, [look] {
        const QPointer<QWidget> modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal.data())) look(box);
        if (modal && modal->isVisible()) modal->close();
    });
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
        QString text;
        qsizetype buttonCount = -1;
        QObject scope;
        onNextMessageBox(&scope, [&](QMessageBox* box) {
            text = box->text();
            const auto buttons = box->buttons();
            buttonCount = buttons.size();
            if (buttons.size() != 2) return;
            switch (c.how) {
            case Action: buttons[0]->click(); break;
            case Cancel: buttons[1]->click(); break;
            case Escape: QTest::keyClick(box, Qt::Key_Escape); break;
            case FrameClose: box->windowHandle()->close(); break; // as the window manager's close
            }
        });
        DialogTool tool;
        const QString answer = tool.ConfirmDialog("Zeile 1\rZeile 2", c.action, c.cancel);
        ASSERT_EQ(buttonCount, 2) << "no message box with two buttons was shown";
        EXPECT_EQ(text, "Zeile 1\nZeile 2");
        EXPECT_EQ(answer, c.expected) << int(c.how);
    }
}

// A shop's error text may hold markup. The box shows it as the text it is:
// no formatting, and no link whose click would reach the desktop's opener
// (a rich text label would display "Fehler Details & mehr").
TEST(DialogTool, MessageBoxesShowTheirTextAsPlainText)
{
    // Markup on the first line too: a box left to guess the format looks at
    // the first line only.
    for (const QString shopText :
         {QStringLiteral("Antwort des Shops:\r<b>Fehler</b> <a href=\"file:///etc/passwd\">Details</a> &amp; mehr"),
          QStringLiteral("<b>Fehler</b> <a href=\"file:///etc/passwd\">Details</a> &amp; mehr\rAntwort des Shops")}) {
        for (const bool question : {false, true}) {
            SCOPED_TRACE((question ? "confirm: " : "message: ") + shopText.toStdString());
            QString shown, accessible;
            bool boxShown = false, labelFound = false, accessibleFound = false;
            QObject scope;
            onNextMessageBox(&scope, [&](QMessageBox* box) {
                boxShown = true;
                auto* label = box->findChild<QLabel*>("qt_msgbox_label");
                labelFound = label != nullptr;
                if (!label) return;
                // What a screen reader reads is what the label displays.
                QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
                accessibleFound = a != nullptr;
                if (a) accessible = a->text(QAccessible::Name);
                shown = label->text();
                const QByteArray dir = qgetenv("QUORIX_SCREENSHOT_DIR");
                if (!dir.isEmpty()) box->grab().save(QString::fromLocal8Bit(dir) + "/msgbox_plain_text.png");
                box->buttons().first()->click();
            });
            if (question) DialogTool().ConfirmDialog(shopText, "Weiter", "Abbrechen");
            else MsgBox(shopText);
            ASSERT_TRUE(boxShown);
            ASSERT_TRUE(labelFound);
            ASSERT_TRUE(accessibleFound);
            const QString expected = QString(shopText).replace('\r', '\n');
            EXPECT_EQ(shown, expected);
            EXPECT_EQ(accessible, expected);
        }
    }
}

// Every box fits on the screen with its buttons, also with its details open
// (run on a 1280 x 1024 screen too: app_tests_small_screen). The message of
// a status update the shop refused for 700 orders shows what to do and the
// orders' count, their numbers shortened, with a button that copies them
// all (handed beside the text); the whole text is in the box's details,
// where it scrolls.
TEST(DialogTool, ALongMessageFitsTheScreenWithItsButtons)
{
    QStringList numbers;
    for (int n = 10001; n <= 10700; ++n) numbers << QString::number(n);
    QStringList lines;
    for (int n = 1; n <= 150; ++n)
        lines << QStringLiteral("Bestellung %1: Der Steuersatz der Position „Artikel %1“ ist unbekannt.").arg(n);
    const struct {
        const char* what;
        const char* picture;
        QString text;
        QStringList orders;
    } cases[] = {
        {"a status update refused for 700 orders", "msgbox_700_orders",
         QStringLiteral("Etwas ist schiefgelaufen!\r\rERROR Code: update_status\r\rBitte setzen Sie den Status der "
                        "700 Bestellungen ") +
             numbers.join(QStringLiteral(", ")) +
             QStringLiteral(" im Shop von Hand auf „Fertiggestellt“; der Shop hat ihn nicht geändert. Der Shop meldet "
                            "einen Serverfehler (HTTP 500). Meldung des Shops: Es gab einen kritischen Fehler auf "
                            "deiner Website. Die Exportdatei C:\\Export\\Quorix-Export.csv mit diesen Bestellungen "
                            "wurde gespeichert; sie gelten als exportiert und werden nicht mehr aufgelistet."),
         numbers},
        {"150 lines", "msgbox_150_lines", QStringLiteral("Folgende Bestellungen können nicht exportiert werden:\r") + lines.join('\r'),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QRect area, box, boxOpen, ok, okOpen;
        QString shown, details, copied;
        bool openAfterCopy = false;
        QObject scope;
        QGuiApplication::clipboard()->clear();
        onNextMessageBox(&scope, [&](QMessageBox* b) {
            area = b->screen()->availableGeometry();
            box = b->frameGeometry();
            QAbstractButton* okButton = b->button(QMessageBox::Ok);
            if (!okButton) return;
            ok = QRect(okButton->mapToGlobal(QPoint(0, 0)), okButton->size());
            if (auto* label = b->findChild<QLabel*>("qt_msgbox_label")) shown = label->text();
            details = b->detailedText();
            const QByteArray dir = qgetenv("QUORIX_SCREENSHOT_DIR");
            if (!dir.isEmpty()) b->grab().save(QString::fromLocal8Bit(dir) + "/" + c.picture + ".png");
            for (QAbstractButton* button : b->buttons()) {
                if (b->buttonRole(button) != QMessageBox::ActionRole) continue;
                button->click(); // "Details einblenden...", "Alle Nummern kopieren"
                if (button->text() == QStringLiteral("Nummern kopiert")) {
                    copied = QGuiApplication::clipboard()->text();
                    openAfterCopy = b->isVisible();
                }
            }
            QApplication::processEvents();
            boxOpen = b->frameGeometry();
            okOpen = QRect(okButton->mapToGlobal(QPoint(0, 0)), okButton->size());
            if (!dir.isEmpty()) b->grab().save(QString::fromLocal8Bit(dir) + "/" + c.picture + "_details.png");
            okButton->click();
        });
        MsgBox(c.text, QString(), c.orders);
        ASSERT_FALSE(ok.isEmpty()) << "no box with an OK button was shown";
        EXPECT_TRUE(area.contains(box)) << box.height() << " px high on a screen of " << area.height();
        EXPECT_TRUE(area.contains(ok));
        EXPECT_TRUE(area.contains(boxOpen)) << boxOpen.height() << " px high with its details";
        EXPECT_TRUE(area.contains(okOpen));
        EXPECT_EQ(details, Dialogs::displayText(c.text));
        for (const QString& n : numbers) EXPECT_LE(shown.count(n), 1) << n.toStdString();
        if (c.picture != std::string("msgbox_700_orders")) continue;
        // What the operator must read is in the shown text: what to do, for how many orders.
        EXPECT_TRUE(shown.contains(QStringLiteral("Bitte setzen Sie den Status der 700 Bestellungen 10001, 10002, "
                                                  "10003, 10004, 10005 … 10700 (insgesamt 700) im Shop von Hand auf "
                                                  "„Fertiggestellt“")))
            << shown.toStdString();
        // Every number to copy, and the box still open for the rest.
        EXPECT_EQ(copied, numbers.join(QStringLiteral(", ")));
        EXPECT_TRUE(openAfterCopy);
    }
}

// "Alle Nummern kopieren" copies the orders handed beside a box's text, on
// one line in the order given, and leaves the box open; it never reads them
// out of the wording. A status update the shop refused for a part of the
// file's orders copies the refused ones, not the file's orders named after
// them. A box shown whole, or one given no orders, has no such button.
TEST(DialogTool, CopyingTheNumbersTakesTheOrdersHandedBesideTheText)
{
    const auto range = [](int first, int last, int step = 1) {
        QStringList n;
        for (int i = first; i <= last; i += step) n << QString::number(i);
        return n;
    };
    const auto refusal = [](const QStringList& refused, const QStringList& file) {
        const QString todo = refused.size() == 1
                                 ? QStringLiteral("der Bestellung ") + refused.first()
                                 : QStringLiteral("der %1 Bestellungen %2").arg(refused.size()).arg(refused.join(", "));
        return QStringLiteral("Etwas ist schiefgelaufen!\r\rERROR Code: update_status\r\rBitte setzen Sie den Status ") +
               todo +
               QStringLiteral(" im Shop von Hand auf „Fertiggestellt“; der Shop hat ihn nicht geändert. Meldung des "
                              "Shops: Ungültige Bestellnummer 7. Die Exportdatei C:\\Export\\Quorix-Export.csv mit den "
                              "Bestellungen ") +
               file.join(", ") + QStringLiteral(" wurde gespeichert; sie gelten als exportiert und werden nicht mehr "
                                                "aufgelistet.");
    };
    const struct {
        const char* what;
        QString text;
        QStringList handed;
        bool button;
    } cases[] = {
        {"3 of 20", refusal(range(5001, 5003), range(5001, 5020)), range(5001, 5003), true},
        {"15 of 30", refusal(range(5002, 5030, 2), range(5001, 5030)), range(5002, 5030, 2), true},
        {"1 of 20", refusal(range(5007, 5007), range(5001, 5020)), range(5007, 5007), true},
        {"handed in another order than the numbers'", refusal(range(5001, 5020), range(5001, 5020)),
         range(5011, 5020) + range(5001, 5010), true},
        {"no orders handed", refusal(range(5001, 5020), range(5001, 5020)), {}, false},
        {"shown whole", refusal(range(5001, 5003), range(5001, 5005)), range(5001, 5003), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString copied;
        bool button = false, openAfterCopy = false;
        QObject scope;
        QGuiApplication::clipboard()->clear();
        onNextMessageBox(&scope, [&](QMessageBox* b) {
            for (QAbstractButton* bt : b->buttons())
                if (bt->text() == QStringLiteral("Alle Nummern kopieren")) {
                    button = true;
                    bt->click();
                    copied = QGuiApplication::clipboard()->text();
                    openAfterCopy = b->isVisible();
                }
            b->button(QMessageBox::Ok)->click();
        });
        MsgBox(c.text, QString(), c.handed);
        EXPECT_EQ(button, c.button);
        if (!c.button) continue;
        EXPECT_EQ(copied, c.handed.join(QStringLiteral(", ")));
        EXPECT_TRUE(openAfterCopy);
    }
}

// The window a box or chooser shows over is deleted while it is up (another
// program destroyed it and the program let it go): the dialog goes with its
// window, once, and the call counts as cancelled.
TEST(DialogTool, AWindowDeletedUnderItsDialogTakesItAlongOnce)
{
    const std::pair<const char*, std::function<QString()>> calls[] = {
        {"message", [] { MsgBox("Hinweis"); return QString(); }},
        {"confirm", [] { return DialogTool().ConfirmDialog("Weiter?", "Weiter", "Abbrechen"); }},
        {"folder", [] { return DialogTool().SelectFolderDialog(QDir::tempPath(), "Ordner", "OK", "Abbrechen"); }},
        {"file", [] { return DialogTool().SelectFileDialog(QDir::tempPath(), "Datei", "", "OK", "Abbrechen"); }},
    };
    for (const auto& [kind, call] : calls) {
        SCOPED_TRACE(kind);
        QPointer<QWidget> window = new QWidget;
        window->setWindowTitle("Unter dem Dialog");
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, testsupport::kBoundMs));
        bool overIt = false;
        QPointer<QWidget> dialog;
        QObject scope;
        QTimer::singleShot(0, &scope, [&] {
            dialog = QApplication::activeModalWidget();
            overIt = dialog && dialog->parentWidget() == window;
            delete window;
        });
        const QString answer = call();
        EXPECT_TRUE(overIt) << "the dialog was not shown over the active window";
        EXPECT_TRUE(window.isNull());
        EXPECT_TRUE(dialog.isNull());
        EXPECT_EQ(answer, QString());
        delete window;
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

// The program's log names the folders and shops it works with: it is its
// owner's alone, like every other file the program writes, also when a log
// of an older version was readable for all.
TEST(ProgramLog, IsTheOwnersAloneAlsoWhenAnOlderLogWasOpen)
{
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("python/logs")));
    const QString before = OS::app_resources_path();
    OS::setAppResourcesPathForTesting(dir.path());
    const QString path = dir.filePath(QStringLiteral("python/logs/quorix.log"));
    auto mode = [&] { return QFileInfo(path).permissions() & 0x0777; };
    const auto ownerRW = QFileDevice::ReadUser | QFileDevice::WriteUser;
    const mode_t umaskBefore = ::umask(022);

    EXPECT_TRUE(ProgramLog::write(QStringLiteral("Die Script-Engine konnte nicht gestartet werden.")));
    EXPECT_EQ(mode(), ownerRW);
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | ownerRW |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
    EXPECT_TRUE(ProgramLog::write(QStringLiteral("Quorix läuft bereits.")));
    EXPECT_EQ(mode(), ownerRW);
    EXPECT_EQ(contentOf(path).count('\n'), 2);

    ::umask(umaskBefore);
    OS::setAppResourcesPathForTesting(before);
#else
    GTEST_SKIP() << "file modes are a Unix matter";
#endif
}

// Someone who may write into the program folder puts a second name of
// another file (a hard link), a named pipe or a link in the place of the
// program's log: the program writes its lines into a log of its own all the
// same, at once, and the other file keeps its content and its mode; the new
// log's first line says what stood there.
TEST(ProgramLog, IsNeverWrittenThroughAnotherNameOrIntoAPipe)
{
#ifdef Q_OS_UNIX
    OwnProgramLog log;
    QTemporaryDir elsewhere;
    const QString path = log.folder() + QStringLiteral("/python/logs/quorix.log");
    const QByteArray precious = "fremde Datei\n";
    const auto openMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                          QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QString other = elsewhere.filePath(QStringLiteral("fremd.txt"));
    struct Case { const char* name; std::function<bool()> plant; QString found; } cases[] = {
        {"a hard link", [&] { return ::link(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0; },
         QStringLiteral("ein harter Link auf eine Datei mit 2 Namen")},
        {"a link", [&] { return QFile::link(other, path); }, QStringLiteral("ein Link auf „%1“").arg(other)},
        {"a named pipe", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         QStringLiteral("keine gewöhnliche Datei")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        {
            QFile t(other);
            ASSERT_TRUE(t.open(QIODevice::WriteOnly));
            t.write(precious);
        }
        ASSERT_TRUE(QFile::setPermissions(other, openMode));
        ASSERT_TRUE(c.plant());
        // A write that waited for the pipe's reader would never end: it is given a bound here, and a
        // reader that comes lets it end for the test to say so.
        auto writing = std::async(std::launch::async, [] { return ProgramLog::write(QStringLiteral("Zeile")); });
        QFile reader(path);
        if (writing.wait_for(std::chrono::milliseconds(testsupport::kBoundMs)) != std::future_status::ready) {
            ADD_FAILURE() << "the write waits";
            reader.open(QIODevice::ReadOnly);
        }
        EXPECT_TRUE(writing.get());
        EXPECT_EQ(contentOf(other), precious);
        EXPECT_EQ(QFileInfo(other).permissions(), openMode);
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const QStringList lines = QString::fromUtf8(contentOf(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << contentOf(path).toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("An der Stelle der Logdatei %1 stand %2.").arg(path, c.found)))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" Zeile")));
    }
#else
    GTEST_SKIP() << "hard links, named pipes and file modes as Unix has them";
#endif
}

// A plain file of another account in the place of the program's log could
// be read by that account: the program's lines never go there. It is set
// aside unchanged, with its owner, and a log of the program's own begun,
// whose first line says why.
TEST(ProgramLog, IsNeverWrittenIntoAnotherAccountsFile)
{
#ifdef Q_OS_UNIX
    if (::geteuid() != 0) GTEST_SKIP() << "making another account's file needs root";
    const uid_t other = 65534; // nobody
    OwnProgramLog log;
    const QString path = log.folder() + QStringLiteral("/python/logs/quorix.log");
    const QByteArray precious = "fremde Datei\n";
    for (const mode_t mode : {mode_t(0666), mode_t(0644)}) { // writable by this account, or not
        SCOPED_TRACE(mode);
        {
            QFile t(path);
            ASSERT_TRUE(t.open(QIODevice::WriteOnly));
            t.write(precious);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), other, other), 0);

        EXPECT_TRUE(ProgramLog::write(QStringLiteral("Zeile")));

        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"quorix.log.*.defekt"});
        ASSERT_EQ(aside.size(), 1);
        const QString asidePath = QFileInfo(path).absolutePath() + QLatin1Char('/') + aside.first();
        EXPECT_EQ(contentOf(asidePath), precious);
        ASSERT_EQ(::lstat(QFile::encodeName(asidePath).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, other);
        EXPECT_EQ(info.st_mode & 0777, mode);
        const QStringList lines = QString::fromUtf8(contentOf(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << contentOf(path).toStdString();
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("Die Logdatei %1 gehörte nicht dem Benutzerkonto, unter dem Quorix "
                                                     "läuft, sondern dem Benutzerkonto „nobody“ (Kennung 65534), das "
                                                     "sie hätte lesen können. Sie wurde unverändert als %2 "
                                                     "beiseitegelegt und die Logdatei neu angelegt.")
                                          .arg(path, asidePath)))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" Zeile")));
        QFile::remove(asidePath);
    }
#else
    GTEST_SKIP() << "accounts and file owners as Unix has them";
#endif
}

// A text from outside that the log takes in (an engine's message quoting a
// shop): its control characters show as their symbols and a direction mark
// as U+FFFD, so the log reads as it was written.
TEST(ProgramLog, ShowsControlCharactersAndDirectionMarksVisibly)
{
    OwnProgramLog log;
    ASSERT_TRUE(ProgramLog::write(QStringLiteral("Meldung des Shops: a") + QChar(0x1B) + QStringLiteral("[31m") +
                                  QChar(0) + QChar(0x07) + QChar(0x202E) + QStringLiteral("b\r\nzweite Zeile")));
    const QString text = log.text();
    EXPECT_TRUE(text.contains(QStringLiteral(" Meldung des Shops: a␛[31m␀␇\uFFFDb\n    zweite Zeile\n"))) << text.toStdString();
}

// The web engine's sandbox is switched off by the program as root, and only
// then; diagnostics are quiet unless the user's own settings ask for them.
TEST(WebEngineStart, SandboxOffAsRootOnlyAndDiagnosticsQuiet)
{
    const char* names[] = {"QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS", "QT_LOGGING_RULES"};
    QList<QByteArray> saved;
    for (const char* name : names) saved << (qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());

    for (const bool asRoot : {false, true}) {
        SCOPED_TRACE(asRoot ? "root" : "user");
        for (const char* name : names) qunsetenv(name);
        WebEngineStart::prepare(asRoot);
        EXPECT_EQ(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"), asRoot);
        if (asRoot) EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
        EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--disable-logging --log-level=3"));
        EXPECT_EQ(qgetenv("QT_LOGGING_RULES"), QByteArray("*.debug=false;*.info=false;*.warning=false"));
    }
    // The user's own choices stand: their flags come last (the last one wins).
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--enable-logging=stderr --v=1");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=true");
    WebEngineStart::prepare(false);
    EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--disable-logging --log-level=3 --enable-logging=stderr --v=1"));
    EXPECT_EQ(qgetenv("QT_LOGGING_RULES"), QByteArray("qt.webenginecontext.info=true"));

    for (int i = 0; i < 3; ++i) {
        if (saved[i].isNull()) qunsetenv(names[i]);
        else qputenv(names[i], saved[i]);
    }
}

// A link planted in the place of a file the program writes (its settings,
// status documents, log, the folder probe): the program replaces or removes
// the link in its folder and never writes to, truncates or re-permits the
// file the link points to, wherever that is.
TEST(PlantedLinks, TheProgramsWritesNeverReachALinksTarget)
{
#ifdef Q_OS_UNIX
    QTemporaryDir program, elsewhere;
    ASSERT_TRUE(QDir(program.path()).mkpath(QStringLiteral("python/logs")));
    const QString before = OS::app_resources_path();
    OS::setAppResourcesPathForTesting(program.path());
    const QByteArray precious = "root:x:0:0:root:/root:/bin/bash\n";
    const auto targetMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                            QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    struct Case {
        const char* name;
        QString file;                   // in the program folder
        std::function<bool()> write;    // the program's write of it
        bool linkStays;                 // a file the program removes again leaves no regular file
    } cases[] = {
        {"settings", "config.json", [&] { return writeFileAtomically(program.filePath("config.json"), "{\"a\":1}"); }, false},
        {"owner-only document", "sync-orders-kept.json",
         [&] { return writeFileAtomically(program.filePath("sync-orders-kept.json"), "{}", nullptr, FileAccess::OwnerOnly); },
         false},
        {"program log", "python/logs/quorix.log", [&] { return ProgramLog::write(QStringLiteral("Zeile")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool dangling : {false, true}) {
            const QString target = elsewhere.filePath(QStringLiteral("target-%1-%2").arg(c.name).arg(dangling));
            if (!dangling) {
                QFile t(target);
                ASSERT_TRUE(t.open(QIODevice::WriteOnly));
                t.write(precious);
                t.close();
                ASSERT_TRUE(QFile::setPermissions(target, targetMode));
            }
            const QString path = program.filePath(c.file);
            QFile::remove(path);
            ASSERT_TRUE(QFile::link(target, path));
            EXPECT_TRUE(c.write());
            if (dangling) {
                EXPECT_FALSE(QFileInfo::exists(target)) << "a file was made where the link points";
            } else {
                EXPECT_EQ(contentOf(target), precious);
                EXPECT_EQ(QFileInfo(target).permissions(), targetMode);
            }
            const QFileInfo now(path);
            EXPECT_FALSE(now.isSymLink());
            EXPECT_TRUE(now.isFile());
            const QString name = QFileInfo(path).fileName();
            EXPECT_EQ(QDir(QFileInfo(path).absolutePath())
                          .entryList({name + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System),
                      QStringList{name})
                << "something was left beside the file";
        }
    }
    OS::setAppResourcesPathForTesting(before);
#else
    GTEST_SKIP() << "planting links needs no rights on Unix only";
#endif
}
