// Filling from list documents and writing rows back as JSON.
#include <QPointer>
#include <QTimer>

#include "ListFixture.h"

namespace {

// Expected result of one populate call: the row count and the JSONFields it leaves behind.
struct FillCase {
    const char* name;
    const char* json;   // "" stands for no document at all
    const char* key;
    bool withKeyMap;    // KeyMap id -> ID, note -> Notiz
    int rows;
    QStringList fields;
};

void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class PopulateTable : public ::testing::TestWithParam<FillCase> {};

TEST_P(PopulateTable, RowsAndFieldsAfterFill)
{
    const FillCase& c = GetParam();
    auto l = makeList({"ID", "Notiz", "C"});
    if (c.withKeyMap) {
        l->KeyMap.set("id", "ID");
        l->KeyMap.set("note", "Notiz");
    }
    // Earlier rows must go whatever the outcome.
    l->AddRow(QStringList{"old"});
    // A stale field list that every case must replace or clear.
    l->JSONFields = {"x"};
    // An empty text gives a null document instead of a parse.
    const Json doc = std::string(c.json).empty() ? Json() : Json::parse(c.json);
    l->populate(doc, c.key);
    EXPECT_EQ(l->RowCount(), c.rows);
    EXPECT_EQ(l->JSONFields, c.fields);
}

// Expected fields for the cases that end with the list's own captions.
const QStringList captions{"ID", "Notiz", "C"};

// Cases that find no array leave no fields. An object in place of the array, a first element that
// is not an object, or a first object missing a mapped member all give the captions. A text
// element after the first stops the fill at one row of three. With a key map, the third object
// lacking "note" stops the fill after two rows. An empty first object still lets both rows in.
INSTANTIATE_TEST_SUITE_P(
    Failures, PopulateTable,
    ::testing::Values(
        FillCase{"NoDocument", "", "rows", false, 0, {}},
        FillCase{"NoDocumentNoKey", "", "", false, 0, {}},
        FillCase{"KeyMissing", R"({"other":[{"a":"1"}]})", "rows", false, 0, {}},
        FillCase{"ArrayWithKey", R"([{"a":"1"}])", "rows", false, 0, {}},
        FillCase{"MemberIsText", R"({"rows":"x"})", "rows", false, 0, {}},
        FillCase{"EmptyArray", R"({"rows":[]})", "rows", false, 0, {}},
        FillCase{"ObjectInsteadOfArray", R"({"rows":{}})", "rows", false, 0, captions},
        FillCase{"BareObject", R"({})", "", false, 0, captions},
        FillCase{"SecondElementText", R"([{"a":"1","b":"2"},"text",{"a":"3"}])", "", false, 1, {"a", "b"}},
        FillCase{"FirstElementText", R"(["text",{"a":"3"}])", "", false, 0, captions},
        FillCase{"FirstElementEmpty", R"([{},{"a":"3"}])", "", false, 2, captions},
        FillCase{"KeyMapMemberMissing",
                 R"({"rows":[{"id":"1","note":"a"},{"id":"2","note":"b"},{"id":"3"},{"id":"4","note":"d"}]})",
                 "rows", true, 2, {"ID", "Notiz"}},
        FillCase{"KeyMapFirstMissing", R"([{"id":"1"},{"id":"2","note":"b"}])", "", true, 0, captions}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Populate, RenamesThroughKeyMapAndPlacesByPosition)
{
    auto l = makeList({"ID", "Betrag", "Name"});
    l->KeyMap.set("id", "ID");
    l->KeyMap.set("total", "Betrag");
    // The object lists total before id, yet each value lands in the column its key maps to; name
    // has no mapping, so the third cell stays empty and gets no field.
    l->populate(Json::parse(R"({"rows":[{"total":"12,50","id":"7","name":"Meier"}]})"), "rows");
    ASSERT_EQ(l->RowCount(), 1);
    EXPECT_EQ(rowTexts(*l, 0), (QStringList{"7", "12,50", ""}));
    EXPECT_EQ(l->JSONFields, (QStringList{"ID", "Betrag"}));

    // Without a key map values go by position, not by name.
    auto m = makeList({"A", "B"});
    // The first object's order, b then a, sets the fields; each row then fills columns in its own
    // member order, so the second row reads a2, b2.
    m->populate(Json::parse(R"([{"b":"b1","a":"a1"},{"a":"a2","b":"b2"}])"), "");
    EXPECT_EQ(allRows(*m), (QList<QStringList>{{"b1", "a1"}, {"a2", "b2"}}));
    EXPECT_EQ(m->JSONFields, (QStringList{"b", "a"}));

    // Non-text values get their JSON text; a second fill replaces the first.
    m->populate(Json::parse(R"([{"n":5,"f":true}])"), "");
    EXPECT_EQ(allRows(*m), (QList<QStringList>{{"5", "true"}}));
    EXPECT_EQ(m->JSONFields, (QStringList{"n", "f"}));
}

TEST(Populate, FilterMatchesSubstringsIgnoringCase)
{
    // Each filter runs on a fresh list against every member value: "12" hits "112,00", and the
    // upper-case umlaut finds its lower-case form.
    const Json doc = Json::parse(
        R"([{"name":"Schulz","total":"5,00"},{"name":"Meier","total":"112,00"},{"name":"Müller","total":"7"}])");
    struct Case {
        const char* filter;
        QList<QStringList> rows;
    } cases[] = {
        {"MEIER", {{"Meier", "112,00"}}},
        {"12", {{"Meier", "112,00"}}},
        {"MÜLL", {{"Müller", "7"}}},
        {"nobody", {}},
        {"", {{"Schulz", "5,00"}, {"Meier", "112,00"}, {"Müller", "7"}}},
    };
    for (const Case& c : cases) {
        auto l = makeList({"Name", "Betrag"});
        l->filter = c.filter;
        l->populate(doc, "");
        EXPECT_EQ(allRows(*l), c.rows) << c.filter;
        // The first object's names, also when it did not match.
        EXPECT_EQ(l->JSONFields, (QStringList{"name", "total"})) << c.filter;
    }

    // Members that the key map drops never make a row match.
    auto l = makeList({"Betrag"});
    l->KeyMap.set("total", "Betrag");
    l->filter = "Meier";
    l->populate(doc, "");
    EXPECT_EQ(l->RowCount(), 0);
}

TEST(Populate, KeyMapRoundTripKeepsMemberOrder)
{
    auto l = makeOrdersList();
    Json doc = Json::object();
    doc["rows"] = Json::array({orderRow(1, "Meier"), orderRow(2, "Schulz")});
    l->populate(doc, "rows");
    // With false, all rows are written; the keys follow the key map's insertion order, which
    // orderRow shares, so the whole dump equals the input.
    const Json back = l->getJSON("rows", false);
    ASSERT_TRUE(back["rows"].is_array());
    std::vector<std::string> keys;
    for (auto it = back["rows"][0].begin(); it != back["rows"][0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "datetime", "name", "total", "payment_method_title", "status",
                                              "note", "status_DE", "url"}));
    EXPECT_EQ(back.dump(), doc.dump());

    // Filled again from what it wrote: the same rows, the same fields.
    const QList<QStringList> before = allRows(*l);
    // Refilling from getJSON output must give the same cells, with the captions again in the
    // fields.
    l->populate(back, "rows");
    EXPECT_EQ(allRows(*l), before);
    EXPECT_EQ(l->JSONFields.first(), "ID");
}

TEST(Populate, NewerFillDuringPumpWins)
{
    auto l = makeList({"A"});
    Json first = Json::array(), second = Json::array();
    for (int i = 0; i < 50; ++i) first.push_back({{"a", "first" + std::to_string(i)}});
    for (int i = 0; i < 3; ++i) second.push_back({{"b", "second" + std::to_string(i)}});
    // The user presses Return in the search box while the first fill runs.
    int started = 0;
    // populate pumps events while it fills, so this timer fires inside the first call and starts a
    // second fill.
    QTimer::singleShot(0, l.get(), [&] {
        ++started;
        l->populate(second, "");
    });
    l->populate(first, "");
    // The timer ran once, and only the second fill's rows and fields remain; the first fill does
    // not append the rest of its fifty rows.
    EXPECT_EQ(started, 1);
    EXPECT_EQ(allRows(*l), (QList<QStringList>{{"second0"}, {"second1"}, {"second2"}}));
    EXPECT_EQ(l->JSONFields, QStringList{"b"});
}

TEST(Populate, SurvivesDocumentReplacedOrListClosedDuringPump)
{
    auto l = makeList({"A"});
    Json doc = Json::object();
    doc["rows"] = Json::array();
    for (int i = 0; i < 20; ++i) doc["rows"].push_back({{"a", std::to_string(i)}});
    // The document is replaced while populate works through it, and all 20 rows are still
    // expected.
    QTimer::singleShot(0, l.get(), [&] { doc = Json::object(); });
    l->populate(doc, "rows");
    EXPECT_EQ(l->RowCount(), 20);

    // The list is released from its unique_ptr so that only the timer deletes it; populate must
    // return without touching the deleted list.
    auto* closing = makeList({"A"}).release();
    QPointer<JSONListbox> watch(closing);
    Json big = Json::array();
    for (int i = 0; i < 20; ++i) big.push_back({{"a", "x"}});
    QTimer::singleShot(0, [closing] { delete closing; });
    closing->populate(big, "");
    // QPointer turns null once the QObject is destroyed, which proves the delete ran during the
    // fill.
    EXPECT_TRUE(watch.isNull());
}

TEST(Populate, InitFilterAndDoFilterRefillFromSnapshot)
{
    auto l = makeList({"Name"});
    // Without a prior initFilter, doFilter has no snapshot to refill from.
    l->doFilter("x"); // no snapshot yet
    EXPECT_EQ(l->RowCount(), 0);
    EXPECT_TRUE(l->JSONFields.isEmpty());

    l->filter.clear();
    l->populate(Json::parse(R"([{"name":"Meier"},{"name":"Schulz"},{"name":"Meinert"}])"), "");
    // initFilter takes the current rows as the snapshot; "mei" then keeps Meier and Meinert
    // regardless of case.
    l->initFilter();
    l->doFilter("mei");
    EXPECT_EQ(l->RowCount(), 2);
    l->initFilter(); // keeps only the subset shown
    l->doFilter("");
    // An empty filter refills from the two-row snapshot, not from the original three rows.
    EXPECT_EQ(allRows(*l), (QList<QStringList>{{"Meier"}, {"Meinert"}}));
}

TEST(RowsToJson, EmptyListsAndSelectedRows)
{
    auto l = makeList({"A", "B"});
    // An empty list writes its rows member as an empty object, and with no key the result is an
    // empty object.
    EXPECT_EQ(l->getJSON("rows", false).dump(), R"({"rows":{}})");
    EXPECT_EQ(l->getJSON("", false).dump(), "{}");
    EXPECT_EQ(l->JSONFields, (QStringList{"A", "B"})); // filled from the captions

    for (int i = 0; i < 5; ++i) l->AddRow(QStringList{QString::number(i), "b"});
    // Before a selection type is set, asking for selected rows gives an empty object.
    EXPECT_EQ(l->getJSON("", true).dump(), "{}");
    l->setRowSelectionType(1);
    l->setRowSelectedAt(3, true);
    l->setRowSelectedAt(1, true);
    // Selected rows come out in row order, 1 before 3, and are keyed by caption because there is
    // no key map.
    EXPECT_EQ(l->getJSON("", true).dump(), R"([{"A":"1","B":"b"},{"A":"3","B":"b"}])");
}

TEST(RowsToJson, DecimalCommasBecomePointsWithoutTouchingCells)
{
    auto l = makeList({"ID", "Betrag", "Menge"});
    l->KeyMap.set("id", "ID");
    l->KeyMap.set("total", "Betrag");
    l->KeyMap.set("qty", "Menge");
    l->NumericColumns = "Betrag, Menge"; // the blank makes " Menge" a different name
    // Comma decimals drop their thousands points and turn the comma into a point; text with
    // several commas, plain text and an empty cell are written unchanged.
    struct Case {
        const char* cell;
        const char* written;
    } cases[] = {{"12,50", "12.50"}, {"1.234,56", "1234.56"}, {"-1.234.567,5", "-1234567.5"},
                 {"12.50", "12.50"}, {"1,234,567", "1,234,567"}, {"abc", "abc"}, {"", ""}};
    for (const Case& c : cases) {
        l->RemoveAllRows();
        l->populate(Json::array({{{"id", "1"}, {"total", c.cell}, {"qty", "2,5"}}}), "");
        const Json all = l->getJSON("", false);
        EXPECT_EQ(all[0]["total"], c.written) << c.cell;
        EXPECT_EQ(all[0]["qty"], "2,5");
        // Values are written under the document key total, never under the caption.
        EXPECT_FALSE(all[0].contains("Betrag"));
        // getRowJSON and getCellJSON convert values the same way as getJSON.
        EXPECT_EQ(l->getRowJSON(0)["total"], c.written) << c.cell;
        EXPECT_EQ(l->getCellJSON(0, 1).dump(), Json({{"total", c.written}}).dump());
        // Readers never rewrite what the list shows.
        EXPECT_EQ(l->CellTextAt(0, 1), c.cell);
    }
}

TEST(RowsToJson, LookupsAndTheirFailures)
{
    // Two columns share the caption Betrag; cellTextByColumn ignores case and returns the first,
    // and an unknown caption gives empty text.
    auto l = makeList({"ID", "Betrag", "Betrag"});
    l->AddRow(QStringList{"7", "first", "second"});
    EXPECT_EQ(l->cellTextByColumn(0, "betrag"), "first");
    EXPECT_EQ(l->cellTextByColumn(0, "Unbekannt"), "");
    EXPECT_THROW(l->cellTextByField(0, "ID"), std::out_of_range); // JSONFields empty
    l->JSONFields = {"id", "total", "x"};
    // cellTextByField finds the field regardless of case and reads the column at its position, so
    // total at index 1 gives "first".
    EXPECT_EQ(l->cellTextByField(0, "TOTAL"), "first");
    // Only row 0 exists.
    EXPECT_THROW(l->getRowJSON(1), std::out_of_range);
    // A field name the key map does not know is an error, not a silent member.
    l->KeyMap.set("id", "id");
    // With id mapped to itself, the fields total and x have no document key, so building the
    // document throws.
    EXPECT_THROW(l->getJSON("rows", false), std::out_of_range);
    l->KeyMap.clear();
    l->JSONFields = {"id"};
    // The throw is expected as well when the key map is empty and one field stands for three
    // columns.
    EXPECT_THROW(l->getJSON("rows", false), std::out_of_range);
}

} // namespace
