#include "forms/FormFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>
#include <set>

#include "app/AtomicFile.h"
#include "app/DialogTool.h"
#include "app/OS.h"
#include "platform/PlainFile.h"

namespace FormFiles {

QString resolve(const QString& base, const QString& path, bool relative)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!relative && QDir::isAbsolutePath(p)) return QDir::toNativeSeparators(p);
    while (p.startsWith(QLatin1Char('/'))) p.remove(0, 1);
    QString b = base;
    if (!b.isEmpty() && !b.endsWith(QLatin1Char('/')) && !b.endsWith(QLatin1Char('\\')))
        b += QDir::separator();
    return QDir::toNativeSeparators(b + p);
}

FileLoadStatus read(const QString& resolved, bool silent, Json& doc, QString* parseError, qint64 maxBytes,
                    const std::set<std::string>* members)
{
    QByteArray bytes;
    QString systemText;
    const PlainFile::State state = PlainFile::read(resolved, maxBytes, &bytes, &systemText);
    if (state == PlainFile::State::Missing) {
        if (!silent) MsgBox(QStringLiteral("No such file: ") + resolved);
        doc = Json::object();
        return FileLoadStatus::Missing;
    }
    if (state != PlainFile::State::Read) {
        if (!silent) MsgBox(QStringLiteral("Error accessing file: ") + resolved);
        if (parseError) *parseError = PlainFile::cause(state, maxBytes, systemText);
        doc = Json::object();
        return FileLoadStatus::Unreadable;
    }
    try {
        doc = FormJson::parseDocument(bytes, members);
    } catch (const Json::exception& e) {
        if (parseError) *parseError = QString::fromUtf8(e.what());
        return FileLoadStatus::Invalid;
    }
    return FileLoadStatus::Loaded;
}

QString unusableText(const QString& resolved, FileLoadStatus status, const QString& parseError)
{
    if (status == FileLoadStatus::Invalid && parseError.contains(QLatin1String(FormJson::kTooMany)))
        return QStringLiteral("Die Datei „%1“ kann nicht gelesen werden.").arg(resolved) + OS::CR() +
               QStringLiteral("Grund: Ihre Werte belegten im Speicher mehr als das %1-Fache ihrer Größe.")
                   .arg(BoundedJson::HeldPerByte);
    if (status == FileLoadStatus::Unreadable)
        return QStringLiteral("Die Datei „%1“ kann nicht gelesen werden.").arg(resolved) +
               (parseError.isEmpty() ? QString() : OS::CR() + QStringLiteral("Grund: ") + parseError);
    if (status != FileLoadStatus::Invalid) return QString();
    QString text = QStringLiteral("Die Datei „%1“ enthält kein gültiges JSON.").arg(resolved);
    if (parseError.contains(QLatin1String(FormJson::kTooDeep)))
        text += OS::CR() + QStringLiteral("Grund: Die Daten sind tiefer als %1 Ebenen verschachtelt.")
                               .arg(FormJson::kMaxNesting);
    return text;
}

namespace {

bool writeBytes(const QString& resolved, const QByteArray& bytes, FileAccess access, QString* error)
{
    QString systemText;
    if (writeFileAtomically(resolved, bytes, &systemText, access)) return true;
    if (error) *error = writeFailureCause(resolved, bytes.size(), systemText);
    return false;
}

// Where a JSON value that starts at `at` ends (one past it), or npos when
// the text ends first. Strings are passed over whole; the value itself is
// not checked.
qsizetype valueEnd(const QByteArray& text, qsizetype at)
{
    const qsizetype size = text.size();
    int depth = 0;
    bool inString = false;
    for (qsizetype i = at; i < size; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') {
                inString = false;
                if (depth == 0) return i + 1;
            }
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '{':
        case '[': ++depth; break;
        case '}':
        case ']':
            if (depth == 0) return i; // the end of the object holding a number or literal
            if (--depth == 0) return i + 1;
            break;
        case ',':
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            if (depth == 0) return i;
            break;
        default: break;
        }
    }
    return -1;
}

qsizetype skipBlanks(const QByteArray& text, qsizetype at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
    return at;
}

// A stock job's status document whose locks name no installation (written by a
// version that kept no mark of its writes) is told apart by its file's times:
// one copied in with its time of change kept (a program folder taken to a new
// PC, a backup put back) was made later than that change; one written where it
// lies was not (Windows keeps the time a file was made, elsewhere the time of
// the last change of its state serves, which a copy sets too; 10 s are left
// for a write's own flush and rename). Any write makes the file look written
// in place, so the first one keeps in the document that it was copied in, as
// the job's own writes do ("foundInPlace": false); a file written in place
// needs no verdict (a later copy of it is told by its own times), nor does a
// document the job has marked.
constexpr const char* kLocks = "lockedProducts";
constexpr const char* kMark = "writtenBy";
constexpr const char* kFoundInPlace = "foundInPlace";
constexpr qint64 kCopyMarginMs = 10 * 1000;

bool foundInPlace(const QString& resolved)
{
    const QFileInfo info(resolved);
#ifdef Q_OS_WIN
    const QDateTime made = info.birthTime();
#else
    const QDateTime made = info.metadataChangeTime();
#endif
    const QDateTime changed = info.lastModified();
    return made.isValid() && changed.isValid() && made.toMSecsSinceEpoch() <= changed.toMSecsSinceEpoch() + kCopyMarginMs;
}

// The members written into the document, with the verdict it lacks.
Json withVerdict(const QString& resolved, const Json& document, const Json& values)
{
    Json members = values;
    if (document.is_object() && document.contains(kLocks) && !document.contains(kMark) &&
        !document.contains(kFoundInPlace) && members.is_object() && !members.contains(kFoundInPlace) &&
        !foundInPlace(resolved))
        members[kFoundInPlace] = false;
    return members;
}

} // namespace

bool write(const QString& resolved, const Json& doc, FileAccess access, QString* error)
{
    QByteArray bytes;
    try {
        bytes = FormJson::prettyBytes(doc);
        if (bytes.size() > CompactFromBytes) {
            const std::string compact = doc.dump();
            bytes = QByteArray(compact.data(), qsizetype(compact.size()));
        }
    } catch (const Json::exception&) {
        if (error) *error = QStringLiteral("Ein Text ist kein gültiges UTF-8.");
        return false; // a text that is not UTF-8 cannot be written as JSON
    }
    return writeBytes(resolved, bytes, access, error);
}

std::optional<QByteArray> withMembers(const QByteArray& text, const Json& values, const std::set<std::string>& dropped)
{
    if (!values.is_object()) return std::nullopt;
    qsizetype at = skipBlanks(text, text.startsWith("\xEF\xBB\xBF") ? 3 : 0);
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    QByteArray out;
    out.reserve(text.size() + 256);
    out += '{';
    std::set<std::string> written;
    const auto put = [&](const std::string& key, const Json& value) {
        if (out.size() > 1) out += ',';
        const std::string member = Json(key).dump() + ':' + value.dump();
        out.append(member.data(), qsizetype(member.size()));
    };
    at = skipBlanks(text, at + 1);
    if (at < text.size() && text[at] == '}') {
        ++at;
    } else {
        for (;;) {
            if (at >= text.size() || text[at] != '"') return std::nullopt;
            const qsizetype nameEnd = valueEnd(text, at);
            if (nameEnd < 0) return std::nullopt;
            std::string key;
            try {
                key = Json::parse(text.constData() + at, text.constData() + nameEnd).get<std::string>();
            } catch (const Json::exception&) {
                return std::nullopt;
            }
            qsizetype valueAt = skipBlanks(text, nameEnd);
            if (valueAt >= text.size() || text[valueAt] != ':') return std::nullopt;
            valueAt = skipBlanks(text, valueAt + 1);
            const qsizetype end = valueEnd(text, valueAt);
            if (end <= valueAt) return std::nullopt;
            const auto given = values.find(key);
            if (given != values.end()) {
                put(key, *given);
                written.insert(key);
            } else if (!dropped.count(key)) {
                if (out.size() > 1) out += ',';
                out.append(text.constData() + at, end - at);
            }
            at = skipBlanks(text, end);
            if (at < text.size() && text[at] == ',') {
                at = skipBlanks(text, at + 1);
                continue;
            }
            if (at < text.size() && text[at] == '}') {
                ++at;
                break;
            }
            return std::nullopt;
        }
    }
    if (skipBlanks(text, at) != text.size()) return std::nullopt;
    for (auto member = values.begin(); member != values.end(); ++member)
        if (!written.count(member.key())) put(member.key(), member.value());
    out += '}';
    return out;
}

bool writeMembers(const QString& resolved, const Json& values, const std::set<std::string>& dropped,
                  FileAccess access, QString* error)
{
    QByteArray bytes;
    QString systemText;
    const PlainFile::State state = PlainFile::read(resolved, MaxDocumentBytes, &bytes, &systemText);
    if (state != PlainFile::State::Read && state != PlainFile::State::Missing) {
        if (error) *error = unusableText(resolved, FileLoadStatus::Unreadable, PlainFile::cause(state, MaxDocumentBytes, systemText));
        return false;
    }
    if (bytes.size() <= CompactFromBytes) {
        // A small document is read whole and written as every other is.
        Json document;
        try {
            document = FormJson::parseDocument(bytes);
        } catch (const Json::exception& e) {
            if (error) *error = unusableText(resolved, FileLoadStatus::Invalid, QString::fromUtf8(e.what()));
            return false;
        }
        if (!document.is_object()) document = Json::object();
        const Json members = withVerdict(resolved, document, values);
        for (const std::string& name : dropped) document.erase(name);
        for (auto member = members.begin(); member != members.end(); ++member) document[member.key()] = member.value();
        return write(resolved, document, access, error);
    }
    // A large one (a sync job's memory) is not built: its members are copied
    // as they are written, the form's own put in their place.
    std::optional<QByteArray> joined;
    try {
        // (only a document that names locks is read for its marks: the article job's memory names none)
        const std::set<std::string> marks = {kLocks, kMark, kFoundInPlace};
        Json document;
        try {
            if (bytes.contains("\"lockedProducts\"")) document = FormJson::parseDocument(bytes, &marks);
        } catch (const Json::exception&) {
            // withMembers tells a document that is no object
        }
        joined = withMembers(bytes, withVerdict(resolved, document, values), dropped);
    } catch (const Json::exception&) {
        if (error) *error = QStringLiteral("Ein Text ist kein gültiges UTF-8.");
        return false;
    }
    if (!joined) {
        if (error) *error = unusableText(resolved, FileLoadStatus::Invalid, QString());
        return false;
    }
    return writeBytes(resolved, *joined, access, error);
}

QString sharedDocumentLock(const QString& resolved)
{
    const QFileInfo document(resolved);
    return QDir::toNativeSeparators(document.dir().filePath(QStringLiteral("python/") + document.completeBaseName() +
                                                            QStringLiteral(".lock")));
}

} // namespace FormFiles
