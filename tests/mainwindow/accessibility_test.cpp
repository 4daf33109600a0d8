// What a screen reader announces on the main window's pages: the name of
// every stop the Tab key reaches, and of each part of the pages' date fields
// (their web pages' own controls). Runs with the screen tests, in a display
// of its own under a window manager: the window stays the active one.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>

#include "common/Bound.h"
#include "common/WindowManager.h"
#include "OrderRows.h"
#include "ScreenFixture.h"

namespace {

// The control a stop belongs to: the focused widget, or the web view whose
// page has the focus.
QWidget* stopControl(QWidget* focus)
{
    for (QWidget* p = focus; p; p = p->parentWidget())
        if (p->inherits("QWebEngineView")) return p;
    return focus;
}

// The name a web page gives its focused control, as assistive technology
// reads it (its aria-label or its label); empty while the page itself has
// the focus.
QString focusedPartName(QWidget* view)
{
    return static_cast<JSONWidget*>(view)->ExecuteJavaScriptSync(QStringLiteral(
        "(function (e) { if (!e || e === document.body) return '';"
        " return (e.getAttribute('aria-label') || (e.labels && e.labels.length ? e.labels[0].textContent : '')"
        " || '(' + e.tagName + ')').trim(); })(document.activeElement)"));
}

// Whether the date fields have shown their pages in time.
bool dateFieldsShown(winMainWindow& w)
{
    for (JSONWidget* picker : {w.jsDateTimePicker(), w.jsDateTimePicker2(), w.jsDateTimePicker3()})
        if (!QTest::qWaitFor([&] { return picker->isVisibleTo(w.pageWidget(w.pageOf(picker))); },
                             testsupport::kBoundMs))
            return false;
    return true;
}

// The names announced at the stops that Tab (Shift+Tab with `back`) reaches,
// one key at a time from the sidebar with page `page` shown: every stop of
// the page, then the first stop off it ("Navigation" for the sidebar); or up
// to a stop reached a second time, or to a key that moves the focus nowhere
// ("(bleibt)"). Inside a web page each of its controls is a stop, read once
// the page has moved its focus there.
QStringList walkNames(winMainWindow& w, int page, bool back)
{
    w.containerMain()->setSelectedPanelIndex(page);
    EXPECT_TRUE(makeActive(w));
    w.sidebar()->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    QStringList names;
    QList<std::pair<QWidget*, QString>> seen;
    QWidget* control = w.sidebar();
    QString part;
    for (int presses = 0; presses < 60; ++presses) {
        QWidget* before = control;
        const QString partBefore = part;
        QWidget* keys = w.focusWidget();
        if (!keys) break;
        QTest::keyClick(keys, Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        // The key has done its work: the focus went to another control, or
        // to another control of the web page that has it.
        const bool moved = QTest::qWaitFor([&] {
            control = stopControl(w.focusWidget());
            const bool web = control && control->inherits("QWebEngineView");
            part = web ? focusedPartName(control) : QString();
            return control != before ? (!web || !part.isEmpty()) : (part != partBefore && !part.isEmpty());
        }, testsupport::kBoundMs);
        if (!moved) {
            names << QStringLiteral("(bleibt)");
            break;
        }
        if (control->inherits("QWebEngineView")) {
            names << part;
        } else {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
            names << (a ? a->text(QAccessible::Name) : QStringLiteral("(nichts)"));
        }
        if (w.pageOf(control) != page || seen.contains({control, part})) break; // left the page, or went round
        seen.append({control, part});
    }
    return names;
}

} // namespace

// Tab walks every stop of a page in its order and goes on to the sidebar,
// Shift+Tab the same way back; every stop announces a German name: the
// lists, the consoles, the search field and the date fields, whose parts are
// named as well ("Letzter Abruf", "Kalender öffnen", "Datum löschen"). A page
// with a date field is no trap: its web page hands the focus back to the
// window past its last (its first) control.
TEST(Accessibility, TabAndShiftTabWalkEveryNamedStopOfAPageAndReturnToTheSidebar)
{
    const WindowManager wm;
    ASSERT_TRUE(wm.problem().isEmpty()) << wm.problem().toStdString();
    auto w = buildWindow();
    ASSERT_TRUE(showActive(*w));
    ASSERT_TRUE(dateFieldsShown(*w));
    // Orders listed and one selected: every button of the page takes the focus.
    w->lstOrders()->populate(orderRowsWithNote("Bitte klingeln"), QStringLiteral("rows"));
    w->lstOrders()->setRowSelectedAt(0, true);

    const QString fetched = QStringLiteral("Letzter Abruf"), synced = QStringLiteral("Letzte Synchronisation");
    const struct {
        int page;
        QStringList names; // in Tab order
    } pages[] = {
        {0, {fetched, "Kalender öffnen", "Datum löschen", "Bestellungen abrufen", "Alles auswählen", "Auswahl aufheben", "Exportieren",
             "Bestellungen", "Zeige in Shop", "Suchen", "Notiz"}},
        {3, {"URL", "Consumer Key", "Consumer Secret", "Export-Pfad", "Auswahl", "Speichern", "API prüfen", "User", "Passwort",
             "DSN", "API prüfen"}},
        {5, {"Meldungen Sync Lager", "Konsole Sync Lager", "Stop Sync Lager", "Liste löschen", synced,
             "Kalender öffnen", "Datum löschen", "Start Sync Lager", "Einzelnen Artikel testen"}},
        {6, {"Liste löschen", "Stop Sync Artikel", "Start Sync Artikel", synced, "Kalender öffnen", "Datum löschen",
             "Meldungen Sync Artikel", "Konsole Sync Artikel", "Einzelnen Artikel testen"}},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        QStringList back(p.names.rbegin(), p.names.rend());
        EXPECT_EQ(walkNames(*w, p.page, false), p.names + QStringList{"Navigation"});
        EXPECT_EQ(walkNames(*w, p.page, true), back + QStringList{"Navigation"});
    }
}


namespace {

// The name an assistive technology announces for what has the keyboard
// focus, read through the accessibility interface: the focused widget's, or,
// where that widget hands on to a part of its own (a web view's page), the
// focused part's. Empty while a web page itself has the focus (its document,
// named like its field, before the page has moved the focus to a part).
QString announcedName()
{
    QWidget* focus = QApplication::focusWidget();
    QAccessibleInterface* a = focus ? QAccessible::queryAccessibleInterface(focus) : nullptr;
    for (int depth = 0; a && depth < 50; ++depth) {
        QAccessibleInterface* inner = a->focusChild();
        if (!inner || inner == a) break;
        a = inner;
    }
    if (!a || a->role() == QAccessible::WebDocument || a->role() == QAccessible::Document) return QString();
    return a->text(QAccessible::Name);
}

} // namespace

// While an assistive technology is active, the parts of a date field that Tab
// reaches are announced by their names through the accessibility interface,
// on a page that was shown before it started as on one shown after. Each
// focus it is told of on the way into, through and back into a date field
// has a name: the widget the keys go to as the focus comes to it (for a web
// view, the part that takes the view's keys, told of before the page's
// control) as well as the page's control. None is a nameless stop.
TEST(Accessibility, ADateFieldsPartsAreAnnouncedByTheirNames)
{
    const WindowManager wm;
    ASSERT_TRUE(wm.problem().isEmpty()) << wm.problem().toStdString();
    auto w = buildWindow();
    ASSERT_TRUE(showActive(*w));
    ASSERT_TRUE(dateFieldsShown(*w));
    // A screen reader starts.
    QAccessible::setActive(true);
    struct Inactive {
        ~Inactive() { QAccessible::setActive(false); }
    } inactiveAfter;
    // What the accessibility bridge tells of a widget that takes the focus:
    // its interface, read as the focus arrives.
    QStringList widgetsTold;
    const QMetaObject::Connection told =
        QObject::connect(qApp, &QApplication::focusChanged, w.get(), [&](QWidget*, QWidget* now) {
            QAccessibleInterface* a = now ? QAccessible::queryAccessibleInterface(now) : nullptr;
            widgetsTold << (a ? a->text(QAccessible::Name) : QString());
        });
    const QString synced = QStringLiteral("Letzte Synchronisation");
    const struct {
        int page;
        QStringList names; // from the sidebar, Tab by Tab, into the date field and through it
        QString after;     // the stop after the date field, left again with Shift+Tab
    } pages[] = {
        {0, {"Letzter Abruf", "Kalender öffnen", "Datum löschen"}, "Bestellungen abrufen"},
        {5, {"Meldungen Sync Lager", "Konsole Sync Lager", "Stop Sync Lager", "Liste löschen", synced, "Kalender öffnen",
             "Datum löschen"},
         "Start Sync Lager"},
        {6, {"Liste löschen", "Stop Sync Artikel", "Start Sync Artikel", synced, "Kalender öffnen", "Datum löschen"},
         "Meldungen Sync Artikel"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        w->containerMain()->setSelectedPanelIndex(p.page);
        ASSERT_TRUE(makeActive(*w));
        w->sidebar()->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        QList<std::pair<bool, QString>> keys; // Shift+Tab, the name the key ends on
        for (const QString& name : p.names) keys.append({false, name});
        keys.append({false, p.after});
        keys.append({true, QStringLiteral("Datum löschen")});
        for (const auto& [back, name] : keys) {
            widgetsTold.clear();
            QTest::keyClick(w->focusWidget(), Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
            QString heard;
            ASSERT_TRUE(QTest::qWaitFor([&] { return (heard = announcedName()) == name; }, testsupport::kBoundMs))
                << "heard \"" << heard.toStdString() << "\" for \"" << name.toStdString() << "\"";
            EXPECT_FALSE(widgetsTold.contains(QString()))
                << "told \"" << widgetsTold.join("\", \"").toStdString() << "\" on the way to \"" << name.toStdString()
                << "\"";
        }
    }
    QObject::disconnect(told);
}
