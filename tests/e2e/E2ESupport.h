#pragma once
// End-to-end test support: a private program folder, the fake shop as a
// child process, free ports for the log sockets and bounded waits.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "common/FakeShop.h"
#include "common/TestSupport.h"

namespace e2e {

using testsupport::freeUdpPort;
using testsupport::pumpUntil;

inline QString buildProgramDir() { return QStringLiteral(QUORIX_PROGRAM_DIR); }
inline QString sourceDir() { return QStringLiteral(QUORIX_SOURCE_DIR); }

// A copy of the build's program folder (resources, engine, interpreter
// launcher; the executable only when asked), so that a test's config.json,
// status documents, pid file and logs are its own. `within`: the path of
// folders, below a temporary one, that the copy lies in ("x.pyka/Quorix").
class ProgramFolder {
public:
    explicit ProgramFolder(bool withExecutable = false, const QString& within = QString())
        : m_path(within.isEmpty() ? m_dir.path() : m_dir.path() + QLatin1Char('/') + within)
    {
        m_dir.setAutoRemove(true);
        QStringList parts = {"html", "img", "docs", "python", "python3-32bit"};
        if (withExecutable) parts << executableName();
        const QString failed = programcopy::copyProgramFolder(buildProgramDir(), m_path, parts);
        if (!failed.isEmpty()) qWarning("could not copy %s of the program folder", qPrintable(failed));
    }
    static QString executableName() { return programcopy::executableName(); }
    QString executable() const { return file(executableName()); }
    QString path() const { return m_path; }
    // The folder with a trailing separator, as the program hands it out.
    QString pathWithSeparator() const { return QDir::toNativeSeparators(m_path + QLatin1Char('/')); }
    QString file(const QString& name) const { return m_path + QLatin1Char('/') + name; }

    bool writeJson(const QString& name, const QJsonObject& doc) const
    {
        QFile f(file(name));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        f.write(QJsonDocument(doc).toJson());
        return true;
    }
    QJsonObject readJson(const QString& name) const
    {
        QFile f(file(name));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// The environment of a program started by a test: a private single-instance
// name and free ports for its sockets, so that runs never collide.
inline QProcessEnvironment programEnvironment(const QString& mutexName)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("QUORIX_MUTEX_NAME"), mutexName);
    env.insert(QStringLiteral("QUORIX_STOCK_LOG_PORT"), QString::number(freeUdpPort()));
    env.insert(QStringLiteral("QUORIX_ARTICLES_LOG_PORT"), QString::number(freeUdpPort()));
    env.insert(QStringLiteral("QUORIX_UPDATE_PORT"), QString::number(freeUdpPort()));
    env.remove(QStringLiteral("QUORIX_STARTUP_PROBE"));
    return env;
}

struct ProgramRun {
    bool finished = false;
    int exitCode = -1; // -1 also when it crashed
    QByteArray output; // standard output and error
};

// Runs the program of `folder` with `args`; a run that has not ended within
// `boundMs` is ended (and counts as not finished).
inline ProgramRun runProgram(const ProgramFolder& folder, const QStringList& args, const QProcessEnvironment& env,
                             int boundMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(folder.executable(), args);
    ProgramRun r;
    if (!p.waitForStarted(testsupport::kBoundMs)) return r;
    r.finished = p.waitForFinished(boundMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = p.readAll();
    return r;
}

// The accounting data of the sync jobs (a SQLite stand-in for Lexware) with
// the engine's demo articles, where the engine looks for it by default.
inline bool createDemoAccountingData(const ProgramFolder& program)
{
    QProcess p;
    p.setWorkingDirectory(program.file(QStringLiteral("python")));
    p.start(QStringLiteral("python3"), {QStringLiteral("-m"), QStringLiteral("quorix_engine.datasource"),
                                        QStringLiteral("--create-demo"),
                                        program.file(QStringLiteral("python/accounting.sqlite"))});
    return p.waitForFinished(testsupport::kBoundMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

using testsupport::FakeShop;

// Saves a picture of the widget for review when QUORIX_SCREENSHOT_DIR is set.
inline void maybeScreenshot(QWidget* w, const char* name)
{
    const QByteArray dir = qgetenv("QUORIX_SCREENSHOT_DIR");
    if (!dir.isEmpty()) w->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

// Runs `step` in the first turn of the event loop (a posted event, as every
// wait that lets the loop turn hands them out) in which `condition` holds:
// asked again in every turn until then; never once `scope` is gone.
inline void inFirstTurnWhen(QObject* scope, std::function<bool()> condition, std::function<void()> step)
{
    QMetaObject::invokeMethod(
        scope,
        [scope, condition, step] {
            if (condition()) step();
            else inFirstTurnWhen(scope, condition, step);
        },
        Qt::QueuedConnection);
}

} // namespace e2e
