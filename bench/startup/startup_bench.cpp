// Start-up benchmark: the time from launching Quorix to a usable main window
// (engine running, configuration loaded, window shown, the orders date widget's
// page loaded), beside the start of a bare window holding one web view, in the
// same run. Both are separate processes started the same way; each prints
// "ready" when it has got there.
//
//   startup_bench [rounds]          (default 5; run under a display, e.g. xvfb-run)
//
// Prints the median of each and their ratio (target: at most 1.3).
//
//   startup_bench rounds planted [program folder]   (planted: one of the cases below;
//                                                    the folder defaults to the build's)
//
// Starts Quorix from a program folder where someone who may write there has
// planted files, beside its start from the same folder without them (the
// control), and prints each start's time and the process's peak memory:
//   pictures-huge    the sidebar's 14 icons as PNGs of 5,600 × 5,600
//   pictures-icon    each an icon file (.ico) that says 48 × 48 and holds such a PNG
//   pictures-text    each a 48 × 48 PNG with ten packed texts of 7.9 MB
//   pictures-scans   each a progressive JPEG of 1,024 × 1,024 with 100,000 scans
//   pictures-surplus each a 48 × 48 PNG whose pixel data unpacks to 1 GB more (1 MB)
//   config-strings   config.json as 31 MB of ["ab",…]
//   kept-strings     sync-orders-kept.json as 31 MB of ["ab",…]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "../../tests/common/HostilePictures.h"
#include "../../tests/common/JsonShapes.h"
#include "../../tests/common/ProgramCopy.h"

namespace {

quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// The peak memory of a running process in MB, where /proc shows it; else -1.
double peakMb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

// Milliseconds from the launch to the child's "ready" line; -1 on failure.
// `peak` (when given) gets the child's peak memory at that moment in MB.
double timeToReady(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                   double* peak = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForStarted(30000)) return -1;
    QByteArray out;
    double ready = -1;
    while (t.elapsed() < 120000) {
        if (!p.waitForReadyRead(100) && p.state() != QProcess::Running) break;
        out += p.readAllStandardOutput();
        if (out.contains("ready")) {
            ready = static_cast<double>(t.nsecsElapsed()) / 1e6;
            if (peak) *peak = peakMb(p.processId());
            break;
        }
    }
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    return ready;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

bool put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The files of the case in the program folder: (name, content).
std::vector<std::pair<QString, QByteArray>> plantedFiles(const QString& folder, const QString& planted)
{
    std::vector<std::pair<QString, QByteArray>> files;
    QByteArray picture;
    if (planted == QLatin1String("pictures-huge"))
        picture = hostilepictures::encoded(hostilepictures::plain(QSize(5600, 5600), QImage::Format_Mono), "png");
    else if (planted == QLatin1String("pictures-icon"))
        picture = hostilepictures::iconWrapping(QSize(5600, 5600));
    else if (planted == QLatin1String("pictures-text"))
        picture = hostilepictures::pngWithPackedText(10, 7900 * 1000);
    else if (planted == QLatin1String("pictures-scans"))
        picture = hostilepictures::progressiveJpeg(QSize(1024, 1024), 100000);
    else if (planted == QLatin1String("pictures-surplus"))
        picture = hostilepictures::pngWithSurplus(qsizetype(1) << 30);
    const QByteArray strings = jsonshapes::shape("short strings").make(31u * 1024 * 1024); // ["ab",…]
    if (!picture.isEmpty()) {
        for (const QString& icon : {"Orders", "Stock", "Articles", "MultiShop", "API", "Sync", "Import", "Export", "Docs",
                                    "Info", "Logs", "Conf", "Send", "Checked"})
            files.emplace_back(folder + QStringLiteral("/img/") + icon + QStringLiteral(".png"), picture);
    } else if (planted == QLatin1String("config-strings")) {
        files.emplace_back(folder + QStringLiteral("/config.json"), strings);
    } else if (planted == QLatin1String("kept-strings")) {
        files.emplace_back(folder + QStringLiteral("/sync-orders-kept.json"), strings);
    }
    return files;
}

// Starts of Quorix with the planted files, each beside one without them.
int plantedStarts(const QString& folder, const QString& exe, const QProcessEnvironment& env, int rounds,
                  const QString& planted)
{
    const auto files = plantedFiles(folder, planted);
    if (files.empty()) {
        std::fprintf(stderr, "no case %s\n", qPrintable(planted));
        return 2;
    }
    std::vector<std::pair<QString, QByteArray>> originals;
    for (const auto& [path, bytes] : files) {
        QFile f(path);
        originals.emplace_back(path, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
    }
    std::printf("%s: %zu files of %lld bytes\n", qPrintable(planted), files.size(),
                static_cast<long long>(files.front().second.size()));
    for (int i = 0; i < rounds; ++i) {
        double controlPeak = -1, plantedPeak = -1;
        for (const auto& [path, bytes] : originals)
            if (bytes.isEmpty() ? !QFile::remove(path) && QFile::exists(path) : !put(path, bytes)) return 1;
        const double control = timeToReady(exe, {}, env, &controlPeak);
        for (const auto& [path, bytes] : files)
            if (!put(path, bytes)) return 1;
        const double withPlanted = timeToReady(exe, {}, env, &plantedPeak);
        std::printf("round %d: control %.0f ms, %.0f MB; planted %.0f ms, %.0f MB\n", i + 1, control, controlPeak,
                    withPlanted, plantedPeak);
        std::fflush(stdout);
    }
    for (const auto& [path, bytes] : originals)
        if (!bytes.isEmpty()) put(path, bytes);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString planted = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString programDir = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral(QUORIX_PROGRAM_DIR);
#ifdef _WIN32
    const QString bare = QCoreApplication::applicationDirPath() + QStringLiteral("/bare_window.exe");
#else
    const QString bare = QCoreApplication::applicationDirPath() + QStringLiteral("/bare_window");
#endif

    // A private program folder, so the real one's configuration stays as it is.
    QTemporaryDir dir;
    const QString failed = programcopy::copyProgramFolder(
        programDir, dir.path(), {"html", "img", "docs", "python", "python3-32bit", programcopy::executableName()});
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "cannot copy %s of %s\n", qPrintable(failed), qPrintable(programDir));
        return 1;
    }
    const QString exe = dir.path() + QLatin1Char('/') + programcopy::executableName();
    const QString page = dir.path() + QStringLiteral("/html/jsDateTimePicker/index.html");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("QUORIX_STARTUP_PROBE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QUORIX_MUTEX_NAME"), QStringLiteral("QuorixStartupBench"));
    env.insert(QStringLiteral("QUORIX_STOCK_LOG_PORT"), QString::number(freePort()));
    env.insert(QStringLiteral("QUORIX_ARTICLES_LOG_PORT"), QString::number(freePort()));
    env.insert(QStringLiteral("QUORIX_UPDATE_PORT"), QString::number(freePort()));

    // One unmeasured start of each warms the disk cache and writes the
    // program's first configuration.
    timeToReady(bare, {page}, env);
    timeToReady(exe, {}, env);
    if (!planted.isEmpty()) return plantedStarts(dir.path(), exe, env, rounds, planted);

    std::vector<double> bareTimes, quorixTimes;
    for (int i = 0; i < rounds; ++i) {
        const double b = timeToReady(bare, {page}, env);
        const double q = timeToReady(exe, {}, env);
        std::printf("round %d: bare window %.0f ms, Quorix %.0f ms\n", i + 1, b, q);
        std::fflush(stdout);
        if (b > 0) bareTimes.push_back(b);
        if (q > 0) quorixTimes.push_back(q);
    }
    const double b = median(bareTimes), q = median(quorixTimes);
    if (b <= 0 || q <= 0) {
        std::printf("FAILED: a start did not report ready (bare %zu/%d, Quorix %zu/%d)\n", bareTimes.size(), rounds,
                    quorixTimes.size(), rounds);
        return 1;
    }
    std::printf("median start to usable window: bare web view window %.0f ms, Quorix %.0f ms\n", b, q);
    std::printf("ratio Quorix / bare: %.2f (target <= 1.30) %s\n", q / b, q / b <= 1.3 ? "OK" : "OVER TARGET");
    return 0;
}
