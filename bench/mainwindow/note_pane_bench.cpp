// Times what the orders page does when the user selects an order whose
// customer note is one long line: the selection handler fills the note pane
// and the pane is painted. Each size is measured for a note of words and for
// one unbroken run of letters, against the same note cut into lines of 60
// characters (which a text view lays out in linear time).
//
//   xvfb-run -a build/bench/mainwindow/note_pane_bench [--words|--letters] [sizes in KB ...]
//   (default: both kinds, 250 1000 10000)
//
// Prints milliseconds, milliseconds per MB and the ratio to the short-lines
// note of the same size; a linear pane keeps the per-MB figure flat as the
// size grows.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdio>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/OS.h"
#include "OrderRows.h"
#include "mainwindow/winMain.h"

namespace {

std::string note(std::size_t bytes, bool words, bool shortLines)
{
    static const char* text = "Bitte bei den Nachbarn abgeben falls niemand zu Hause ist und vorher anrufen ";
    std::string out;
    out.reserve(bytes + 80);
    std::size_t column = 0;
    while (out.size() < bytes) {
        if (words) {
            out += text;
            column += 78;
        } else {
            out += 'x';
            ++column;
        }
        if (shortLines && column >= 60) {
            out += '\n';
            column = 0;
        }
    }
    out.resize(bytes);
    return out;
}

// Milliseconds from the selection of the order until its pane is painted.
double selectAndPaint(winMainWindow& w, const std::string& text)
{
    JSONListbox* list = w.lstOrders();
    list->populate(orderRowsWithNote(text), QStringLiteral("rows"));
    list->setSelectedRowIndex(-1);
    list->setRowSelectedAt(1, true); // a short note first: the pane is open
    QApplication::processEvents();
    list->setSelectedRowIndex(-1);
    QElapsedTimer t;
    t.start();
    list->setRowSelectedAt(0, true);
    w.txtOrdersConsole()->repaint();
    QApplication::processEvents();
    const double ms = t.nsecsElapsed() / 1e6;
    list->setSelectedRowIndex(-1);
    list->setRowSelectedAt(1, true);
    QApplication::processEvents();
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    App app(argc, argv);
    OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR));
    std::vector<std::size_t> sizes;
    std::vector<bool> kinds{true, false}; // words, letters
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--words" || arg == "--letters") kinds = {arg == "--words"};
        else sizes.push_back(std::strtoul(argv[i], nullptr, 10) * 1000);
    }
    if (sizes.empty()) sizes = {250000, 1000000, 10000000};

    winMainWindow w(nullptr);
    w.openControls();
    w.containerMain()->setSelectedPanelIndex(0);
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);

    std::printf("%-10s %-8s %12s %12s %14s %8s\n", "note", "kind", "ms", "ms per MB", "short lines ms", "ratio");
    for (std::size_t bytes : sizes) {
        for (bool words : kinds) {
            const double shortMs = selectAndPaint(w, note(bytes, words, true));
            const double ms = selectAndPaint(w, note(bytes, words, false));
            std::printf("%-10s %-8s %12.1f %12.1f %14.1f %8.2f\n",
                        (std::to_string(bytes / 1000) + " KB").c_str(), words ? "words" : "letters", ms,
                        ms / (bytes / 1e6), shortMs, ms / shortMs);
            std::fflush(stdout);
        }
    }
    return 0;
}
