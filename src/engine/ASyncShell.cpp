/*
 * Runs one external program per shell through QProcess, with its standard output and error merged
 * into one stream. Output is decoded into `result` as it arrives. `finished` is raised after a
 * normal exit, once the remaining output has been read, and also when the program fails to start.
 * In Asynchronous mode the program's input is closed as soon as it has started. Poll runs the
 * application's pending events so that a caller waiting in a loop still gets output.
 */
#include "engine/ASyncShell.h"

#include <QCoreApplication>

ASyncShell::ASyncShell(QObject* parent) : QObject(parent)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_process, &QProcess::readyRead, this, &ASyncShell::DataAvailable);
    connect(&m_process, &QProcess::finished, this, [this] {
        // Reads any output still buffered before marking the shell ended, so nothing is lost after
        // exit.
        DataAvailable();
        m_ended = true;
        emit finished();
    });
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            m_ended = true;
            emit finished();
        }
    });
}

ASyncShell::~ASyncShell() { Close(); }

bool ASyncShell::Execute(const QString& program, const QStringList& arguments)
{
    if (m_started) return false; // one process per shell
    m_started = true;
    m_ended = false;
    if (!workingDirectory.isEmpty()) m_process.setWorkingDirectory(workingDirectory);
    m_process.start(program, arguments, QIODevice::ReadWrite);
    if (!m_process.waitForStarted(-1)) {
        m_ended = true;
        return false;
    }
    if (mode == Mode::Asynchronous) m_process.closeWriteChannel();
    return true;
}

void ASyncShell::DataAvailable() { ReadAll(); }

QString ASyncShell::ReadAll()
{
    const QString chunk = m_decoder.decode(m_process.readAll());
    result += chunk;
    // Keeps only the newest outputLimit characters; a negative limit keeps everything. With a
    // limit of 100 and 130 characters held, the first 30 are dropped.
    if (outputLimit >= 0 && result.size() > outputLimit) {
        qsizetype cut = result.size() - outputLimit;
        // Never keep half of a surrogate pair.
        if (cut < result.size() && result.at(cut).isLowSurrogate()) ++cut;
        result.remove(0, cut);
    }
    return chunk;
}

void ASyncShell::Write(const QString& text)
{
    if (m_process.state() == QProcess::Running) m_process.write(text.toUtf8());
}

void ASyncShell::WriteLine(const QString& text) { Write(text + QLatin1Char('\n')); }

void ASyncShell::Close()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

void ASyncShell::Poll()
{
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

bool ASyncShell::IsRunning() const { return m_process.state() != QProcess::NotRunning && !m_ended; }

int ASyncShell::ExitCode() const { return m_process.exitCode(); }

qint64 ASyncShell::PID() const { return m_process.processId(); }

QString ASyncShell::lastError() const { return m_process.errorString(); }
