// Times filling the orders list with 10,000 rows of nine keys (one event
// pump per element, as the list does), and the search filtering it, against
// a plain QTableWidget fill of the same rows in the same run.
//
// Run under a display:  xvfb-run -a ./jsonlist_bench [rows] [repetitions]
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "jsonlist/JSONListbox.h"
#include "jsonlist/JSONListboxSearch.h"

using Json = nlohmann::ordered_json;

namespace {

const QStringList captions{"ID", "Datum", "Name", "Betrag", "Zahlungsart", "StatusEN", "Notiz", "Status", "url"};
const char* keys[] = {"id", "datetime", "name", "total", "payment_method_title", "status", "note", "status_DE", "url"};
const char* names[] = {"Meier", "Schulz", "Wagner", "Becker", "Hoffmann", "Schäfer", "Koch", "Richter"};

Json orders(int n)
{
    Json rows = Json::array();
    for (int i = 0; i < n; ++i) {
        Json o = Json::object();
        o["id"] = std::to_string(100000 + i);
        o["datetime"] = "2026-12-" + std::to_string(1 + i % 28) + " 10:" + std::to_string(10 + i % 50);
        o["name"] = std::string(names[i % 8]) + " " + std::to_string(i);
        o["total"] = std::to_string(5 + i % 400) + "," + std::to_string(10 + i % 90);
        o["payment_method_title"] = i % 3 ? "PayPal" : "Vorkasse";
        o["status"] = i % 5 ? "processing" : "completed";
        o["note"] = i % 7 ? "" : "Bitte klingeln";
        o["status_DE"] = i % 5 ? "In Bearbeitung" : "Abgeschlossen";
        o["url"] = "https://shop.example/wp-admin/post.php?post=" + std::to_string(100000 + i) + "&action=edit";
        rows.push_back(std::move(o));
    }
    Json doc = Json::object();
    doc["rows"] = std::move(rows);
    return doc;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds of `run`, median of `reps`; `pumps` counts event-loop passes.
double timeIt(int reps, const std::function<void()>& run, int* pumps = nullptr)
{
    std::vector<double> ms;
    int passes = 0;
    QTimer counter; // a zero timer fires once per pass of the event loop
    counter.setInterval(0);
    QObject::connect(&counter, &QTimer::timeout, [&] { ++passes; });
    for (int i = 0; i < reps; ++i) {
        QApplication::processEvents();
        passes = 0;
        counter.start();
        QElapsedTimer t;
        t.start();
        run();
        ms.push_back(t.nsecsElapsed() / 1e6);
        counter.stop();
        if (pumps) *pumps = passes;
    }
    return median(ms);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
    const Json doc = orders(n);

    QWidget window;
    window.resize(1000, 700);
    auto* layout = new QVBoxLayout(&window);
    auto* plain = new QTableWidget(&window);
    auto* search = new JSONListboxSearch(&window);
    auto* list = new JSONListbox(&window);
    layout->addWidget(plain);
    layout->addWidget(search);
    layout->addWidget(list);
    plain->setColumnCount(9);
    plain->setHorizontalHeaderLabels(captions);
    list->setColumns(captions);
    list->setColumnWidths("60,155,*,80,175,0,55,140,0");
    list->RightAlignedColumns = "ID,Datum,Betrag";
    for (int i = 0; i < 9; ++i) list->KeyMap.set(keys[i], captions[i]);
    search->list = list;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);

    // The plain fill: one row after the other, nine items each.
    const double plainMs = timeIt(reps, [&] {
        plain->setRowCount(0);
        const Json& rows = doc["rows"];
        int r = 0;
        for (const Json& o : rows) {
            plain->insertRow(r);
            int c = 0;
            for (auto it = o.begin(); it != o.end(); ++it, ++c)
                plain->setItem(r, c, new QTableWidgetItem(QString::fromStdString(it.value().get<std::string>())));
            ++r;
        }
        QApplication::processEvents();
    });

    int fillPumps = 0;
    list->filter.clear();
    const double fillMs = timeIt(reps, [&] {
        list->populate(doc, "rows");
        QApplication::processEvents();
    }, &fillPumps);
    const int filledRows = list->RowCount();

    // The search: type into the box, Return refills from the document.
    QObject::connect(search, &JSONListboxSearch::onEnter, [&] { list->populate(doc, "rows"); });
    int searchPumps = 0;
    const double searchMs = timeIt(reps, [&] {
        search->Input()->setText(QString());
        QTest::keyClicks(search->Input(), "meier");
        QTest::keyClick(search->Input(), Qt::Key_Return);
        QApplication::processEvents();
    }, &searchPumps);
    const int foundRows = list->RowCount();

    // Reading all rows back, as the main window keeps its snapshot.
    list->filter.clear();
    list->populate(doc, "rows");
    const double getJsonMs = timeIt(reps, [&] { (void)list->getJSON("rows", false); });

    std::printf("rows: %d x 9 keys, median of %d runs\n", n, reps);
    std::printf("plain QTableWidget fill        %8.1f ms\n", plainMs);
    std::printf("JSONListbox.populate           %8.1f ms  (%d rows, %d event-loop passes)  ratio %.2f (target <= 3)\n",
                fillMs, filledRows, fillPumps, fillMs / plainMs);
    std::printf("search \"meier\" + Return        %8.1f ms  (%d rows found, %d event-loop passes)  ratio %.2f\n",
                searchMs, foundRows, searchPumps, searchMs / plainMs);
    std::printf("getJSON(\"rows\") of all rows    %8.1f ms\n", getJsonMs);
    return 0;
}
