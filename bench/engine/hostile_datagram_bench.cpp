// What one hostile datagram costs the running program: Quorix is started
// from a copy of the program folder (under a display, e.g. xvfb-run), its
// loopback UDP sockets are found the way another local account finds them
// (/proc/net/udp), and one datagram of deeply nested JSON without any token
// is sent to the engine client's message port. Printed: the program's CPU
// time and peak memory before and after, and how long it stayed busy.
//
//   hostile_datagram_bench [program folder] [depth]
//
// The folder defaults to the build's program folder, the depth to 32700
// (a 65,400-byte datagram of "[" and "]").
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <cstdio>

#include "../../tests/common/ProgramCopy.h"

#ifdef __linux__
#include <csignal>
#include <unistd.h>

namespace {

quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

QByteArray readProc(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// User plus system CPU time of the process, in seconds.
double cpuSeconds(qint64 pid)
{
    const QByteArray stat = readProc(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    if (close < 0) return -1;
    const QList<QByteArray> f = stat.mid(close + 2).split(' ');
    if (f.size() < 13) return -1;
    // Fields 14 and 15 of the file; here counted from field 3.
    return double(f.at(11).toLongLong() + f.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// A "VmHWM"/"VmRSS" figure of the process, in MB.
double memoryMB(qint64 pid, const char* key)
{
    for (const QByteArray& line : readProc(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(key)) return line.mid(int(qstrlen(key)) + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// The ports of the loopback UDP sockets that the process holds.
QList<quint16> loopbackUdpPorts(qint64 pid)
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::Dirs)) {
        const QString link = QFile::symLinkTarget(fds.filePath(fd));
        if (link.contains(QLatin1String("socket:[")))
            inodes.insert(link.section(QLatin1Char('['), 1).chopped(1).toLatin1());
    }
    QList<quint16> ports;
    const QList<QByteArray> lines = readProc(QStringLiteral("/proc/net/udp")).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines.at(i).simplified().split(' ');
        if (f.size() < 10) continue;
        const QList<QByteArray> local = f.at(1).split(':');
        if (local.size() != 2 || local.at(0) != "0100007F" || !inodes.contains(f.at(9))) continue;
        ports << quint16(local.at(1).toUInt(nullptr, 16));
    }
    return ports;
}

// Waits until the process has used no CPU for `quietMs`; false on its end
// or after `boundMs`.
bool waitIdle(qint64 pid, int quietMs, int boundMs, qint64* busyMs = nullptr)
{
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    double last = cpuSeconds(pid);
    qint64 lastChange = 0;
    while (total.elapsed() < boundMs) {
        QThread::msleep(100);
        const double now = cpuSeconds(pid);
        if (now < 0) return false;
        if (now - last > 0.02) {
            last = now;
            lastChange = total.elapsed();
            quiet.restart();
        } else if (quiet.elapsed() >= quietMs) {
            if (busyMs) *busyMs = lastChange;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString source = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QUORIX_PROGRAM_DIR);
    const int depth = argc > 2 ? QByteArray(argv[2]).toInt() : 32700;

    QTemporaryDir dir;
    const QString failed = programcopy::copyProgramFolder(
        source, dir.path(), {"html", "img", "docs", "python", "python3-32bit", programcopy::executableName()});
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "cannot copy %s of %s\n", qPrintable(failed), qPrintable(source));
        return 1;
    }
    const QString exe = dir.filePath(programcopy::executableName());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("QUORIX_MUTEX_NAME"), QStringLiteral("QuorixHostileBench-%1").arg(app.applicationPid()));
    const quint16 stock = freeUdpPort(), articles = freeUdpPort(), update = freeUdpPort();
    env.insert(QStringLiteral("QUORIX_STOCK_LOG_PORT"), QString::number(stock));
    env.insert(QStringLiteral("QUORIX_ARTICLES_LOG_PORT"), QString::number(articles));
    env.insert(QStringLiteral("QUORIX_UPDATE_PORT"), QString::number(update));
    env.remove(QStringLiteral("QUORIX_STARTUP_PROBE"));

    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(dir.path());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(exe, {});
    if (!program.waitForStarted(30000)) {
        std::printf("the program did not start\n");
        return 1;
    }
    const qint64 pid = program.processId();
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(dir.filePath(QStringLiteral("python/main.pid"))) && t.elapsed() < 60000) QThread::msleep(50);
    if (!waitIdle(pid, 1500, 60000)) {
        std::printf("the program did not settle after its start\n");
        program.kill();
        return 1;
    }

    quint16 messagePort = 0;
    for (quint16 p : loopbackUdpPorts(pid))
        if (p != stock && p != articles && p != update) messagePort = p;
    if (!messagePort) {
        std::printf("no message port found in /proc/net/udp\n");
        program.kill();
        return 1;
    }

    const double cpuBefore = cpuSeconds(pid);
    const double peakBefore = memoryMB(pid, "VmHWM:");
    const QByteArray payload = QByteArray(depth, '[') + QByteArray(depth, ']');
    QUdpSocket sender;
    const qint64 sent = sender.writeDatagram(payload, QHostAddress::LocalHost, messagePort);
    qint64 busyMs = -1;
    const bool settled = waitIdle(pid, 2000, 600000, &busyMs);
    const double cpuAfter = cpuSeconds(pid);
    const double peakAfter = memoryMB(pid, "VmHWM:");

    std::printf("datagram: %lld bytes, %d deep, to the message port %u\n", static_cast<long long>(sent), depth,
                unsigned(messagePort));
    std::printf("program CPU time for the datagram: %.3f s%s\n", cpuAfter - cpuBefore,
                settled ? "" : " (still busy after 600 s)");
    std::printf("program busy after the datagram: %lld ms\n", static_cast<long long>(busyMs));
    std::printf("program peak memory (VmHWM): before %.1f MB, after %.1f MB, growth %.1f MB\n", peakBefore,
                peakAfter, peakAfter - peakBefore);

    program.terminate();
    if (!program.waitForFinished(10000)) program.kill();
    program.waitForFinished(5000);
    bool ok = false;
    const qint64 engine = readProc(dir.filePath(QStringLiteral("python/main.pid"))).trimmed().toLongLong(&ok);
    if (ok && engine > 0) ::kill(pid_t(engine), SIGKILL);
    return 0;
}
#else
int main()
{
    std::printf("This benchmark reads /proc and runs on Linux only.\n");
    return 0;
}
#endif
