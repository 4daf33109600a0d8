#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "WindowTitle.h"
#include "common/ModalBound.h"
#include "app/winMessage.h"
#include "app/winProgress.h"
#include "common/QtPrinters.h"
#include "common/TestSupport.h"

TEST(winProgress, NewInstanceLayout)
{
    winProgress* w = winProgress::instance();
    EXPECT_EQ(w, winProgress::instance());
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Status");
    EXPECT_EQ(w->size(), QSize(400, 119));
    EXPECT_EQ(w->lblStatus()->text(), "-----");
    EXPECT_EQ(w->lblCounter()->text(), "-----");
    EXPECT_EQ(w->pbProgressbar()->geometry(), QRect(20, 20, 360, 20));
    EXPECT_EQ(w->lblCounter()->geometry(), QRect(20, 79, 360, 20));
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
    w->close();
}

TEST(winProgress, CloseShowsTheFullCounterAndEndsTheModalWait)
{
    struct Case { int cnt, total; bool indeterminate; QString expected; } cases[] = {
        {37, 40, false, "40 / 40"},
        {0, 0, true, "100 / 100"},
    };
    for (const auto& c : cases) {
        QPointer<winProgress> w = winProgress::instance();
        if (c.indeterminate) {
            w->pbProgressbar()->setIndeterminate(true);
        } else {
            w->pbProgressbar()->setMaximumValue(c.total);
            w->pbProgressbar()->setCurrentValue(c.cnt);
            w->lblCounter()->setText(QString::number(c.cnt) + " / " + QString::number(c.total));
        }
        QString counterAtClose;
        int valueAtClose = -1;
        QTimer::singleShot(0, [&] {
            // Esc must not end the wait.
            QTest::keyClick(w, Qt::Key_Escape);
            EXPECT_TRUE(w->isVisible());
            counterAtClose.clear();
            w->close();
            if (w) {
                counterAtClose = w->lblCounter()->text();
                valueAtClose = w->pbProgressbar()->value();
            }
        });
        {
            ModalBound bound; // a close that does not end the wait fails here instead of hanging
            w->showModal();
        }
        EXPECT_EQ(counterAtClose, c.expected);
        EXPECT_EQ(valueAtClose, c.indeterminate ? 100 : c.total);
        EXPECT_TRUE(testsupport::pumpUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return w.isNull();
        }));
        winProgress* fresh = winProgress::instance();
        EXPECT_EQ(fresh->lblCounter()->text(), "-----");
        EXPECT_FALSE(fresh->isVisible());
        fresh->close();
    }
}

TEST(winMessage, TextIsExactAndOnlyOkCloses)
{
    const QString crlf = "\r\n";
    const QString expected =
        QString::fromUtf8("Lexware wird bis sp\xC3\xA4testes 2. Quartal 2026 alle Installationen auf ein neues Datenbanksystem umziehen: Aus Sybase wird dann PostgreSQL.") + crlf + crlf +
        QString::fromUtf8("Falls Sie von Lexware 2025 oder \xC3\xA4lter auf 2026 geupdated haben, benutzen SIe aktuell weiterhin die alte Sybase Datenbank. In dem Fall l\xC3\xA4uft alles wie gewohnt.") + crlf + crlf +
        QString::fromUtf8("Sollten Sie erst 2026 mit Lexware begonnen haben, werden Lager- und Artikelsync erst funktionieren, wenn diese an PostgreSQL angepasst wurden.") + crlf + crlf +
        "Das Update dazu ist aktuell in Vorbereitung." + crlf;
    EXPECT_EQ(winMessage::noticeText(), expected);

    QPointer<winMessage> w = winMessage::instance();
    EXPECT_EQ(w->windowTitle(), "Wichtiger Hinweis");
    EXPECT_EQ(w->size(), QSize(472, 311));
    EXPECT_TRUE(w->TextArea1()->isReadOnly());
    EXPECT_EQ(w->btnSelect()->text(), "OK");
    bool stillOpenAfterEsc = false;
    QTimer::singleShot(0, [&] {
        QTest::keyClick(w, Qt::Key_Escape);
        QTest::keyClicks(w->TextArea1(), "x");
        stillOpenAfterEsc = w->isVisible();
        EXPECT_EQ(w->TextArea1()->toPlainText(), QString(expected).replace("\r\n", "\n"));
        QTest::mouseClick(w->btnSelect(), Qt::LeftButton);
    });
    {
        ModalBound bound; // an "OK" that does not close fails here instead of hanging
        w->showModal();
    }
    EXPECT_TRUE(stillOpenAfterEsc);
    EXPECT_TRUE(testsupport::pumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return w.isNull();
    }));
    EXPECT_NE(winMessage::instance(), nullptr);
}

// The title the window system shows: exactly the window's own, with nothing
// appended (no " - Quorix").
TEST(WindowTitles, EveryWindowShowsExactlyItsOwnTitle)
{
    QPointer<winProgress> progress = winProgress::instance();
    QPointer<winMessage> message = winMessage::instance();
    const std::pair<QWidget*, QString> windows[] = {{progress, "Status"}, {message, "Wichtiger Hinweis"}};
    for (const auto& [w, title] : windows) {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w, testsupport::kBoundMs));
        EXPECT_EQ(w->windowTitle(), title);
        const std::optional<QString> shown = shownWindowTitle(w);
        if (shown) EXPECT_EQ(shown->toStdString(), title.toStdString());
    }
    progress->close();
    message->btnSelect()->click();
}

#ifdef QUORIX_TEST_XCB
#include <QAbstractNativeEventFilter>
#include <QCloseEvent>
#include <cstring>
#include <xcb/xtest.h>

#include "common/XClient.h"

namespace {
// Presses (`press`) or releases the left button at `at` (screen pixels) as
// the user's mouse does: the X server hands the program a device event.
bool fakeButton(QPoint at, bool press)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_generic_error_t* moved = xcb_request_check(
        c, xcb_test_fake_input_checked(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(at.x()),
                                       int16_t(at.y()), XCB_NONE));
    xcb_generic_error_t* pressed = xcb_request_check(
        c, xcb_test_fake_input_checked(c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME,
                                       XCB_NONE, 0, 0, XCB_NONE));
    const bool ok = !moved && !pressed;
    std::free(moved);
    std::free(pressed);
    xcb_disconnect(c);
    return ok;
}

// Hides `window` the moment a mouse press for it arrives, before the
// program handles the press: the press was on its way when the window was
// hidden. Runs before the program's own filters.
class HideOnPress : public QAbstractNativeEventFilter {
public:
    explicit HideOnPress(QWidget* window) : m_window(window) { qApp->installNativeEventFilter(this); }
    ~HideOnPress() override { qApp->removeNativeEventFilter(this); }
    bool arrived = false;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t" || !m_window) return false;
        const auto* ev = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t kind = ev->response_type & 0x7f;
        const bool press = kind == XCB_BUTTON_PRESS ||
                           (kind == XCB_GE_GENERIC && static_cast<const xcb_ge_generic_event_t*>(message)->event_type == 4);
        if (press && !arrived) {
            arrived = true;
            m_window->hide();
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
};

// The user presses the mouse in a window just as it is hidden (a click into
// the window right after its ×): the press reaches the program when the
// window is already hidden. It must reach no control, and nothing of it may
// outlive the window: once that window was deleted, hiding any other window
// crashed the program (on its way out it hides the rest). The press comes as
// the user's mouse sends it (`fromTheMouse`), or as another program sends it.
void pressArrivingAfterTheHide(bool fromTheMouse)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto* button = new QPushButton(QStringLiteral("Bestellungen abrufen"));
        button->setGeometry(200, 200, 220, 60);
        button->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(button, testsupport::kBoundMs));
        int presses = 0;
        QObject::connect(button, &QPushButton::pressed, [&presses] { ++presses; });
        const QPoint inside(110, 30);
        bool arrived = false;
        {
            HideOnPress hide(button);
            ASSERT_TRUE(fromTheMouse ? fakeButton(button->mapToGlobal(inside), true)
                                     : xclient::sendButton(button->winId(), inside, false));
            ASSERT_TRUE(testsupport::pumpUntil([&hide] { return hide.arrived; }));
            arrived = hide.arrived;
        }
        QCoreApplication::processEvents();
        EXPECT_TRUE(arrived && button->isHidden());
        EXPECT_EQ(presses, 0);
        // Another window, hidden once the first is gone; the mouse is let go.
        QWidget other;
        other.setGeometry(600, 200, 120, 60);
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, testsupport::kBoundMs));
        delete button;
        other.hide();
        if (fromTheMouse) ASSERT_TRUE(fakeButton(QPoint(10, 10), false));
    }
}
} // namespace

TEST(HiddenWindows, APressFromAnotherProgramArrivingAfterTheHideReachesNothingAndOutlivesNothing)
{
    pressArrivingAfterTheHide(false);
}

// The mouse moves and presses on the whole display: ctest runs this case
// again in a display of its own (QUORIX_TEST_OWN_DISPLAY), where it meets no
// window of a test running meanwhile.
TEST(HiddenWindows, APressOfTheMouseArrivingAfterTheHideReachesNothingAndOutlivesNothing)
{
    if (!qEnvironmentVariableIsSet("QUORIX_TEST_OWN_DISPLAY")) GTEST_SKIP() << "needs a display of its own";
    pressArrivingAfterTheHide(true);
}
#endif
