#include "mainwindow/behaviour/KeptOrders.h"

#include <algorithm>
#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "app/JsonText.h"
#include "app/OS.h"
#include "app/AtomicFile.h"
#include "forms/FormFiles.h"
#include "platform/PlainFile.h"
#include "settings/ShopProfiles.h"

using Json = KeptOrders::Json;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// An order's number as the list shows it; empty for a row without one.
QString rowId(const Json& row)
{
    if (!row.is_object()) return QString();
    const auto it = row.find("id");
    return it == row.end() ? QString() : jsonText(*it).trimmed();
}

// The order objects of a list document (or of a shop's entry).
Json rowsOf(const Json& document)
{
    Json rows = Json::array();
    if (!document.is_object()) return rows;
    const auto it = document.find("rows");
    if (it == document.end() || !it->is_array()) return rows;
    for (const Json& row : *it)
        if (row.is_object()) rows.push_back(row);
    return rows;
}

QSet<QString> numbersOf(const Json& list)
{
    QSet<QString> numbers;
    for (const Json& id : list) numbers.insert(jsonText(id).trimmed());
    return numbers;
}

// The key of `address`'s entry among `shops`: the one it was first written
// under when it names the same shop, else the shop's own key.
std::string entryKey(const Json& shops, const QString& address)
{
    const std::string key = ShopProfiles::shopKey(address).toStdString();
    if (shops.contains(key)) return key;
    for (const auto& [other, entry] : shops.items()) {
        const auto shop = entry.find("shop");
        if (shop != entry.end() && shop->is_string() && ShopProfiles::sameShop(qs(shop->get<std::string>()), address))
            return other;
    }
    return key;
}

} // namespace

KeptOrders::KeptOrders(ReadFile read, MayWrite mayWrite, QString folder)
    : m_read(std::move(read)), m_mayWrite(std::move(mayWrite)), m_folder(std::move(folder))
{
}

QString KeptOrders::fileName() { return QStringLiteral("sync-orders-kept.json"); }

QString KeptOrders::path() const { return (m_folder.isEmpty() ? OS::app_resources_path() : m_folder) + fileName(); }

QString KeptOrders::shapeProblem(const Json& doc)
{
    if (!doc.is_object()) return QStringLiteral("Sie enthält kein JSON-Objekt.");
    const auto shops = doc.find("shops");
    if (shops == doc.end()) return QString();
    if (!shops->is_object()) return QStringLiteral("„shops“ ist keine Gruppe von Shops.");
    for (const auto& [key, entry] : shops->items()) {
        if (!entry.is_object())
            return QStringLiteral("Der Eintrag des Shops „%1“ ist keine Gruppe von Feldern.").arg(qs(key));
        for (const char* list : {"rows", "exported"})
            if (entry.contains(list) && !entry[list].is_array())
                return QStringLiteral("„%1“ des Shops „%2“ ist keine Liste.").arg(QLatin1String(list), qs(key));
    }
    return QString();
}

bool KeptOrders::belongsTo(const QString& shop) const { return ShopProfiles::sameShop(m_shop, shop); }

Json KeptOrders::readFile() const
{
    Json doc = m_read(path(), shapeProblem,
                      QStringLiteral("Die darin gemerkten, noch nicht exportierten Bestellungen fehlen deshalb in der "
                                     "Liste; ein Abruf mit einem früheren Abholdatum holt die offenen wieder."));
    if (!doc.is_object()) doc = Json::object();
    if (!doc.contains("shops")) doc["shops"] = Json::object();
    return doc;
}

Json KeptOrders::load(const QString& shop)
{
    const Json doc = readFile();
    const Json& shops = doc["shops"];
    const std::string key = entryKey(shops, shop);
    const Json entry = shops.contains(key) ? shops[key] : Json::object();
    m_exported.clear();
    if (entry.is_object() && entry.contains("exported") && entry["exported"].is_array())
        m_exported = numbersOf(entry["exported"]);
    Json rows = Json::array();
    for (const Json& row : rowsOf(entry))
        if (!m_exported.contains(rowId(row))) rows.push_back(row);
    m_shop = shop;
    return Json{{"rows", rows}};
}

QString KeptOrders::store(const Json& listed) const
{
    if (m_mayWrite && !m_mayWrite(path()))
        return QStringLiteral("Die bisherige Datei ist beschädigt und wird nicht überschrieben.");
    return writeFile(readFile(), listed);
}

QString KeptOrders::writeFile(Json doc, const Json& listed) const
{
    const std::string key = entryKey(doc["shops"], m_shop);
    const Json rows = rowsOf(listed);
    QStringList exported(m_exported.begin(), m_exported.end());
    exported.sort();
    if (rows.empty() && exported.isEmpty()) {
        doc["shops"].erase(key);
    } else {
        Json ids = Json::array();
        for (const QString& id : exported) ids.push_back(id.toStdString());
        doc["shops"][key] = Json{{"shop", m_shop.toStdString()}, {"rows", rows}, {"exported", ids}};
    }
    QString cause;
    return FormFiles::write(path(), doc, FileAccess::OwnerOnly, &cause) ? QString() : cause;
}

QString KeptOrders::listedNumbers(const Json& listed)
{
    QStringList numbers;
    for (const Json& row : rowsOf(listed))
        if (const QString id = rowId(row); !id.isEmpty()) numbers << id;
    return numbers.join(QLatin1Char(','));
}

QString KeptOrders::exportedNumbers() const
{
    QStringList numbers(m_exported.begin(), m_exported.end());
    numbers.sort();
    return numbers.join(QLatin1Char(','));
}

// An order fetched again replaces its kept copy in its place, new ones
// follow. The engine has read the kept orders again from the shop ("kept"):
// those it no longer lists leave, the others show the shop's data; an
// exported number is kept only while the shop has its order open
// ("openExported"), whatever a fetch lists. Exported orders are left out,
// except from a fetch of the closed orders, which lists what the shop sent
// (so an order can be exported again on purpose); their numbers stay, so the
// next fetch without the closed orders leaves them out again. An order is
// listed once.
Json KeptOrders::merge(const Json& listed, const Json& fetched, bool closedFetched)
{
    const Json fresh = rowsOf(fetched);
    QHash<QString, int> freshIndex;
    for (int i = 0; i < int(fresh.size()); ++i) freshIndex.insert(rowId(fresh[i]), i);
    const auto keptIt = fetched.find("kept");
    const bool readAgain = keptIt != fetched.end() && keptIt->is_array();
    QHash<QString, Json> current;
    if (readAgain) {
        for (const Json& row : *keptIt)
            if (row.is_object()) current.insert(rowId(row), row);
        const auto openIt = fetched.find("openExported");
        m_exported.intersect(openIt != fetched.end() && openIt->is_array() ? numbersOf(*openIt) : QSet<QString>());
    }
    QSet<QString> seen;
    Json rows = Json::array();
    auto add = [&](const Json& row) {
        const QString id = rowId(row);
        if ((!closedFetched && m_exported.contains(id)) || (!id.isEmpty() && seen.contains(id))) return;
        seen.insert(id);
        rows.push_back(row);
    };
    for (const Json& kept : rowsOf(listed)) {
        const QString id = rowId(kept);
        if (const auto it = freshIndex.constFind(id); it != freshIndex.constEnd()) add(fresh[*it]);
        else if (!readAgain) add(kept);
        else if (const auto now = current.constFind(id); now != current.constEnd()) add(*now);
    }
    for (const Json& row : fresh) add(row);
    return Json{{"rows", rows}};
}

Json KeptOrders::takeOut(const Json& listed, const QStringList& ids)
{
    for (const QString& id : ids) m_exported.insert(id);
    const QSet<QString> done(ids.begin(), ids.end());
    Json rows = Json::array();
    for (const Json& row : rowsOf(listed))
        if (!done.contains(rowId(row))) rows.push_back(row);
    return Json{{"rows", rows}};
}

// ---- the engine's export records ---------------------------------------------------

QString KeptOrders::exportRecordPrefix() { return QStringLiteral("sync-orders-export-"); }

namespace {

QString textOf(const Json& doc, const char* key)
{
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? qs(it->get<std::string>()) : QString();
}

// The complete export file of a record that was written before the file got
// its name: a file in its folder with the content it names (size and
// SHA-256); empty when there is none. The engine's temporary files (".~")
// are not export files.
QString fileWithContent(const QString& named, qint64 size, const QByteArray& sha256)
{
    if (named.isEmpty() || size < 0 || sha256.isEmpty()) return QString();
    const QFileInfo namedFile(named);
    QStringList candidates{namedFile.absoluteFilePath()};
    const QDir folder = namedFile.absoluteDir();
    for (const QString& name : folder.entryList({QStringLiteral("*.csv")}, QDir::Files | QDir::Hidden, QDir::Name))
        if (!name.startsWith(QLatin1String(".~"))) candidates << folder.absoluteFilePath(name);
    for (const QString& path : candidates) {
        if (QFileInfo(path).size() != size) continue;
        // Read as a plain file and never past the size the record gives (a record may name anything).
        QCryptographicHash hash(QCryptographicHash::Sha256);
        qint64 read = 0;
        const auto take = [&](const char* piece, qint64 n) {
            hash.addData(QByteArrayView(piece, n));
            read += n;
        };
        if (PlainFile::read(path, size, take) == PlainFile::State::Read && read == size &&
            hash.result().toHex() == sha256.toLower())
            return path;
    }
    return QString();
}

// Adds `numbers` to a list of numbers (kept sorted, each once).
Json withNumbers(const Json& list, const QStringList& numbers)
{
    QSet<QString> all = list.is_array() ? numbersOf(list) : QSet<QString>();
    for (const QString& n : numbers) all.insert(n);
    QStringList sorted(all.begin(), all.end());
    sorted.sort();
    Json out = Json::array();
    for (const QString& n : sorted) out.push_back(n.toStdString());
    return out;
}

} // namespace

namespace {
// Each earlier file the engine renamed to make room for the export's file:
// where it lay, its new name, its size, and what to tell once it lies there,
// as the export's file did or did not get its name.
const char* const kAsideMembers[] = {"file", "aside", "notice", "noticeUnnamed"};

// An object naming a file (its texts `keys`) and a size in bytes.
bool namesFileAndSize(const Json& doc, std::initializer_list<const char*> keys)
{
    return doc.is_object() &&
           std::all_of(keys.begin(), keys.end(),
                       [&](const char* key) { return doc.contains(key) && doc[key].is_string(); }) &&
           doc.contains("size") && doc["size"].is_number_integer() && doc["size"].get<qint64>() >= 0;
}

bool isAside(const Json& aside)
{
    return namesFileAndSize(aside, {kAsideMembers[0], kAsideMembers[1], kAsideMembers[2], kAsideMembers[3]});
}

// The folder a path lies in, as written ("." and ".." taken out); empty where
// that is not the folder itself but reached through a link.
#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kFolderNames = Qt::CaseInsensitive; // a folder named in any letter case
#else
constexpr Qt::CaseSensitivity kFolderNames = Qt::CaseSensitive;
#endif
QString realFolder(const QString& path)
{
    const QString folder = QDir::cleanPath(QFileInfo(path).absolutePath());
    return QFileInfo(folder).canonicalFilePath().compare(folder, kFolderNames) == 0 ? folder : QString();
}

// Whether `name` is one the export itself gives an empty file to hold a name:
// an export file's name ("Quorix-Export.csv", "Quorix-Export-20260302-113005.csv",
// "-2", …) in the folder of the record's export file `file`, a real folder.
bool ownHeldName(const QString& name, const QString& file)
{
    static const QRegularExpression form(QStringLiteral("^Quorix-Export(-\\d{8}-\\d{6}(-\\d+)?)?\\.csv$"));
    const QString folder = realFolder(file);
    return !name.isEmpty() && !folder.isEmpty() && realFolder(name).compare(folder, kFolderNames) == 0 &&
           form.match(QFileInfo(name).fileName()).hasMatch();
}

bool isEmptyFile(const QString& name)
{
    const QFileInfo there(name);
    return !there.isSymLink() && there.isFile() && there.size() == 0;
}

// The empty files the engine made to hold a free name for a rename into it
// ("holding", and each earlier file's new name in "asides") that an end
// before the rename left empty: they are removed, only in the export's own
// folder and by the export's own names (`foreign` receives any other name the
// record gives; then none is removed). An empty file there is the holder where
// the file meant for it has bytes; where that file is empty too (an earlier
// export of 0 bytes), where that file still lies where it is renamed from:
// the earlier file at its fixed name for its new name, unless the record holds
// that name to give it back, and for that hold the earlier file under its new
// name. Returns those that stay.
QStringList removeHeldNames(const Json& doc, QStringList* foreign)
{
    const QString file = textOf(doc, "file");
    const Json asides = doc.contains("asides") ? doc["asides"] : Json::array();
    QString holdingName;
    QList<std::pair<QString, bool>> held; // name, whether it holds a name
    if (const auto it = doc.find("holding"); it != doc.end()) {
        holdingName = textOf(*it, "name");
        bool holds = (*it)["size"].get<qint64>() > 0;
        for (const Json& aside : asides)
            if (textOf(aside, "file") == holdingName && isEmptyFile(textOf(aside, "aside"))) holds = true;
        held.append({holdingName, holds});
    }
    for (const Json& aside : asides) {
        const QString from = textOf(aside, "file");
        held.append({textOf(aside, "aside"), aside["size"].get<qint64>() > 0 ||
                                                  (QFileInfo(from).isFile() && from != holdingName)});
    }
    // A record that names anything else is none the engine wrote as it is: it removes nothing.
    for (const auto& [name, holds] : held)
        if (!name.isEmpty() && !ownHeldName(name, file) && !foreign->contains(name)) *foreign << name;
    QStringList left;
    if (!foreign->isEmpty()) return left;
    for (const auto& [name, holds] : held) {
        if (!holds || !isEmptyFile(name)) continue;
        if (!QFile::remove(name) && QFileInfo::exists(name)) left << name;
    }
    return left;
}

// The size of the earlier file that lay under the name `file` when the
// export began ("earlier"; a record of the version before: its "asides");
// -1 when the record names none.
qint64 earlierSize(const Json& doc, const QString& file)
{
    if (const auto it = doc.find("earlier"); it != doc.end() && textOf(*it, "file") == file)
        return (*it)["size"].get<qint64>();
    if (const auto it = doc.find("asides"); it != doc.end())
        for (const Json& aside : *it)
            if (textOf(aside, "file") == file) return aside["size"].get<qint64>();
    return -1;
}

// What the record tells of the earlier files it names (a record of an earlier
// version: its "notice"): of those that lie under their new names now, as the
// export's file got its name (`written`) or did not. The engine names a file
// before it renames it: where it ended before, nothing of that size lies
// there (at most the empty file that holds the name for the rename, which is
// told as such where it stays: emptyLeft).
QString renamedText(const Json& doc, bool written, const QStringList& emptyLeft)
{
    const auto asides = doc.find("asides");
    if (asides == doc.end()) return textOf(doc, "notice").trimmed();
    QStringList told;
    for (const Json& aside : *asides) {
        const QFileInfo there(textOf(aside, "aside"));
        if (there.isFile() && there.size() == aside["size"].get<qint64>() && !emptyLeft.contains(there.filePath()))
            told << textOf(aside, written ? "notice" : "noticeUnnamed").trimmed();
    }
    told.removeAll(QString());
    return told.join(QLatin1Char(' '));
}
} // namespace

QString KeptOrders::recordShapeProblem(const Json& doc)
{
    if (!doc.is_object()) return QStringLiteral("Sie enthält kein JSON-Objekt.");
    for (const char* key : {"shop", "file", "sha256"})
        if (!doc.contains(key) || !doc[key].is_string())
            return QStringLiteral("„%1“ fehlt oder ist kein Text.").arg(QLatin1String(key));
    if (!doc.contains("orders") || !doc["orders"].is_array())
        return QStringLiteral("„orders“ fehlt oder ist keine Liste.");
    for (const Json& id : doc["orders"])
        if (!id.is_string() && !id.is_number_integer())
            return QStringLiteral("„orders“ enthält etwas anderes als Bestellnummern.");
    if (!doc.contains("written") || !doc["written"].is_boolean())
        return QStringLiteral("„written“ fehlt oder ist weder true noch false.");
    if (!doc.contains("size") || !doc["size"].is_number_integer() || doc["size"].get<qint64>() < 0)
        return QStringLiteral("„size“ fehlt oder ist keine Dateigröße.");
    if (doc.contains("job") && !doc["job"].is_string() && !doc["job"].is_null())
        return QStringLiteral("„job“ ist kein Text.");
    if (doc.contains("asides") && (!doc["asides"].is_array() || !std::all_of(doc["asides"].begin(),
                                                                              doc["asides"].end(), isAside)))
        return QStringLiteral("„asides“ ist keine Liste umbenannter früherer Exportdateien.");
    if (doc.contains("earlier") && !namesFileAndSize(doc["earlier"], {"file"}))
        return QStringLiteral("„earlier“ nennt keine frühere Exportdatei mit ihrer Größe.");
    if (doc.contains("holding") && !namesFileAndSize(doc["holding"], {"name"}))
        return QStringLiteral("„holding“ nennt keinen freigehaltenen Dateinamen mit einer Größe.");
    return QString();
}

namespace {
// Deletes the damaged records set aside ("<record>.<yyyyMMdd-HHmmss>.defekt")
// more than `days` days ago, by the time in their names.
void clearOldDamagedRecords(const QDir& folder, int days)
{
    static const QRegularExpression stamp(QStringLiteral("\\.(\\d{8}-\\d{6})(?:-\\d+)?\\.defekt$"));
    const QDateTime limit = QDateTime::currentDateTime().addDays(-days);
    for (const QString& name : folder.entryList({KeptOrders::exportRecordPrefix() + QStringLiteral("*.json.*.defekt")},
                                                QDir::Files | QDir::System)) {
        const QRegularExpressionMatch m = stamp.match(name);
        if (!m.hasMatch()) continue;
        const QDateTime setAside = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
        if (setAside.isValid() && setAside < limit) QFile::remove(folder.absoluteFilePath(name));
    }
}
} // namespace

QList<KeptOrders::Export> KeptOrders::absorbExports(Json& listed, QString* problem)
{
    if (problem) problem->clear();
    const QDir folder(QFileInfo(path()).absolutePath());
    clearOldDamagedRecords(folder, kDamagedRecordDays);
    QList<Export> found;
    for (const QString& name : folder.entryList({exportRecordPrefix() + QStringLiteral("*.json")}, QDir::Files,
                                                QDir::Time | QDir::Reversed)) {
        Json doc;
        const QString record = folder.absoluteFilePath(name);
        Export e{record, {}, {}, {}, false, {}};
        e.time = QFileInfo(record).lastModified();
        QString parseError;
        const FileLoadStatus status = FormFiles::read(record, true, doc, &parseError);
        if (status == FileLoadStatus::Missing) continue; // taken in meanwhile
        e.damage = FormFiles::unusableText(record, status, parseError);
        if (e.damage.isEmpty()) {
            if (const QString shape = recordShapeProblem(doc); !shape.isEmpty())
                e.damage = QStringLiteral("Die Datei „%1“ hat nicht den erwarteten Aufbau.").arg(record) + OS::CR() +
                           QStringLiteral("Grund: ") + shape;
        }
        if (!e.damage.isEmpty()) {
            // Its orders are not known: it is kept aside for a person to read.
            e.aside = setAside(record, &e.asideProblem);
            found << e;
            continue;
        }
        e.shop = textOf(doc, "shop");
        e.file = textOf(doc, "file");
        e.job = textOf(doc, "job");
        e.size = doc["size"].get<qint64>();
        for (const Json& id : doc["orders"])
            if (const QString n = jsonText(id).trimmed(); !n.isEmpty()) e.orders << n;
        e.written = doc["written"].get<bool>();
        // Where the file with the record's content is now: under its name, or
        // renamed in its folder; a confirmed file found nowhere is gone.
        e.emptyLeft = removeHeldNames(doc, &e.foreignHeld);
        const QString sure = fileWithContent(e.file, e.size, textOf(doc, "sha256").toLatin1());
        if (!sure.isEmpty()) {
            e.file = sure;
            e.written = true;
        } else {
            e.gone = e.written;
            // What lies under its name instead: the earlier file that lay there
            // before the export, as its size shows, or another file.
            const QFileInfo there(e.file);
            if (there.isFile()) {
                e.atName = there.size();
                e.earlierAtName = !e.written && e.atName == earlierSize(doc, e.file);
            }
        }
        e.notice = renamedText(doc, e.written, e.emptyLeft);
        found << e;
    }
    if (found.isEmpty()) return found;

    const bool mayWrite = !m_mayWrite || m_mayWrite(path());
    Json doc = readFile();
    for (const Export& e : found) {
        if (!e.written) continue;
        if (belongsTo(e.shop)) {
            listed = takeOut(listed, e.orders);
            continue;
        }
        const std::string key = entryKey(doc["shops"], e.shop);
        Json& entry = doc["shops"][key];
        if (!entry.is_object()) entry = Json::object();
        if (!entry.contains("shop")) entry["shop"] = e.shop.toStdString();
        const QSet<QString> done(e.orders.begin(), e.orders.end());
        Json rows = Json::array();
        for (const Json& row : rowsOf(entry))
            if (!done.contains(rowId(row))) rows.push_back(row);
        entry["rows"] = rows;
        entry["exported"] = withNumbers(entry.contains("exported") ? entry["exported"] : Json::array(), e.orders);
    }
    const QString cause = mayWrite ? writeFile(doc, listed)
                                   : QStringLiteral("Die bisherige Datei ist beschädigt und wird nicht überschrieben.");
    if (!cause.isEmpty()) {
        if (problem) *problem = cause;
        return found;
    }
    for (const Export& e : found)
        if (e.damage.isEmpty()) QFile::remove(e.record);
    return found;
}
