/*
 * Exercises JSONFormController against the controls in FormWindow. set spreads a JSON document
 * over the registered controls by key, get collects them back into the controller's data, and
 * validate reports empty required controls through recording dialogs. A fixture registers the
 * window by tag and gives the controller a cipher, and each test then drives the controls either
 * through the controller or through simulated input. The tests check values, signal order and the
 * isDirty flag. Free-standing tests cover controls with no controller, the registration rules, and
 * how choice controls fill their rows from a JSON array.
 */
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "FormWindow.h"
#include "common/RecordingDialogs.h"
#include "forms/JSONFormController.h"

namespace {

// Each test gets a fresh window and a controller that holds every "cfg" control and can decrypt
// fields sealed with the default key.
struct Form : ::testing::Test {
    FormWindow w;
    JSONFormController ctl;
    // Uses the same key as the controller, so ciphertext made here decrypts in set and comes back
    // unchanged from get.
    CryptoTool cipher{CryptoTool::defaultFieldKey()};
    void SetUp() override
    {
        ctl.initEncryption(CryptoTool::defaultFieldKey());
        // This tag differs from "cfg" only in case, which registration ignores.
        ctl.registerByTag(&w, QStringLiteral("CFG"));
    }
};

TEST_F(Form, SetThenGetRoundTripsEveryKind)
{
    const QString encStored = cipher.encrypt(QStringLiteral("geheim ü"));
    // The fake page returns this answer when get evaluates the script; a script with no entry gets
    // a null Json.
    w.widget->answers[QStringLiteral("pomuWidgetGet()")] = "2026-01-02T03:04:05";
    struct Case { const char* key; Json in; Json out; };
    const Case cases[] = {
        {"t.plain", "Grüße \"x\" \\ 'y'", "Grüße \"x\" \\ 'y'"},
        {"t.enc", encStored.toStdString(), encStored.toStdString()},
        {"t.area", "Zeile 1\nZeile 2", "Zeile 1\nZeile 2"},
        {"c", true, true},
        {"p", "beta", "Beta"},                       // A-Z case ignored, row text written
        {"cb", "Freitext", "Freitext"},              // any text, no row needed
        {"s", 42, 42},
        {"l", Json{{"rows", {{{"name", "a"}, {"qty", "2"}}}}}, Json{{"rows", {{{"name", "a"}, {"qty", "2"}}}}}},
        {"d", "2026-12-13T10:20:30", "2026-12-13"},  // the time of day is dropped
        {"w", "2026-01-02T03:04:05", "2026-01-02T03:04:05"},
        {"sb", false, false},
        {"si", 1, 1},
        {"unbound", Json{{"nested", 1}}, Json{{"nested", 1}}},
    };
    Json doc = Json::object();
    for (const Case& c : cases) doc[c.key] = c.in;
    // Starts the switch on so that the false in the document is a real change.
    w.swBool->setValue(true);
    ctl.set(doc);

    EXPECT_EQ(w.txt->text(), QStringLiteral("Grüße \"x\" \\ 'y'"));
    EXPECT_EQ(w.enc->text(), QStringLiteral("geheim ü"));
    EXPECT_EQ(w.popup->currentText(), QStringLiteral("Beta"));
    EXPECT_EQ(w.slider->value(), 42);
    EXPECT_EQ(w.list->RowCount(), 1);
    EXPECT_EQ(w.date->date(), QDate(2026, 12, 13));
    EXPECT_FALSE(w.swBool->Value());
    EXPECT_TRUE(w.swInt->Value());
    // set hands the page a single runWithText call, which the fake records as function and text
    // joined by "|"; nothing is evaluated until get.
    EXPECT_EQ(w.widget->calls, QStringList{QStringLiteral("pomuWidgetSet|2026-01-02T03:04:05")});
    EXPECT_EQ(w.widget->changedEvents, 1);

    const Json& out = ctl.get();
    // get returns the controller's own data member itself.
    EXPECT_EQ(&out, &ctl.data);
    for (const Case& c : cases) EXPECT_EQ(out.at(c.key), c.out) << c.key;
    // Thirteen keys go in and thirteen come out: the unbound member survives and nothing extra is
    // added.
    EXPECT_EQ(out.size(), std::size(cases));
}

TEST_F(Form, SwitchReadsOneZeroAndTrueFalse)
{
    struct Case { bool isBoolean; Json in; bool on; Json written; };
    // A non-Boolean switch is on only for exactly 1; 2 and -1 read as off and are written back as
    // 0.
    const Case cases[] = {
        {false, 1, true, 1},   {false, 0, false, 0}, {false, 2, false, 0},
        {false, -1, false, 0}, {true, true, true, true}, {true, false, false, false},
        {true, 1, true, true}, // a Boolean switch rewrites an old 1 as true
    };
    QSignalSpy changed(w.swInt, &SwitchButton::onChanged);
    for (const Case& c : cases) {
        w.swInt->isBoolean = c.isBoolean;
        // Flips the switch to the opposite state first, so every set really changes it.
        w.swInt->setValue(!c.on);
        ctl.set(Json{{"si", c.in}});
        EXPECT_EQ(w.swInt->Value(), c.on) << c.in.dump();
        EXPECT_EQ(ctl.get().at("si"), c.written) << c.in.dump();
    }
    // Neither setValue nor set fires onChanged, and applying a document leaves the form clean.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(ctl.isDirty);
}

TEST_F(Form, ValuesThatDoNotFitAreDroppedForThatControlAlone)
{
    w.txt->setText(QStringLiteral("bleibt"));
    w.popup->setCurrentIndex(0);
    w.date->setDate(QDate(2020, 5, 6));
    w.list->populate(Json{{"rows", {{{"name", "x"}}}}}, QStringLiteral("rows"));
    // Each value that cannot be applied is skipped: a null text, a row the popup lacks, an
    // unparsable date, and a string where the list expects an object.
    ctl.set(Json{{"t.plain", nullptr}, {"p", "Gamma"}, {"d", "gestern"}, {"l", "kein Dokument"},
                 {"s", 7}});
    EXPECT_EQ(w.txt->text(), QStringLiteral("bleibt"));
    EXPECT_EQ(w.popup->currentText(), QStringLiteral("Alpha"));
    EXPECT_EQ(w.date->date(), QDate(2020, 5, 6));
    EXPECT_EQ(w.list->RowCount(), 1);
    EXPECT_EQ(w.slider->value(), 7); // the controls after the failures still take their values
    ctl.set(Json{{"l", nullptr}});   // null: no document, an empty list
    EXPECT_EQ(w.list->RowCount(), 0);

    // Without a cipher an encrypted field keeps its text, and get fails there.
    JSONFormController plain;
    // Registered without initEncryption, so this controller has no cipher.
    plain.registerByTag(&w, QStringLiteral("cfg"));
    w.enc->setText(QStringLiteral("klartext"));
    plain.set(Json{{"t.enc", "abc"}, {"s", 9}});
    EXPECT_EQ(w.enc->text(), QStringLiteral("klartext"));
    EXPECT_EQ(w.slider->value(), 9);
    // get stops with runtime_error when it reaches the encrypted field.
    EXPECT_THROW(plain.get(), std::runtime_error);
    EXPECT_TRUE(plain.data.contains("t.plain")); // written before the failing field
}

TEST_F(Form, ExcludeFieldsDropOnlyUnboundMembersMatchedExactly)
{
    struct Case { const char* exclude; std::vector<const char*> gone; std::vector<const char*> kept; };
    // ExcludeFields is split on commas only, with no trimming and no case folding, and only whole
    // names match.
    const Case cases[] = {
        {"", {}, {"extra", "other", "Extra2"}},
        {"extra", {"extra"}, {"other"}},
        {"extra,other", {"extra", "other"}, {}},
        {"extra, other", {"extra"}, {"other"}},   // the blank belongs to the name
        {"EXTRA,extra2", {}, {"extra", "Extra2"}}, // case matters
        {"t.plain,extra", {"extra"}, {"t.plain"}}, // a bound key is written again
    };
    for (const Case& c : cases) {
        // Reloads the document each round, so members removed by the last exclusion are back
        // before the next check.
        ctl.set(Json{{"extra", 1}, {"other", 2}, {"Extra2", 3}, {"t.plain", "x"}});
        ctl.ExcludeFields = QString::fromLatin1(c.exclude);
        const Json& out = ctl.get();
        for (const char* k : c.gone) EXPECT_FALSE(out.contains(k)) << c.exclude << " " << k;
        for (const char* k : c.kept) EXPECT_TRUE(out.contains(k)) << c.exclude << " " << k;
    }
}

TEST_F(Form, EditsMarkTheFormDirtyBeforeTheControlsOwnEvent)
{
    QStringList order;
    // The lambda reads isDirty when the signal fires, so "form:1" shows the flag was already set
    // before onFormChanged.
    QObject::connect(&ctl, &JSONFormController::onFormChanged, [&] {
        order << QStringLiteral("form:%1").arg(ctl.isDirty);
    });
    QObject::connect(w.txt, &JSONTextField::TextChanged, [&] { order << QStringLiteral("text"); });
    QObject::connect(w.check, &JSONCheckbox::ValueChanged, [&] { order << QStringLiteral("check"); });
    QObject::connect(w.slider, &JSONSlider::ValueChanged, [&] { order << QStringLiteral("slider"); });
    QObject::connect(w.combo, &JSONComboBox::SelectionChanged, [&] { order << QStringLiteral("combo"); });
    QObject::connect(w.popup, &JSONPopupMenu::SelectionChanged, [&] { order << QStringLiteral("popup"); });
    QObject::connect(w.date, &JSONDateTimePicker::DateChanged, [&](const QDateTime& d) {
        order << QStringLiteral("date:") + d.toString(Qt::ISODate);
    });
    QObject::connect(w.swBool, &SwitchButton::onChanged, [&] { order << QStringLiteral("switch"); });
    w.show();

    // Each edit below should yield form:1 followed by that control's own signal.
    QTest::keyClicks(w.txt, QStringLiteral("a"));
    QTest::mouseClick(w.check, Qt::LeftButton, {}, w.check->rect().center());
    w.slider->setValue(5);
    w.combo->setCurrentIndex(1);
    w.date->setDateTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    // This point lies on the pill and toggles the switch.
    QTest::mouseClick(w.swBool, Qt::LeftButton, {}, QPoint(10, 8));
    QTest::mouseClick(w.swBool, Qt::LeftButton, {}, QPoint(60, 8)); // beside the pill: nothing
    w.popup->setCurrentIndex(1);                                      // never reaches the form
    const QStringList expected = {
        QStringLiteral("form:1"), QStringLiteral("text"),   QStringLiteral("form:1"),
        QStringLiteral("check"),  QStringLiteral("form:1"), QStringLiteral("slider"),
        QStringLiteral("form:1"), QStringLiteral("combo"),  QStringLiteral("form:1"),
        QStringLiteral("date:2026-03-04T05:06:07"), QStringLiteral("form:1"),
        QStringLiteral("switch"), QStringLiteral("popup")};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(w.combo->selectedID, QString()); // rows added by hand carry no tag

    // Applying a document and clearing do not count; the controls' own events still come.
    order.clear();
    // Applying a document emits only the text field's own signal, not onFormChanged, and leaves
    // isDirty false.
    ctl.set(Json{{"t.plain", "neu"}});
    EXPECT_EQ(order, QStringList{QStringLiteral("text")});
    EXPECT_FALSE(ctl.isDirty);
    // Marks the form dirty by hand to show that clear resets the flag.
    ctl.isDirty = true;
    order.clear();
    ctl.clear();
    EXPECT_FALSE(ctl.isDirty);
    EXPECT_FALSE(order.contains(QStringLiteral("form:1")));
    // Clearing puts the picker on this fixed date rather than leaving it empty, and get then
    // reports it as a plain date string.
    EXPECT_EQ(w.date->date(), QDate(1911, 11, 11));
    EXPECT_EQ(w.popup->currentIndex(), -1);
    EXPECT_EQ(w.list->RowCount(), 0);
    // Clearing also sends the page this script last.
    EXPECT_EQ(w.widget->calls.last(), QStringLiteral("pomuWidgetClear()"));
    EXPECT_EQ(ctl.get().at("d"), "1911-11-11");

    // raiseChangedEvent raises without touching isDirty.
    order.clear();
    ctl.raiseChangedEvent();
    EXPECT_EQ(order, QStringList{QStringLiteral("form:0")});
}

TEST(FormLinks, ControlsWithoutControllerDropTheirChanges)
{
    QWidget w;
    auto* txt = new JSONTextField(&w);
    auto* check = new JSONCheckbox(&w);
    auto* sw = new JSONSwitchButton(&w);
    auto* combo = new JSONComboBox(&w);
    combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
    // Spies on each control's own change signal; none of them should fire without a linked
    // controller.
    QSignalSpy t(txt, &JSONTextField::TextChanged), c(check, &JSONCheckbox::ValueChanged),
        s(sw, &SwitchButton::onChanged), cb(combo, &JSONComboBox::SelectionChanged);
    w.show();
    QTest::keyClicks(txt, QStringLiteral("abc"));
    check->setChecked(true);
    QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(10, 8));
    combo->setCurrentIndex(1);
    EXPECT_EQ(txt->text(), QStringLiteral("abc")); // the value itself changes
    EXPECT_TRUE(sw->Value());
    // Without a controller even the controls' own signals stay silent, although their values
    // change.
    EXPECT_EQ(t.count() + c.count() + s.count() + cb.count(), 0);

    // A controller that went away counts as no controller.
    auto ctl = std::make_unique<JSONFormController>();
    ctl->registerControl(txt);
    // Destroying the controller leaves the text field unlinked, so typing must behave as if it
    // never had one.
    ctl.reset();
    QTest::keyClicks(txt, QStringLiteral("d"));
    EXPECT_EQ(t.count(), 0);
}

TEST(FormLinks, RegistrationKeepsEachControlOnceAndFollowsTheTag)
{
    QWidget w;
    auto* a = new JSONTextField(&w);
    auto* b = new JSONTextField(&w);
    auto* untagged = new JSONTextField(&w);
    auto* picker = new QDateTimeEdit(&w);
    // A plain line edit is never registered, not even by registerAll.
    new QLineEdit(&w);
    for (auto* f : {a, b}) {
        f->FormTag = QStringLiteral("config");
        f->Required = true;
        f->ValidationHint = QStringLiteral("URL");
    }
    JSONFormController ctl;
    // Tag matching ignores case, so "Config" finds both fields.
    ctl.registerByTag(&w, QStringLiteral("Config"));
    ctl.registerByTag(&w, QStringLiteral("config")); // a second configuration load
    ctl.registerByTag(&w, QStringLiteral("other"));
    // The repeated call and the unmatched tag add nothing, leaving the two fields in child order.
    ASSERT_EQ(ctl.registeredControls.size(), 2);
    EXPECT_EQ(ctl.registeredControls[0], a);
    EXPECT_EQ(a->controller, &ctl);
    RecordingDialogs dialogs;
    EXPECT_FALSE(ctl.validate());
    // Both required fields are empty and no intro is set, so the message is each hint followed by
    // a carriage return.
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("URL\rURL\r")});

    ctl.registerAll(&w); // the tagged ones stay once; the rest join, the plain picker too
    // These are a, b, untagged and picker; the plain QLineEdit stays out.
    EXPECT_EQ(ctl.registeredControls.size(), 4);
    EXPECT_TRUE(ctl.registeredControls.contains(untagged));
    EXPECT_TRUE(ctl.registeredControls.contains(picker));

    JSONFormController empty;
    empty.registerByTag(&w, QString()); // only an empty tag matches an empty FormTag
    EXPECT_EQ(empty.registeredControls, QList<QPointer<QWidget>>{untagged});

    // A second controller takes the link over.
    JSONFormController second;
    second.registerControl(a);
    EXPECT_EQ(a->controller, &second);
}

TEST_F(Form, ValidationListsEmptyRequiredControlsInOrder)
{
    RecordingDialogs dialogs;
    const QString intro = QStringLiteral("Folgende Felder müssen ausgefüllt sein:");
    // The date is required too but never shows up in the message, since the picker always holds a
    // date.
    for (JSONBinding* b : std::initializer_list<JSONBinding*>{w.txt, w.check, w.slider, w.popup, w.swBool,
                                                              w.date, w.widget, w.combo}) {
        b->Required = true;
    }
    w.txt->ValidationHint = QStringLiteral("URL");
    w.check->ValidationHint = QString(); // an empty hint still gives a line
    w.slider->ValidationHint = QStringLiteral("Regler");
    w.popup->ValidationHint = QStringLiteral("Auswahl");
    w.swBool->ValidationHint = QStringLiteral("Schalter");
    w.widget->ValidationHint = QStringLiteral("Letzter Abruf");
    w.combo->ValidationHint = QStringLiteral("Kombi");
    w.combo->setCurrentText(QStringLiteral("getippt")); // typed text counts as filled
    // The fake page reports itself as invalid, so the widget is listed by its hint.
    w.widget->answers[QStringLiteral("pomuWidgetValidate()")] = false;

    struct Case { QString intro; QString txt; QString expected; };
    const QString cr = QStringLiteral("\r");
    // Lines follow child order (txt, check, popup, slider, widget, swBool), not the order in which
    // Required was set, and a non-empty intro is followed by a blank line.
    const Case cases[] = {
        {intro, QString(), intro + cr + cr + "URL" + cr + cr + "Auswahl" + cr + "Regler" + cr + "Letzter Abruf" + cr + "Schalter" + cr},
        // blanks count as filled; no intro, so the empty hint's line comes first
        {QString(), QStringLiteral("   "), cr + "Auswahl" + cr + "Regler" + cr + "Letzter Abruf" + cr + "Schalter" + cr},
    };
    for (const Case& c : cases) {
        dialogs.shown.clear();
        ctl.ValidationIntro = c.intro;
        w.txt->setText(c.txt);
        EXPECT_FALSE(ctl.validate());
        ASSERT_EQ(dialogs.messages().size(), 1);
        EXPECT_EQ(dialogs.messages()[0].toUtf8(), c.expected.toUtf8());
    }
    // A required widget is asked to validate through evaluate.
    EXPECT_TRUE(w.widget->calls.contains(QStringLiteral("pomuWidgetValidate()")));

    // Everything filled: true and no message; a widget that is not required is not asked.
    dialogs.shown.clear();
    w.check->setChecked(true);
    w.slider->setValue(3);
    w.popup->setCurrentIndex(0);
    w.swBool->setValue(true);
    w.widget->Required = false;
    w.widget->calls.clear();
    // The ticked check, slider at 3, popup on a row and switch on all count as filled; the text
    // field still holds the blanks from the last case.
    EXPECT_TRUE(ctl.validate());
    EXPECT_TRUE(dialogs.shown.empty());
    // A widget that is not required gets no evaluate call.
    EXPECT_TRUE(w.widget->calls.isEmpty());
}

// Filling lets the event loop run after every row: what a handler does to
// the caller's document meanwhile does not reach the rows being added.
TEST(FormChoices, TheFillReadsTheDocumentAsItWasWhenCalled)
{
    JSONPopupMenu menu;
    menu.JSONKey = QStringLiteral("name");
    Json doc = Json::parse(R"({"list":[{"id":"1","name":"A"},{"id":"2","name":"B"},{"id":"3","name":"C"}]})");
    // Fires during populate, once the event loop runs between rows, and replaces the caller's
    // document.
    QTimer::singleShot(0, [&doc] { doc = Json::parse(R"({"list":[{"id":"9","name":"neu"}]})"); });
    menu.populate(doc, QStringLiteral("list"));
    QStringList rows;
    for (int i = 0; i < menu.count(); ++i) rows << menu.itemText(i);
    EXPECT_EQ(rows, (QStringList{"A", "B", "C"}));
}

TEST(FormChoices, PopulateFillsRowsAndTags)
{
    // Two rows, one with a numeric id that still becomes the tag "9".
    const Json two = Json::array({{{"id", "7"}, {"name", "A"}}, {{"id", 9}, {"name", "B"}}});
    struct Case { Json json; const char* key; bool prepend; QStringList rows; QStringList tags; };
    // Filling stops at the first element that is not an object or lacks a needed member. Without
    // prepending, a missing id still adds its row with an empty tag before stopping, while a
    // missing name adds nothing.
    const Case cases[] = {
        {two, "", false, {"A", "B"}, {"7", "9"}},
        {two, "", true, {"7 A", "9 B"}, {"7", "9"}},
        {Json{{"list", two}}, "list", false, {"A", "B"}, {"7", "9"}},
        {Json{{"list", two}}, "fehlt", false, {}, {}},
        {Json{{"id", "1"}, {"name", "x"}}, "", false, {}, {}},
        {Json::array({{{"id", "1"}, {"name", "x"}}, 5, {{"id", "2"}, {"name", "y"}}}), "", false, {"x"}, {"1"}},
        {Json::array({{{"id", "1"}, {"name", "x"}}, {{"name", "ohne"}}, {{"id", "3"}, {"name", "z"}}}), "", false, {"x", "ohne"}, {"1", ""}},
        {Json::array({{{"id", "1"}, {"name", "x"}}, {{"name", "ohne"}}}), "", true, {"1 x"}, {"1"}},
        {Json::array({{{"id", "1"}}, {{"id", "2"}, {"name", "y"}}}), "", false, {}, {}},
    };
    JSONFormController ctl;
    for (const Case& c : cases) {
        JSONComboBox combo;
        combo.JSONKey = QStringLiteral("name");
        combo.PrependPrimaryKey = c.prepend;
        // Links the combo so the test can see that populate leaves isDirty alone.
        ctl.registerControl(&combo);
        // An old row, an old tag and typed text show what populate replaces and what it keeps.
        combo.addItem(QStringLiteral("alt"));
        combo.selectedID = QStringLiteral("42");
        combo.setEditText(QStringLiteral("getippt"));
        QSignalSpy sel(&combo, &JSONComboBox::SelectionChanged);
        ctl.isDirty = false;
        combo.populate(c.json, QString::fromLatin1(c.key));
        QStringList rows, tags;
        for (int i = 0; i < combo.count(); ++i) rows << combo.itemText(i), tags << combo.rowTag(i);
        // Only the new rows remain; the old "alt" row is gone.
        EXPECT_EQ(rows, c.rows) << c.json.dump();
        EXPECT_EQ(tags, c.tags) << c.json.dump();
        EXPECT_EQ(combo.currentIndex(), -1);
        // The typed text and the previous tag survive the refill, and no row is selected.
        EXPECT_EQ(combo.currentText(), QStringLiteral("getippt"));
        EXPECT_EQ(combo.selectedID, QStringLiteral("42"));
        EXPECT_EQ(sel.count(), 0);
        EXPECT_FALSE(ctl.isDirty);
    }
    // Picking a row records its tag, reports to the form, then to the owner.
    JSONComboBox combo;
    combo.JSONKey = QStringLiteral("name");
    ctl.registerControl(&combo);
    combo.populate(two, QString());
    QStringList order;
    QObject::connect(&ctl, &JSONFormController::onFormChanged, [&] { order << "form"; });
    QObject::connect(&combo, &JSONComboBox::SelectionChanged, [&] { order << combo.selectedID; });
    // Picking row 1 sets selectedID to its tag "9" before both signals fire, the form's first.
    combo.setCurrentIndex(1);
    combo.setCurrentIndex(-1); // no row: the identifier stays
    EXPECT_EQ(order, (QStringList{"form", "9", "form", "9"}));

    // The popup menu records the identifier too, but never reaches a form.
    JSONPopupMenu popup;
    popup.JSONKey = QStringLiteral("name");
    popup.PrependPrimaryKey = true;
    ctl.registerControl(&popup);
    ctl.isDirty = false;
    popup.populate(two, QString());
    QSignalSpy popupSel(&popup, &JSONPopupMenu::SelectionChanged);
    // The popup reports its own SelectionChanged but does not mark the linked form dirty.
    popup.setCurrentIndex(0);
    EXPECT_EQ(popup.selectedID, QStringLiteral("7"));
    EXPECT_EQ(popupSel.count(), 1);
    EXPECT_FALSE(ctl.isDirty);
    EXPECT_EQ(ctl.get().at("name"), "7 A"); // the whole row text is stored
}

} // namespace
