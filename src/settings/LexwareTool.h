#pragma once
#include <QString>
#include <memory>

#include "platform/RegistryReader.h"

// Finds the accounting software (Lexware) and the SQL Anywhere ODBC driver
// its database needs through the registry below
// HKEY_LOCAL_MACHINE\SOFTWARE\ (and its 32-bit branch Wow6432Node\ when the
// machine has one). Only reads; every failure becomes an empty result
// (-1 for FrameworkVersion). The values are Windows paths and are joined
// with "\" as the software writes them.
class LexwareTool {
public:
    // Detects the 32-bit branch and the ODBC driver through `registry`
    // (the machine's registry when none is given). Never fails.
    explicit LexwareTool(std::shared_ptr<const RegistryReader> registry = nullptr);

    QString DBServername = QStringLiteral("LXDBSRV");
    QString DBUser = QStringLiteral("U0");
    // "Wow6432Node\" when the registry has the 32-bit branch, else empty.
    QString RegTreeNode;
    // "12", "16" or "17": the driver version found; empty when none.
    QString DBVersion;
    // Full path of that driver's library; empty when none.
    QString DBDriver;
    // "SQL Anywhere 12", "16" or "17"; empty when none.
    QString DBDriverName;

    // The server data folder (value "DatenRoot"), or empty.
    QString ServerRootFolder() const;
    // The company's database file below ServerDatabaseFolder(), or empty.
    QString CompanyDatabase(const QString& company) const;
    // ServerRootFolder() followed by "Datenbank\", or empty.
    QString ServerDatabaseFolder() const;
    // The leading number of the program folder's name ("...\24.50\" gives
    // 24), from Lexware Professional, else Financial Office; -1 when neither
    // can be read.
    qint64 FrameworkVersion() const;
    // Shows the findings in four message boxes, one after the other.
    void Test() const;
    // The invoicing program's document folder ("Daten" + "\Dokument"), or empty.
    QString FakturaDocumentFolder() const;

    // "HKEY_LOCAL_MACHINE\SOFTWARE\" + RegTreeNode + `part`.
    QString keyPath(const QString& part) const;

private:
    std::optional<QString> read(const QString& part, const QString& value) const;
    std::shared_ptr<const RegistryReader> m_registry;
};
