#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtGlobal>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "common/Bound.h"
#include "common/LockHolder.h"
#include "common/QtPrinters.h"
#include "common/RecordingDialogs.h"
#include "common/TestSupport.h"
#include "forms/FormFiles.h"
#include "forms/JSONControls.h"
#include "forms/JSONFormController.h"

namespace {

// A controller whose program folder is a temporary folder.
struct FolderController : JSONFormController {
    QString folder;
    QString getAppResourcesPath() const override { return folder; }
};

struct FormFiles : ::testing::Test {
    QTemporaryDir dir;
    FolderController ctl;
    QWidget window;
    JSONTextField* url = new JSONTextField(&window);
    JSONTextField* secret = new JSONTextField(&window);
    RecordingDialogs dialogs;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ctl.folder = QDir::toNativeSeparators(dir.path()) + QDir::separator();
        url->JSONKey = QStringLiteral("woo.api.url");
        secret->JSONKey = QStringLiteral("woo.api.secret");
        secret->Encrypted = true;
        for (auto* f : {url, secret}) f->FormTag = QStringLiteral("config");
        ctl.initEncryption(CryptoTool::defaultFieldKey());
        ctl.registerByTag(&window, QStringLiteral("config"));
    }
    QString file(const QString& name) const { return ctl.folder + name; }
    void write(const QString& name, const QByteArray& bytes) const
    {
        ASSERT_TRUE(testsupport::putFileBytes(file(name), bytes));
    }
    QByteArray read(const QString& name) const { return testsupport::fileBytes(file(name)); }
};

TEST_F(FormFiles, LoadTellsMissingUnreadableAndInvalidApart)
{
    write(QStringLiteral("empty.json"), "");
    write(QStringLiteral("blank.json"), " \r\n\t ");
    write(QStringLiteral("bom.json"), "\xEF\xBB\xBF{\"woo.api.url\": \"https://bom\"}");
    write(QStringLiteral("bad.json"), "{\"woo.api.url\": ");
    write(QStringLiteral("latin1.json"), "{\"woo.api.url\": \"M\xFCller\"}");
    QDir(dir.path()).mkdir(QStringLiteral("folder.json")); // there, but cannot be read as a file
    struct Case { const char* name; bool silent; FileLoadStatus status; QString message; const char* url; };
    const Case cases[] = {
        {"missing.json", false, FileLoadStatus::Missing, QStringLiteral("No such file: "), "vorher"},
        {"missing.json", true, FileLoadStatus::Missing, QString(), "vorher"},
        {"nofolder/x.json", false, FileLoadStatus::Missing, QStringLiteral("No such file: "), "vorher"},
        {"folder.json", false, FileLoadStatus::Unreadable, QStringLiteral("Error accessing file: "), "vorher"},
        {"folder.json", true, FileLoadStatus::Unreadable, QString(), "vorher"},
        {"empty.json", false, FileLoadStatus::Loaded, QString(), "vorher"},
        {"blank.json", false, FileLoadStatus::Loaded, QString(), "vorher"},
        {"bom.json", false, FileLoadStatus::Loaded, QString(), "https://bom"},
        {"bad.json", false, FileLoadStatus::Invalid, QString(), "vorher"},
        {"latin1.json", false, FileLoadStatus::Invalid, QString(), "vorher"},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        dialogs.shown.clear();
        ctl.data = Json{{"keep", "me"}};
        url->setText(QStringLiteral("vorher"));
        ctl.isDirty = true;
        EXPECT_EQ(ctl.load(name, true, c.silent), c.status) << c.name;
        EXPECT_EQ(url->text(), QString::fromUtf8(c.url)) << c.name;
        if (c.message.isEmpty()) {
            EXPECT_TRUE(dialogs.shown.empty()) << c.name;
        } else {
            EXPECT_EQ(dialogs.messages(), QStringList{c.message + QDir::toNativeSeparators(file(name))}) << c.name;
        }
        const bool unusable = c.status == FileLoadStatus::Invalid || c.status == FileLoadStatus::Unreadable;
        EXPECT_EQ(ctl.lastLoadProblem().contains(QDir::toNativeSeparators(file(name))), unusable) << c.name;
        if (c.status == FileLoadStatus::Invalid) { // nothing changed at all
            EXPECT_EQ(ctl.data, (Json{{"keep", "me"}})) << c.name;
            EXPECT_TRUE(ctl.isDirty) << c.name;
        } else {
            EXPECT_FALSE(ctl.isDirty) << c.name;
            EXPECT_FALSE(ctl.data.contains("keep")) << c.name;
        }
    }
}

TEST_F(FormFiles, AFileThatCouldNotBeReadIsNeverOverwritten)
{
    const QByteArray broken = "{\"woo.api.url\": \"https://shop\", kaputt";
    write(QStringLiteral("config.json"), broken);
    EXPECT_EQ(ctl.load(QStringLiteral("config.json"), false, true), FileLoadStatus::Invalid);
    EXPECT_EQ(ctl.lastLoadProblem(),
              QStringLiteral("Die Datei „%1“ enthält kein gültiges JSON. Sie wird nicht "
                             "überschrieben, damit keine Einstellungen verloren gehen.")
                  .arg(file(QStringLiteral("config.json"))));
    url->setText(QStringLiteral("https://default"));
    EXPECT_FALSE(ctl.save(QStringLiteral("config.json"), true)); // refused, and the caller can tell
    EXPECT_EQ(read(QStringLiteral("config.json")), broken);

    // Once the user has repaired the file, loading and saving work again.
    write(QStringLiteral("config.json"), "{\"woo.api.url\": \"https://shop\"}");
    EXPECT_EQ(ctl.load(QStringLiteral("config.json"), false, true), FileLoadStatus::Loaded);
    EXPECT_TRUE(ctl.save(QStringLiteral("config.json"), true));

    // Saving elsewhere, into a folder that does not exist, fails without a message.
    EXPECT_FALSE(ctl.save(QStringLiteral("fehlt/config.json"), true));
    EXPECT_TRUE(dialogs.shown.empty());
}

// The causes a caller puts below its own message: a document nested too
// deeply is said to be one (it is still "kein gültiges JSON"), and a save on
// a full disk says so, not that write permission is missing.
TEST_F(FormFiles, TheRealCauseOfAnUnusableFileOrAFailedSaveIsNamed)
{
    write(QStringLiteral("deep.json"), "{\"a\":" + QByteArray(150, '[') + QByteArray(150, ']') + "}");
    EXPECT_EQ(ctl.load(QStringLiteral("deep.json"), true, true), FileLoadStatus::Invalid);
    EXPECT_TRUE(ctl.lastLoadProblem().contains(QStringLiteral("enthält kein gültiges JSON")));
    EXPECT_TRUE(ctl.lastLoadProblem().endsWith(QStringLiteral("\rGrund: Die Daten sind tiefer als 100 Ebenen verschachtelt.")))
        << ctl.lastLoadProblem().toStdString();
    write(QStringLiteral("bad.json"), "{\"a\": ");
    EXPECT_EQ(ctl.load(QStringLiteral("bad.json"), true, true), FileLoadStatus::Invalid);
    EXPECT_FALSE(ctl.lastLoadProblem().contains(QStringLiteral("verschachtelt")));

#ifdef Q_OS_LINUX
    // A small file system of its own, filled up (only where the test may mount one).
    const QString full = dir.filePath(QStringLiteral("full"));
    QDir().mkpath(full);
    if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=64k", "tmpfs", full}) != 0)
        GTEST_SKIP() << "no file system can be mounted here";
    {
        QFile filler(full + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    ctl.folder = QDir::toNativeSeparators(full) + QDir::separator();
    url->setText(QStringLiteral("https://shop"));
    const bool saved = ctl.save(QStringLiteral("config.json"), true);
    const bool savedValue = ctl.saveValue(QStringLiteral("status.json"), true, QStringLiteral("k"), QStringLiteral("v"));
    const QString problem = ctl.lastSaveProblem();
    QProcess::execute(QStringLiteral("umount"), {full});
    EXPECT_FALSE(saved);
    EXPECT_FALSE(savedValue);
    EXPECT_TRUE(problem.startsWith(QStringLiteral("Auf dem Datenträger ist nicht genug freier Speicherplatz")))
        << problem.toStdString();
#endif
}

TEST_F(FormFiles, SaveAndLoadKeepEveryMemberAndReachTheProgramFolder)
{
    write(QStringLiteral("config.json"),
          "{\"unbound\": {\"a\": [1, 2]}, \"woo.api.url\": \"https://alt\", \"woo.api.secret\": \"\"}");
    // A bare name with relative false lands in the program folder too.
    ASSERT_EQ(ctl.load(QStringLiteral("config.json"), false, false), FileLoadStatus::Loaded);
    url->setText(QStringLiteral("https://neu.example/\"shop\""));
    secret->setText(QStringLiteral("cs_geheim"));
    const bool wasDirty = ctl.isDirty;
    ASSERT_TRUE(ctl.save(QStringLiteral("config.json"), true));
    EXPECT_EQ(ctl.isDirty, wasDirty);

    const QByteArray text = read(QStringLiteral("config.json"));
    EXPECT_TRUE(text.contains("\n    \"woo.api.url\"")); // pretty, a dotted key is one member
    EXPECT_FALSE(text.contains("cs_geheim"));             // enciphered in the file
    const Json saved = Json::parse(text.toStdString());
    EXPECT_EQ(saved.at("unbound"), (Json{{"a", {1, 2}}}));
    EXPECT_EQ(saved, ctl.data);

    url->clear();
    secret->clear();
    ASSERT_EQ(ctl.load(QStringLiteral("config.json"), true, false), FileLoadStatus::Loaded);
    EXPECT_EQ(url->text(), QStringLiteral("https://neu.example/\"shop\""));
    EXPECT_EQ(secret->text(), QStringLiteral("cs_geheim"));
    EXPECT_TRUE(dialogs.shown.empty());
}

// The article sync's memory of a large shop's images, as the job writes it
// (200,000 images, some 20 MB without indentation), goes through the program's
// load and save of its status form within the bound the job reads, and as
// compact as the job wrote it.
TEST_F(FormFiles, ALargeSyncMemoryIsLoadedAndSavedWithinTheJobsBound)
{
    std::string doc = R"({"lastSync":"2026-01-05T10:00:00","syncedImages":{)";
    for (int n = 0; n < 200000; ++n) {
        if (n) doc += ',';
        doc += "\"Tassen/A-" + std::to_string(100000 + n) + ".jpg\":{\"sig\":\"" + std::to_string(120000 + n) +
               ":1767225600123456789\",\"media\":" + std::to_string(100000 + n) + ",\"done\":true,\"at\":1767225600}";
    }
    doc += "}}";
    ASSERT_GT(doc.size(), std::size_t(16 * 1024 * 1024));
    write(QStringLiteral("sync-articles-status.json"), QByteArray::fromStdString(doc));
    ASSERT_EQ(ctl.load(QStringLiteral("sync-articles-status.json"), true, true), FileLoadStatus::Loaded);
    ASSERT_TRUE(ctl.save(QStringLiteral("sync-articles-status.json"), true));
    const QByteArray saved = read(QStringLiteral("sync-articles-status.json"));
    EXPECT_LE(saved.size(), qsizetype(doc.size()) + 1024);
    EXPECT_LE(saved.size(), qsizetype(32) * 1024 * 1024); // the bound of the job, the program and the archive
    ASSERT_EQ(ctl.load(QStringLiteral("sync-articles-status.json"), true, true), FileLoadStatus::Loaded);
    EXPECT_EQ(ctl.data.at("syncedImages").size(), 200000u);
    EXPECT_EQ(ctl.data.at("lastSync"), "2026-01-05T10:00:00");
}

// Text that is little more than empty objects, arrays or numbers takes far
// more memory once built than its size (a 31 MB file of "{}" values took
// 1.4 GB): it is refused as a damaged file is, and the reason named, also
// where only a few of its members would be built. A file of the same size as
// the job writes it loads.
TEST_F(FormFiles, AFileOfTinyValuesIsRefusedForTheMemoryItWouldTake)
{
    const auto repeated = [](const std::string& head, const std::string& item, const std::string& tail) {
        std::string text = head;
        for (int n = 0; text.size() < std::size_t(3) * 1024 * 1024; ++n) {
            std::string one = item;
            const auto at = one.find('#');
            if (at != std::string::npos) one.replace(at, 1, std::to_string(n));
            text += (n ? "," : "") + one;
        }
        return QByteArray::fromStdString(text + tail);
    };
    const struct {
        const char* name;
        QByteArray text;
        bool refused;
    } cases[] = {
        {"empty objects in a list", repeated(R"({"woo.api.url":"x","a":[)", "{}", "]}"), true},
        {"empty lists as members", repeated(R"({"woo.api.url":"x",)", R"("#":[])", "}"), true},
        {"lists in a list", repeated("[", "[[]]", "]"), true},
        {"an image memory", repeated(R"({"lastSync":"2026-01-05T10:00:00","syncedImages":{)",
                                      R"("Tassen/A-#.jpg":{"sig":"123456:1767225600123456789","media":4711,)"
                                      R"("done":true,"at":1767225600})",
                                      "}}"),
         false},
        {"locked products", repeated(R"({"lockedProducts":[)", "#", "]}"), false},
    };
    for (const bool boundKeysOnly : {false, true}) {
        ctl.BoundKeysOnly = boundKeysOnly;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (boundKeysOnly ? ", its bound members only" : ", whole"));
            write(QStringLiteral("status.json"), c.text);
            const FileLoadStatus status = ctl.load(QStringLiteral("status.json"), true, true);
            EXPECT_EQ(status, c.refused ? FileLoadStatus::Invalid : FileLoadStatus::Loaded);
            if (!c.refused) continue;
            EXPECT_EQ(ctl.lastLoadUnusable(),
                      QStringLiteral("Die Datei „%1“ kann nicht gelesen werden.\rGrund: Ihre Werte belegten im "
                                     "Speicher mehr als das 8-Fache ihrer Größe.")
                          .arg(file(QStringLiteral("status.json"))));
            EXPECT_FALSE(ctl.save(QStringLiteral("status.json"), true));
            EXPECT_EQ(read(QStringLiteral("status.json")), c.text);
        }
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

// A status form (the dates the window shows of a sync job's status document)
// builds only the members its controls show, however large the job's memory
// beside them; a save writes them into the document as it is on disk then,
// keeping what the job wrote meanwhile, and leaves a document that has
// become unreadable as it is.
TEST_F(FormFiles, AStatusFormBuildsOnlyItsMembersAndSavesIntoTheDocumentOnDisk)
{
    ctl.BoundKeysOnly = true;
    const auto memory = [](int images) {
        Json doc = {{"lastSync", "2026-01-05T10:00:00"}, {"woo.api.url", "https://shop"}};
        for (int n = 0; n < images; ++n)
            doc["syncedImages"]["Tassen/A-" + std::to_string(n) + ".jpg"] = {
                {"sig", "123456:1767225600123456789"}, {"media", 4711 + n}, {"done", true}, {"at", 1767225600}};
        doc["lockedProducts"] = {12, 13};
        return doc;
    };
    // A small document is read and written whole; one beyond 1 MB is not built for the save.
    for (const int images : {1000, 12000}) {
        SCOPED_TRACE(images);
        write(QStringLiteral("sync-articles-status.json"), QByteArray::fromStdString(memory(images).dump()));
        ASSERT_EQ(ctl.load(QStringLiteral("sync-articles-status.json"), true, true), FileLoadStatus::Loaded);
        EXPECT_EQ(ctl.data, (Json{{"woo.api.url", "https://shop"}}));
        EXPECT_EQ(url->text(), QStringLiteral("https://shop"));

        // The job writes its memory anew; then the user's edit is saved.
        const Json rewritten = memory(images + 1);
        write(QStringLiteral("sync-articles-status.json"), QByteArray::fromStdString(rewritten.dump()));
        url->setText(QStringLiteral("https://neu"));
        ASSERT_TRUE(ctl.save(QStringLiteral("sync-articles-status.json"), true));
        Json expected = rewritten;
        expected["woo.api.url"] = "https://neu";
        expected["woo.api.secret"] = "";
        EXPECT_EQ(Json::parse(read(QStringLiteral("sync-articles-status.json")).toStdString()), expected);
        ASSERT_TRUE(ctl.saveValue(QStringLiteral("sync-articles-status.json"), true, QStringLiteral("lastSync"),
                                  QStringLiteral("2026-02-01T08:00:00")));
        expected["lastSync"] = "2026-02-01T08:00:00";
        EXPECT_EQ(Json::parse(read(QStringLiteral("sync-articles-status.json")).toStdString()), expected);

        // Broken between load and save: nothing is written over it, and the caller is told why.
        QByteArray broken = read(QStringLiteral("sync-articles-status.json"));
        broken.chop(2);
        write(QStringLiteral("sync-articles-status.json"), broken);
        EXPECT_FALSE(ctl.save(QStringLiteral("sync-articles-status.json"), true));
        EXPECT_EQ(read(QStringLiteral("sync-articles-status.json")), broken);
        EXPECT_TRUE(ctl.lastSaveProblem().contains(QStringLiteral("enthält kein gültiges JSON")))
            << ctl.lastSaveProblem().toStdString();
    }

    // Of a file that is no object, nothing inside is built.
    write(QStringLiteral("liste.json"), "[1, {\"woo.api.url\": \"x\"}]");
    ASSERT_EQ(ctl.load(QStringLiteral("liste.json"), true, true), FileLoadStatus::Loaded);
    EXPECT_EQ(ctl.data, Json::array());
    EXPECT_TRUE(dialogs.shown.empty());
}

// A stock job's status document whose locks name no installation (of a version
// that kept no mark of its writes) is told by its file's times: the form's save
// would make it look written where it lies, so a copy with its time of change
// kept (a backup put back on a new PC) keeps that verdict with the form's date,
// small or large, and through the saves after it; a file written in place, or
// a document the job has marked, gets none.
TEST_F(FormFiles, AStatusSaveKeepsThatADocumentWithoutAMarkWasCopiedIn)
{
    ctl.BoundKeysOnly = true;
    const QString name = QStringLiteral("sync-stock-status.json");
    for (const int filler : {0, 1200000})
        for (const bool copied : {false, true})
            for (const bool marked : {false, true}) {
                SCOPED_TRACE(testing::Message() << "filler " << filler << ", copied " << copied << ", marked " << marked);
                Json doc = {{"lastSync", "2026-01-01T00:00:00"},
                            {"lockedProducts", {43}},
                            {"lockedSince", {{"43", "2026-01-01T00:00:00.000000Z"}}}};
                if (marked) doc["writtenBy"] = {{"by", "3f0c1e52-6a3b-4d7e-9f21-0c8b5a7d2e94"}, {"document", "d"}, {"write", 3}};
                if (filler) doc["retryArticles"] = Json::array({std::string(size_t(filler), 'x')});
                write(name, QByteArray::fromStdString(doc.dump()));
                if (copied) {
                    QFile f(file(name));
                    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
                }
                for (const char* date : {"2026-02-01T08:00:00", "2026-03-01T08:00:00"}) {
                    ASSERT_TRUE(ctl.saveValue(name, true, QStringLiteral("lastSync"), QString::fromLatin1(date)))
                        << ctl.lastSaveProblem().toStdString();
                    const Json saved = Json::parse(read(name).toStdString());
                    EXPECT_EQ(saved.value("lastSync", ""), date);
                    EXPECT_EQ(saved.contains("foundInPlace"), copied && !marked);
                    if (saved.contains("foundInPlace")) EXPECT_EQ(saved["foundInPlace"], false);
                    EXPECT_EQ(saved["lockedProducts"], Json::array({43}));
                }
            }
}

// The sync job writes its status document under the document's lock
// (python/<name>.lock), as the engine's own code does it here; the status
// form's saves go into the document under the same lock, again and again
// while the job writes. The job finds each of its writes in the document when
// it writes the next, and the document ends with the job's last write and the
// form's last save. A save that finds the lock held longer than it waits
// writes nothing and says why.
TEST_F(FormFiles, AStatusFormsSavesLoseNoWriteOfTheSyncJob)
{
    ctl.BoundKeysOnly = true;
    Json doc = {{"lastSync", "2026-01-05T10:00:00"}, {"woo.api.url", "https://shop"}};
    for (int n = 0; n < 12000; ++n) // beyond 1 MB: the save copies the job's members as they are written
        doc["syncedImages"]["Tassen/A-" + std::to_string(n) + ".jpg"] = {
            {"sig", "123456:1767225600123456789"}, {"media", 4711 + n}, {"done", true}, {"at", 1767225600}};
    const QString name = QStringLiteral("sync-articles-status.json");
    write(name, QByteArray::fromStdString(doc.dump()));
    ASSERT_EQ(ctl.load(name, true, true), FileLoadStatus::Loaded);

    const int rounds = 25;
    QProcess job;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONPATH"), QStringLiteral(QUORIX_PROGRAM_DIR "/python"));
    job.setProcessEnvironment(env);
    job.start(QStringLiteral(QUORIX_PROGRAM_DIR "/python3-32bit/python.exe"),
              {QStringLiteral("-c"), QStringLiteral(R"(
import sys
from quorix_engine.files import read_own_json
from quorix_engine.sync.locks import FileLock, status_lock_path
from quorix_engine.sync.memory import write_status
path, lost = sys.argv[1], 0
for generation in range(1, int(sys.argv[2]) + 1):
    read_own_json(path, print)  # the pass's other work between its writes
    with FileLock(status_lock_path(path)):
        status = read_own_json(path, print)
        lost += status.get("generation", 0) != generation - 1
        status["generation"] = generation
        write_status(path, status)
print("lost", lost)
)"),
               file(name), QString::number(rounds)});
    ASSERT_TRUE(job.waitForStarted(testsupport::kBoundMs));
    int saves = 0;
    while (!job.waitForFinished(1)) {
        ASSERT_LT(saves, 100000);
        url->setText(QStringLiteral("https://shop/%1").arg(++saves));
        ASSERT_TRUE(ctl.save(name, true)) << ctl.lastSaveProblem().toStdString();
    }
    EXPECT_EQ(job.exitCode(), 0) << job.readAllStandardError().toStdString();
    EXPECT_EQ(job.readAllStandardOutput().trimmed().toStdString(), "lost 0");
    const Json after = Json::parse(read(name).toStdString());
    EXPECT_EQ(after.value("generation", 0), rounds);
    EXPECT_EQ(after.at("woo.api.url"), "https://shop/" + std::to_string(saves));
    EXPECT_EQ(after.at("syncedImages").size(), 12000u);
    EXPECT_GT(saves, 1);

    // The job holds the lock longer than the save waits: nothing is written,
    // and the field shows what is stored; once it lets go, the edit is saved.
    const QByteArray before = read(name);
    LockHolder holder(file(name));
    ASSERT_TRUE(holder.holds());
    ctl.SharedLockWaitMs = 0;
    url->setText(QStringLiteral("https://gesperrt"));
    EXPECT_FALSE(ctl.save(name, true));
    EXPECT_EQ(ctl.lastSaveProblem(),
              QStringLiteral("Die Datei wird gerade von einem anderen Vorgang geschrieben (Sperrdatei „%1“).")
                  .arg(QDir::toNativeSeparators(dir.path() + QStringLiteral("/python/sync-articles-status.lock"))));
    EXPECT_EQ(read(name), before);
    EXPECT_EQ(url->text(), QStringLiteral("https://shop/%1").arg(saves));
    ASSERT_TRUE(holder.ended());
    url->setText(QStringLiteral("https://gesperrt"));
    EXPECT_TRUE(ctl.save(name, true)) << ctl.lastSaveProblem().toStdString();
    EXPECT_EQ(Json::parse(read(name).toStdString()).at("woo.api.url"), "https://gesperrt");
}

// A status form's save waits for the lock that another process holds with
// the event loop turning: what comes meanwhile is handled (a timer, the
// job's own write loading the form, the user's next edit), and a save
// called meanwhile waits no second time: its values go with the waiting
// save. A save that writes nothing leaves the file as it is and the field
// showing what the file holds, and says why; one that writes shows what it
// wrote. A second wait, or a wait that goes on after it was ended, is named
// at once (and ended), not found by the bound of the test.
TEST_F(FormFiles, AStatusFormWaitsForTheLockWithTheEventLoopTurning)
{
    ctl.BoundKeysOnly = true;
    const QString name = QStringLiteral("sync-stock-status.json");
    const QByteArray stored = R"({"woo.api.url":"https://alt","lockedProducts":[12]})";
    const QString lockFile = QDir::toNativeSeparators(dir.path() + QStringLiteral("/python/sync-stock-status.lock"));
    const QString busy =
        QStringLiteral("Die Datei wird gerade von einem anderen Vorgang geschrieben (Sperrdatei „%1“).").arg(lockFile);
    const QString stillWaiting =
        QStringLiteral("Eine vorige Speicherung dieser Datei wartet noch darauf, dass ein anderer Vorgang sie freigibt.");
    const QString closing = QStringLiteral("Das Programm wurde beendet, bevor die Datei frei wurde.");

    struct Case {
        const char* name;
        int waitMs;
        bool letGo;           // the other process lets go during the wait
        bool endWait;         // the wait is ended (the window closes)
        bool saved;
        const char* url;      // the file's and the field's afterwards
    };
    const Case cases[] = {
        {"held past the wait's bound", 1, false, false, false, "https://alt"},
        {"let go during the wait", testsupport::kBoundMs, true, false, true, "https://neuer"},
        {"the wait ended by the window's close", testsupport::kBoundMs, false, true, false, "https://alt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject scope; // the guards below end with the case
        write(name, stored);
        ASSERT_EQ(ctl.load(name, true, true), FileLoadStatus::Loaded);
        LockHolder holder(file(name));
        ASSERT_TRUE(holder.holds());
        ctl.SharedLockWaitMs = c.waitMs;

        // Handled during the wait: the next edit and its save, the job's write loading the form.
        bool handled = false, waiting = false, joined = true;
        QString joinedProblem, shownAfterLoad;
        // The event loop turning inside the second save: it waits again. Ended there, and named.
        bool inSecondSave = false, secondWaited = false;
        // The event loop turning twice inside the wait after it was ended: the lock went on waiting. The
        // other process lets go (the lock is taken then), and the fault is named.
        int turnsAfterStop = 0;
        bool waitedAfterStop = false;
        std::function<void()> watchStop = [&] {
            if (!ctl.waitingForLock()) return;
            if (++turnsAfterStop < 2) {
                QTimer::singleShot(0, &scope, watchStop);
                return;
            }
            waitedAfterStop = true;
            holder.letGo();
        };
        QTimer::singleShot(0, &scope, [&] {
            handled = true;
            waiting = ctl.waitingForLock();
            url->setText(QStringLiteral("https://neuer"));
            QTimer::singleShot(0, &scope, [&] {
                if (!inSecondSave) return;
                secondWaited = true;
                ctl.endLockWait(QStringLiteral("zweites Warten"));
            });
            inSecondSave = true;
            joined = ctl.save(name, true);
            inSecondSave = false;
            joinedProblem = ctl.lastSaveProblem();
            ctl.load(name, true, true);
            shownAfterLoad = url->text();
            if (c.letGo) holder.letGo();
            if (c.endWait) {
                ctl.endLockWait(closing);
                QTimer::singleShot(0, &scope, watchStop);
            }
        });
        url->setText(QStringLiteral("https://neu"));
        const bool saved = ctl.save(name, true);

        EXPECT_TRUE(handled);
        EXPECT_TRUE(waiting);
        EXPECT_FALSE(secondWaited);
        EXPECT_FALSE(waitedAfterStop);
        EXPECT_FALSE(joined);
        EXPECT_EQ(joinedProblem, stillWaiting);
        EXPECT_EQ(shownAfterLoad, QStringLiteral("https://alt"));
        EXPECT_FALSE(ctl.waitingForLock());
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(ctl.lastSaveProblem(), c.saved ? QString() : c.endWait ? closing : busy);
        EXPECT_EQ(url->text(), QString::fromUtf8(c.url));
        const Json after = Json::parse(read(name).toStdString());
        EXPECT_EQ(after.at("woo.api.url"), c.url);
        EXPECT_EQ(after.at("lockedProducts"), Json::array({12}));
        if (!c.saved) EXPECT_EQ(read(name), stored);
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

// A folder the program may not write to, or a full one: a status form's save
// writes nothing, names the cause in German, and the field shows what the
// file holds.
TEST_F(FormFiles, AStatusFormsSaveThatCannotBeWrittenShowsWhatIsStored)
{
#ifdef Q_OS_LINUX
    ctl.BoundKeysOnly = true;
    const QString name = QStringLiteral("sync-stock-status.json");
    const QByteArray stored = R"({"woo.api.url":"https://alt"})";
    write(name, stored);
    ASSERT_EQ(ctl.load(name, true, true), FileLoadStatus::Loaded);
    // python/, where the lock files are, read-only: a read-only file system (root may write anywhere else).
    const QString python = dir.path() + QStringLiteral("/python");
    ASSERT_TRUE(QDir().mkpath(python));
    const bool mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", python}) == 0;
    struct Unmount {
        bool mounted;
        QString folder;
        ~Unmount()
        {
            if (mounted) QProcess::execute("umount", {folder});
            QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    } unmount{mounted, python};
    if (!mounted) QFile(python).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (QFile f(python + QStringLiteral("/probe")); f.open(QIODevice::WriteOnly)) GTEST_SKIP() << "python/ stays writable";

    url->setText(QStringLiteral("https://neu"));
    EXPECT_FALSE(ctl.save(name, true));
    EXPECT_EQ(ctl.lastSaveProblem(),
              QStringLiteral("Die Sperrdatei „%1“ ließ sich nicht öffnen. Es fehlen die Schreibrechte.")
                  .arg(QDir::toNativeSeparators(python + QStringLiteral("/sync-stock-status.lock"))));
    EXPECT_EQ(url->text(), QStringLiteral("https://alt"));
    EXPECT_EQ(read(name), stored);
    EXPECT_FALSE(ctl.waitingForLock());
    EXPECT_TRUE(dialogs.shown.empty());
#else
    GTEST_SKIP();
#endif
}

// The members of a large document as they are written, the form's own set:
// names with escapes, values holding the characters that end a value, a
// name met twice, blanks and a byte-order mark; what is no object is not
// written over.
TEST(FormFilesMembers, ALargeDocumentKeepsItsOtherMembersAsTheyAreWritten)
{
    const Json values = {{"lastSync", "2026-02-01T08:00:00"}, {"neu", {{"a", 1}}}};
    const struct {
        const char* text;
        const char* joined; // nullptr: not an object whose members can be told apart
    } cases[] = {
        {R"({})", R"({"lastSync":"2026-02-01T08:00:00","neu":{"a":1}})"},
        {"\xEF\xBB\xBF { \"x\" : [1, \"],}\\\"{\"] ,\r\n\"lastSync\":null,\"y\":-1.5e3 }\n",
         R"({"x" : [1, "],}\"{"],"lastSync":"2026-02-01T08:00:00","y":-1.5e3,"neu":{"a":1}})"},
        {R"({"a\"b":true,"lastSync":"alt","alt":{"k":"}"},"lastSync":"älter","weg":0})",
         R"({"a\"b":true,"lastSync":"2026-02-01T08:00:00","alt":{"k":"}"},"lastSync":"2026-02-01T08:00:00","neu":{"a":1}})"},
        {R"({"x":1,"neu":false})", R"({"x":1,"neu":{"a":1},"lastSync":"2026-02-01T08:00:00"})"},
        {R"([1,2])", nullptr},
        {R"({"x":1)", nullptr},
        {R"({"x":1,})", nullptr},
        {R"({"x" 1})", nullptr},
        {R"({"x":1} {)", nullptr},
        {R"({"x":{"y":1})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QByteArray> joined = ::FormFiles::withMembers(QByteArray(c.text), values, {"weg"});
        ASSERT_EQ(joined.has_value(), c.joined != nullptr);
        if (!c.joined) continue;
        EXPECT_EQ(*joined, QByteArray(c.joined));
        EXPECT_TRUE(Json::parse(joined->toStdString()).is_object());
    }
}

TEST_F(FormFiles, UndecipherableValueIsShownEmptyAndKeptUntilEdited)
{
    const QString foreign = QString::fromLatin1(
        CryptoTool::doCrypt("\xFF\xFE\xFD\xFC", CryptoTool::defaultFieldKey().toUtf8()).toBase64());
    write(QStringLiteral("config.json"),
          QByteArray("{\"woo.api.secret\": \"") + foreign.toLatin1() + "\", \"woo.api.url\": \"u\"}");
    secret->setText(QStringLiteral("vorher"));
    ASSERT_EQ(ctl.load(QStringLiteral("config.json"), true, true), FileLoadStatus::Loaded);
    EXPECT_EQ(secret->text(), QString());
    EXPECT_FALSE(ctl.isDirty);

    // Saved back unchanged, also over several rounds.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(ctl.save(QStringLiteral("config.json"), true));
        EXPECT_EQ(Json::parse(read(QStringLiteral("config.json")).toStdString()).at("woo.api.secret"),
                  foreign.toStdString());
        ASSERT_EQ(ctl.load(QStringLiteral("config.json"), true, true), FileLoadStatus::Loaded);
    }

    // The user's own entry replaces it, enciphered.
    secret->setText(QStringLiteral("cs_neu"));
    EXPECT_TRUE(ctl.isDirty);
    ASSERT_TRUE(ctl.save(QStringLiteral("config.json"), true));
    const std::string stored =
        Json::parse(read(QStringLiteral("config.json")).toStdString()).at("woo.api.secret");
    EXPECT_EQ(CryptoTool(CryptoTool::defaultFieldKey()).decrypt(QString::fromStdString(stored)),
              QStringLiteral("cs_neu"));
}

TEST_F(FormFiles, KillDuringSaveLeavesTheOldFileWhole)
{
#ifndef Q_OS_UNIX
    GTEST_SKIP() << "needs a file size limit to kill the writer mid-write";
#endif
    const QByteArray old = "{\n    \"lastSync\": \"2026-01-01T00:00:00\"\n}";
    write(QStringLiteral("status.json"), old);
    // The child is killed by the system once it has written 64 KiB of its 2 MB save.
    QProcess child;
    child.start(QStringLiteral(FORMS_SAVE_CHILD), {file(QStringLiteral("status.json")), QStringLiteral("65536")});
    ASSERT_TRUE(child.waitForFinished(testsupport::kBoundMs));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();
    EXPECT_EQ(read(QStringLiteral("status.json")).toStdString(), old.toStdString());
}

} // namespace
