#include "forms/FormFiles.h"

#include <QDir>
#include <QFile>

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
    QString systemText;
    if (writeFileAtomically(resolved, bytes, &systemText, access)) return true;
    if (error) *error = writeFailureCause(resolved, bytes.size(), systemText);
    return false;
}

} // namespace FormFiles
