#include "platform/RegistryReader.h"
#include "platform/EngineSettings.h"
#include "platform/PlainFile.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>
#endif

namespace {

// A-Z folded, no trailing separators: how key and value names compare.
QString foldName(const QString& name)
{
    QString r = name;
    for (QChar& c : r) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z') c = QChar(char16_t(u + 32));
    }
    while (r.endsWith(QLatin1Char('\\'))) r.chop(1);
    return r;
}

std::optional<QString> jsonText(const QJsonValue& v)
{
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == double(qint64(d))) return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    return std::nullopt;
}

} // namespace

QString RegistryReader::standInPath(const QString& programFolder)
{
    const QString fromEnv = qEnvironmentVariable("QUORIX_REGISTRY_FILE");
    if (!fromEnv.isEmpty()) return QDir::toNativeSeparators(fromEnv);
    QString fromSettings = EngineSettings::fileValue(programFolder, QStringLiteral("registryFile"));
    if (!fromSettings.isEmpty()) {
        fromSettings.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return QDir::toNativeSeparators(QDir(programFolder).absoluteFilePath(fromSettings));
    }
    return QDir::toNativeSeparators(QDir(programFolder).filePath(QStringLiteral("registry.json")));
}

// ---- JSON stand-in --------------------------------------------------------

struct JsonRegistryReader::Data {
    // folded key path -> (folded value name -> value)
    QHash<QString, QHash<QString, QJsonValue>> keys;
    // folded paths of every key and of every key above one
    QSet<QString> existing;
};

JsonRegistryReader::JsonRegistryReader(const QString& file)
{
    auto data = std::make_shared<Data>();
    QByteArray bytes;
    // (a plain file of a registry's size: a named pipe or a link to a device in its place holds nothing)
    const PlainFile::State state = PlainFile::read(file, 4 * 1024 * 1024, &bytes);
    if (state != PlainFile::State::Missing) {
        QJsonParseError err{};
        const QJsonDocument doc =
            state == PlainFile::State::Read ? QJsonDocument::fromJson(bytes, &err) : QJsonDocument();
        if (!doc.isObject()) {
            m_usable = false;
        } else {
            const QJsonObject root = doc.object();
            for (auto it = root.begin(); it != root.end(); ++it) {
                const QString path = foldName(it.key());
                if (path.isEmpty()) continue;
                auto& values = data->keys[path];
                const QJsonObject obj = it.value().toObject();
                for (auto v = obj.begin(); v != obj.end(); ++v) values.insert(foldName(v.key()), v.value());
                // The key and every key above it exist.
                QString p = path;
                while (!p.isEmpty()) {
                    data->existing.insert(p);
                    const qsizetype cut = p.lastIndexOf(QLatin1Char('\\'));
                    p = cut < 0 ? QString() : p.left(cut);
                }
            }
        }
    }
    m_data = std::move(data);
}

bool JsonRegistryReader::keyExists(const QString& keyPath) const
{
    return m_data->existing.contains(foldName(keyPath));
}

std::optional<QString> JsonRegistryReader::readText(const QString& keyPath, const QString& valueName) const
{
    const auto key = m_data->keys.constFind(foldName(keyPath));
    if (key == m_data->keys.constEnd()) return std::nullopt;
    const auto value = key->constFind(foldName(valueName));
    if (value == key->constEnd()) return std::nullopt;
    return jsonText(*value);
}

// ---- the real registry ----------------------------------------------------

#ifdef _WIN32
namespace {

class WindowsRegistryReader : public RegistryReader {
public:
    bool keyExists(const QString& keyPath) const override
    {
        HKEY h = open(keyPath);
        if (!h) return false;
        RegCloseKey(h);
        return true;
    }

    std::optional<QString> readText(const QString& keyPath, const QString& valueName) const override
    {
        HKEY h = open(keyPath);
        if (!h) return std::nullopt;
        std::optional<QString> result;
        const std::wstring name = valueName.toStdWString();
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(h, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            std::vector<BYTE> buf(size + sizeof(wchar_t));
            DWORD got = size;
            if (RegQueryValueExW(h, name.c_str(), nullptr, &type, buf.data(), &got) == ERROR_SUCCESS) {
                if (type == REG_SZ || type == REG_EXPAND_SZ) {
                    QString s = QString::fromWCharArray(reinterpret_cast<const wchar_t*>(buf.data()),
                                                        int(got / sizeof(wchar_t)));
                    while (s.endsWith(QChar(0))) s.chop(1);
                    result = s;
                } else if (type == REG_DWORD && got >= sizeof(DWORD)) {
                    DWORD v = 0;
                    memcpy(&v, buf.data(), sizeof v);
                    result = QString::number(v);
                } else if (type == REG_QWORD && got >= sizeof(quint64)) {
                    quint64 v = 0;
                    memcpy(&v, buf.data(), sizeof v);
                    result = QString::number(v);
                }
            }
        }
        RegCloseKey(h);
        return result;
    }

private:
    // Opens exactly the path given: the 64-bit view, so the system does not
    // redirect a 32-bit program into Wow6432Node behind the caller's back.
    static HKEY open(const QString& keyPath)
    {
        const qsizetype cut = keyPath.indexOf(QLatin1Char('\\'));
        const QString rootName = foldName(cut < 0 ? keyPath : keyPath.left(cut));
        const QString sub = cut < 0 ? QString() : keyPath.mid(cut + 1);
        HKEY root = nullptr;
        if (rootName == QLatin1String("hkey_local_machine") || rootName == QLatin1String("hklm"))
            root = HKEY_LOCAL_MACHINE;
        else if (rootName == QLatin1String("hkey_current_user") || rootName == QLatin1String("hkcu"))
            root = HKEY_CURRENT_USER;
        else if (rootName == QLatin1String("hkey_classes_root") || rootName == QLatin1String("hkcr"))
            root = HKEY_CLASSES_ROOT;
        else if (rootName == QLatin1String("hkey_users") || rootName == QLatin1String("hku"))
            root = HKEY_USERS;
        if (!root) return nullptr;
        const std::wstring subW = sub.toStdWString();
        HKEY h = nullptr;
        if (RegOpenKeyExW(root, subW.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS)
            return nullptr;
        return h;
    }
};

} // namespace
#endif

std::shared_ptr<const RegistryReader> RegistryReader::system(const QString& programFolder)
{
#ifdef _WIN32
    Q_UNUSED(programFolder);
    return std::make_shared<WindowsRegistryReader>();
#else
    return std::make_shared<JsonRegistryReader>(standInPath(programFolder));
#endif
}
