/*
 * Tests JSONTool's helpers for JSON files, JSON text and tree-widget lists against a temporary
 * folder. The Tool fixture points the tool's resource path at that folder, so every file name
 * given to loadJSON, saveJSON, loadListbox or saveListbox resolves there. RecordingDialogs records
 * each message box the tool would show, so the tests can check which messages appeared and which
 * were kept silent. Most tests run tables of cases through one call and compare the document,
 * status, rows or messages each case produces.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "common/QtPrinters.h"
#include "common/RecordingDialogs.h"
#include "forms/JSONFormController.h"
#include "forms/JSONTool.h"

namespace {

// The override makes the tool look up files in the test's own folder rather than the program's
// resources.
struct FolderTool : JSONTool {
    QString folder;
    QString getAppResourcesPath() override { return folder; }
};

struct Tool : ::testing::Test {
    QTemporaryDir dir;
    FolderTool tool;
    RecordingDialogs dialogs;
    // The separator is appended because the expected messages below are built as folder + name
    // with nothing between them.
    void SetUp() override { tool.folder = QDir::toNativeSeparators(dir.path()) + QDir::separator(); }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(tool.folder + name);
        // A failed ASSERT here returns only from this helper; the calling test goes on with the
        // file missing.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

TEST_F(Tool, LoadJSONFailureTable)
{
    write(QStringLiteral("array.json"), "[1, {\"a\": \"b\"}]");
    write(QStringLiteral("blank.json"), "  \n ");
    write(QStringLiteral("bad.json"), "{nope}");
    // A directory named like a file cannot be read as one, so it yields Unreadable rather than
    // Missing.
    QDir(dir.path()).mkdir(QStringLiteral("dir.json"));
    struct Case { const char* name; bool silent; FileLoadStatus status; Json doc; QString message; };
    const Case cases[] = {
        {"missing.json", false, FileLoadStatus::Missing, Json::object(), QStringLiteral("No such file: ")},
        {"missing.json", true, FileLoadStatus::Missing, Json::object(), QString()},
        {"dir.json", false, FileLoadStatus::Unreadable, Json::object(), QStringLiteral("Error accessing file: ")},
        {"array.json", false, FileLoadStatus::Loaded, Json::parse("[1, {\"a\": \"b\"}]"), QString()},
        {"blank.json", false, FileLoadStatus::Loaded, Json::object(), QString()},
    };
    for (const Case& c : cases) {
        // Clearing before each case makes the compared messages those of that case alone.
        dialogs.shown.clear();
        FileLoadStatus status{};
        EXPECT_EQ(tool.loadJSON(QString::fromLatin1(c.name), true, c.silent, &status), c.doc) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        // A noisy failure expects one message: its prefix plus the full path, for example "No such
        // file: " + folder + "missing.json".
        const QStringList expected = c.message.isEmpty() ? QStringList()
                                                         : QStringList{c.message + tool.folder + c.name};
        EXPECT_EQ(dialogs.messages(), expected) << c.name;
    }
    dialogs.shown.clear();
    // Malformed text throws instead of showing a dialog, even with silent false.
    EXPECT_THROW(tool.loadJSON(QStringLiteral("bad.json"), true, false), std::runtime_error);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Tool, SaveJSONWritesPrettyAndWhole)
{
    // The old content is longer than the new text, so a save that failed to truncate the file
    // would leave trailing x's and the reload would not match.
    write(QStringLiteral("out.json"), QByteArray(5000, 'x'));
    const Json doc = {{"b", 1}, {"a", {{"ü", "\"x\"\n"}}}};
    ASSERT_TRUE(tool.saveJSON(QStringLiteral("out.json"), doc, true));
    EXPECT_EQ(tool.loadJSON(QStringLiteral("out.json"), true, false), doc);
    QFile f(tool.folder + QStringLiteral("out.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // "b" comes first because it was inserted first: member order is kept, with four-space
    // indentation.
    EXPECT_TRUE(text.startsWith("{\n    \"b\": 1,")); // member order kept, pretty
    EXPECT_FALSE(text.endsWith('\n'));
    // The folder "fehlt" does not exist; the failure shows only in the return value, since no
    // dialog is recorded.
    EXPECT_FALSE(tool.saveJSON(QStringLiteral("fehlt/out.json"), doc, true));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST(ToolText, PrettifyFixJSONAndParseResult)
{
    JSONTool tool;
    EXPECT_EQ(tool.prettify(QString()), QStringLiteral("{}"));
    EXPECT_EQ(tool.prettify(QStringLiteral(" {\"a\":[1]} ")), QStringLiteral("{\n    \"a\": [\n        1\n    ]\n}"));
    EXPECT_THROW(tool.prettify(QStringLiteral("{a")), std::exception);

    // „ “ ” each become a double quote and ’ ‘ ‚ each become a single quote, as the expected text
    // shows.
    const QString typographic = QStringLiteral("{\u201Ekey\u201C: \u201Dx\u2019s\u2018\u201A}");
    EXPECT_EQ(tool.fixJSON(typographic), QStringLiteral("{\"key\": \"x's''}"));
    EXPECT_EQ(JSONFormController().fixJSON(typographic), tool.fixJSON(typographic));
    // Other quote-like characters (‛ ‟ « » ′) pass through unchanged.
    const QString untouched = QStringLiteral("\u201B\u201F \u00AB\u00BB \u2032 plain \"text\"");
    EXPECT_EQ(tool.fixJSON(untouched), untouched);

    const Json doc = {{"rows", {{{"id", 1}, {"name", "A"}}, {{"id", 2}, {"name", "B"}}}}, {"obj", {{"a", 1}}}};
    const QVariantList rows = tool.parseResult(doc, QStringLiteral("rows")).toList();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].toMap().value(QStringLiteral("name")).toString(), QStringLiteral("B"));
    // Both a member that holds an object and a missing member throw.
    EXPECT_THROW(tool.parseResult(doc, QStringLiteral("obj")), std::exception);
    EXPECT_THROW(tool.parseResult(doc, QStringLiteral("fehlt")), std::exception);
}

// Each top-level row becomes its cells joined by '|', so a row with cells "a" and "2" gives "a|2".
QStringList rowsOf(QTreeWidget& list)
{
    QStringList r;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        QStringList cells;
        for (int c = 0; c < list.columnCount(); ++c) cells << list.topLevelItem(i)->text(c);
        r << cells.join(QLatin1Char('|'));
    }
    return r;
}

// Filling lets the event loop run after every row: what a handler does to
// the caller's document meanwhile does not reach the rows being added.
TEST(ToolRows, TheFillReadsTheDocumentAsItWasWhenCalled)
{
    QTreeWidget list;
    list.setColumnCount(1);
    Json doc = Json::parse(R"({"rows":[{"a":"1"},{"a":"2"},{"a":"3"}]})");
    // The zero-delay timer fires only once filling lets the event loop run, and it replaces the
    // caller's document; the rows must still come from the three original entries.
    QTimer::singleShot(0, [&doc] { doc = Json::parse(R"({"rows":[{"a":"neu"}]})"); });
    JSONTool().populateListbox(&list, doc, QStringLiteral("rows"));
    EXPECT_EQ(rowsOf(list), (QStringList{"1", "2", "3"}));
}

TEST_F(Tool, ListRowsFromAndToJSON)
{
    QTreeWidget list;
    list.setColumnCount(2);
    list.setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Qty")});
    // Cells are filled by each object's member position, not by header name, so
    // {"Qty":"1","Name":"a"} gives "1|a".
    const Json three = Json::parse(R"([{"Qty":"1","Name":"a"},{"x":"b","y":2.5},{"n":"c","m":true}])");
    struct Case { Json doc; const char* key; QStringList rows; };
    const Case cases[] = {
        {three, "", {"1|a", "b|2.5", "c|true"}},            // the object's own member order
        {Json{{"rows", three}}, "rows", {"1|a", "b|2.5", "c|true"}},
        {Json{{"rows", three}}, "fehlt", {}},
        {Json{{"rows", {{"a", 1}}}}, "rows", {}},              // an object where an array belongs
        {Json::parse(R"([{"a":"1"},5,{"a":"3"}])"), "", {"1|"}},
        {Json::parse(R"([{"a":"1"},{"a":{"x":1}},{"a":"3"}])"), "", {"1|"}},
        {Json::array(), "", {}},
    };
    for (const Case& c : cases) {
        list.clear();
        // The stale "alt" row never appears in any expected result, which shows that
        // populateListbox clears the list first.
        list.addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("alt")}));
        tool.populateListbox(&list, c.doc, QString::fromLatin1(c.key));
        EXPECT_EQ(rowsOf(list), c.rows) << c.doc.dump();
        EXPECT_EQ(list.headerItem()->text(1), QStringLiteral("Qty"));
    }

    list.clear();
    auto* row = new QTreeWidgetItem(QStringList{QStringLiteral("a"), QStringLiteral("2")});
    list.addTopLevelItem(row);
    // Without selection filtering, each row becomes an object keyed by header text.
    EXPECT_EQ(tool.jsonFromListbox(&list, QString(), false), Json::parse(R"([{"Name":"a","Qty":"2"}])"));
    EXPECT_EQ(tool.jsonFromListbox(&list, QStringLiteral("rows"), false),
              Json::parse(R"({"rows":[{"Name":"a","Qty":"2"}]})"));
    // No row taken: an empty object, as the row files have always held it.
    EXPECT_EQ(tool.jsonFromListbox(&list, QString(), true), Json::object());
    EXPECT_EQ(tool.jsonFromListbox(&list, QStringLiteral("rows"), true), Json::parse(R"({"rows":{}})"));
    row->setSelected(true);
    EXPECT_EQ(tool.jsonFromListbox(&list, QString(), true).size(), 1u);
    // With duplicate headers, the later column's cell wins: "Same" maps to "2".
    list.setHeaderLabels({QStringLiteral("Same"), QStringLiteral("Same")});
    EXPECT_EQ(tool.jsonFromListbox(&list, QString(), false), Json::parse(R"([{"Same":"2"}])"));

    // Files: a round trip, a missing file empties the list silently, a missing folder fails.
    list.setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Qty")});
    ASSERT_TRUE(tool.saveListbox(&list, QStringLiteral("rows.json"), QStringLiteral("rows"), false, true));
    list.clear();
    tool.loadListbox(&list, QStringLiteral("rows.json"), true, QStringLiteral("rows"));
    EXPECT_EQ(rowsOf(list), QStringList{QStringLiteral("a|2")});
    // A missing file empties the list without a dialog.
    tool.loadListbox(&list, QStringLiteral("fehlt.json"), true, QStringLiteral("rows"));
    EXPECT_EQ(list.topLevelItemCount(), 0);
    EXPECT_FALSE(tool.saveListbox(&list, QStringLiteral("fehlt/rows.json"), QString(), false, true));
    EXPECT_TRUE(dialogs.shown.empty());
}

} // namespace
