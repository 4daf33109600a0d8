// The search box: typing, Return and Enter, the clear area.
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "common/Bound.h"
#include "ListFixture.h"
#include "app/OS.h"
#include "jsonlist/JSONListboxSearch.h"

namespace {

class SearchBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list has one column, "Name", and one row, "Meier".
        list = makeList({"Name"});
        list->AddRow(QStringList{"Meier"});
        box = std::make_unique<JSONListboxSearch>();
        // Linked to the list, the box writes every text change into list->filter.
        box->list = list.get();
        box->show();
        // The wait is bounded so that a window which never shows fails the test and does not hang
        // it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get(), testsupport::kBoundMs));
    }
    std::unique_ptr<JSONListbox> list;
    std::unique_ptr<JSONListboxSearch> box;
};

TEST_F(SearchBox, TypingSetsTheFilterAndLeavesTheRows)
{
    QSignalSpy changed(box.get(), &JSONListboxSearch::onTextChanged);
    QStringList filters;
    // Reading the filter inside the slot shows it is already updated when onTextChanged fires.
    QObject::connect(box.get(), &JSONListboxSearch::onTextChanged, [&] { filters << list->filter; });
    QTest::keyClicks(box->Input(), "abc");
    EXPECT_EQ(filters, (QStringList{"a", "ab", "abc"}));
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.at(2).at(0).toString(), "abc");
    // Typing only sets the filter. The rows stay until the owner repopulates.
    EXPECT_EQ(list->RowCount(), 1);

    // Set by the program: the same handling.
    box->Input()->setText(" ");
    EXPECT_EQ(list->filter, " ");
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(SearchBox, ReturnAndKeypadEnterRaiseOnEnter)
{
    QSignalSpy enter(box.get(), &JSONListboxSearch::onEnter);
    QSignalSpy returnPressed(box->Input(), &QLineEdit::returnPressed);
    QTest::keyClicks(box->Input(), "abc");
    QTest::keyClick(box->Input(), Qt::Key_Return);
    // Keypad Enter arrives as Key_Enter with KeypadModifier and raises onEnter just as Return
    // does. Escape and Tab raise nothing.
    QTest::keyClick(box->Input(), Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(box->Input(), Qt::Key_Escape);
    QTest::keyClick(box->Input(), Qt::Key_Tab);
    ASSERT_EQ(enter.count(), 2);
    EXPECT_EQ(enter.at(0).at(0).toString(), "abc");
    // The box observes these keys without swallowing them.
    EXPECT_EQ(returnPressed.count(), 2); // the field still got both keys
}

TEST_F(SearchBox, ClearAreaHitsAndMisses)
{
    box->resize(294, 28);
    // At 294 × 28 the field runs from x 33 to 255, which leaves the right 38 pixels for the clear
    // area.
    EXPECT_EQ(box->Input()->geometry(), QRect(33, 6, 223, 20));
    QSignalSpy cleared(box.get(), &JSONListboxSearch::onClear);
    QSignalSpy changed(box.get(), &JSONListboxSearch::onTextChanged);
    const int w = box->width(), h = box->height();
    struct Case {
        QPoint at;
        bool clears;
    } cases[] = {{{w - 22, 14}, false}, {{w - 20, 14}, false}, {{w - 10, 4}, false}, {{w - 10, h - 4}, false},
                 {{w - 10, 14}, true},  {{w - 1, 5}, true},     {{w - 19, 23}, true}};
    for (const Case& c : cases) {
        // The text is refilled before each case, so a hit shows as an empty field.
        box->Input()->setText("abc");
        cleared.clear();
        changed.clear();
        QTest::mouseClick(box.get(), Qt::LeftButton, {}, c.at);
        EXPECT_EQ(box->Input()->text().isEmpty(), c.clears) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(cleared.count(), c.clears ? 1 : 0);
        if (c.clears) {
            EXPECT_EQ(list->filter, "");
            ASSERT_EQ(changed.count(), 1);
            EXPECT_EQ(changed.at(0).at(0).toString(), "");
        }
    }
    // Pressed with an empty field: still onClear, no text change.
    changed.clear();
    // A click with the field already empty raises onClear again but no text change.
    QTest::mouseClick(box.get(), Qt::LeftButton, {}, QPoint(w - 10, 14));
    EXPECT_EQ(cleared.count(), 2);
    EXPECT_EQ(changed.count(), 0);
}

TEST(SearchBoxAlone, WithoutListAndWithChangedIconTexts)
{
    JSONListboxSearch box;
    EXPECT_EQ(box.height(), 28);
    EXPECT_EQ(box.Placeholder, "Search ...");
    EXPECT_FALSE(box.iconSearch.isNull());
    EXPECT_FALSE(box.iconClear.isNull());
    EXPECT_EQ(box.iconSearch.size(), QSize(48, 48));
    EXPECT_EQ(box.iconClear.size(), QSize(49, 48));
    EXPECT_EQ(box.Input()->objectName(), "Input");

    const QImage before = box.iconSearch;
    // Only the decoded icons are used after construction, so replacing imgSearch leaves iconSearch
    // unchanged, as checked below.
    box.imgSearch = box.imgClear; // decoded only by the constructor
    box.show();
    QTest::keyClicks(box.Input(), "x");
    // Five pixels from the right edge falls inside the clear area even with no list attached.
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(box.width() - 5, 14));
    EXPECT_TRUE(box.Input()->text().isEmpty());
    EXPECT_EQ(box.iconSearch, before);
}

TEST(SearchBoxPaint, PlaceholderWhileEmptyClearIconWhileTyped)
{
    JSONListboxSearch box;
    box.Placeholder = "Suchen ...";
    box.resize(294, 28);
    // boxPaint reports what would be drawn without painting. The placeholder starts at x 33, the
    // field's left edge.
    JSONListboxSearch::BoxPaint empty = box.boxPaint();
    EXPECT_EQ(empty.searchIcon, QRect(6, 6, 16, 16));
    EXPECT_TRUE(empty.clearIcon.isNull());
    EXPECT_EQ(empty.placeholder, "Suchen ...");
    EXPECT_EQ(empty.placeholderAt, QPoint(33, 20));
    EXPECT_EQ(empty.placeholderFont.pixelSize(), 13); // the layout's unit, as every control

    for (const char* text : {"abc", " "}) { // blanks count as text
        box.Input()->setText(text);
        const JSONListboxSearch::BoxPaint typed = box.boxPaint();
        EXPECT_EQ(typed.searchIcon, QRect(6, 6, 16, 16));
        // With x 269 and width 20, the icon ends at column 288, six pixels before the right edge.
        EXPECT_EQ(typed.clearIcon, QRect(269, 4, 20, 20)) << text; // columns 269 to 288
        EXPECT_TRUE(typed.placeholder.isNull()) << text;
    }
    box.Input()->clear();
    EXPECT_FALSE(box.boxPaint().placeholder.isNull());

    // Screen readers hear the placeholder as the field's name.
    box.show();
    EXPECT_EQ(box.Input()->accessibleName(), "Suchen ...");
}

TEST(SearchBoxIcons, BuiltIntoTheProgramNotReadFromItsFolder)
{
    QTemporaryDir emptyProgramFolder;
    // With an empty folder as the resources path, the icons still load at full size. The path is
    // restored right after construction.
    OS::setAppResourcesPathForTesting(emptyProgramFolder.path());
    JSONListboxSearch box;
    OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR));
    EXPECT_EQ(box.iconSearch.size(), QSize(48, 48));
    EXPECT_EQ(box.iconClear.size(), QSize(49, 48));
    EXPECT_FALSE(JSONListboxSearch::defaultSearchIcon().isEmpty());
    // Mid grey on transparent, as drawn.
    const QColor centre = box.iconClear.pixelColor(8, 24);
    EXPECT_EQ(centre.alpha(), 255);
    EXPECT_EQ(centre.red(), 135);
}

} // namespace
