#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVector>
#include <QtMath>

#include "common/Bound.h"
#include "common/ScaledPicture.h"
#include "controls/SwitchButton.h"
#include "common/QtPrinters.h"

namespace {

// Records the order of the switch's events.
struct EventLog {
    QStringList events;
    void attach(SwitchButton& sw)
    {
        QObject::connect(&sw, &SwitchButton::onChanged, [this, &sw] {
            events << QStringLiteral("onChanged:%1").arg(sw.Value() ? "on" : "off");
        });
        QObject::connect(&sw, &SwitchButton::MouseDown, [this](int x, int y) {
            events << QStringLiteral("MouseDown:%1,%2").arg(x).arg(y);
        });
    }
};

class SwitchButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sw.resize(200, 22);
        sw.setLabelText(QStringLiteral("Bestellungen abholen"));
        log.attach(sw);
    }
    void press(int x, int y) { QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(x, y)); }

    SwitchButton sw;
    EventLog log;
};

TEST_F(SwitchButtonTest, DefaultsAreTheDocumentedOnes)
{
    SwitchButton s;
    EXPECT_FALSE(s.Value());
    EXPECT_FALSE(s.IsFlat());
    EXPECT_EQ(s.LabelFontSize(), 12);
    EXPECT_EQ(s.ColorBackgroundOff(), QColor(0x60, 0x60, 0x60));
    EXPECT_EQ(s.ColorBackgroundOn(), QColor(0x3E, 0xA3, 0x3F));
    EXPECT_EQ(s.ColorBackgroundDisabled(), QColor(0xEB, 0xEB, 0xED));
    EXPECT_EQ(s.ColorLabel(), QColor(0, 0, 0));
    EXPECT_EQ(s.ColorLabelDisabled(), QColor(0xB0, 0xB0, 0xB0));
    EXPECT_TRUE(s.LabelText().isEmpty());
}

TEST_F(SwitchButtonTest, PressAreaIs33By17FromTheTopLeft)
{
    struct Case { int x, y; bool flips; };
    const Case cases[] = {
        // QTest takes (0, 0) for "the centre", so the corner is probed beside it.
        {1, 0, true}, {0, 1, true}, {32, 16, true}, {10, 8, true},
        {33, 5, false}, {35, 5, false}, {10, 17, false}, {60, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "press at " << c.x << "," << c.y);
        sw.setValue(false);
        log.events.clear();
        press(c.x, c.y);
        QStringList expected;
        if (c.flips) expected << QStringLiteral("onChanged:on");
        expected << QStringLiteral("MouseDown:%1,%2").arg(c.x).arg(c.y);
        EXPECT_EQ(log.events, expected);
        EXPECT_EQ(sw.Value(), c.flips);
    }
}

TEST_F(SwitchButtonTest, EveryPressFlipsIncludingTheSecondOfADoubleClick)
{
    press(5, 5);
    press(5, 5);
    EXPECT_FALSE(sw.Value());
    // A quick pair arrives from the system as press, release, double click.
    sw.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sw, testsupport::kBoundMs));
    log.events.clear();
    QTest::mouseDClick(sw.windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(log.events, (QStringList{"onChanged:on", "MouseDown:5,5", "onChanged:off", "MouseDown:5,5"}));
}

TEST_F(SwitchButtonTest, ValueFromCodeRaisesNothing)
{
    QSignalSpy changed(&sw, &SwitchButton::onChanged);
    sw.setValue(true);
    sw.setValue(true);
    EXPECT_TRUE(sw.Value());
    sw.setValue(false);
    EXPECT_FALSE(sw.Value());
    EXPECT_EQ(changed.count(), 0);

    // A handler that sets another switch causes no further onChanged.
    SwitchButton other;
    QSignalSpy otherChanged(&other, &SwitchButton::onChanged);
    QObject::connect(&sw, &SwitchButton::onChanged, [&] { other.setValue(!sw.Value()); });
    press(5, 5);
    EXPECT_TRUE(sw.Value());
    EXPECT_FALSE(other.Value());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(otherChanged.count(), 0);
}

TEST_F(SwitchButtonTest, DisabledSwitchIgnoresPressesButShowsItsState)
{
    sw.setValue(true);
    sw.setEnabled(false);
    press(5, 5);
    EXPECT_TRUE(sw.Value());
    EXPECT_TRUE(log.events.isEmpty());
    EXPECT_EQ(sw.currentPillColor(), QColor(0xEB, 0xEB, 0xED));
    EXPECT_EQ(sw.currentLabelColor(), QColor(0xB0, 0xB0, 0xB0));

    sw.setEnabled(true);
    EXPECT_EQ(sw.currentPillColor(), QColor(0x3E, 0xA3, 0x3F));
    sw.setValue(false);
    EXPECT_EQ(sw.currentPillColor(), QColor(0x60, 0x60, 0x60));
    EXPECT_EQ(sw.currentLabelColor(), QColor(0, 0, 0));
}

TEST_F(SwitchButtonTest, OverlaysFollowStyleAndStateWithTheirSizes)
{
    struct Case { bool flat, on; int h; };
    const Case cases[] = {{false, true, 48}, {false, false, 49}, {true, true, 48}, {true, false, 49}};
    QVector<qint64> seen;
    for (const Case& c : cases) {
        sw.setIsFlat(c.flat);
        sw.setValue(c.on);
        const QImage& img = sw.currentOverlay();
        EXPECT_EQ(img.size(), QSize(109, c.h));
        EXPECT_TRUE(img.hasAlphaChannel());
        EXPECT_FALSE(seen.contains(img.cacheKey())) << "each style and state has its own overlay";
        seen << img.cacheKey();
    }
}

TEST_F(SwitchButtonTest, KnobSitsRightWhenOnAndLeftWhenOff)
{
    // The knob is the opaque light part of the overlay; find its centre column.
    auto knobCentre = [](const QImage& img) {
        double sum = 0, n = 0;
        const int y = img.height() / 2;
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() > 200 && c.lightness() > 180) { sum += x; ++n; }
        }
        return n > 0 ? sum / n : -1.0;
    };
    for (bool flat : {false, true}) {
        sw.setIsFlat(flat);
        sw.setValue(true);
        EXPECT_GT(knobCentre(sw.currentOverlay()), 109 * 0.6) << "flat " << flat;
        sw.setValue(false);
        const double off = knobCentre(sw.currentOverlay());
        EXPECT_GE(off, 0);
        EXPECT_LT(off, 109 * 0.4) << "flat " << flat;
    }
}

// On a screen scaled by a fraction (125 %, 150 % …) a switch may start
// inside a device pixel. Its pill still lies on whole pixels there, with the
// overlay on it: the pill's rows down its middle are as many as its height
// at that scale, and the rim is as dark at the bottom as at the top. Drawn
// where the widget starts, the pill's bottom row was blended into the
// background below an overlay a part of a pixel higher than the pill.
TEST(SwitchButtonPaint, ThePillLiesOnWholeDevicePixelsAtEveryScale)
{
    QWidget parent;
    parent.resize(60, 30);
    fillWhite(parent);
    auto* sw = new SwitchButton(&parent);
    for (const qreal scale : {1.0, 1.25, 1.5, 1.75}) {
        for (const int top : {1, 2, 3, 5}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(scale).arg(top).toStdString());
            sw->setGeometry(4, top, 50, 22);
            const QImage img = pictureAt(parent, scale);
            const int x = int((4 + SwitchButton::PillWidth / 2.0 + 4) * scale);
            QList<QColor> pill;
            for (int y = 0; y < img.height(); ++y)
                if (img.pixelColor(x, y) != QColor(Qt::white)) pill << img.pixelColor(x, y);
            ASSERT_FALSE(pill.isEmpty());
            EXPECT_EQ(pill.size(), qRound(SwitchButton::PillHeight * scale));
            EXPECT_EQ(pill.first(), pill.last());
        }
    }
}

} // namespace

namespace {

// Only the keyboard: Tab reaches the switch, Space flips it.
TEST(SwitchButtonKeyboard, TabReachesItAndSpaceFlipsItLikeAPress)
{
    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* sw = new SwitchButton(&window);
    sw->setLabelText(QStringLiteral("Abruf ab Datum / Uhrzeit."));
    sw->setGeometry(0, 40, 392, 22);
    EventLog log;
    log.attach(*sw);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testsupport::kBoundMs));
    // Tab moves the focus inside the window whether or not the window system
    // has made it the active one (other tests may hold the display's focus).
    before->setFocus();
    ASSERT_EQ(window.focusWidget(), before);

    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_EQ(window.focusWidget(), sw);
    QTest::keyClick(sw, Qt::Key_Space);
    EXPECT_TRUE(sw->Value());
    QTest::keyClick(sw, Qt::Key_Space);
    EXPECT_FALSE(sw->Value());
    QTest::keyClick(sw, Qt::Key_Return); // only Space flips
    EXPECT_EQ(log.events, (QStringList{"onChanged:on", "onChanged:off"})); // no MouseDown from keys

    sw->setEnabled(false);
    QTest::keyClick(sw, Qt::Key_Space);
    EXPECT_FALSE(sw->Value());
    EXPECT_EQ(log.events.size(), 2);
}

TEST(SwitchButtonAccessibility, ReportsItsLabelAndStateAsACheckBox)
{
    SwitchButton sw;
    sw.setLabelText(QStringLiteral("Bestellstatus aktualisieren"));
    QSignalSpy changed(&sw, &SwitchButton::onChanged);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&sw);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::CheckBox);
    EXPECT_EQ(a->text(QAccessible::Name), "Bestellstatus aktualisieren");
    EXPECT_TRUE(a->state().checkable);
    EXPECT_TRUE(a->state().focusable);
    EXPECT_FALSE(a->state().checked);
    sw.setValue(true);
    EXPECT_TRUE(a->state().checked);

    // A screen reader's toggle is the user's flip.
    QAccessibleActionInterface* act = a->actionInterface();
    ASSERT_NE(act, nullptr);
    ASSERT_TRUE(act->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    act->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(sw.Value());
    EXPECT_EQ(changed.count(), 1);
    // A name given by the layout wins over the label.
    sw.setAccessibleName(QStringLiteral("Status"));
    EXPECT_EQ(a->text(QAccessible::Name), "Status");
}

TEST(SwitchButtonFont, LabelSizeIsInLayoutPixels)
{
    SwitchButton sw;
    sw.setLabelText(QStringLiteral("Bestellungen"));
    sw.setLabelFontSize(12);
    QFont expected = sw.font();
    expected.setPixelSize(12);
    // The width the switch asks for is the label measured at 12 pixels.
    EXPECT_EQ(sw.sizeHint().width(),
              SwitchButton::LabelX + qCeil(QFontMetricsF(expected).horizontalAdvance("Bestellungen")) + 4);
}

} // namespace
