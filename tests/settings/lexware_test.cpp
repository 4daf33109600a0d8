// The accounting-software locator against the registry stand-in, and the
// stand-in itself.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "common/QtPrinters.h"
#include "common/RecordingDialogs.h"
#include "settings/LexwareTool.h"

namespace {

const char* kSoft = "HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\";

// A stand-in file with `body` (members of the top-level object, with kSoft
// as "SOFT\\" written in short).
class StandIn {
public:
    // The body is taken by value so the shorthand can be rewritten in place. An empty body gives
    // the file {}, a registry with no keys.
    explicit StandIn(QString body)
    {
        // Only the escaped shorthand is expanded: "SOFT\\Wow6432Node\\ODBC" becomes the key
        // HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\ODBC after parsing. A key already written in
        // full, such as the lower-case one in the driver cases, is left as typed.
        body.replace(QStringLiteral("SOFT\\\\"), QString::fromLatin1(kSoft));
        // The file lives inside the temporary folder, which QTemporaryDir removes when the StandIn
        // is destroyed. Each case therefore builds and checks its tool while its StandIn is still
        // in scope.
        path = dir.filePath(QStringLiteral("registry.json"));
        QFile f(path);
        // A file that cannot be opened fails the test without stopping construction.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The braces are added here, so the cases list only the members of the top-level object.
        f.write(("{" + body + "}").toUtf8());
    }
    // Each call makes a new reader on the same path.
    std::shared_ptr<const RegistryReader> reader() const { return std::make_shared<JsonRegistryReader>(path); }
    QTemporaryDir dir;
    QString path;
};

// Records every key opened and every value read, over another reader.
class RecordingRegistry : public RegistryReader {
public:
    explicit RecordingRegistry(std::shared_ptr<const RegistryReader> inner) : inner(std::move(inner)) {}
    bool keyExists(const QString& keyPath) const override
    {
        // opened is mutable because the overrides are const; an existence probe logs the bare key
        // path.
        opened << keyPath;
        return inner->keyExists(keyPath);
    }
    std::optional<QString> readText(const QString& keyPath, const QString& valueName) const override
    {
        // A value read logs "key : valueName", which tells reads apart from existence probes of
        // the same key.
        opened << keyPath + QStringLiteral(" : ") + valueName;
        return inner->readText(keyPath, valueName);
    }
    std::shared_ptr<const RegistryReader> inner;
    mutable QStringList opened;
};

// One driver-probe case: the expected tree node, database version, driver file and driver name,
// each empty when nothing should be found.
struct DriverCase {
    const char* name;
    const char* registry;
    const char* treeNode, *version, *driver, *driverName;
};

} // namespace

TEST(LexwareTool, DriverProbesAndBranch)
{
    // The driver file is Location plus "\Bin32\dbodbc", the version and ".dll", even in the 64-bit
    // layout: "C:\SQLA17" with version 17 gives "C:\SQLA17\Bin32\dbodbc17.dll". When the ODBC key,
    // or any key below it, exists under Wow6432Node, the tree node is "Wow6432Node\" and the
    // versions are looked up in that branch. That is why a driver present only outside the branch
    // leaves the version and driver fields empty. A version key without Location is skipped, and
    // of the complete ones the lowest wins, whatever the file order.
    const DriverCase cases[] = {
        {"nothing installed", "", "", "", "", ""},
        {"only 17, 64-bit layout",
         R"("SOFT\\Sybase\\SQL Anywhere\\17.0": {"Location": "C:\\SQLA17"})", "", "17",
         "C:\\SQLA17\\Bin32\\dbodbc17.dll", "SQL Anywhere 17"},
        {"16 below the 32-bit branch",
         R"("SOFT\\Wow6432Node\\ODBC": {}, "SOFT\\Wow6432Node\\Sybase\\SQL Anywhere\\16.0": {"Location": "D:\\SA"})",
         "Wow6432Node\\", "16", "D:\\SA\\Bin32\\dbodbc16.dll", "SQL Anywhere 16"},
        {"32-bit branch present, driver only outside it",
         R"("SOFT\\Wow6432Node\\ODBC\\ODBC.INI": {}, "SOFT\\Sybase\\SQL Anywhere\\16.0": {"Location": "D:\\SA"})",
         "Wow6432Node\\", "", "", ""},
        {"12 without Location and nothing else: no version left behind",
         R"("SOFT\\Sybase\\SQL Anywhere\\12.0": {"Other": "x"})", "", "", "", ""},
        {"12 without Location, 17 complete",
         R"("SOFT\\Sybase\\SQL Anywhere\\12.0": {}, "SOFT\\Sybase\\SQL Anywhere\\17.0": {"Location": "E:\\17"})",
         "", "17", "E:\\17\\Bin32\\dbodbc17.dll", "SQL Anywhere 17"},
        {"12 and 17 complete: the lowest wins",
         R"("SOFT\\Sybase\\SQL Anywhere\\17.0": {"Location": "E:\\17"}, "SOFT\\Sybase\\SQL Anywhere\\12.0": {"Location": "C:\\12"})",
         "", "12", "C:\\12\\Bin32\\dbodbc12.dll", "SQL Anywhere 12"},
        {"key names ignore the case of letters",
         R"("hkey_local_machine\\software\\sybase\\sql anywhere\\16.0": {"LOCATION": "x"})", "", "16",
         "x\\Bin32\\dbodbc16.dll", "SQL Anywhere 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn reg(QString::fromUtf8(c.registry));
        // Construction alone fills the driver fields; they are read directly afterwards with no
        // further call.
        LexwareTool tool(reg.reader());
        EXPECT_EQ(tool.RegTreeNode, QString::fromUtf8(c.treeNode));
        EXPECT_EQ(tool.DBVersion, QString::fromUtf8(c.version));
        EXPECT_EQ(tool.DBDriver, QString::fromUtf8(c.driver));
        EXPECT_EQ(tool.DBDriverName, QString::fromUtf8(c.driverName));
        // The server name and user are the same in every case, the empty registry included.
        EXPECT_EQ(tool.DBServername, "LXDBSRV");
        EXPECT_EQ(tool.DBUser, "U0");
    }
}

// With only the branch's ODBC key present, the tool probes the version keys in ascending order
// (12, 16, then 17). It only asks whether each key exists and reads no Location, since none of
// them does.
TEST(LexwareTool, ProbesOpenExactlyThePathsItBuilds)
{
    StandIn reg(R"("SOFT\\Wow6432Node\\ODBC": {})");
    // Wrapping the reader records each path in the exact text the tool builds, with the single
    // backslashes the expected C++ literals give at run time.
    auto rec = std::make_shared<RecordingRegistry>(reg.reader());
    LexwareTool tool(rec);
    EXPECT_EQ(rec->opened, (QStringList{
                               "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\ODBC",
                               "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Sybase\\SQL Anywhere\\12.0",
                               "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Sybase\\SQL Anywhere\\16.0",
                               "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Sybase\\SQL Anywhere\\17.0",
                           }));
    // Cleared so the next list holds only what the folder lookup opens.
    rec->opened.clear();
    // The document-folder lookup reads the value Daten from two spellings of the key, the
    // capitalised one first, both under the branch chosen at construction. Both miss here, so the
    // result is empty.
    EXPECT_EQ(tool.FakturaDocumentFolder(), "");
    EXPECT_EQ(rec->opened,
              (QStringList{"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Lexware\\Faktura Pro\\Verzeichnisse : Daten",
                           "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Lexware\\faktura pro\\Verzeichnisse : Daten"}));
}

TEST(LexwareTool, FoldersVersionsAndDocuments)
{
    // version is -1 when no product key yields a version; the string fields are empty when nothing
    // is found.
    struct Case {
        const char* name;
        const char* registry;
        const char* root, *dbFolder, *companyF2;
        qint64 version;
        const char* faktura;
    };
    // The database folder is the data root and "Datenbank\" joined as they stand, so "C:\Daten"
    // gives "C:\DatenDatenbank\". A company file adds the company name and "\LxCompany.db". The
    // version is the integer part of the folder name before Prog's last backslash: "C:\L\25.10\"
    // gives 25, and the second product key is then not used. Without a closing backslash the
    // segment taken is the one above it, which is no number, so the version is 0 with no fallback.
    const Case cases[] = {
        {"nothing installed", "", "", "", "", -1, ""},
        {"data root with closing backslash",
         R"("SOFT\\Lexware\\Server\\Verzeichnisse": {"DatenRoot": "C:\\Daten\\"})", "C:\\Daten\\",
         "C:\\Daten\\Datenbank\\", "C:\\Daten\\Datenbank\\F2\\LxCompany.db", -1, ""},
        {"data root without it is joined without one",
         R"("SOFT\\Lexware\\Server\\Verzeichnisse": {"DatenRoot": "C:\\Daten"})", "C:\\Daten",
         "C:\\DatenDatenbank\\", "C:\\DatenDatenbank\\F2\\LxCompany.db", -1, ""},
        {"Professional 24.50",
         R"("SOFT\\Lexware\\Lexware Professional\\Verzeichnisse": {"Prog": "C:\\Lexware\\24.50\\"},
            "SOFT\\Lexware\\Financial Office\\Verzeichnisse": {"Prog": "C:\\FO\\19\\"})",
         "", "", "", 24, ""},
        {"Prog without closing backslash: the folder above decides, no fallback",
         R"("SOFT\\Lexware\\Lexware Professional\\Verzeichnisse": {"Prog": "C:\\Lexware\\24"},
            "SOFT\\Lexware\\Financial Office\\Verzeichnisse": {"Prog": "C:\\FO\\19\\"})",
         "", "", "", 0, ""},
        {"Prog without any backslash falls through to Financial Office",
         R"("SOFT\\Lexware\\Lexware Professional\\Verzeichnisse": {"Prog": "nowhere"},
            "SOFT\\Lexware\\Financial Office\\Verzeichnisse": {"Prog": "C:\\FO\\19.1\\"})",
         "", "", "", 19, ""},
        {"only Financial Office",
         R"("SOFT\\Lexware\\Financial Office\\Verzeichnisse": {"Prog": "C:\\FO\\2023\\"})", "", "", "", 2023, ""},
        {"Professional key without Prog",
         R"("SOFT\\Lexware\\Lexware Professional\\Verzeichnisse": {"Other": "x"})", "", "", "", -1, ""},
        {"Faktura document folder",
         R"("SOFT\\Lexware\\Faktura Pro\\Verzeichnisse": {"Daten": "D:\\Faktura"})", "", "", "", -1,
         "D:\\Faktura\\Dokument"},
        {"all below the 32-bit branch",
         R"("SOFT\\Wow6432Node\\ODBC": {},
            "SOFT\\Wow6432Node\\Lexware\\Server\\Verzeichnisse": {"DatenRoot": "C:\\D\\"},
            "SOFT\\Wow6432Node\\Lexware\\Lexware Professional\\Verzeichnisse": {"Prog": "C:\\L\\25.10\\"},
            "SOFT\\Wow6432Node\\Lexware\\Faktura Pro\\Verzeichnisse": {"Daten": "C:\\F"},
            "SOFT\\Lexware\\Server\\Verzeichnisse": {"DatenRoot": "WRONG\\"})",
         "C:\\D\\", "C:\\D\\Datenbank\\", "C:\\D\\Datenbank\\F2\\LxCompany.db", 25, "C:\\F\\Dokument"},
        {"a number as a value is read as its text",
         R"("SOFT\\Lexware\\Faktura Pro\\Verzeichnisse": {"Daten": 7})", "", "", "", -1, "7\\Dokument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn reg(QString::fromUtf8(c.registry));
        LexwareTool tool(reg.reader());
        EXPECT_EQ(tool.ServerRootFolder(), QString::fromUtf8(c.root));
        EXPECT_EQ(tool.ServerDatabaseFolder(), QString::fromUtf8(c.dbFolder));
        EXPECT_EQ(tool.CompanyDatabase(QStringLiteral("F2")), QString::fromUtf8(c.companyF2));
        // A Prog with no backslash at all gives no version from the first product key, so the
        // second decides: "C:\FO\19.1\" gives 19. A key that exists without Prog still leaves -1.
        EXPECT_EQ(tool.FrameworkVersion(), c.version);
        // The documents folder is Daten plus "\Dokument", and a numeric value reads as its text,
        // so 7 gives "7\Dokument". Under the branch, the data root outside it ("WRONG\") is never
        // used.
        EXPECT_EQ(tool.FakturaDocumentFolder(), QString::fromUtf8(c.faktura));
    }
}

TEST(LexwareTool, TestShowsFourMessagesInOrder)
{
    // Created before both tools, so its list collects the messages of both runs, eight in all.
    RecordingDialogs dialogs;
    {
        StandIn reg("");
        // With an empty registry the four messages show -1 and then empty texts after the colon.
        LexwareTool(reg.reader()).Test();
    }
    {
        StandIn reg(R"("SOFT\\Lexware\\Server\\Verzeichnisse": {"DatenRoot": "C:\\Daten\\"},
                       "SOFT\\Lexware\\Financial Office\\Verzeichnisse": {"Prog": "C:\\FO\\23\\"})");
        // Test asks for the company file of F0, so the last message ends in "F0\LxCompany.db"; the
        // version 23 comes from the second product key.
        LexwareTool(reg.reader()).Test();
    }
    EXPECT_EQ(dialogs.messages(),
              (QStringList{"FrameworkVersion(): -1", "ServerRootFolder(): ", "ServerDatabaseFolder(): ",
                           "CompanyDatabase(): ", "FrameworkVersion(): 23", "ServerRootFolder(): C:\\Daten\\",
                           "ServerDatabaseFolder(): C:\\Daten\\Datenbank\\",
                           "CompanyDatabase(): C:\\Daten\\Datenbank\\F0\\LxCompany.db"}));
}

TEST(RegistryStandIn, KeysValuesAndBrokenFiles)
{
    // The key is stored with a closing backslash, yet the probes below find it without one. Values
    // of several JSON types are given so their conversion to text can be checked.
    StandIn reg(R"("HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B\\": {"V": "text", "N": 12, "F": 1.5, "X": null, "O": {}})");
    JsonRegistryReader r(reg.path);
    EXPECT_TRUE(r.isUsable());
    // A key exists with its ancestors; nothing below it or beside it does.
    EXPECT_TRUE(r.keyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B"));
    // Key paths match regardless of letter case, and every ancestor of a stored key exists.
    EXPECT_TRUE(r.keyExists("hkey_local_machine\\software\\a"));
    EXPECT_FALSE(r.keyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B\\C"));
    // Matching goes by whole path segments, so "A" being a prefix of "AB" gives no hit.
    EXPECT_FALSE(r.keyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\AB"));
    // Value names ignore case too, so "v" finds "V".
    EXPECT_EQ(r.readText("HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B", "v"), std::optional<QString>("text"));
    // Integers and floats come back as their text. Null, an object, a missing name and a name
    // asked of an ancestor key all give nullopt.
    EXPECT_EQ(r.readText("HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B", "N"), std::optional<QString>("12"));
    EXPECT_EQ(r.readText("HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B", "F"), std::optional<QString>("1.5"));
    EXPECT_EQ(r.readText("HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B", "X"), std::nullopt);
    EXPECT_EQ(r.readText("HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B", "O"), std::nullopt);
    EXPECT_EQ(r.readText("HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B", "missing"), std::nullopt);
    EXPECT_EQ(r.readText("HKEY_LOCAL_MACHINE\\SOFTWARE\\A", "V"), std::nullopt);

    // A file that is not JSON and a file that does not exist both act as an empty registry.
    QTemporaryDir dir;
    const QString broken = dir.filePath("broken.json");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ not json");
    f.close();
    for (const QString& path : {broken, dir.filePath("missing.json")}) {
        JsonRegistryReader empty(path);
        EXPECT_FALSE(empty.keyExists("HKEY_LOCAL_MACHINE\\SOFTWARE"));
        EXPECT_EQ(empty.readText("HKEY_LOCAL_MACHINE\\SOFTWARE", "x"), std::nullopt);
    }
    // isUsable tells the two apart: only the unparsable file is unusable, while a missing file
    // counts as usable.
    EXPECT_FALSE(JsonRegistryReader(broken).isUsable());
    EXPECT_TRUE(JsonRegistryReader(dir.filePath("missing.json")).isUsable());
}

TEST(RegistryStandIn, PathComesFromTheSetting)
{
    QTemporaryDir program;
    qunsetenv("QUORIX_REGISTRY_FILE");
    EXPECT_EQ(RegistryReader::standInPath(program.path()),
              QDir::toNativeSeparators(program.path() + "/registry.json"));
    QDir(program.path()).mkpath("python");
    QFile settings(program.path() + "/python/engine.json");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // A relative registryFile in python/engine.json is resolved against the program folder.
    settings.write(R"({"registryFile": "stand-in/reg.json"})");
    settings.close();
    EXPECT_EQ(RegistryReader::standInPath(program.path()),
              QDir::toNativeSeparators(program.path() + "/stand-in/reg.json"));
    // The environment variable takes precedence over the settings file.
    qputenv("QUORIX_REGISTRY_FILE", "/elsewhere/r.json");
    EXPECT_EQ(RegistryReader::standInPath(program.path()), QDir::toNativeSeparators("/elsewhere/r.json"));
    // Unset again so the following checks see no variable.
    qunsetenv("QUORIX_REGISTRY_FILE");

    // The machine's registry on this platform reads that file.
    StandIn reg(R"("SOFT\\Sybase\\SQL Anywhere\\16.0": {"Location": "L"})");
    qputenv("QUORIX_REGISTRY_FILE", reg.path.toUtf8());
#ifndef _WIN32
    EXPECT_EQ(LexwareTool(RegistryReader::system(program.path())).DBVersion, "16");
#endif
    // Unset so the variable does not reach later tests.
    qunsetenv("QUORIX_REGISTRY_FILE");
}
