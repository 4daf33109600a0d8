// Saves pictures of a filled orders list with its search box for a person
// to look at:  jsonlist_screenshots <folder>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "app/OS.h"
#include "jsonlist/JSONListbox.h"
#include "jsonlist/JSONListboxSearch.h"

using Json = nlohmann::ordered_json;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();

    QWidget page;
    page.resize(1010, 520);
    page.setAutoFillBackground(true);
    QPalette pal = page.palette();
    pal.setColor(QPalette::Window, QColor(0xEC, 0xEE, 0xF1));
    page.setPalette(pal);

    auto* search = new JSONListboxSearch(&page);
    search->Placeholder = QStringLiteral("Suchen ...");
    search->setGeometry(1010 - 294 - 10, 12, 294, 28);

    auto* list = new JSONListbox(&page);
    list->setGeometry(10, 52, 990, 458);
    list->setInitialValue(QStringLiteral("ID\tDatum\tName\tBetrag\tZahlungsart\tStatusEN\tNotiz\tStatus\turl"));
    list->setColumnWidths(QStringLiteral("60,155,*,80,175,0,55,140,0"));
    list->RightAlignedColumns = QStringLiteral("ID,Datum,Betrag");
    list->MarkNotEditable = false;
    list->setHasBorder(false);
    list->setGridLineStyle(2);
    list->setRowSelectionType(1);
    list->RequiresSelection = true;
    QFont f(QStringLiteral("JetBrains Mono"));
    f.setPointSize(12);
    list->setFont(f);
    const char* keys[] = {"id", "datetime", "name", "total", "payment_method_title", "status", "note", "status_DE", "url"};
    for (int i = 0; i < 9; ++i) list->KeyMap.set(QLatin1String(keys[i]), list->HeaderAt(i));
    search->list = list;

    const char* names[] = {"Meier, Anna", "Schulz, Bernd", "Wagner GmbH", "Becker, Clara", "Müller, Jörg",
                           "Schäfer, Eva", "Koch, Felix", "Richter, Greta", "Meinert, Hans", "Wolf, Ida",
                           "Neumann, Jan", "Braun, Karla", "Zimmermann, Lutz", "Krüger, Maria", "Hartmann, Nils",
                           "Lange, Olga"};
    const char* pay[] = {"PayPal", "Vorkasse", "Kreditkarte", "Rechnung"};
    const char* status[] = {"In Bearbeitung", "Abgeschlossen", "Wartend", "Storniert"};
    Json doc = Json::object();
    doc["rows"] = Json::array();
    for (int i = 0; i < 16; ++i) {
        Json o = Json::object();
        o["id"] = std::to_string(4711 + i * 3);
        o["datetime"] = "0" + std::to_string(1 + i % 9) + ".12.2026 1" + std::to_string(i % 10) + ":2" +
                        std::to_string(i % 10);
        o["name"] = names[i];
        o["total"] = std::to_string(9 + (i * 37) % 300) + "," + std::to_string(10 + (i * 13) % 90);
        o["payment_method_title"] = pay[i % 4];
        o["status"] = "processing";
        o["note"] = i % 5 ? "" : "Bitte klingeln";
        o["status_DE"] = status[i % 4];
        o["url"] = "https://shop.example/wp-admin/post.php?post=" + std::to_string(4711 + i * 3);
        doc["rows"].push_back(o);
    }
    QObject::connect(search, &JSONListboxSearch::onEnter, [&] { list->populate(doc, "rows"); });
    QObject::connect(search, &JSONListboxSearch::onClear, [&] {
        list->filter.clear();
        list->populate(doc, "rows");
    });

    page.show();
    (void)QTest::qWaitForWindowExposed(&page);
    list->populate(doc, QStringLiteral("rows"));
    list->sortBy(QStringLiteral("ID"));
    list->setRowSelectedAt(2, true);
    QApplication::processEvents();
    page.grab().save(out + QStringLiteral("/jsonlist-orders.png"));

    QTest::keyClicks(search->Input(), QStringLiteral("mei"));
    QTest::keyClick(search->Input(), Qt::Key_Return);
    list->setColumnSortDirectionAt(0, -1);
    list->Sort();
    QApplication::processEvents();
    page.grab().save(out + QStringLiteral("/jsonlist-search.png"));
    return 0;
}
