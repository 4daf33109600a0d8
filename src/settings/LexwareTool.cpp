#include "settings/LexwareTool.h"

#include "app/DialogTool.h"
#include "app/OS.h"

#include <QStringList>
#include <limits>

namespace {
const QString kMachineSoftware = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\");

struct DriverProbe {
    const char* keyPart;
    const char* version;
    const char* file;
    const char* name;
};
// Lowest version first: when several are installed, the first found wins.
constexpr DriverProbe kDriverProbes[] = {
    {"Sybase\\SQL Anywhere\\12.0", "12", "\\Bin32\\dbodbc12.dll", "SQL Anywhere 12"},
    {"Sybase\\SQL Anywhere\\16.0", "16", "\\Bin32\\dbodbc16.dll", "SQL Anywhere 16"},
    {"Sybase\\SQL Anywhere\\17.0", "17", "\\Bin32\\dbodbc17.dll", "SQL Anywhere 17"},
};

// The leading decimal number of `piece` (0 when it starts with none).
qint64 leadingNumber(const QString& piece)
{
    qint64 n = 0;
    for (QChar c : piece) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
        if (n > (std::numeric_limits<qint64>::max() - 9) / 10) break;
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}
} // namespace

LexwareTool::LexwareTool(std::shared_ptr<const RegistryReader> registry)
    : m_registry(registry ? std::move(registry) : RegistryReader::system(OS::app_resources_path()))
{
    RegTreeNode = m_registry->keyExists(kMachineSoftware + QStringLiteral("Wow6432Node\\ODBC"))
                      ? QStringLiteral("Wow6432Node\\")
                      : QString();

    for (const DriverProbe& probe : kDriverProbes) {
        const QString key = keyPath(QString::fromLatin1(probe.keyPart));
        if (!m_registry->keyExists(key)) continue;
        // A probe that opened its key leaves its version behind even when its
        // "Location" is missing; a later probe or the end overwrites it.
        DBVersion = QString::fromLatin1(probe.version);
        const auto location = m_registry->readText(key, QStringLiteral("Location"));
        if (!location) continue;
        DBDriver = *location + QString::fromLatin1(probe.file);
        DBDriverName = QString::fromLatin1(probe.name);
        return;
    }
    DBVersion.clear();
    DBDriver.clear();
}

QString LexwareTool::keyPath(const QString& part) const { return kMachineSoftware + RegTreeNode + part; }

std::optional<QString> LexwareTool::read(const QString& part, const QString& value) const
{
    return m_registry->readText(keyPath(part), value);
}

QString LexwareTool::ServerRootFolder() const
{
    return read(QStringLiteral("Lexware\\Server\\Verzeichnisse"), QStringLiteral("DatenRoot")).value_or(QString());
}

QString LexwareTool::ServerDatabaseFolder() const
{
    const QString root = ServerRootFolder();
    return root.isEmpty() ? QString() : root + QStringLiteral("Datenbank\\");
}

QString LexwareTool::CompanyDatabase(const QString& company) const
{
    const QString folder = ServerDatabaseFolder();
    return folder.isEmpty() ? QString() : folder + company + QStringLiteral("\\LxCompany.db");
}

qint64 LexwareTool::FrameworkVersion() const
{
    for (const char* part : {"Lexware\\Lexware Professional\\Verzeichnisse", "Lexware\\Financial Office\\Verzeichnisse"}) {
        const auto prog = read(QString::fromLatin1(part), QStringLiteral("Prog"));
        if (!prog) continue;
        const QStringList pieces = prog->split(QLatin1Char('\\'));
        if (pieces.size() < 2) continue;
        return leadingNumber(pieces.at(pieces.size() - 2));
    }
    return -1;
}

QString LexwareTool::FakturaDocumentFolder() const
{
    for (const char* part : {"Lexware\\Faktura Pro\\Verzeichnisse", "Lexware\\faktura pro\\Verzeichnisse"}) {
        const auto data = read(QString::fromLatin1(part), QStringLiteral("Daten"));
        if (data) return *data + QStringLiteral("\\Dokument");
    }
    return QString();
}

void LexwareTool::Test() const
{
    MsgBox(QStringLiteral("FrameworkVersion(): ") + QString::number(FrameworkVersion()));
    MsgBox(QStringLiteral("ServerRootFolder(): ") + ServerRootFolder());
    MsgBox(QStringLiteral("ServerDatabaseFolder(): ") + ServerDatabaseFolder());
    MsgBox(QStringLiteral("CompanyDatabase(): ") + CompanyDatabase(QStringLiteral("F0")));
}
