// List files and CSV export.
#include <QDir>
#include <QFile>

#include "ListFixture.h"
#include "app/OS.h"
#include "common/RecordingDialogs.h"

namespace {

// An unreadable file yields a marker text, so a missing output can never equal an empty expected
// file.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeAll(const QString& path, const QByteArray& data)
{
    // The QFile destructor closes the file, so the bytes are on disk once this returns; a failed
    // open ends only this helper.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

std::unique_ptr<JSONListbox> twoRowList()
{
    auto l = makeList({"ID", "Datum", "Name"});
    l->AddRow(QStringList{"1", "01.12.2026", "Meier"});
    // The second name contains the semicolon, so the semicolon fixture shows how a cell holding
    // the separator is written.
    l->AddRow(QStringList{"2", "02.12.2026", "Schulz; Partner"});
    return l;
}

struct CsvCase {
    const char* name;
    const char* separator;
    // nullopt leaves the choice of columns to saveCSV; a list selects columns by caption.
    std::optional<QStringList> columns;
    const char* fixture; // file under fixtures/
};

void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.name; }

class CsvExport : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvExport, WritesTheFixtureByteForByte)
{
    const CsvCase& c = GetParam();
    auto l = twoRowList();
    // A quote, a CR LF pair and a tab inside one cell test quoting under every separator.
    l->AddRow(QStringList{"3", "03.12.2026", "Wagner; \"Wagi\"\r\nGmbH\tKG"});
    QTemporaryDir dir;
    const QString out = dir.filePath("out.csv");
    ASSERT_TRUE(l->saveCSV(out, c.separator, c.columns));
    EXPECT_EQ(readAll(out), readAll(QStringLiteral(QUORIX_SOURCE_DIR "/tests/jsonlist/fixtures/") + c.fixture));
}

// Separators are passed as literal text with a backslash, so "\t" and "\T" must both give the tab
// fixture. The caption filter mixes lower case, a repeated caption and an unknown name, and an
// empty filter list has its own fixture.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, CsvExport,
    ::testing::Values(CsvCase{"Tab", "\\t", std::nullopt, "tab.csv"},
                      CsvCase{"TabCapitalT", "\\T", std::nullopt, "tab.csv"},
                      CsvCase{"Semicolon", ";", std::nullopt, "semicolon.csv"},
                      CsvCase{"NoSeparator", "", std::nullopt, "empty-separator.csv"},
                      CsvCase{"CaptionFilter", ";", QStringList{"name", "ID", "ID", "nix"}, "captions.csv"},
                      CsvCase{"NoCaptions", ";", QStringList{}, "no-columns.csv"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvExportFile, EmptyListMissingFolderAndOldFile)
{
    QTemporaryDir dir;
    auto empty = makeList({"ID", "Name"});
    ASSERT_TRUE(empty->saveCSV(dir.filePath("e.csv"), ";"));
    // An empty list still writes its caption line, which ends in a bare CR with no LF.
    EXPECT_EQ(readAll(dir.filePath("e.csv")), QByteArray("ID;Name\r"));

    auto l = twoRowList();
    // Saving into a missing folder fails, and the folder is not created.
    EXPECT_FALSE(l->saveCSV(dir.filePath("nix/out.csv"), ";"));
    EXPECT_FALSE(QDir(dir.filePath("nix")).exists());
}

TEST(ListFile, SaveThenLoadGivesRowsBackWithPointNumbers)
{
    QTemporaryDir dir;
    auto l = makeList({"ID", "Betrag"});
    l->KeyMap.set("id", "ID");
    l->KeyMap.set("total", "Betrag");
    // Only Betrag is numeric, so "12,50" is stored as "12.50" while the id stays as it is.
    l->NumericColumns = "Betrag";
    l->populate(Json::parse(R"([{"id":"1","total":"12,50"},{"id":"2","total":"3"}])"), "");
    const QString path = dir.filePath("list.json");
    ASSERT_TRUE(l->save(path, "anything", true, false));
    const QByteArray text = readAll(path);
    // The saved text must not begin with these three bytes or end with a newline.
    EXPECT_FALSE(text.startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(text.endsWith('\n'));
    EXPECT_EQ(Json::parse(text.toStdString()).dump(),
              R"({"rows":[{"id":"1","total":"12.50"},{"id":"2","total":"3"}]})");

    auto back = makeList({"ID", "Betrag"});
    back->KeyMap.set("id", "ID");
    back->KeyMap.set("total", "Betrag");
    back->load(path, false, "rows");
    EXPECT_EQ(allRows(*back), (QList<QStringList>{{"1", "12.50"}, {"2", "3"}}));
    // After loading, JSONFields hold the captions the key map assigns, not the document keys.
    EXPECT_EQ(back->JSONFields, (QStringList{"ID", "Betrag"}));

    auto none = makeList({"A"});
    ASSERT_TRUE(none->save(path));
    // An empty list stores "rows" as an empty object, not as an empty array.
    EXPECT_EQ(Json::parse(readAll(path).toStdString()).dump(), R"({"rows":{}})");
}

TEST(ListFile, FailedSaveLeavesTheOldFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("list.json");
    writeAll(path, "{\"rows\":[{\"ID\":\"old\"}]}");
    auto l = makeList({"ID"});
    l->AddRow(QStringList{"new"});
    l->KeyMap.set("x", "y"); // the field ID has no document key: getJSON fails
    // The exception is raised while the document is built, and the old file keeps its exact bytes.
    EXPECT_THROW(l->save(path), std::out_of_range);
    EXPECT_EQ(readAll(path), QByteArray("{\"rows\":[{\"ID\":\"old\"}]}"));
    // With the key map empty getJSON succeeds, so the false result below comes from the missing
    // folder alone.
    l->KeyMap.clear();
    EXPECT_FALSE(l->save(dir.filePath("nix/list.json")));
}

TEST(ListFile, LoadOfMissingEmptyInvalidAndUnreadableFiles)
{
    RecordingDialogs dialogs;
    QTemporaryDir dir;
    auto l = makeList({"A"});
    const auto reset = [&] {
        l->RemoveAllRows();
        l->AddRow(QStringList{"keep"});
    };

    reset();
    // Without debug, a missing file clears the rows and shows no message.
    l->load(dir.filePath("missing.json"), false, "rows");
    EXPECT_EQ(l->RowCount(), 0);
    EXPECT_TRUE(dialogs.messages().isEmpty());

    reset();
    l->debug = true;
    l->load(dir.filePath("missing.json"), false, "rows");
    EXPECT_EQ(dialogs.messages(), QStringList{"No such file: " + dir.filePath("missing.json")});
    l->debug = false;
    dialogs.shown.clear();

    // An empty file and a file of only white space both clear the list without a message.
    for (const QByteArray& blank : {QByteArray(), QByteArray(" \r\n\t ")}) {
        reset();
        writeAll(dir.filePath("blank.json"), blank);
        l->load(dir.filePath("blank.json"), false, "rows");
        EXPECT_EQ(l->RowCount(), 0);
    }
    EXPECT_TRUE(dialogs.messages().isEmpty());

    reset();
    writeAll(dir.filePath("bad.json"), "{\"rows\": [");
    // The earlier row survives the parse error.
    EXPECT_THROW(l->load(dir.filePath("bad.json"), false, "rows"), nlohmann::json::parse_error);
    EXPECT_EQ(allRows(*l), QList<QStringList>{{"keep"}});

    reset();
    // A folder with the file's name exists but cannot be read, so the rows are cleared and an
    // access error is shown even without debug.
    QDir(dir.path()).mkdir("locked.json"); // exists, cannot be read as a file
    l->load(dir.filePath("locked.json"), false, "rows");
    EXPECT_EQ(l->RowCount(), 0);
    EXPECT_EQ(dialogs.messages(), QStringList{"Error accessing file: " + dir.filePath("locked.json")});
}

TEST(ListFile, RelativePathsStartAtTheProgramFolder)
{
    // A program folder of the test's own, never the real one.
    QTemporaryDir program;
    OS::setAppResourcesPathForTesting(program.path());
    // The destructor resets the path even when an assertion leaves the test early.
    struct Restore {
        ~Restore() { OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR)); }
    } restore;
    auto l = makeList({"A"});
    const QString folder = l->getAppResourcesPath();
    // The folder comes back with native separators and a trailing separator, so relative names
    // append directly.
    EXPECT_EQ(folder, QDir::toNativeSeparators(program.path()) + QDir::separator());
    QDir(folder).mkpath("lists");
    writeAll(folder + "lists/a.json", R"({"rows":[{"a":"x"}]})");
    // With true as the second argument, the relative name resolves against the program folder set
    // above; save does the same with its last argument true.
    l->load("lists/a.json", true, "rows");
    EXPECT_EQ(allRows(*l), QList<QStringList>{{"x"}});
    ASSERT_TRUE(l->save("lists/b.json", "", false, true));
    EXPECT_EQ(Json::parse(readAll(program.filePath("lists/b.json")).toStdString()).dump(), R"({"rows":[{"a":"x"}]})");
}

} // namespace
