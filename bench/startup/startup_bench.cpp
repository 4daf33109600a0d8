// Start-up benchmark: the time from launching Quorix to a usable main window
// (engine running, configuration loaded, window shown, the orders date widget's
// page loaded), beside the start of a bare window holding one web view, in the
// same run. Both are separate processes started the same way; each prints
// "ready" when it has got there.
//
//   startup_bench [rounds]          (default 5; run under a display, e.g. xvfb-run)
//
// Prints the median of each and their ratio (target: at most 1.3).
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

#include "../../tests/common/ProgramCopy.h"

namespace {

quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Milliseconds from the launch to the child's "ready" line; -1 on failure.
double timeToReady(const QString& program, const QStringList& args, const QProcessEnvironment& env)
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString programDir = QStringLiteral(QUORIX_PROGRAM_DIR);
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
