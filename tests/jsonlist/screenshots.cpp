// Saves pictures of the orders list, filled with thirty realistic orders at
// the main window's column widths, and its search box, for a person to look
// at:  jsonlist_screenshots <folder>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "app/OS.h"
#include "jsonlist/JSONListbox.h"
#include "jsonlist/JSONListboxSearch.h"
#include "OrdersData.h"

using Json = nlohmann::ordered_json;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Points the resource lookup at the program's folder before the first list or search box is
    // built.
    OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR));
    // The first argument names the folder for the pictures. Without one, they go to the system
    // temp folder.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();

    QWidget page;
    // The list spans 10 + 988 + 10 = 1008 pixels across and ends at 52 + 600 = 652, which leaves a
    // 10 pixel margin inside this page.
    page.resize(1008, 662);
    page.setAutoFillBackground(true);
    QPalette pal = page.palette();
    pal.setColor(QPalette::Window, QColor(0xEC, 0xEE, 0xF1));
    page.setPalette(pal);

    auto* search = new JSONListboxSearch(&page);
    search->Placeholder = QStringLiteral("Suchen ...");
    // x = 1008 - 294 - 10 = 704, so the box ends at 998, the same right edge as the list.
    search->setGeometry(1008 - 294 - 10, 12, 294, 28);

    auto* list = new JSONListbox(&page);
    list->setGeometry(10, 52, 988, 600);
    layOutOrdersList(*list);
    list->MarkNotEditable = false;
    // With this link, typing in the box writes the list's filter.
    search->list = list;
    // The main window's own painting of the status and note cells.
    QObject::connect(list, &JSONListbox::PaintCellText, [list](QPainter* g, int row, int column, int x, int y) {
        // Cells are matched by caption, not index, so column order does not matter. Returning true
        // means this handler drew the cell, and false leaves the list's own drawing.
        const QString caption = list->HeaderAt(column);
        if (caption == QLatin1String("Status")) {
            paintStatusBadge(g, list->CellTextAt(row, column), x, y);
            return true;
        }
        if (caption == QLatin1String("Notiz")) {
            // An empty note still returns true, so its cell is left blank.
            if (list->CellTextAt(row, column).isEmpty()) return true;
            // The save and restore keep the pen and antialiasing out of the cells drawn later.
            g->save();
            g->setRenderHint(QPainter::Antialiasing);
            g->setPen(QPen(QColor(0x00, 0x8E, 0x02), 2.5));
            QPainterPath tick;
            tick.moveTo(17, 12);
            tick.lineTo(21, 17);
            tick.lineTo(29, 7);
            g->drawPath(tick);
            g->restore();
            return true;
        }
        return false;
    });
    const Json doc = realisticOrders();

    // The lambdas capture doc and list by reference, and both live until main returns. Return
    // reloads every row, and the filter set by typing applies.
    QObject::connect(search, &JSONListboxSearch::onEnter, [&] { list->populate(doc, "rows"); });
    QObject::connect(search, &JSONListboxSearch::onClear, [&] {
        // The filter is cleared here too, because a click on the clear area over an empty field
        // raises onClear without any text change.
        list->filter.clear();
        list->populate(doc, "rows");
    });

    page.show();
    (void)QTest::qWaitForWindowExposed(&page);
    list->populate(doc, QStringLiteral("rows"));
    list->sortBy(QStringLiteral("Betrag"));
    // The selection is set after sorting, so the third row as shown is the one highlighted.
    list->setRowSelectedAt(2, true);
    // This lets pending repaints run before the page is grabbed.
    QApplication::processEvents();
    page.grab().save(out + QStringLiteral("/jsonlist-orders.png"));

    list->sortBy(QStringLiteral("Datum"));
    QApplication::processEvents();
    page.grab().save(out + QStringLiteral("/jsonlist-orders-by-date.png"));

    // Typing sets the filter, and Return then repopulates the list through the onEnter connection.
    QTest::keyClicks(search->Input(), QStringLiteral("mei"));
    QTest::keyClick(search->Input(), Qt::Key_Return);
    list->setColumnSortDirectionAt(0, -1);
    list->Sort();
    QApplication::processEvents();
    page.grab().save(out + QStringLiteral("/jsonlist-search.png"));
    return 0;
}
