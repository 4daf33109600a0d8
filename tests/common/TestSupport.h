#pragma once
// Small helpers the test suites share: copying folders, waiting on the event
// loop, a free loopback port, the engine's message checksum.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>
#include <QUdpSocket>
#include <functional>
#include <initializer_list>

#include "Bound.h"
#include "ProgramCopy.h"
#include "QtPrinters.h"

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace testsupport {

using programcopy::copyTree;

#ifdef QUORIX_PROGRAM_DIR
// Copies the named folders of the build's program folder into `to`, without
// what earlier runs left there (programcopy::copyProgramFolder). Returns the
// first folder that failed, or an empty string.
inline QString copyProgramFolders(const QString& to, std::initializer_list<const char*> subs)
{
    QStringList parts;
    for (const char* sub : subs) parts << QString::fromLatin1(sub);
    return programcopy::copyProgramFolder(QStringLiteral(QUORIX_PROGRAM_DIR), to, parts);
}
#endif

// Lets the event loop run until `done` holds. The bound only keeps a broken
// test from hanging; it is no timing expectation.
inline bool pumpUntil(const std::function<bool()>& done, int boundMs = kBoundMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > boundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// A port on 127.0.0.1 that is free right now for UDP and TCP. It lies below
// the systems' ranges for ports handed out on request (Linux from 32768,
// Windows from 49152): a program under test binds it again in every round,
// and meanwhile no socket of another process may have been given it.
inline quint16 freeUdpPort()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<quint16>(20000 + QRandomGenerator::global()->bounded(12000));
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, port)) continue;
        probe.close();
        QUdpSocket udp;
        if (udp.bind(QHostAddress::LocalHost, port)) return port;
    }
    return 0;
}

// The hex MD5 of `s` in UTF-8, as the engine signs its messages.
inline QString md5(const QString& s)
{
    return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
}

// An engine message as the engine sends it: "_msg" with the proof of
// `token` (the hex MD5 of the message followed by the token), from `sender`.
inline QByteArray engineMessage(const QString& msg, const QString& token, const QString& sender, int version = 1)
{
    const QJsonObject doc{{QStringLiteral("_protocolVersion"), version},
                          {QStringLiteral("_msg"), msg},
                          {QStringLiteral("_sender"), sender},
                          {QStringLiteral("_token"), md5(msg + token)}};
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

// `text` with its last character changed (a hex digit stays a hex digit):
// a token or a proof that matches the right one in all but its end.
inline QString withOtherEnd(const QString& text)
{
    if (text.isEmpty()) return QStringLiteral("0");
    QString out = text;
    out[out.size() - 1] = out.back() == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    return out;
}

// The most memory this process has held at one time so far, in MB; -1 where
// the system does not tell. A count, not a timing: tests bound the growth of
// it that one operation causes.
inline double peakMemoryMB()
{
#ifdef Q_OS_UNIX
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
#ifdef Q_OS_MACOS
    return double(usage.ru_maxrss) / (1024.0 * 1024.0);
#else
    return double(usage.ru_maxrss) / 1024.0;
#endif
#else
    return -1;
#endif
}

// The bytes of the file at `path` (empty when it cannot be read).
inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes `bytes` as the whole file at `path`; false when that fails.
inline bool putFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace testsupport
