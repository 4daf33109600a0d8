// The list on screen: opening set-up, row operations, selection, sorting,
// painting decisions and the cell editor's key moves.
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include "common/Bound.h"
#include "common/ScaledPicture.h"
#include "ListFixture.h"
#include "OrdersData.h"
#include "jsonlist/ListText.h"

namespace {

TEST(Opening, RightAlignedAndEditableColumnsFromCaptionLists)
{
    struct Case {
        const char* right;
        std::vector<int> rightCols;
    } cases[] = {{"ID,Datum,Betrag", {0, 1, 3}}, {"id", {0}},         {"ID, Datum", {0}},
                 {"Betrag", {3}},                 {"ID,,Betrag", {0, 3, 4}}, {"", {}}};
    for (const Case& c : cases) {
        auto l = makeList({"ID", "Datum", "Name", "Betrag", ""});
        l->RightAlignedColumns = c.right;
        l->open();
        std::vector<int> right;
        for (int col = 0; col < l->ColumnCount(); ++col)
            if (l->ColumnAlignmentAt(col) == JSONListbox::AlignRight) right.push_back(col);
        EXPECT_EQ(right, c.rightCols) << c.right;
    }

    auto l = makeList({"Notiz", "A", "notiz"});
    l->EditableColumns = "NOTIZ";
    l->HeaderRowHeight = 40;
    std::vector<int> seenTypes;
    QObject::connect(l.get(), &JSONListbox::Opening, [&] {
        for (int c = 0; c < 3; ++c) seenTypes.push_back(l->ColumnTypeAt(c));
    });
    l->show();
    EXPECT_EQ(seenTypes, (std::vector<int>{3, 0, 3}));
    EXPECT_EQ(l->horizontalHeader()->height(), 40);
    l->HeaderRowHeight = 60; // read once, at opening
    l->hide();
    l->show();
    EXPECT_EQ(l->horizontalHeader()->height(), 40);
    EXPECT_EQ(seenTypes.size(), 3u);
}

TEST(Defaults, ListMadeWithoutDesignerValues)
{
    JSONListbox l;
    EXPECT_TRUE(l.KeyMap.isEmpty());
    EXPECT_TRUE(l.JSONFields.isEmpty());
    EXPECT_TRUE(l.filter.isEmpty());
    EXPECT_TRUE(l.MarkNotEditable);
    EXPECT_FALSE(l.MarkEditable);
    EXPECT_EQ(l.HeaderRowHeight, 25);
    EXPECT_EQ(l.RowColorAlternate, QColor(0xF3, 0xF6, 0xFA));
    EXPECT_EQ(l.HeaderFont, "Arial");
}

TEST(RowOperations, AddUpdateAndTag)
{
    auto l = makeList({"ID", "Name", "Betrag"});
    l->addRow({{"ID", 7}, {"Betrag", "9,90"}, {"Unbekannt", "x"}});
    EXPECT_EQ(rowTexts(*l, 0), (QStringList{"7", "", "9,90"}));
    l->AddRow(Json{{"id", "1"}, {"x", "2"}});
    EXPECT_EQ(rowTexts(*l, 1), (QStringList{"", "", ""}));

    l->updateRow(0, QVariantMap{{"Name", "Meier"}});
    EXPECT_EQ(rowTexts(*l, 0), (QStringList{"7", "Meier", "9,90"}));
    l->JSONFields = {"id", "name", "total"};
    l->updateRow(0, Json{{"total", "1,00"}, {"ID", "ignored"}});
    EXPECT_EQ(rowTexts(*l, 0), (QStringList{"7", "Meier", "1,00"}));
    EXPECT_THROW(l->updateRow(5, QVariantMap{}), std::out_of_range);
    l->JSONFields = {"id"};
    EXPECT_THROW(l->updateRow(0, Json{{"id", "8"}}), std::out_of_range);
    EXPECT_EQ(l->CellTextAt(0, 0), "8"); // written before the failing column

    for (int i = 0; i < 3; ++i) l->AddRow(QStringList{QString::number(i)});
    l->show();
    EXPECT_EQ(l->addTaggedRow(Json{{"ID", "99"}}, QVariant("warn")), 5);
    EXPECT_EQ(l->RowTagAt(5).toString(), "warn");
    EXPECT_EQ(l->addTaggedRow(QVariantMap{{"ID", "100"}}, 2), 6);
    EXPECT_EQ(l->RowTagAt(6).toInt(), 2);
}

TEST(RowOperations, ScrollingShowsTheLastRow)
{
    auto l = makeList({"Nachricht"});
    l->show();
    l->scrollToBottom(); // empty: nothing happens
    EXPECT_EQ(l->ScrollPosition(), 0);
    for (int i = 0; i < 100; ++i) l->AddRow(QString::number(i));
    l->scrollToBottom();
    const QRect last = l->visualRect(l->model()->index(99, 0));
    EXPECT_TRUE(l->viewport()->rect().contains(last)) << last.y();
    l->scrollToTop();
    EXPECT_EQ(l->ScrollPosition(), 0);
}

TEST(Selection, SelectAllByIdAndSelectedID)
{
    auto l = makeList({"ID", "Name"});
    int changes = 0;
    QObject::connect(l.get(), &JSONListbox::SelectionChanged, [&] { ++changes; });
    l->selectAll(); // empty list
    EXPECT_EQ(changes, 0);
    l->setRowSelectionType(1);
    for (const char* id : {"7", "42", "42.0", "x"}) l->AddRow(QStringList{id, "n"});
    l->selectByID(42);
    EXPECT_EQ(l->SelectedRowIndex(), 1);
    EXPECT_EQ(l->SelectedRowCount(), 1);
    EXPECT_EQ(l->selectedID, "42");
    EXPECT_GE(changes, 1);

    l->setSelectedRowIndex(-1);
    EXPECT_EQ(l->selectedID, "42"); // kept when the selection is cleared
    const int before = changes;
    l->selectAll();
    EXPECT_EQ(l->SelectedRowCount(), 4);
    EXPECT_GT(changes, before);
    l->deselectAll();
    EXPECT_EQ(l->SelectedRowCount(), 0);

    // Filling selects nothing and raises nothing.
    const int afterDeselect = changes;
    l->populate(Json::parse(R"([{"a":"1"}])"), "");
    EXPECT_EQ(changes, afterDeselect);
    EXPECT_EQ(l->SelectedRowIndex(), -1);
}

TEST(Sorting, HeaderClickSortsNumbersByValueAndFlipsTheArrow)
{
    auto l = makeList({"ID", "Name"});
    for (const char* id : {"10", "9", "2.0", "2", "abc", "100"}) l->AddRow(QStringList{id, QString("n") + id});
    l->setRowSelectedAt(1, true); // the "9" row
    l->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(l.get(), testsupport::kBoundMs));

    QHeaderView* h = l->horizontalHeader();
    const QPoint idHeader(h->sectionViewportPosition(0) + 10, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, idHeader);
    EXPECT_EQ(l->SortingColumn(), 0);
    QStringList ids;
    for (int r = 0; r < l->RowCount(); ++r) ids << l->CellTextAt(r, 0);
    const int nine = int(ids.indexOf("9")), ten = int(ids.indexOf("10"));
    EXPECT_LT(nine, ten);
    EXPECT_LT(ids.indexOf("2.0"), ids.indexOf("2")); // equal values keep their order
    EXPECT_TRUE(l->RowSelectedAt(nine)); // the selection moved with its row
    EXPECT_EQ(l->CellTextAt(nine, 1), "n9");

    JSONListbox::HeaderPaint hp = l->headerPaint(0);
    EXPECT_TRUE(hp.sorted);
    EXPECT_EQ(hp.caption, "ID    ");
    EXPECT_EQ(hp.arrow, QString(QChar(0x02C4)));
    EXPECT_EQ(hp.captionY, 2); // header 25, font 12: 12.5 - 6 - 4
    EXPECT_EQ(hp.arrowY, 1);   // 12.5 - 11
    EXPECT_EQ(hp.arrowColor, QColor(0x30, 0x30, 0x30, 180));
    EXPECT_FALSE(l->headerPaint(1).sorted);
    EXPECT_EQ(l->headerPaint(1).caption, "Name");

    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, idHeader);
    EXPECT_EQ(l->headerPaint(0).arrow, QString(QChar(0x02C5)));
    EXPECT_EQ(l->CellTextAt(0, 0), "abc");
    EXPECT_EQ(l->CellTextAt(1, 0), "100");

    l->sortBy("nAME");
    EXPECT_EQ(l->SortingColumn(), 1);
    l->sortBy("Unbekannt"); // nothing happens
    EXPECT_EQ(l->SortingColumn(), 1);
}

TEST(Painting, ColoursMarksAndNumericCells)
{
    struct DarkList : JSONListbox {
        bool dark = false;
        bool isDarkAppearance() const override { return dark; }
    } l;
    l.setColumns({"ID", "Betrag", "Notiz"});
    l.NumericColumns = "Betrag";
    l.EditableColumns = "Notiz";
    l.MarkEditable = true;
    l.open();
    for (int i = 0; i < 5; ++i) l.AddRow(QStringList{QString::number(i), i == 2 ? "abc" : "1,50", "n"});
    l.setRowSelectedAt(3, true);

    struct Case {
        bool dark;
        int row;
        QColor background;
    } cases[] = {{false, 0, l.RowColor},   {false, 1, l.RowColorAlternate}, {false, 4, l.RowColor},
                 {true, 2, l.RowColorDM},  {true, 1, l.RowColorAlternateDM}, {false, 3, l.RowColorSelected},
                 {true, 3, l.RowColorSelected}, {false, 7, l.RowColorAlternate}};
    for (const Case& c : cases) {
        l.dark = c.dark;
        EXPECT_EQ(l.cellPaint(c.row, 0).background, c.background) << c.row << c.dark;
    }
    // Below the last row: the stripe, no selection, no mark, no text.
    EXPECT_FALSE(l.cellPaint(7, 2).editMark);
    EXPECT_TRUE(l.cellPaint(0, 2).editMark);
    EXPECT_FALSE(l.cellPaint(0, 0).editMark);

    // Not editable columns are marked, also in selected rows.
    EXPECT_EQ(l.cellPaint(0, 0).textColor, l.NotEditableColor);
    EXPECT_EQ(l.cellPaint(3, 0).textColor, l.NotEditableColor);
    EXPECT_EQ(l.cellPaint(0, 2).textColor, l.RowTextColor);

    // A non-number in a numeric column shows 0 but keeps its text.
    EXPECT_EQ(l.cellPaint(2, 1).text, "0");
    EXPECT_EQ(l.cellPaint(1, 1).text, "1,50");
    l.show();
    l.grab();
    EXPECT_EQ(l.CellTextAt(2, 1), "abc");
    EXPECT_EQ(l.getRowJSON(2)["Betrag"], "abc");

    // Part of a longer caption and other case count as numeric too.
    l.NumericColumns = "xbetragx";
    EXPECT_EQ(l.cellPaint(2, 1).text, "0");
}

// A name from a shop or a profile name from an archive with control and
// direction characters: painted and read out with them visible, as the
// program's boxes show them (their symbols, U+FFFD for a direction mark);
// the row keeps the text as it came.
TEST(Painting, ControlAndDirectionCharactersShowVisibly)
{
    JSONListbox l;
    l.setColumns({"ID", "Name"});
    l.open();
    const struct {
        QString stored, shown;
    } cases[] = {
        {QStringLiteral("Erika\x1b[31mMuster"), QStringLiteral("Erika␛[31mMuster")},
        {QStringLiteral("Klingel\aTon"), QStringLiteral("Klingel␇Ton")},
        {QStringLiteral("Rechnung ") + QChar(0x202E) + QStringLiteral("txt.exe"), QStringLiteral("Rechnung \uFFFDtxt.exe")},
        {QStringLiteral("Zeile\r\nzwei\u2028drei"), QStringLiteral("Zeile␍␊zwei\uFFFDdrei")},
        {QStringLiteral("Null\0Ende") + QChar(0x7F), QStringLiteral("Null␀Ende␡")},
        {QStringLiteral("Müller & Söhne"), QStringLiteral("Müller & Söhne")},
    };
    for (const auto& c : cases) l.AddRow(QStringList{QStringLiteral("1"), c.stored});
    for (int row = 0; row < int(std::size(cases)); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(l.cellPaint(row, 1).text, cases[row].shown);
        EXPECT_EQ(l.model()->index(row, 1).data(Qt::DisplayRole).toString(), cases[row].shown);
        EXPECT_EQ(l.CellTextAt(row, 1), cases[row].stored);
    }
}

TEST(Painting, OwnerDrawsCellTextInTheChosenColour)
{
    auto l = makeList({"ID", "Status"});
    l->EditableColumns = "Status";
    l->AddRow(QStringList{"1", "offen"});
    l->AddRow(QStringList{"2", "fertig"});
    l->setRowSelectedAt(1, true);
    std::map<std::pair<int, int>, QColor> pens;
    QObject::connect(l.get(), &JSONListbox::PaintCellText, [&](QPainter* g, int row, int col, int x, int y) {
        pens[{row, col}] = g->pen().color();
        EXPECT_EQ(x, 4);
        EXPECT_GT(y, 0);
        return col == 1;
    });
    l->show();
    l->grab();
    EXPECT_EQ((pens[{0, 0}]), l->NotEditableColor);
    EXPECT_EQ((pens[{0, 1}]), l->RowTextColor);
    EXPECT_EQ((pens[{1, 1}]), l->RowTextSelectedColor);
}

// The rows' grid lines on a screen scaled by a fraction (125 %, 150 % …):
// between two rows one line one device pixel high, the last pixel of the
// upper row, with the lower row's fill right below it, and a column's line
// one pixel wide at its right end. Drawn as a pen one layout pixel wide,
// the line came out one or two pixels thick, some with a strip of the upper
// row's fill under it.
TEST(Painting, GridLinesAreOneDevicePixelAtTheCellsEdgeAtEveryScale)
{
    auto l = makeList({"ID", "Name"});
    l->setGridLineStyle(4);
    l->setColumnWidths("120,*");
    for (int i = 0; i < 8; ++i) l->AddRow(QStringList{QString::number(i), QStringLiteral("Name")});
    l->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(l.get(), testsupport::kBoundMs));
    const QColor line(0xE2, 0xE4, 0xE8);
    const QRect vp(l->viewport()->mapTo(l.get(), QPoint(0, 0)), l->viewport()->size());
    const int rowsHeight = l->rowViewportPosition(7) + l->rowHeight(7);
    const int firstColumn = l->columnViewportPosition(0) + l->columnWidth(0);
    for (const qreal scale : {1.0, 1.25, 1.5, 1.75, 2.0}) {
        SCOPED_TRACE(scale);
        const QImage img = pictureAt(*l, scale);
        // Down a column of pixels through the first column's cells: the rows'
        // fills alternate, each line pixel alone and between two fills.
        const int x = int((vp.left() + 30) * scale);
        int lines = 0;
        for (int y = int(std::ceil(vp.top() * scale)); y < int((vp.top() + rowsHeight) * scale) - 1; ++y) {
            if (img.pixelColor(x, y) != line) continue;
            ++lines;
            ASSERT_GT(y, 0);
            EXPECT_NE(img.pixelColor(x, y + 1), line) << "a line two pixels high at " << y;
            EXPECT_NE(img.pixelColor(x, y + 1), img.pixelColor(x, y - 1)) << "the upper row's fill below its line at " << y;
        }
        EXPECT_EQ(lines, 7);
        // Across a row: one pixel of line at the first column's right end.
        const int y = int((vp.top() + l->rowViewportPosition(2) + 10) * scale);
        int wide = 0;
        for (int xx = int((vp.left() + firstColumn - 4) * scale); xx < int((vp.left() + firstColumn + 4) * scale); ++xx)
            wide += img.pixelColor(xx, y) == line;
        EXPECT_EQ(wide, 1);
    }
}

class EditorKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        l = makeList({"A", "B", "C", "D"});
        l->EditableColumns = "B,D";
        for (int i = 0; i < 3; ++i) l->AddRow(QStringList{"a", "b", "c", "d"});
        QObject::connect(l.get(), &JSONListbox::CellKeyDown, [this](int row, int col, const QString& key) {
            seen.push_back({row, col, key});
            return false;
        });
        l->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(l.get(), testsupport::kBoundMs));
    }
    QLineEdit* editor() const
    {
        for (QLineEdit* e : l->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return nullptr;
    }
    // Presses the key in the open editor; returns the cell now edited.
    std::pair<int, int> press(Qt::Key key, Qt::KeyboardModifiers mods = {})
    {
        QLineEdit* e = editor();
        EXPECT_NE(e, nullptr);
        if (e) QTest::keyClick(e, key, mods);
        QApplication::processEvents();
        const QModelIndex i = l->currentIndex();
        return l->isEditing() ? std::pair{i.row(), i.column()} : std::pair{-1, -1};
    }
    struct Seen {
        int row, col;
        QString key;
    };
    std::unique_ptr<JSONListbox> l;
    std::vector<Seen> seen;
};

TEST_F(EditorKeys, TabShiftTabAndArrowsMoveTheEditor)
{
    l->EditCellAt(0, 1);
    QTest::keyClicks(editor(), "X");
    EXPECT_EQ(press(Qt::Key_Tab), std::pair(0, 3));
    EXPECT_EQ(l->CellTextAt(0, 1), "X"); // the edit (over the selected text) was kept
    EXPECT_EQ(press(Qt::Key_Tab), std::pair(1, 1)); // last column: next row, from column 1
    EXPECT_EQ(press(Qt::Key_Down), std::pair(2, 1));
    EXPECT_EQ(press(Qt::Key_Down), std::pair(-1, -1)); // past the last row: nothing edited
    EXPECT_EQ(seen.back().row, 3);
    EXPECT_EQ(seen.back().key, QString(QChar(31)));

    l->EditCellAt(1, 3);
    EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), std::pair(1, 1));
    EXPECT_EQ(press(Qt::Key_Up), std::pair(0, 1));
    EXPECT_EQ(press(Qt::Key_Up), std::pair(-1, -1));
    EXPECT_EQ(seen.back().row, -1);

    l->EditCellAt(2, 1);
    EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), std::pair(-1, -1)); // no editable column before
    EXPECT_EQ(seen.back().col, -1);
    EXPECT_EQ(seen.back().key, "\t");
}

TEST_F(EditorKeys, ReturnEndsTheEditAndOwnerSeesOtherKeys)
{
    l->EditCellAt(2, 3);
    QTest::keyClicks(editor(), "Z");
    EXPECT_EQ(press(Qt::Key_Left), std::pair(2, 3)); // reaches the owner, the edit goes on
    EXPECT_EQ(seen.back().key, QString(QChar(28)));
    EXPECT_EQ(press(Qt::Key_Return), std::pair(-1, -1));
    EXPECT_EQ(l->CellTextAt(2, 3), "Z");
    EXPECT_EQ(seen.back().key, QString(QChar(13)));
    EXPECT_EQ(seen.at(0).key, "Z");

    // Keys that type nothing reach the owner too, with an empty text.
    l->EditCellAt(0, 1);
    const size_t before = seen.size();
    EXPECT_EQ(press(Qt::Key_F5), std::pair(0, 1));
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().key, "");
    EXPECT_EQ(press(Qt::Key_Escape), std::pair(-1, -1));

    // An owner that consumes a key keeps it from the editor.
    QObject::disconnect(l.get(), &JSONListbox::CellKeyDown, nullptr, nullptr);
    QObject::connect(l.get(), &JSONListbox::CellKeyDown, [](int, int, const QString& k) { return k == "q"; });
    l->EditCellAt(0, 1);
    QTest::keyClicks(editor(), "qw");
    EXPECT_EQ(editor()->text(), "w"); // "q" never replaced the selected text
}

TEST_F(EditorKeys, OwnerThatConsumesReturnTabOrArrowsKeepsTheEdit)
{
    QObject::disconnect(l.get(), &JSONListbox::CellKeyDown, nullptr, nullptr);
    QObject::connect(l.get(), &JSONListbox::CellKeyDown, [this](int row, int col, const QString& key) {
        seen.push_back({row, col, key});
        // Consumes the keys that move or end an edit, Esc excepted.
        return !key.isEmpty() && key[0].unicode() < 32 && key[0].unicode() != 27;
    });
    struct Case {
        std::pair<int, int> from;
        Qt::Key key;
        std::pair<int, int> editedAfter;
    } cases[] = {
        {{1, 1}, Qt::Key_Return, {1, 1}}, // consumed: the edit goes on
        {{1, 1}, Qt::Key_Enter, {1, 1}},
        {{2, 3}, Qt::Key_Down, {2, 3}},   // no row below: the edit goes on
        {{0, 1}, Qt::Key_Up, {0, 1}},
        {{2, 3}, Qt::Key_Tab, {2, 3}},    // no editable cell ahead
        {{0, 1}, Qt::Key_Tab, {0, 3}},    // a move opens another cell whatever the owner says
        {{1, 3}, Qt::Key_Up, {0, 3}},
    };
    for (const Case& c : cases) {
        l->EditCellAt(c.from.first, c.from.second);
        QTest::keyClicks(editor(), "K");
        EXPECT_EQ(press(c.key), c.editedAfter) << "key " << c.key << " from " << c.from.first << "," << c.from.second;
        QTest::keyClick(editor(), Qt::Key_Escape);
    }
}

} // namespace

namespace {

TEST(NumberText, NumericTestAndPointForm)
{
    struct Case {
        const char* text;
        bool numeric;
        double value;
        const char* pointForm;
    } cases[] = {
        {"12,50", true, 12.5, "12.50"},      {"1.234,56", true, 1234.56, "1234.56"},
        {"-1.234,5", true, -1234.5, "-1234.5"}, {" 7 ", true, 7, " 7 "},
        {"2.0", true, 2, "2.0"},             {"1e3", true, 1000, "1e3"},
        {"1.234", true, 1.234, "1.234"},     {"1,234,567", false, 0, "1,234,567"},
        {"12,", false, 0, "12,"},            {"1.23,4", false, 0, "1.23,4"},
        {"abc", false, 0, "abc"},            {"", false, 0, ""},
        {"12,50 €", false, 0, "12,50 €"},
    };
    for (const Case& c : cases) {
        double v = -99;
        EXPECT_EQ(ListText::isNumeric(c.text, &v), c.numeric) << c.text;
        if (c.numeric) EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        EXPECT_EQ(ListText::decimalPointForm(c.text), c.pointForm) << c.text;
    }
}

TEST(Sorting, AmountsByValueAndGermanDatesInTimeOrder)
{
    auto l = makeOrdersList();
    Json rows = Json::array();
    const char* data[][2] = {{"1105,48", "15.01.2026 10:00"}, {"75,58", "02.02.2026 09:00"},
                             {"9,00", "31.12.2025 23:59"},    {"12345,67", "15.01.2026 09:59"},
                             {"0,00", "15.01.2026"}};
    for (int i = 0; i < 5; ++i) {
        Json o = orderRow(i, "N");
        o["total"] = data[i][0];
        o["datetime"] = data[i][1];
        rows.push_back(o);
    }
    l->populate(rows, "");
    const auto column = [&](int c) {
        QStringList t;
        for (int r = 0; r < l->RowCount(); ++r) t << l->CellTextAt(r, c);
        return t;
    };
    l->sortBy("Betrag");
    EXPECT_EQ(column(3), (QStringList{"0,00", "9,00", "75,58", "1105,48", "12345,67"}));
    l->sortBy("Datum");
    EXPECT_EQ(column(1), (QStringList{"31.12.2025 23:59", "15.01.2026", "15.01.2026 09:59", "15.01.2026 10:00",
                                      "02.02.2026 09:00"}));

    struct Case { const char* text; const char* key; } cases[] = {
        {"01.11.2026 08:15", "20261101081500"}, {"1.2.2026", "20260201000000"},
        {" 31.12.2025 23:59:58 ", "20251231235958"}, {"2026-11-01", ""}, {"01.11.26", ""},
        {"01.11.2026 8", ""}, {"Bitte klingeln", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ListText::dateSortKey(c.text), c.key) << c.text;
}

// Customer names as a German reader files them: umlauts with their base
// letters, not after Z; letter case plays no part.
TEST(Sorting, GermanNamesInAlphabeticalOrder)
{
    auto l = makeList({"Name"});
    for (const char* n : {"Zander", "Özdemir", "Ärztehaus Nord", "müller", "Meier", "Übel", "Apfel", "Ufer"})
        l->AddRow(QStringList{QString::fromUtf8(n)});
    l->sortBy("Name");
    QStringList names;
    for (int r = 0; r < l->RowCount(); ++r) names << l->CellTextAt(r, 0);
    EXPECT_EQ(names, (QStringList{"Apfel", "Ärztehaus Nord", "Meier", "müller", "Özdemir", "Übel", "Ufer",
                                  "Zander"}));
}

// The orders page at the main window's column widths, filled with thirty
// realistic orders: every date, amount, payment method and status badge is
// shown whole.
TEST(OrdersPage, EveryValueFitsItsColumnAtTheLayoutsSizes)
{
    JSONListbox l;
    layOutOrdersList(l);
    l.resize(988, 600);
    l.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&l, testsupport::kBoundMs));
    l.populate(realisticOrders(), "rows");
    ASSERT_EQ(l.RowCount(), 30);

    EXPECT_EQ(l.font().pixelSize(), 12);
    EXPECT_EQ(l.headerFont().pixelSize(), 12);
    EXPECT_EQ(l.headerFont().family(), "Arial");
    const QFontMetricsF cell(l.font());
    const QFontMetricsF header(l.headerFont());
    // The list draws a cell's text 4 pixels in from either side.
    const int inset = 2 * 4;
    for (const char* caption : {"ID", "Datum", "Betrag", "Zahlungsart", "Notiz", "Status"}) {
        int c = 0;
        while (l.HeaderAt(c) != caption) ++c;
        const qreal width = l.columnWidth(c);
        EXPECT_LE(header.horizontalAdvance(caption) + 6, width) << caption;
        for (int r = 0; r < l.RowCount(); ++r) {
            const QString text = l.CellTextAt(r, c);
            if (QString(caption) == "Status") {
                const QRectF badge = statusBadgeRect(text, 4, 17);
                EXPECT_LE(badge.right(), width) << text.toStdString();
            } else if (QString(caption) != "Notiz") {
                EXPECT_LE(cell.horizontalAdvance(text) + inset, width) << caption << ": " << text.toStdString();
            }
        }
    }
}

TEST(Layout, ColumnWidthsHideZeroColumnsAndStretchTheStar)
{
    auto l = makeList({"ID", "Datum", "Name", "Betrag", "Zahlungsart", "StatusEN", "Notiz", "Status", "url"});
    l->setHasBorder(false);
    l->resize(988, 600);
    l->setColumnWidths("60,155,*,80,175,0,55,140,0");
    l->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(l.get(), testsupport::kBoundMs));
    EXPECT_TRUE(l->isColumnHidden(5));
    EXPECT_TRUE(l->isColumnHidden(8));
    EXPECT_EQ(l->columnWidth(0), 60);
    EXPECT_EQ(l->columnWidth(7), 140);
    const int fixed = 60 + 155 + 80 + 175 + 55 + 140;
    EXPECT_EQ(l->columnWidth(2), l->viewport()->width() - fixed);
    // A shown window takes its new size when the window system has made it.
    const int before = l->viewport()->width();
    l->resize(1088, 600);
    EXPECT_TRUE(QTest::qWaitFor([&] { return l->viewport()->width() == before + 100; }, testsupport::kBoundMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return l->columnWidth(2) == l->viewport()->width() - fixed; }, testsupport::kBoundMs))
        << l->columnWidth(2) << " " << l->viewport()->width();
}

TEST(Mouse, DoublePressAndRequiredSelection)
{
    auto l = makeList({"Profil"});
    for (const char* p : {"a", "b"}) l->AddRow(QString(p));
    l->RequiresSelection = true;
    int doubles = 0;
    QObject::connect(l.get(), &JSONListbox::DoublePressed, [&] { ++doubles; });
    l->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(l.get(), testsupport::kBoundMs));
    const QPoint row1 = l->visualRect(l->model()->index(1, 0)).center();
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, row1);
    EXPECT_EQ(l->SelectedRowIndex(), 1);
    EXPECT_EQ(l->selectedID, "b");
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, QPoint(20, l->viewport()->height() - 5));
    EXPECT_EQ(l->SelectedRowIndex(), 1); // the empty area keeps the selection
    QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, row1);
    EXPECT_EQ(doubles, 1);
}

} // namespace
