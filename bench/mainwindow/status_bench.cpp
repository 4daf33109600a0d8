// What the window's user-interface thread spends, and the memory the process
// reaches, when it reads a sync job's status document and when its sidebar
// takes its icons:
//   articles-20000, articles-300000   the article job's memory of that many
//                                     images, as the engine writes it (the
//                                     window reads it when its date field opens)
//   save-articles-300000              the save of that form when a sync starts
//   orders-tiny                       31 MB of "{}" values in sync-orders-status.json
//   config-strings, kept-strings      31 MB of ["ab",…] as config.json (the
//                                     settings form's load) and as
//                                     sync-orders-kept.json (the window's read
//                                     of the kept orders)
//   icons-control                     the sidebar's 14 icons of 40 × 40
//   icons-huge                        14 PNGs of some 120 KB that decode to 5,600 × 5,600
// Each case runs in a process of its own (the peak memory is the process's).
//
//   xvfb-run -a build/bench/mainwindow/status_bench [case ...]   (default: every case)
//
// Prints the milliseconds the thread did not answer, the process's memory
// before and at its peak, and each case's ratio to its control.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <map>
#include <string>

#include "app/App.h"
#include "app/OS.h"
#include "CaseProcess.h"
#include "common/JsonShapes.h"
#include "common/RecordingDialogs.h"
#include "mainwindow/behaviour/Behaviour.h"
#include "mainwindow/behaviour/KeptOrders.h"
#include "mainwindow/winMain.h"

namespace {

// A figure of /proc/self/status in MB (where there is one), else -1.
double procStatusMb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// The article job's status document with `images` remembered images: names
// and entries as the engine writes them (UTF-8 JSON without indentation).
QByteArray articlesStatus(int images)
{
    std::string doc = R"({"lastSync":"2026-01-05T10:00:00","lastSyncImages":"2026-01-05T10:00:00","syncedImages":{)";
    doc.reserve(std::size_t(images) * 110);
    for (int n = 0; n < images; ++n) {
        if (n) doc += ',';
        static const char* const folders[] = {"Tassen", "Teller", "Kannen", "Becher"};
        doc += "\"" + std::string(folders[n % 4]) + "/ART-" + std::to_string(100000 + n) +
               "_1.jpg\":{\"sig\":\"" + std::to_string(80000 + n * 7 % 900000) + ":17672256" +
               std::to_string(100000000 + n) + "\",\"media\":" + std::to_string(20000 + n) +
               ",\"done\":true,\"at\":" + std::to_string(1767225600123LL + n) + "}";
    }
    doc += R"(},"retryArticles":[],"lockedProducts":[]})";
    return QByteArray::fromStdString(doc);
}

QByteArray tinyValues(std::size_t bytes)
{
    std::string doc = R"({"woo.api.lastSyncOrders":"2026-01-05T10:00:00",)";
    doc.reserve(bytes + 32);
    for (int n = 0; doc.size() < bytes; ++n) doc += "\"" + std::to_string(n) + "\":{},";
    doc += R"("end":{}})";
    return QByteArray::fromStdString(doc);
}

int runCase(const std::string& name)
{
    RecordingDialogs dialogs; // a message is recorded, not waited on
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("img"));
    QDir(folder.path()).mkpath(QStringLiteral("python/logs"));
    OS::setAppResourcesPathForTesting(folder.path());
    winMainWindow w(nullptr);
    w.FrmCtrlLastSyncOrders()->registerByTag(&w, QStringLiteral("lastSyncOrders"));
    w.FrmCtrlLastSyncArticles()->registerByTag(&w, QStringLiteral("lastSyncArticles"));
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);

    QStringList icons;
    if (name.rfind("icons-", 0) == 0) {
        const bool huge = name == "icons-huge";
        for (int i = 0; i < 14; ++i) {
            QImage picture(huge ? QSize(5600, 5600) : QSize(40, 40), QImage::Format_RGB32);
            picture.fill(QColor(30 + i, 60, 90));
            const QString path = folder.filePath(QStringLiteral("img/Icon%1.png").arg(i));
            picture.save(path);
            icons << path;
        }
    } else if (name.rfind("articles-", 0) == 0 || name.rfind("save-articles-", 0) == 0) {
        write(folder.filePath(QStringLiteral("sync-articles-status.json")),
              articlesStatus(std::stoi(name.substr(name.rfind('-') + 1))));
        if (name.rfind("save-", 0) == 0)
            MainWindowBehaviour::loadStatusForm(&w, w.FrmCtrlLastSyncArticles(),
                                                QStringLiteral("sync-articles-status.json"));
    } else if (name == "orders-tiny") {
        write(folder.filePath(QStringLiteral("sync-orders-status.json")), tinyValues(31u * 1024 * 1024));
    } else if (name == "config-strings" || name == "kept-strings") {
        write(folder.filePath(name == "config-strings" ? QStringLiteral("config.json") : KeptOrders::fileName()),
              jsonshapes::shape("short strings").make(31u * 1024 * 1024));
    } else {
        std::fprintf(stderr, "no case %s\n", name.c_str());
        return 2;
    }
    w.sidebar()->repaint();
    QApplication::processEvents();
    {
        // The process's peak so far (the pictures made above) is not the case's: start it afresh.
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        if (reset.open(QIODevice::WriteOnly)) reset.write("5");
    }
    const double before = procStatusMb("VmRSS:");
    qint64 fileBytes = 0;
    QElapsedTimer t;
    t.start();
    if (!icons.isEmpty()) {
        fileBytes = QFileInfo(icons.first()).size();
        for (int i = 0; i < icons.size(); ++i)
            w.sidebar()->addLinkAt(-1, QStringLiteral("Bild %1").arg(i), icons[i], false);
        for (int paint = 0; paint < 3; ++paint) w.sidebar()->repaint(); // the first paints of the start
    } else if (name == "orders-tiny") {
        fileBytes = QFileInfo(folder.filePath(QStringLiteral("sync-orders-status.json"))).size();
        MainWindowBehaviour::loadStatusForm(&w, w.FrmCtrlLastSyncOrders(), QStringLiteral("sync-orders-status.json"));
    } else if (name == "config-strings") {
        fileBytes = QFileInfo(folder.filePath(QStringLiteral("config.json"))).size();
        w.FrmCtrlCfg()->load(QStringLiteral("config.json"), true, true); // as the window loads its settings
    } else if (name == "kept-strings") {
        const QString path = folder.filePath(KeptOrders::fileName());
        fileBytes = QFileInfo(path).size();
        MainWindowBehaviour::readOwnFile(&w, path, KeptOrders::shapeProblem, QString(), FormFiles::MaxListBytes);
    } else if (name.rfind("save-", 0) == 0) {
        fileBytes = QFileInfo(folder.filePath(QStringLiteral("sync-articles-status.json"))).size();
        if (!w.FrmCtrlLastSyncArticles()->save(QStringLiteral("sync-articles-status.json"), true))
            std::fprintf(stderr, "not saved\n");
    } else {
        fileBytes = QFileInfo(folder.filePath(QStringLiteral("sync-articles-status.json"))).size();
        MainWindowBehaviour::loadStatusForm(&w, w.FrmCtrlLastSyncArticles(),
                                            QStringLiteral("sync-articles-status.json"));
    }
    const double ms = t.nsecsElapsed() / 1e6;
    std::printf("%s %.1f %.0f %.0f %lld %zu\n", name.c_str(), ms, before, procStatusMb("VmHWM:"),
                static_cast<long long>(fileBytes), dialogs.messages().size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--case") {
        App app(argc, argv);
        return runCase(argv[2]);
    }
    QCoreApplication app(argc, argv);
    QStringList cases;
    for (int i = 1; i < argc; ++i) cases << QString::fromLocal8Bit(argv[i]);
    if (cases.isEmpty())
        cases = {"icons-control", "icons-huge", "articles-20000", "articles-300000", "save-articles-300000",
                 "orders-tiny", "config-strings", "kept-strings"};
    std::map<std::string, double> msOf, peakOf;
    std::printf("%-16s %10s %12s %12s %12s %9s\n", "case", "ms", "MB before", "MB peak", "file bytes", "messages");
    for (const QString& c : cases) {
        const QList<QByteArray> f = runCaseInOwnProcess(c).split(' ');
        if (f.size() < 6) {
            std::printf("%-16s failed\n", qPrintable(c));
            continue;
        }
        msOf[f[0].toStdString()] = f[1].toDouble();
        peakOf[f[0].toStdString()] = f[3].toDouble();
        std::printf("%-16s %10.1f %12.0f %12.0f %12lld %9d\n", f[0].constData(), f[1].toDouble(), f[2].toDouble(),
                    f[3].toDouble(), f[4].toLongLong(), f[5].toInt());
        std::fflush(stdout);
    }
    const auto ratio = [&](const char* a, const char* b) {
        if (msOf.count(a) && msOf.count(b) && msOf[b] > 0)
            std::printf("%s / %s: time %.2f, peak memory %.2f\n", a, b, msOf[a] / msOf[b], peakOf[a] / peakOf[b]);
    };
    ratio("icons-huge", "icons-control");
    ratio("articles-300000", "articles-20000");
    return 0;
}
