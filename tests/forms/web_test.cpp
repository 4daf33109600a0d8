// The HTML widget field with the program's own widget pages.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "common/Bound.h"
#include "common/QtPrinters.h"
#include "common/RecordingDialogs.h"
#include "forms/JSONFormController.h"
#include "forms/JSONWidget.h"

namespace {

// Waits (bounded) for the page's host request `method`; the requests up to
// that one are taken off the spy.
bool waitForRequest(QSignalSpy& spy, const QString& method)
{
    for (;;) {
        for (int i = 0; i < spy.count(); ++i) {
            if (spy.at(i).value(0).toString() != method) continue;
            spy.remove(0, i + 1);
            return true;
        }
        if (!spy.wait(testsupport::kBoundMs)) return false;
    }
}

// A window like the orders page: the date widget above a list.
struct DateForm : ::testing::Test {
    QWidget window;
    JSONWidget* picker = nullptr;
    JSONFormController ctl;
    QStringList requests;

    void SetUp() override
    {
        window.resize(640, 420);
        auto* list = new QWidget(&window);
        list->setGeometry(20, 105, 600, 300);
        list->setStyleSheet(QStringLiteral("background:#F3F6FA; border:1px solid #DDDEDF;"));
        picker = new JSONWidget(&window);
        picker->setObjectName(QStringLiteral("jsDateTimePicker"));
        picker->setGeometry(20, 29, 220, 70);
        picker->FormTag = QStringLiteral("lastSyncOrders");
        picker->JSONKey = QStringLiteral("woo.api.lastSyncOrders");
        picker->ValidationHint = QStringLiteral("Letzter Abruf");
        ctl.ValidationIntro = QStringLiteral("Folgende Felder müssen ausgefüllt sein:");
        ctl.registerByTag(&window, QStringLiteral("lastSyncOrders"));
        QObject::connect(picker, &JSEngineV2::JavaScriptRequest, picker,
                         [this](const QString& method, const QVariantList& params) {
                             if (method == QLatin1String("onChange")) {
                                 requests << params.value(0).toString();
                                 ctl.isDirty = true; // what the owner does with it
                                 ctl.raiseChangedEvent();
                             }
                             return QString();
                         });
        // Placed hidden, shown once its page has loaded, as the main window does.
        picker->hide();
        QObject::connect(picker, &JSEngineV2::DocumentComplete, picker, [this] { picker->show(); });
        QSignalSpy ready(picker, &JSEngineV2::DocumentComplete);
        window.show();
        ASSERT_TRUE(ready.wait(testsupport::kBoundMs));
        ASSERT_TRUE(picker->isVisible());
    }

    QString js(const QString& script) { return picker->ExecuteJavaScriptSync(script); }

    // Centre of the page element matched by `selector`, in widget coordinates.
    QPoint centreOf(const QString& selector)
    {
        const QString r = js(QStringLiteral("(function(){var b=document.querySelector(\"%1\").getBoundingClientRect();"
                                            "return Math.round(b.left+b.width/2)+','+Math.round(b.top+b.height/2);})()")
                                 .arg(selector));
        const QStringList xy = r.split(QLatin1Char(','));
        return xy.size() == 2 ? QPoint(xy[0].toInt(), xy[1].toInt()) : QPoint(-1, -1);
    }

    // The calendar is open and the page has the room the widget made for
    // it: the widget grows on the page's request, and the page takes the new
    // size a moment later, as it draws it. A click before that (which no user
    // can make: the calendar is not to be seen yet) would miss the calendar.
    bool calendarShown()
    {
        return QTest::qWaitFor(
            [&] {
                return js(QStringLiteral("(function(){var p=document.querySelector('.dtp-popup');"
                                         "return String(!p.hidden && window.innerHeight >= "
                                         "Math.ceil(p.getBoundingClientRect().bottom));})()")) == "true";
            },
            testsupport::kBoundMs);
    }

    void click(const QString& selector)
    {
        const QPoint p = centreOf(selector);
        QWidget* target = picker->focusProxy() ? picker->focusProxy() : picker;
        QTest::mouseMove(target, p);
        QTest::mousePress(target, Qt::LeftButton, {}, p);
        QTest::mouseRelease(target, Qt::LeftButton, {}, p);
    }
};

TEST_F(DateForm, TheDatePickerTakesPartInItsForm)
{
    // The page is found by the control's name.
    EXPECT_TRUE(QDir::fromNativeSeparators(picker->htmlFile()).endsWith(QStringLiteral("html/jsDateTimePicker/index.html")));

    // set hands the value to the page and raises onChanged once; get reads the page.
    QSignalSpy changed(picker, &JSONWidget::onChanged);
    ctl.set(Json{{"woo.api.lastSyncOrders", "2026-12-13T10:20:30"}, {"other", 1}});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(ctl.get().at("woo.api.lastSyncOrders"), "2026-12-13T10:20:30");
    EXPECT_EQ(js(QStringLiteral("document.querySelector('.dtp-input').value")), QStringLiteral("13.12.2026 10:20:30"));
    ctl.set(Json{{"woo.api.lastSyncOrders", "kein Datum"}}); // not a date: the page keeps its value
    EXPECT_EQ(ctl.get().at("woo.api.lastSyncOrders"), "2026-12-13T10:20:30");
    EXPECT_FALSE(ctl.isDirty);

    // A value with quotes, a backslash and line breaks reaches the page unchanged.
    js(QStringLiteral("window.realSet = window.pomuWidgetSet;"
                      "window.pomuWidgetSet = function (t) { window.received = t; };"));
    const QString tricky = QStringLiteral("it's \"x\" \\ ');alert(1);//\r\n\u2028end");
    ctl.set(Json{{"woo.api.lastSyncOrders", tricky.toStdString()}});
    EXPECT_EQ(js(QStringLiteral("window.received")), tricky);
    js(QStringLiteral("window.pomuWidgetSet = window.realSet;"));

    // A required widget that is empty is listed by validate.
    picker->Required = true;
    ctl.clear();
    RecordingDialogs dialogs;
    EXPECT_FALSE(ctl.validate());
    EXPECT_EQ(dialogs.messages(),
              QStringList{QStringLiteral("Folgende Felder müssen ausgefüllt sein:\r\rLetzter Abruf\r")});
    EXPECT_EQ(ctl.get().at("woo.api.lastSyncOrders"), "");

    // Enabled lives in the page; each write raises onChanged.
    changed.clear();
    picker->setEnabledState(false);
    picker->setEnabledState(false);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(picker->Enabled());
    EXPECT_TRUE(picker->isEnabled());
    const QString shot = qEnvironmentVariable("QUORIX_SCREENSHOT_DIR");
    if (!shot.isEmpty()) {
        ctl.set(Json{{"woo.api.lastSyncOrders", "2026-12-13T10:20:30"}});
        QTest::qWait(300); // pictures only: let the page draw
        picker->grab().save(shot + QStringLiteral("/forms-datepicker-disabled.png"));
    }
    picker->setEnabledState(true);
    EXPECT_TRUE(picker->Enabled());
}

TEST_F(DateForm, AUserChangeInThePageReachesTheOwner)
{
    ctl.set(Json{{"woo.api.lastSyncOrders", "2026-12-13T10:20:30"}});
    QSignalSpy formChanged(&ctl, &JSONFormController::onFormChanged);

    // Opening the calendar gives the widget room below it.
    QSignalSpy pageRequests(picker, &JSEngineV2::JavaScriptRequest);
    click(QStringLiteral(".dtp-open"));
    ASSERT_TRUE(waitForRequest(pageRequests, QStringLiteral("pomuWidgetPopup")));
    EXPECT_GT(picker->height(), 250);
    EXPECT_EQ(picker->width(), 220);
    ASSERT_TRUE(calendarShown());
    const QString shot = qEnvironmentVariable("QUORIX_SCREENSHOT_DIR");
    if (!shot.isEmpty()) {
        QTest::qWait(300); // pictures only: let the page draw its pop-up
        window.grab().save(shot + QStringLiteral("/forms-datepicker-open.png"));
    }

    // Picking the 24th keeps the time and is reported with the new value.
    click(QStringLiteral("button.dtp-day[data-date='2026-12-24']"));
    ASSERT_TRUE(waitForRequest(pageRequests, QStringLiteral("onChange")));
    EXPECT_EQ(requests, QStringList{QStringLiteral("2026-12-24T10:20:30")});
    EXPECT_TRUE(ctl.isDirty);
    EXPECT_EQ(formChanged.count(), 1);
    EXPECT_EQ(ctl.get().at("woo.api.lastSyncOrders"), "2026-12-24T10:20:30");

    // closeDatePicker closes the pop-up and the widget takes its own size again.
    picker->ExecuteJavaScript(QStringLiteral("closeDatePicker()"));
    ASSERT_TRUE(waitForRequest(pageRequests, QStringLiteral("pomuWidgetPopup")));
    EXPECT_EQ(picker->height(), 70);

    // So does going on in another control of the window.
    click(QStringLiteral(".dtp-open"));
    ASSERT_TRUE(waitForRequest(pageRequests, QStringLiteral("pomuWidgetPopup")));
    EXPECT_GT(picker->height(), 250);
    auto* other = new QLineEdit(&window);
    other->setGeometry(300, 40, 120, 24);
    other->show();
    QTest::mouseClick(other, Qt::LeftButton);
    ASSERT_TRUE(waitForRequest(pageRequests, QStringLiteral("pomuWidgetPopup")));
    EXPECT_EQ(picker->height(), 70);
}

// An empty field: the calendar shows "Uhrzeit 00 : 00 : 00", and a picked
// day with "Fertig" enters exactly that time (also with a time typed first).
TEST_F(DateForm, APickedDayTakesTheTimeTheCalendarShows)
{
    struct Case {
        const char* name;
        QString typedHour; // empty: the time shown is left as it is
        QString expected;
    } cases[] = {{"time as shown", QString(), QStringLiteral("2026-11-02T00:00:00")},
                 {"hour typed", QStringLiteral("7"), QStringLiteral("2026-11-02T07:00:00")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctl.clear();
        // The page has the empty field and the calendar closed (by the last
        // case's "Fertig"), before it is opened again: the page's messages
        // come late, and navigating before the opening would be undone by it.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return js(QStringLiteral("document.querySelector('.dtp-popup').hidden && "
                                     "document.querySelector('.dtp-input').value === ''")) == "true";
        }, testsupport::kBoundMs));
        requests.clear();
        QSignalSpy pageRequests(picker, &JSEngineV2::JavaScriptRequest);
        click(QStringLiteral(".dtp-open"));
        ASSERT_TRUE(calendarShown());
        EXPECT_EQ(js(QStringLiteral("[$('#dtp-hour').val(),$('#dtp-minute').val(),$('#dtp-second').val()].join(':')")),
                  QStringLiteral("00:00:00"));
        if (!c.typedHour.isEmpty()) js(QStringLiteral("$('#dtp-hour').val('%1')").arg(c.typedHour));
        // To November 2026, from whichever month the calendar opened on.
        js(QStringLiteral("(function(){var t=$('.dtp-title').text(), y=+t.split(' ')[1];"
                          "var b=document.querySelector(y>2026||(y===2026&&t.indexOf('Dezember')===0)?'.dtp-prev':'.dtp-next');"
                          "for (var i=0;i<240&&$('.dtp-title').text()!=='November 2026';++i) b.click();})()"));
        click(QStringLiteral("button.dtp-day[data-date='2026-11-02']"));
        ASSERT_TRUE(waitForRequest(pageRequests, QStringLiteral("onChange")));
        click(QStringLiteral(".dtp-done"));
        EXPECT_EQ(requests.value(0), c.expected);
        EXPECT_EQ(ctl.get().at("woo.api.lastSyncOrders"), c.expected.toStdString());
        EXPECT_EQ(js(QStringLiteral("document.querySelector('.dtp-input').value")),
                  c.expected.mid(8, 2) + "." + c.expected.mid(5, 2) + "." + c.expected.left(4) + " " + c.expected.mid(11));
    }
}

// The hour typed under "Uhrzeit" is taken when the field loses the focus,
// that is at the press on a day: the press and its release must still make
// a click that picks the day, in a row.
TEST_F(DateForm, ADayClickedRightAfterTypingTheHourIsPicked)
{
    QWidget* target = picker->focusProxy() ? picker->focusProxy() : picker;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ctl.clear();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return js(QStringLiteral("document.querySelector('.dtp-popup').hidden && "
                                     "document.querySelector('.dtp-input').value === ''")) == "true";
        }, testsupport::kBoundMs));
        requests.clear();
        click(QStringLiteral(".dtp-open"));
        ASSERT_TRUE(calendarShown());
        click(QStringLiteral("#dtp-hour"));
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(target, QStringLiteral("08"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return js(QStringLiteral("$('#dtp-hour').val()")) == "08"; }, testsupport::kBoundMs));
        const QString day = js(QStringLiteral("$('button.dtp-day:not(.other)').filter(function(){return $(this).text()"
                                              "==='9';}).attr('data-date')"));
        ASSERT_EQ(day.size(), 10) << day.toStdString();
        click(QStringLiteral("button.dtp-day[data-date='%1']").arg(day));
        ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() >= 2; }, testsupport::kBoundMs)) << requests.join("|").toStdString();
        click(QStringLiteral(".dtp-done"));
        const QString expected = day + QStringLiteral("T08:00:00");
        EXPECT_EQ(requests.last(), expected) << requests.join("|").toStdString();
        EXPECT_EQ(ctl.get().at("woo.api.lastSyncOrders"), expected.toStdString());
        EXPECT_EQ(js(QStringLiteral("document.querySelector('.dtp-input').value")),
                  day.mid(8, 2) + "." + day.mid(5, 2) + "." + day.left(4) + " 08:00:00");
    }
}

TEST_F(DateForm, TypedDatesAreCheckedAndReported)
{
    QSignalSpy pageRequests(picker, &JSEngineV2::JavaScriptRequest);
    QWidget* target = picker->focusProxy() ? picker->focusProxy() : picker;
    struct Case { QString typed; QString reported; bool valid; };
    const Case cases[] = {
        {QStringLiteral("24.12.2026 08:05"), QStringLiteral("2026-12-24T08:05:00"), true},
        {QStringLiteral("1.2.2027 23:59:58"), QStringLiteral("2027-02-01T23:59:58"), true},
        {QStringLiteral("31.02.2027"), QString(), false}, // no such day: marked, not reported
        {QString(), QString(), true},                      // emptied: reported as ""
    };
    QStringList expected;
    for (const Case& c : cases) {
        click(QStringLiteral(".dtp-input"));
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_Delete);
        if (!c.typed.isEmpty()) QTest::keyClicks(target, c.typed);
        QTest::keyClick(target, Qt::Key_Return);
        if (c.valid) {
            ASSERT_TRUE(waitForRequest(pageRequests, QStringLiteral("onChange"))) << c.typed.toStdString();
            expected << c.reported;
        } else { // nothing is sent: wait until the page has seen the keys and marked the field
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return js(QStringLiteral("document.querySelector('.dtp-field.invalid') !== null")) == "true";
            }, testsupport::kBoundMs));
        }
        EXPECT_EQ(js(QStringLiteral("String(pomuWidgetValidate())")),
                  c.valid && !c.reported.isEmpty() ? QStringLiteral("true") : QStringLiteral("false"))
            << c.typed.toStdString();
    }
    EXPECT_EQ(requests, expected);
    EXPECT_EQ(ctl.get().at("woo.api.lastSyncOrders"), "");
}

TEST(InfoPage, ShowsTheProgramAndEngineInformation)
{
    QWidget window;
    window.resize(900, 500);
    auto* info = new JSONWidget(&window);
    info->setObjectName(QStringLiteral("jsInfo"));
    info->setGeometry(0, 0, 900, 500);
    QSignalSpy ready(info, &JSEngineV2::DocumentComplete);
    window.show();
    ASSERT_TRUE(ready.wait(testsupport::kBoundMs));
    info->run(QStringLiteral("pomuSystemInfo"),
              Json{{"app", "Quorix 26.0.0"},
                   {"engine", "<p>Python <b>3.11</b></p><script>document.title='x'</script><img src=x onerror=\"document.title='y'\">"}});
    const QString doc = info->getDoc(); // evaluated after the call above
    EXPECT_TRUE(doc.contains(QStringLiteral("<b>3.11</b>")));
    EXPECT_TRUE(doc.contains(QStringLiteral("Quorix 26.0.0")));
    EXPECT_FALSE(doc.contains(QStringLiteral("document.title")));
    const QString shot = qEnvironmentVariable("QUORIX_SCREENSHOT_DIR");
    if (!shot.isEmpty()) window.grab().save(shot + QStringLiteral("/forms-info.png"));
}

} // namespace
