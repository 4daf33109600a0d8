// The order job's decisions on plain data: which engine answer belongs to
// the job that waits, and what the engine's record of a written export file
// makes of the listed and kept orders, whatever became of the engine after
// it. No window and no engine: the kept orders in a folder of their own.
#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "common/QtPrinters.h"
#include "mainwindow/KeptOrdersFixture.h"
#include "mainwindow/behaviour/OrderJobCore.h"

using namespace keptfixture;

namespace {

const QString kShopA = QStringLiteral("shop-a.example.de"), kShopB = QStringLiteral("shop-b.example.de");

// The engine's record of an export, as it writes it beside the kept orders.
struct Record {
    QString shop;
    std::vector<std::string> orders;
    // Confirmed; before the name was confirmed, file there / not there (moved
    // away, or imported); confirmed, the file gone since, or renamed in its
    // folder; a record that cannot be read: cut in half, no valid JSON, not
    // the layout the engine writes.
    enum State { Written, Unconfirmed, Lost, Gone, Renamed, Cut, BrokenJson, WrongShape } state;
    enum Job { NoJob, ThisJob, EarlierJob } job = NoJob; // the job the record names
    std::string notice = {}; // what the engine told of an earlier file it renamed (empty: none)
};

const QString kEnded = QStringLiteral("Die Script-Engine wurde unerwartet beendet, der Export wurde abgebrochen.");
const QString kUnsure = QStringLiteral("Bitte prüfen Sie im Export-Pfad, ob die Exportdatei geschrieben wurde.");

struct Case {
    const char* what;
    std::vector<std::string> keptA, keptB;  // the shops' kept orders in the file before
    enum Begin { Nothing, FetchA, FetchB, ExportA } begin;
    std::vector<std::string> exporting;     // the export's orders
    std::vector<Record> records;            // written by the engine before the event
    enum Event {
        Fetched, LateFetchedOfA, LateFetchedOfANamingNoJob, Done, DoneWithoutJob, LateDone, LateSaveFile, RefusedUpdate, OtherError, LateError,
        EngineEnded
    } event;
    QString current;                        // the current shop when the event comes
    bool taken, ended;
    std::vector<std::string> listed, exported; // the current shop's after the event
    std::vector<std::string> fileA, exportedA; // shop A's entry in the file after the event
    std::vector<std::string> exportedB;
    QString told;                           // a part of the message (empty: none)
    bool stillWaiting;
    QString begins = {}, notTold = {};      // how the message begins; what it must not say
    int recordsLeft = 0;                    // records not taken in by the event
    QString alsoTold = {};                  // another part of the message
    int setAside = 0;                       // damaged records set aside
};

QByteArray csv(const std::vector<std::string>& ids)
{
    QByteArray bytes = "\"Nr\";\"Betrag\"\r\n";
    for (const std::string& id : ids) bytes += QByteArray::fromStdString(id) + ";10,00\r\n";
    return bytes;
}

void writeRecord(const QString& folder, const QString& exportDir, int n, const Record& r, const QString& job)
{
    const QByteArray content = csv(r.orders);
    const QString file = exportDir + QStringLiteral("/Quorix-Export-%1.csv").arg(n);
    if (r.state != Record::Lost && r.state != Record::Gone) {
        QFile f(r.state == Record::Renamed ? exportDir + QStringLiteral("/Quorix-Export-%1-umbenannt.csv").arg(n) : file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    Json orders = Json::array();
    for (const std::string& id : r.orders) orders.push_back(id);
    Json doc = {{"shop", r.shop.toStdString()},
                      {"orders", orders},
                      {"written", r.state == Record::Written || r.state == Record::Gone || r.state == Record::Renamed},
                      {"file", file.toStdString()},
                      {"size", content.size()},
                      {"sha256", QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toStdString()}};
    if (r.job == Record::ThisJob) doc["job"] = job.toStdString();
    if (r.job == Record::EarlierJob) doc["job"] = "1-alt";
    if (!r.notice.empty()) doc["notice"] = r.notice;
    const QString path = folder + QStringLiteral("sync-orders-export-%1.json").arg(n);
    if (r.state == Record::WrongShape) doc["orders"] = "101,102";
    ASSERT_TRUE(FormFiles::write(path, doc));
    if (r.state != Record::Cut && r.state != Record::BrokenJson) return;
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    if (r.state == Record::Cut) bytes.truncate(bytes.size() / 2);
    else bytes.replace("\"orders\": [", "\"orders\": [,");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

std::vector<std::string> entryOf(const Json& file, const QString& shop, const char* list)
{
    const auto shops = file.find("shops");
    if (shops == file.end()) return {};
    for (const auto& [key, entry] : shops->items()) {
        if (entry.value("shop", std::string()) != shop.toStdString()) continue;
        std::vector<std::string> out;
        for (const Json& v : entry.value(list, Json::array()))
            out.push_back(v.is_object() ? v.value("id", std::string()) : v.get<std::string>());
        std::sort(out.begin(), out.end());
        return out;
    }
    return {};
}

} // namespace

TEST(OrderJobCore, AnAnswerIsTakenOnlyByItsJobAndAWrittenFileAlwaysCountsAsExported)
{
    using R = Record;
    const Case cases[] = {
        {"the fetch's own answer", {"101"}, {}, Case::FetchA, {}, {}, Case::Fetched, kShopA, true, true,
         {"101", "301"}, {}, {"101", "301"}, {}, {}, {}, false},
        {"a late answer with no job waiting", {"101"}, {}, Case::Nothing, {}, {}, Case::LateFetchedOfA, kShopA,
         false, false, {"101"}, {}, {"101"}, {}, {}, {}, false},
        {"a late answer of shop A after a switch to shop B, whose fetch waits", {"101"}, {"201"}, Case::FetchB, {},
         {}, Case::LateFetchedOfA, kShopB, false, false, {"201"}, {}, {"101"}, {}, {}, {}, true},
        {"a late answer of shop A naming no job after a switch to shop B, whose fetch waits", {"101"}, {"201"},
         Case::FetchB, {}, {}, Case::LateFetchedOfANamingNoJob, kShopB, false, false, {"201"}, {}, {"101"}, {}, {}, {},
         true},
        {"the fetch's own answer when another shop has become the current one", {"101"}, {}, Case::FetchA, {}, {},
         Case::Fetched, kShopB, false, true, {"101"}, {}, {"101"}, {}, {}, {}, false},
        {"a partial export", {"101", "102", "103", "104"}, {}, Case::ExportA, {"101", "103"},
         {{kShopA, {"101", "103"}, R::Written}}, Case::Done, kShopA, true, true, {"102", "104"}, {"101", "103"},
         {"102", "104"}, {"101", "103"}, {}, {}, false},
        {"a refused status update: the file's orders are exported, the engine's text says it",
         {"101", "102", "103"}, {}, Case::ExportA, {"101", "102"}, {{kShopA, {"101", "102"}, R::Written}},
         Case::RefusedUpdate, kShopA, true, true, {"103"}, {"101", "102"}, {"103"}, {"101", "102"}, {},
         QStringLiteral("ERROR Code: update_status"), false},
        {"an engine ended after the file: the file told first, no check asked", {"101", "102", "103"}, {},
         Case::ExportA, {"101", "102"}, {{kShopA, {"101", "102"}, R::Written}}, Case::EngineEnded, kShopA, true, true,
         {"103"}, {"101", "102"}, {"103"}, {"101", "102"}, {},
         QStringLiteral("mit den Bestellungen 101, 102 des Shops shop-a.example.de wurde vollständig gespeichert"),
         false, QStringLiteral("Die Exportdatei „"), kUnsure},
        {"an engine ended after the file, its record naming the job", {"101", "102", "103"}, {}, Case::ExportA,
         {"102", "101"}, {{kShopA, {"101", "102"}, R::Written, R::ThisJob}}, Case::EngineEnded, kShopA, true, true,
         {"103"}, {"101", "102"}, {"103"}, {"101", "102"}, {},
         kEnded + QStringLiteral(" Nur der Status dieser Bestellungen im Shop wurde deshalb möglicherweise nicht"),
         false, QStringLiteral("Die Exportdatei „"), kUnsure},
        {"an engine ended with only an earlier export's file recorded: the check asked", {"101", "102", "103"}, {},
         Case::ExportA, {"101", "102"}, {{kShopA, {"103"}, R::Written, R::EarlierJob}}, Case::EngineEnded, kShopA,
         true, true, {"101", "102"}, {"103"}, {"101", "102"}, {"103"}, {}, QStringLiteral("des Shops shop-a.example.de"),
         false, kEnded + QStringLiteral(" ") + kUnsure},
        {"an engine ended with no record: the check asked", {"101", "102"}, {}, Case::ExportA, {"101"}, {},
         Case::EngineEnded, kShopA, true, true, {"101", "102"}, {}, {"101", "102"}, {}, {}, kUnsure, false,
         kEnded + QStringLiteral(" ") + kUnsure},
        {"an engine ended after the file got its name, before it was confirmed", {"101", "102", "103"}, {},
         Case::ExportA, {"101", "102"}, {{kShopA, {"101", "102"}, R::Unconfirmed}}, Case::EngineEnded, kShopA, true,
         true, {"103"}, {"101", "102"}, {"103"}, {"101", "102"}, {}, QStringLiteral("vollständig gespeichert"), false},
        {"an engine ended after the file's content was complete, the file moved away before its name was confirmed: "
         "listed, and told what the record proves",
         {"101", "102", "103"}, {}, Case::ExportA, {"101", "102"}, {{kShopA, {"101", "102"}, R::Lost}},
         Case::EngineEnded, kShopA, true, true, {"101", "102", "103"}, {}, {"101", "102", "103"}, {}, {},
         QStringLiteral("Die Exportdatei mit den Bestellungen 101, 102 des Shops shop-a.example.de (37 Bytes) war "
                        "vollständig geschrieben"),
         false, {}, QStringLiteral("fertig war"), 0,
         QStringLiteral("Quorix-Export-1.csv“ bekam, wurde nicht mehr bestätigt, und im Export-Pfad liegt sie unter "
                        "keinem Namen: Sie bekam ihn nicht, oder sie wurde seither verschoben oder von der Buchhaltung "
                        "importiert.")},
        {"a record cut in half: set aside and told, its orders stay listed", {"101", "102", "103"}, {}, Case::FetchA,
         {}, {{kShopA, {"101", "102"}, R::Cut}}, Case::Fetched, kShopA, true, true, {"101", "102", "103", "301"}, {},
         {"101", "102", "103", "301"}, {}, {}, QStringLiteral("Das Protokoll des Exports vom "), false, {},
         {}, 0, QStringLiteral("Bitte prüfen Sie im Export-Pfad die Exportdateien dieser Zeit"), 1},
        {"a record of no valid JSON, at an export's own end (which tells no file): set aside and told",
         {"101", "102", "103"}, {}, Case::ExportA, {"103"},
         {{kShopA, {"101", "102"}, R::BrokenJson}, {kShopA, {"103"}, R::Written, R::ThisJob}}, Case::Done, kShopA,
         true, true, {"101", "102"}, {"103"}, {"101", "102"}, {"103"}, {},
         QStringLiteral("enthält kein gültiges JSON"), false, QStringLiteral("Das Protokoll des Exports vom "),
         QStringLiteral("Die Exportdatei"), 0, QStringLiteral("beiseitegelegt"), 1},
        {"a record not of the engine's layout, when the engine ended: set aside and told after the end",
         {"101", "102"}, {}, Case::ExportA, {"101"}, {{kShopA, {"102"}, R::WrongShape}}, Case::EngineEnded, kShopA,
         true, true, {"101", "102"}, {}, {"101", "102"}, {}, {}, QStringLiteral("„orders“ fehlt oder ist keine Liste"),
         false, kEnded + QStringLiteral(" ") + kUnsure, {}, 0, QStringLiteral("Das Protokoll des Exports vom "), 1},
        {"a late end of an earlier export ends no export that waits, nor takes its file in early",
         {"101", "102"}, {}, Case::ExportA, {"101"}, {{kShopA, {"101"}, R::Written, R::ThisJob}}, Case::LateDone,
         kShopA, false, false, {"101", "102"}, {}, {"101", "102"}, {}, {}, {}, true, {}, {}, 1},
        {"a late step of an earlier export is not the waiting export's", {"101", "102"}, {}, Case::ExportA, {"101"},
         {}, Case::LateSaveFile, kShopA, false, false, {"101", "102"}, {}, {"101", "102"}, {}, {}, {}, true},
        {"an end naming no job is the waiting export's", {"101", "102"}, {}, Case::ExportA, {"101"},
         {{kShopA, {"101"}, R::Written}}, Case::DoneWithoutJob, kShopA, true, true, {"102"}, {"101"}, {"102"}, {"101"},
         {}, {}, false},
        {"an error before any file changes nothing", {"101", "102"}, {}, Case::ExportA, {"101"}, {},
         Case::OtherError, kShopA, true, true, {"101", "102"}, {}, {"101", "102"}, {}, {},
         QStringLiteral("ERROR Code: 500"), false},
        {"an export's late end with no export waiting: its file counts, and is told", {"101", "102"}, {},
         Case::Nothing, {}, {{kShopA, {"101"}, R::Written}}, Case::Done, kShopA, false, false, {"102"}, {"101"},
         {"102"}, {"101"}, {}, QStringLiteral("vollständig gespeichert"), false},
        {"a late error of an earlier job ends no fetch that waits", {"101"}, {}, Case::FetchA, {}, {},
         Case::LateError, kShopA, false, false, {"101"}, {}, {"101"}, {}, {}, QStringLiteral("ERROR Code: 500"),
         true},
        {"an export of shop B recorded while shop A is shown goes to B's entry", {"101"}, {"201", "202"},
         Case::Nothing, {}, {{kShopB, {"201"}, R::Written}}, Case::Done, kShopA, false, false, {"101"}, {},
         {"101"}, {}, {"201"}, QStringLiteral("des Shops shop-b.example.de"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeptFolder folder;
        QTemporaryDir exportDir;
        {
            Json shops = Json::object();
            shops["a"] = {{"shop", kShopA.toStdString()}, {"rows", orders(c.keptA)}, {"exported", Json::array()}};
            if (!c.keptB.empty())
                shops["b"] = {{"shop", kShopB.toStdString()}, {"rows", orders(c.keptB)}, {"exported", Json::array()}};
            ASSERT_TRUE(folder.write({{"shops", shops}}));
        }
        OrderJobCore core(folder.kept);
        // The window shows the shop that is current when the job begins.
        const QString shopAtBegin = c.begin == Case::FetchB ? kShopB : kShopA;
        Json listed = core.settle(shopAtBegin, Json()).listed;
        QString job;
        if (c.begin == Case::FetchA || c.begin == Case::FetchB) job = core.beginFetch(shopAtBegin, false);
        if (c.begin == Case::ExportA) {
            QStringList ids;
            for (const std::string& id : c.exporting) ids << QString::fromStdString(id);
            job = core.beginExport(kShopA, ids);
        }
        for (size_t i = 0; i < c.records.size(); ++i)
            writeRecord(folder.dir.path() + QDir::separator(), exportDir.path(), int(i) + 1, c.records[i], job);

        OrderJobCore::Step step;
        const std::string jobText = job.toStdString();
        switch (c.event) {
        case Case::Fetched:
            step = core.fetched({{"rows", orders({"301"})}, {"shop", kShopA.toStdString()}, {"job", jobText}},
                                c.current, listed, QStringLiteral("2026-03-02T11:30:05"));
            EXPECT_EQ(step.fetchTime, c.taken ? QStringLiteral("2026-03-02T11:30:05") : QString());
            break;
        case Case::LateFetchedOfA:
            step = core.fetched({{"rows", orders({"301", "302"})}, {"shop", kShopA.toStdString()}, {"job", "1-alt"}},
                                c.current, listed, QStringLiteral("2026-03-02T11:30:05"));
            EXPECT_EQ(step.fetchTime, QString());
            break;
        case Case::LateFetchedOfANamingNoJob: // as from an engine that names no job
            step = core.fetched({{"rows", orders({"301", "302"})}, {"shop", kShopA.toStdString()}}, c.current, listed,
                                QStringLiteral("2026-03-02T11:30:05"));
            EXPECT_EQ(step.fetchTime, QString());
            break;
        case Case::Done:
            step = core.exportStep(QStringLiteral("done"), job, c.current, listed);
            break;
        case Case::DoneWithoutJob: // as an engine sends it that names no job
            step = core.exportStep(QStringLiteral("DONE"), QString(), c.current, listed);
            break;
        case Case::LateDone:
            step = core.exportStep(QStringLiteral("done"), QStringLiteral("1-alt"), c.current, listed);
            break;
        case Case::LateSaveFile:
            step = core.exportStep(QStringLiteral("saveFile"), QStringLiteral("1-alt"), c.current, listed);
            break;
        case Case::RefusedUpdate:
            step = core.failed({{"errorCode", "update_status"}, {"errorMessage", "Die Exportdatei ..."}, {"job", jobText}},
                               QStringLiteral("Etwas ist schiefgelaufen!\r\rERROR Code: update_status\r\rDie Exportdatei ..."),
                               c.current, listed);
            EXPECT_EQ(step.message, QStringLiteral("Etwas ist schiefgelaufen!\r\rERROR Code: update_status\r\r"
                                                   "Die Exportdatei ...")); // said once, by the engine
            break;
        case Case::OtherError:
        case Case::LateError:
            step = core.failed({{"errorCode", 500}, {"errorMessage", "Fehler 500"},
                                {"job", c.event == Case::LateError ? "1-alt" : jobText}},
                               QStringLiteral("Etwas ist schiefgelaufen!\r\rERROR Code: 500\r\rFehler 500"), c.current,
                               listed);
            break;
        case Case::EngineEnded:
            step = core.abandoned(kEnded, kUnsure, c.current, listed);
            break;
        }
        if (step.listChanged) listed = step.listed;

        EXPECT_EQ(step.taken, c.taken);
        EXPECT_EQ(step.ended, c.ended);
        EXPECT_EQ(step.dropped.isEmpty(), c.taken || c.event == Case::EngineEnded) << step.dropped.toStdString();
        EXPECT_EQ(core.waiting() != OrderJobCore::Kind::None, c.stillWaiting);
        std::vector<std::string> shown = keptfixture::listed(listed);
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, c.listed);
        EXPECT_EQ(sorted(folder.kept.exported()), c.exported);
        if (c.told.isEmpty()) EXPECT_EQ(step.message, QString());
        else EXPECT_TRUE(step.message.contains(c.told)) << step.message.toStdString();
        EXPECT_TRUE(step.message.startsWith(c.begins)) << step.message.toStdString();
        if (!c.notTold.isEmpty()) EXPECT_FALSE(step.message.contains(c.notTold)) << step.message.toStdString();
        EXPECT_TRUE(step.message.contains(c.alsoTold)) << step.message.toStdString();
        // On disk, as a restart finds it: the kept orders and exported
        // numbers of each shop, and no record left over.
        const Json file = folder.read();
        EXPECT_EQ(entryOf(file, kShopA, "rows"), c.fileA);
        EXPECT_EQ(entryOf(file, kShopA, "exported"), c.exportedA);
        EXPECT_EQ(entryOf(file, kShopB, "exported"), c.exportedB);
        EXPECT_EQ(QDir(folder.dir.path()).entryList({"sync-orders-export-*.json"}, QDir::Files).size(), c.recordsLeft);
        // A damaged record is kept, unchanged, for a person to read.
        EXPECT_EQ(QDir(folder.dir.path()).entryList({"sync-orders-export-*.json.*.defekt"}, QDir::Files).size(),
                  c.setAside);
    }
}

// A result dropped for another shop names the shops without the user info
// their addresses carry.
TEST(OrderJobCore, ADroppedResultNamesNoUserInfo)
{
    KeptFolder folder;
    const QString mask(8, QChar(0x2022));
    const QString asked = QStringLiteral("admin:geheim@shop-a.example.de"),
                  other = QStringLiteral("ck:cs@shop-b.example.de/de");
    const struct {
        QString current;
        Json result;
        QString dropped;
    } cases[] = {
        {asked, {{"rows", orders({"301"})}, {"shop", other.toStdString()}},
         "Das Ergebnis eines Abrufs für den Shop " + mask + "@shop-b.example.de/de kam während des Abrufs für den "
         "Shop " + mask + "@shop-a.example.de; verworfen."},
        {other, {{"rows", orders({"301"})}, {"shop", asked.toStdString()}},
         "Das Ergebnis eines Abrufs für den Shop " + mask + "@shop-a.example.de kam für den Shop " + mask +
         "@shop-a.example.de, während " + mask + "@shop-b.example.de/de aktiv ist; verworfen."},
    };
    for (const auto& c : cases) {
        OrderJobCore core(folder.kept);
        core.beginFetch(asked, false);
        EXPECT_EQ(core.fetched(c.result, c.current, Json(), QString()).dropped, c.dropped);
    }
}

// What the engine tells with an export's end (an earlier file renamed to
// make room for the new one) is about files on the drive: told with any
// export's end, the waiting one's, a late one while another waits, or one
// that comes when none waits; a step that is no end tells nothing.
TEST(OrderJobCore, TheNoticeOfAnExportsEndIsToldWhoeverItsEndIs)
{
    KeptFolder folder;
    const QString notice = QStringLiteral("Im Export-Pfad lag noch die frühere Exportdatei „Quorix-Export.csv“.");
    const struct {
        const char* what;
        bool exportWaits;
        const char* step;
        bool ownJob;
        bool told, ended;
    } cases[] = {
        {"its own end", true, "done", true, true, true},
        {"an earlier export's end while one waits", true, "done", false, true, false},
        {"an end when none waits", false, "DONE", false, true, false},
        {"a step that is no end", true, "saveFile", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OrderJobCore core(folder.kept);
        const Json listed = core.settle(kShopA, Json()).listed;
        const QString job = c.exportWaits ? core.beginExport(kShopA, {QStringLiteral("101")}) : QString();
        const OrderJobCore::Step step = core.exportStep(QString::fromLatin1(c.step), c.ownJob ? job : QStringLiteral("1-alt"),
                                                        kShopA, listed, notice);
        EXPECT_EQ(step.message, c.told ? notice : QString());
        EXPECT_EQ(step.ended, c.ended);
    }
}

// An earlier file the engine renamed to make room is told from the record
// of the export's file when the export's end does not come: the engine
// ended, or the program starts again; the end itself tells it (above), so
// the record does not tell it twice.
TEST(OrderJobCore, TheRecordTellsTheEarlierFileRenamedWhenTheExportsEndDoesNotCome)
{
    const std::string notice = "Im Export-Pfad lag noch die frühere Exportdatei „Quorix-Export.csv“.";
    enum Event { EngineEnded, StartUp, Done };
    const struct {
        const char* what;
        Event event;
        bool told;
    } cases[] = {{"the engine ended", EngineEnded, true},
                 {"the program starts again", StartUp, true},
                 {"the export's end came", Done, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeptFolder folder;
        QTemporaryDir exportDir;
        ASSERT_TRUE(folder.write({{"shops", {{"a", {{"shop", kShopA.toStdString()}, {"rows", orders({"101", "102"})}}}}}}));
        OrderJobCore core(folder.kept);
        const Json listed = core.settle(kShopA, Json()).listed;
        const QString job = c.event == StartUp ? QString() : core.beginExport(kShopA, {QStringLiteral("101")});
        writeRecord(folder.dir.path() + QDir::separator(), exportDir.path(), 1,
                    {kShopA, {"101"}, Record::Written, Record::ThisJob, notice}, job);
        OrderJobCore::Step step;
        if (c.event == EngineEnded) step = core.abandoned(kEnded, kUnsure, kShopA, listed);
        else if (c.event == StartUp) step = OrderJobCore(folder.kept).settle(kShopA, Json());
        else step = core.exportStep(QStringLiteral("done"), job, kShopA, listed);
        EXPECT_EQ(keptfixture::listed(step.listed), std::vector<std::string>{"102"});
        EXPECT_EQ(step.message.contains(QString::fromStdString(notice)), c.told) << step.message.toStdString();
        if (c.told) EXPECT_TRUE(step.message.endsWith(QString::fromStdString(notice))) << step.message.toStdString();
    }
}

// The engine names in its record, before each step of giving its file a name,
// what the step changes: the earlier file at the fixed name by its size, its
// new name before it is renamed, and each empty file it makes to hold a name
// for a rename. A start after the engine ended after any step (as the engine's
// own suite sees the folder after each) leaves no such empty file, and tells
// of each file what is known: the export's content under a name (its orders
// exported) or under none (they stay listed), the earlier file where it lies,
// and never that a name holds nothing where a file lies.
TEST(OrderJobCore, AStartAfterAnEndAtAnyStepOfNamingTheFileTellsWhereEachFileLies)
{
    const std::string named = "Im Export-Pfad lag noch die frühere Exportdatei „F“. Sie wurde unverändert in „A“ "
                              "umbenannt, „Quorix-Export.csv“ enthält jetzt den neuen Export.";
    const std::string unnamed = "Im Export-Pfad lag noch die frühere Exportdatei „F“. Sie liegt unverändert als „A“ im "
                                "Export-Pfad; ihren Namen bekam sie nicht zurück.";
    const QString underNoName = QStringLiteral("im Export-Pfad liegt sie unter keinem Namen");
    const QString earlierThere = QStringLiteral("liegt weiter die frühere Exportdatei (%1 Bytes), die dort schon vor "
                                                "dem Export lag.");
    // The folder as "<name><content>" pairs: F the fixed name, A the earlier
    // file's new name, T a time-stamped name, ~ the temporary file; E the
    // earlier export, N the new one, 0 an empty file.
    enum Told { Nothing, NotNamed, NotNamedEarlierThere, Saved };
    enum Aside { NoAside, AsideNamed };
    enum Name { Fixed, Stamped, NoRecord };
    const struct {
        const char* step;
        Name name;          // the name the file gets; NoRecord: ended before the record (fixed name)
        const char* before; // the folder as the engine left it
        bool written, earlier;
        Aside asides;
        const char* holding; // "" none, else "<name><size of N or E>"
        const char* after;   // the folder after the start
        Told told;
        const std::string* notice;
    } cases[] = {
        {"temp written, links", NoRecord, "FE ~N", false, false, NoAside, "", "FE ~N", Nothing, nullptr},
        {"record written, links", Fixed, "FE ~N", false, true, NoAside, "", "FE ~N", NotNamedEarlierThere, nullptr},
        {"earlier file's new name recorded", Fixed, "FE ~N", false, true, AsideNamed, "", "FE ~N", NotNamedEarlierThere,
         nullptr},
        {"its new name held", Fixed, "FE A0 ~N", false, true, AsideNamed, "", "FE ~N", NotNamedEarlierThere, nullptr},
        {"earlier file renamed aside", Fixed, "AE ~N", false, true, AsideNamed, "", "AE ~N", NotNamed, &unnamed},
        {"new file named by a link", Fixed, "AE FN ~N", false, true, AsideNamed, "", "AE FN ~N", Saved, &named},
        {"temporary file removed", Fixed, "AE FN", false, true, AsideNamed, "", "AE FN", Saved, &named},
        {"record confirmed", Fixed, "AE FN", true, true, AsideNamed, "", "AE FN", Saved, &named},
        {"no links: the name for the new file recorded", Fixed, "AE ~N", false, true, AsideNamed, "FN", "AE ~N", NotNamed,
         &unnamed},
        {"no links: the name for the new file held", Fixed, "AE F0 ~N", false, true, AsideNamed, "FN", "AE ~N", NotNamed,
         &unnamed},
        {"no links: new file renamed into place", Fixed, "AE FN", false, true, AsideNamed, "FN", "AE FN", Saved, &named},
        {"no links: record confirmed", Fixed, "AE FN", true, true, AsideNamed, "", "AE FN", Saved, &named},
        {"not named: the earlier file's name recorded to be given back", Fixed, "AE ~N", false, true, AsideNamed, "FE",
         "AE ~N", NotNamed, &unnamed},
        {"not named: its name held", Fixed, "AE F0 ~N", false, true, AsideNamed, "FE", "AE ~N", NotNamed, &unnamed},
        {"not named: the earlier file has its name back", Fixed, "FE ~N", false, true, AsideNamed, "FE", "FE ~N",
         NotNamedEarlierThere, nullptr},
        {"time stamps: record written", Stamped, "~N", false, false, NoAside, "", "~N", NotNamed, nullptr},
        {"time stamps: new file named by a link", Stamped, "TN ~N", false, false, NoAside, "", "TN ~N", Saved, nullptr},
        {"time stamps, no links: the name recorded", Stamped, "~N", false, false, NoAside, "TN", "~N", NotNamed, nullptr},
        {"time stamps, no links: the name held", Stamped, "T0 ~N", false, false, NoAside, "TN", "~N", NotNamed, nullptr},
        {"time stamps, no links: new file renamed into place", Stamped, "TN", false, false, NoAside, "TN", "TN", Saved,
         nullptr},
    };
    const QByteArray earlier = csv({"7"}), content = csv({"101"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        KeptFolder folder;
        QTemporaryDir exportDir;
        ASSERT_TRUE(folder.write({{"shops", {{"a", {{"shop", kShopA.toStdString()}, {"rows", orders({"101", "102"})}}}}}}));
        const QHash<QChar, QString> names{
            {QLatin1Char('F'), exportDir.filePath(QStringLiteral("Quorix-Export.csv"))},
            {QLatin1Char('A'), exportDir.filePath(QStringLiteral("Quorix-Export-20260302-113005.csv"))},
            {QLatin1Char('T'), exportDir.filePath(QStringLiteral("Quorix-Export-20260316-150000.csv"))},
            {QLatin1Char('~'), exportDir.filePath(QStringLiteral(".~Quorix-Export.csv.abcd1234.tmp"))}};
        const QHash<QChar, QByteArray> bytes{
            {QLatin1Char('E'), earlier}, {QLatin1Char('N'), content}, {QLatin1Char('0'), QByteArray()}};
        for (const QString& pair : QString::fromLatin1(c.before).split(QLatin1Char(' '))) {
            QFile f(names[pair[0]]);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes[pair[1]]);
        }
        const std::string fixed = names[QLatin1Char('F')].toStdString(), aside = names[QLatin1Char('A')].toStdString();
        const std::string file = c.name == Stamped ? names[QLatin1Char('T')].toStdString() : fixed;
        if (c.name != NoRecord) {
            Json doc = {{"shop", kShopA.toStdString()},
                        {"orders", {"101"}},
                        {"written", c.written},
                        {"file", file},
                        {"size", content.size()},
                        {"sha256", QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toStdString()}};
            if (c.earlier) doc["earlier"] = {{"file", fixed}, {"size", earlier.size()}};
            if (c.asides == AsideNamed)
                doc["asides"] = {{{"file", fixed}, {"aside", aside}, {"size", earlier.size()}, {"notice", named},
                                  {"noticeUnnamed", unnamed}}};
            if (*c.holding)
                doc["holding"] = {{"name", names[QLatin1Char(c.holding[0])].toStdString()},
                                  {"size", bytes[QLatin1Char(c.holding[1])].size()}};
            ASSERT_TRUE(FormFiles::write(folder.dir.filePath(QStringLiteral("sync-orders-export-1.json")), doc));
        }
        const OrderJobCore::Step step = OrderJobCore(folder.kept).settle(kShopA, Json());

        QStringList after;
        for (const QString& name : QDir(exportDir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            const QString path = exportDir.filePath(name);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            after << QString(names.key(path, QLatin1Char('?'))) + bytes.key(f.readAll(), QLatin1Char('?'));
        }
        QStringList expected = QString::fromLatin1(c.after).split(QLatin1Char(' '));
        after.sort();
        expected.sort();
        EXPECT_EQ(after, expected);
        const std::vector<std::string> listed =
            c.told == Saved ? std::vector<std::string>{"102"} : std::vector<std::string>{"101", "102"};
        EXPECT_EQ(keptfixture::listed(step.listed), listed);
        const std::string text = step.message.toStdString();
        EXPECT_EQ(step.message.contains(underNoName), c.told == NotNamed || c.told == NotNamedEarlierThere) << text;
        EXPECT_EQ(step.message.contains(earlierThere.arg(earlier.size())), c.told == NotNamedEarlierThere) << text;
        EXPECT_EQ(step.message.contains(QStringLiteral("wurde vollständig gespeichert")), c.told == Saved) << text;
        EXPECT_EQ(step.message.contains(QString::fromStdString(named)), c.notice == &named) << text;
        EXPECT_EQ(step.message.contains(QString::fromStdString(unnamed)), c.notice == &unnamed) << text;
        EXPECT_FALSE(step.message.contains(QStringLiteral("nicht zu finden"))) << text;
        // A name the text says the file did not get holds what the text says it holds.
        if (step.message.contains(underNoName) && QFileInfo::exists(QString::fromStdString(file)))
            EXPECT_TRUE(step.message.contains(QStringLiteral("Unter „%1“ liegt").arg(QString::fromStdString(file))))
                << text;
        if (c.told == Nothing) EXPECT_EQ(step.message, QString());
    }
}

// An earlier export of 0 bytes: the empty file that holds its new name and
// the earlier file itself look alike, so which is which the record's order of
// steps tells (the new name is held while the earlier file still lies at the
// fixed name; the fixed name is held to give it back while it lies under its
// new name). The start removes the holder and names the earlier file once,
// where it lies, and offers no empty holder to import.
TEST(OrderJobCore, AnEarlierExportOfNoBytesIsNamedOnceWhereItLies)
{
    const std::string unnamed = "Im Export-Pfad lag noch die frühere Exportdatei „F“. Sie liegt unverändert als „A“ im "
                                "Export-Pfad; ihren Namen bekam sie nicht zurück.";
    const QString earlierThere = QStringLiteral("liegt weiter die frühere Exportdatei (0 Bytes)");
    const struct {
        const char* step;
        const char* before; // F the fixed name, A the new name; E the earlier file, 0 the empty holder
        bool fixedHeld;     // the record holds the fixed name to give the earlier file back
        const char* after;
        bool toldAtFixed;   // told to lie at the fixed name (else under its new name)
    } cases[] = {
        {"its new name held", "FE A0", false, "FE", true},
        {"renamed aside", "AE", false, "AE", false},
        {"not named: its name held to give it back", "AE F0", true, "AE", false},
        {"not named: it has its name back", "FE", true, "FE", true},
    };
    const QByteArray content = csv({"101"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        KeptFolder folder;
        QTemporaryDir exportDir;
        ASSERT_TRUE(folder.write({{"shops", {{"a", {{"shop", kShopA.toStdString()}, {"rows", orders({"101"})}}}}}}));
        const QHash<QChar, QString> names{{QLatin1Char('F'), exportDir.filePath(QStringLiteral("Quorix-Export.csv"))},
                                          {QLatin1Char('A'), exportDir.filePath(QStringLiteral("Quorix-Export-20260302-113005.csv"))}};
        for (const QString& pair : QString::fromLatin1(c.before).split(QLatin1Char(' '))) {
            QFile f(names[pair[0]]);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        const std::string fixed = names[QLatin1Char('F')].toStdString(), aside = names[QLatin1Char('A')].toStdString();
        Json doc = {{"shop", kShopA.toStdString()}, {"orders", {"101"}}, {"written", false}, {"file", fixed},
                    {"size", content.size()},
                    {"sha256", QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toStdString()},
                    {"earlier", {{"file", fixed}, {"size", 0}}},
                    {"asides", {{{"file", fixed}, {"aside", aside}, {"size", 0}, {"notice", "benannt"},
                                 {"noticeUnnamed", unnamed}}}}};
        if (c.fixedHeld) doc["holding"] = {{"name", fixed}, {"size", 0}};
        ASSERT_TRUE(FormFiles::write(folder.dir.filePath(QStringLiteral("sync-orders-export-1.json")), doc));
        const OrderJobCore::Step step = OrderJobCore(folder.kept).settle(kShopA, Json());

        QStringList after;
        for (const QString& name : QDir(exportDir.path()).entryList(QDir::Files, QDir::Name))
            after << QString(names.key(exportDir.filePath(name), QLatin1Char('?'))) + QLatin1Char('E');
        EXPECT_EQ(after.join(QLatin1Char(' ')), QString::fromLatin1(c.after));
        const std::string text = step.message.toStdString();
        EXPECT_EQ(step.message.contains(earlierThere), c.toldAtFixed) << text;
        EXPECT_EQ(step.message.contains(QString::fromStdString(unnamed)), !c.toldAtFixed) << text;
        EXPECT_FALSE(step.message.contains(QStringLiteral("andere Datei"))) << text;
        EXPECT_FALSE(step.message.contains(QStringLiteral("leere Datei"))) << text;
        EXPECT_EQ(keptfixture::listed(step.listed), std::vector<std::string>{"101"});
    }
}

// An empty file that holds a name and cannot be deleted is told as what it
// is, once: not also as another file under the export file's name, nor as
// the earlier file renamed there.
TEST(OrderJobCore, AHolderThatStaysIsToldOnceAsTheEmptyFileItIs)
{
    KeptOrders::Export e{QStringLiteral("R"), kShopA, {QStringLiteral("101")}, QStringLiteral("/x/Quorix-Export.csv"),
                         false, {}};
    e.size = 30;
    e.atName = 0;
    e.emptyLeft = {e.file};
    const QString text = OrderJobCore::exportsText({e});
    EXPECT_FALSE(text.contains(QStringLiteral("andere Datei"))) << text.toStdString();
    EXPECT_EQ(text.count(QDir::toNativeSeparators(e.file)), 2) << text.toStdString(); // the name it did not get, the holder
    EXPECT_TRUE(text.contains(QStringLiteral("hielt nur einen Namen für den Export frei"))) << text.toStdString();
}

// The start removes only the empty files the export itself made to hold a
// name: in the folder of the export file the record names, a real folder, by
// an export file's name. A record naming any other file (elsewhere, through a
// linked folder, in the program's folder, of another name, a link) removes
// nothing, and the start tells each such name once.
TEST(OrderJobCore, AStartRemovesOnlyTheExportsOwnEmptyHolders)
{
    QTemporaryDir exportDir, elsewhere, links;
    const QString linked = links.filePath(QStringLiteral("export"));
    ASSERT_TRUE(QFile::link(exportDir.path(), linked));
    const QString own = exportDir.filePath(QStringLiteral("Quorix-Export-20260302-113005.csv"));
    const struct {
        const char* what;
        QString name; // an empty file the record names beside the export's own holder
    } cases[] = {
        {"the export's own holder alone", QString()},
        {"outside the export folder", elsewhere.filePath(QStringLiteral("Quorix-Export.csv"))},
        {"through a linked folder", linked + QStringLiteral("/Quorix-Export-20260302-113006.csv")},
        {"in the program's folder", QStringLiteral("PROGRAM/sync-orders-kept.json.leer")},
        {"of another name in the export folder", exportDir.filePath(QStringLiteral("Notizen.txt"))},
        {"up and over into another folder",
         exportDir.filePath(QStringLiteral("../%1/Quorix-Export-1.csv").arg(QFileInfo(elsewhere.path()).fileName()))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeptFolder folder;
        ASSERT_TRUE(folder.write({{"shops", {{"a", {{"shop", kShopA.toStdString()}, {"rows", orders({"101"})}}}}}}));
        const QString planted = QString(c.name).replace(QStringLiteral("PROGRAM"), folder.dir.path());
        for (const QString& path : {own, planted}) {
            if (path.isEmpty()) continue;
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        const QByteArray content = csv({"101"});
        const std::string fixed = exportDir.filePath(QStringLiteral("Quorix-Export.csv")).toStdString();
        Json doc = {{"shop", kShopA.toStdString()}, {"orders", {"101"}}, {"written", false}, {"file", fixed},
                    {"size", content.size()},
                    {"sha256", QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toStdString()},
                    {"asides", {{{"file", fixed}, {"aside", own.toStdString()}, {"size", 7}, {"notice", "n"},
                                 {"noticeUnnamed", "u"}}}}};
        if (!planted.isEmpty()) doc["holding"] = {{"name", planted.toStdString()}, {"size", 30}};
        ASSERT_TRUE(FormFiles::write(folder.dir.filePath(QStringLiteral("sync-orders-export-1.json")), doc));
        const OrderJobCore::Step step = OrderJobCore(folder.kept).settle(kShopA, Json());
        const std::string text = step.message.toStdString();
        if (planted.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(own));
            EXPECT_FALSE(step.message.contains(QStringLiteral("Protokoll dieses Exports nennt"))) << text;
            continue;
        }
        EXPECT_TRUE(QFileInfo::exists(own));
        EXPECT_TRUE(QFileInfo::exists(planted));
        EXPECT_EQ(step.message.count(QStringLiteral("Das Protokoll dieses Exports nennt „%1“ als leere Datei")
                                         .arg(QDir::toNativeSeparators(planted))),
                  1)
            << text;
        QFile::remove(own);
        QFile::remove(planted);
    }
}

// A record is honoured once, also when the kept orders could not be written
// at first: it stays until they are, and a restart honours it then.
TEST(OrderJobCore, ARecordStaysUntilTheKeptOrdersAreWritten)
{
    KeptFolder folder;
    QTemporaryDir exportDir;
    ASSERT_TRUE(folder.write({{"shops", {{"a", {{"shop", kShopA.toStdString()}, {"rows", orders({"101", "102"})}}}}}}));
    writeRecord(folder.dir.path() + QDir::separator(), exportDir.path(), 1, {kShopA, {"101"}, Record::Written}, QString());
    folder.writable = false;
    {
        OrderJobCore core(folder.kept);
        const OrderJobCore::Step step = core.settle(kShopA, Json());
        EXPECT_EQ(keptfixture::listed(step.listed), std::vector<std::string>{"102"});
        EXPECT_TRUE(step.message.contains(QStringLiteral("konnte nicht gespeichert werden"))) << step.message.toStdString();
        EXPECT_EQ(QDir(folder.dir.path()).entryList({"sync-orders-export-*"}, QDir::Files).size(), 1);
    }
    folder.writable = true;
    OrderJobCore restarted(folder.kept);
    const OrderJobCore::Step step = restarted.settle(kShopA, Json());
    EXPECT_EQ(keptfixture::listed(step.listed), std::vector<std::string>{"102"});
    EXPECT_EQ(entryOf(folder.read(), kShopA, "exported"), std::vector<std::string>{"101"});
    EXPECT_EQ(QDir(folder.dir.path()).entryList({"sync-orders-export-*"}, QDir::Files), QStringList());
    // Honoured once: nothing more to take in.
    EXPECT_EQ(restarted.settle(kShopA, step.listed).message, QString());
}

// What the start-up box says of each record it finds, as it finds things
// now: a confirmed file gone since (moved, imported or deleted) or renamed;
// a damaged record named by when its export ran and the export folder to
// check, set aside for a time and then deleted.
TEST(OrderJobCore, TheStartUpBoxTellsEachRecordAsItFindsItNow)
{
    using R = Record;
    const struct {
        const char* what;
        Record record;
        std::vector<std::string> listed; // after the start
        QStringList told, notTold;
    } cases[] = {
        {"a confirmed file gone since", {kShopA, {"101", "102"}, R::Gone}, {"103"},
         {"Quorix-Export-1.csv“ mit den Bestellungen 101, 102 des Shops shop-a.example.de wurde vollständig "
          "gespeichert, ist aber nicht mehr da: Sie wurde verschoben, von der Buchhaltung importiert oder gelöscht.",
          "Bitte prüfen Sie im Import der Buchhaltung, ob sie gebucht sind"},
         {"gespeichert. Diese"}},
        {"a confirmed file renamed in its folder", {kShopA, {"101", "102"}, R::Renamed}, {"103"},
         {"Quorix-Export-1-umbenannt.csv“ mit den Bestellungen 101, 102 des Shops shop-a.example.de wurde "
          "vollständig gespeichert. Diese Bestellungen gelten als exportiert"},
         {"nicht mehr da"}},
        {"a damaged record", {kShopA, {"101", "102"}, R::Cut}, {"101", "102", "103"},
         {"Das Protokoll des Exports vom 02.03.2026 um 11:30 Uhr ist beschädigt. Welche Bestellungen dieser Export",
          "Bitte prüfen Sie im Export-Pfad „EXPORT“ die Exportdateien dieser Zeit und im Import der Buchhaltung",
          "Das beschädigte Protokoll wurde unverändert als „", "beiseitegelegt; es wird nach 30 Tagen gelöscht."},
         {"Vermerk"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeptFolder folder;
        QTemporaryDir exportDir;
        ASSERT_TRUE(folder.write({{"shops", {{"a", {{"shop", kShopA.toStdString()},
                                                     {"rows", orders({"101", "102", "103"})}}}}}}));
        const QString records = folder.dir.path() + QDir::separator();
        writeRecord(records, exportDir.path(), 1, c.record, QString());
        // The export ran at 11:30 on 2 March 2026; two records set aside long ago and one lately.
        QFile record(records + QStringLiteral("sync-orders-export-1.json"));
        ASSERT_TRUE(record.open(QIODevice::ReadWrite));
        ASSERT_TRUE(record.setFileTime(QDateTime(QDate(2026, 3, 2), QTime(11, 30, 5)), QFileDevice::FileModificationTime));
        record.close();
        const QDateTime now = QDateTime::currentDateTime();
        const QStringList old = {now.addDays(-31).toString("yyyyMMdd-HHmmss"), now.addDays(-45).toString("yyyyMMdd-HHmmss") + "-2"};
        const QString recent = now.addDays(-29).toString("yyyyMMdd-HHmmss");
        for (const QString& stamp : old + QStringList{recent}) {
            QFile aside(records + QStringLiteral("sync-orders-export-alt.json.%1.defekt").arg(stamp));
            ASSERT_TRUE(aside.open(QIODevice::WriteOnly));
        }
        OrderJobCore core(folder.kept);
        core.exportFolder = [&] { return exportDir.path(); };
        const OrderJobCore::Step step = core.settle(kShopA, Json());
        std::vector<std::string> shown = keptfixture::listed(step.listed);
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, c.listed);
        const QString message = QString(step.message).replace(QDir::toNativeSeparators(exportDir.path()), "EXPORT");
        for (const QString& part : c.told) EXPECT_TRUE(message.contains(part)) << message.toStdString();
        for (const QString& part : c.notTold) EXPECT_FALSE(message.contains(part)) << message.toStdString();
        // Only the records set aside lately stay.
        const QStringList left = QDir(folder.dir.path()).entryList({"sync-orders-export-alt.json.*.defekt"}, QDir::Files);
        EXPECT_EQ(left, QStringList{QStringLiteral("sync-orders-export-alt.json.%1.defekt").arg(recent)});
    }
}

// Every message names beside its text the orders it asks the user to deal
// with (to check in the shop or the accounting, or to set by hand), in the
// order it names them, each once: the records it tells of, oldest first, and
// the orders an engine error hands over ("errorOrders"), whatever the
// wording. A damaged record, or an error naming none, gives none.
TEST(OrderJobCore, EachMessageNamesTheOrdersItAsksToDealWithBesideItsText)
{
    using R = Record;
    const auto range = [](int first, int last) {
        std::vector<std::string> n;
        for (int i = first; i <= last; ++i) n.push_back(std::to_string(i));
        return n;
    };
    const auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    enum Event { StartUp, RefusedStatus, LateError, EngineEnded, DoneWithNotice };
    const struct {
        const char* what;
        std::vector<Record> records; // oldest first
        Event event;
        Json errorOrders;            // beside the engine's error (null: none)
        std::vector<std::string> orders;
    } cases[] = {
        {"two files gone since, of 3 and 20 orders", {{kShopA, range(1001, 1003), R::Gone}, {kShopA, range(2001, 2020), R::Gone}},
         StartUp, nullptr, joined(range(1001, 1003), range(2001, 2020))},
        {"two files gone since, of 20 and 30 orders", {{kShopA, range(2001, 2020), R::Gone}, {kShopA, range(3001, 3030), R::Gone}},
         StartUp, nullptr, joined(range(2001, 2020), range(3001, 3030))},
        {"a file renamed, and one whose name was never confirmed, not found",
         {{kShopA, range(3001, 3014), R::Renamed}, {kShopA, {"4001", "3001"}, R::Lost}}, StartUp, nullptr,
         joined(range(3001, 3014), {"4001"})},
        {"a damaged record", {{kShopA, range(1001, 1020), R::Cut}}, StartUp, nullptr, {}},
        {"the shop refused the status of 3 of the export's 20, the engine's text names the file",
         {{kShopA, range(5001, 5020), R::Written, R::ThisJob}}, RefusedStatus, {5004, 5001, 5017}, {"5004", "5001", "5017"}},
        {"a late error of an earlier export, an export's file told after it",
         {{kShopA, range(5001, 5015), R::Written, R::EarlierJob}}, LateError,
         {6001, "6002", "keine Nummer", 1.5, -3, 5002}, joined({"6001", "6002", "5002"}, {"5001", "5003", "5004", "5005",
                                                                                       "5006", "5007", "5008", "5009",
                                                                                       "5010", "5011", "5012", "5013",
                                                                                       "5014", "5015"})},
        {"the engine ended after the export's file, an earlier file told after it",
         {{kShopA, range(7001, 7002), R::Written, R::EarlierJob}, {kShopA, range(5001, 5020), R::Written, R::ThisJob}},
         EngineEnded, nullptr, joined(range(5001, 5020), range(7001, 7002))},
        {"the export's end telling of an earlier file it renamed", {{kShopA, range(5001, 5020), R::Written, R::ThisJob}},
         DoneWithNotice, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeptFolder folder;
        QTemporaryDir exportDir;
        ASSERT_TRUE(folder.write({{"shops", {{"a", {{"shop", kShopA.toStdString()}, {"rows", orders(range(1001, 1030))}}}}}}));
        OrderJobCore core(folder.kept);
        Json listed = core.settle(kShopA, Json()).listed;
        QStringList exporting;
        for (const Record& r : c.records)
            if (r.job == R::ThisJob)
                for (const std::string& id : r.orders) exporting << QString::fromStdString(id);
        const QString job = c.event == StartUp ? QString() : core.beginExport(kShopA, exporting);
        const QString records = folder.dir.path() + QDir::separator();
        for (size_t i = 0; i < c.records.size(); ++i) {
            writeRecord(records, exportDir.path(), int(i) + 1, c.records[i], job);
            QFile record(records + QStringLiteral("sync-orders-export-%1.json").arg(i + 1));
            ASSERT_TRUE(record.open(QIODevice::ReadWrite));
            ASSERT_TRUE(record.setFileTime(QDateTime(QDate(2026, 3, 2), QTime(11, 30 + int(i))),
                                           QFileDevice::FileModificationTime));
        }
        Json error = {{"errorCode", c.event == RefusedStatus ? "update_status" : "order_not_exportable"},
                      {"errorMessage", "Bitte ..."}, {"job", c.event == LateError ? "1-alt" : job.toStdString()}};
        if (!c.errorOrders.is_null()) error["errorOrders"] = c.errorOrders;
        OrderJobCore::Step step;
        switch (c.event) {
        case StartUp: step = core.settle(kShopA, listed); break;
        case RefusedStatus:
        case LateError: step = core.failed(error, QStringLiteral("Bitte ..."), kShopA, listed); break;
        case EngineEnded: step = core.abandoned(kEnded, kUnsure, kShopA, listed); break;
        case DoneWithNotice:
            step = core.exportStep(QStringLiteral("done"), job, kShopA, listed,
                                   QStringLiteral("Im Export-Pfad lag noch die frühere Exportdatei …"));
            break;
        }
        QStringList expected;
        for (const std::string& n : c.orders) expected << QString::fromStdString(n);
        EXPECT_EQ(step.orders, expected);
        // Each named in the program's text, in that order.
        if (c.event != StartUp && c.event != EngineEnded) continue;
        qsizetype at = 0;
        for (const QString& n : expected) {
            const qsizetype found = step.message.indexOf(QRegularExpression(QStringLiteral("\\b%1\\b").arg(n)), at);
            EXPECT_GE(found, 0) << n.toStdString() << " in " << step.message.toStdString();
            if (found >= 0) at = found;
        }
    }
}
