#pragma once
// Another process that holds a status document's lock (python/<name>.lock
// beside the document) as the sync job takes it, until it is told to let go.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include "common/Bound.h"

class LockHolder {
public:
    // Holds it until told (letGo), or for `seconds` when given, on its own:
    // also while the process that started it does not answer.
    explicit LockHolder(const QString& document, double seconds = -1)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PYTHONPATH"), QStringLiteral(QUORIX_PROGRAM_DIR "/python"));
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(QUORIX_PROGRAM_DIR "/python3-32bit/python.exe"),
                        {QStringLiteral("-c"), QStringLiteral(R"(
import sys, time
from quorix_engine.sync.locks import FileLock, status_lock_path
with FileLock(status_lock_path(sys.argv[1])):
    print("held", flush=True)
    if float(sys.argv[2]) < 0:
        sys.stdin.readline()
    else:
        time.sleep(float(sys.argv[2]))
)"),
                         document, QString::number(seconds)});
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        letGo();
        if (!m_process.waitForFinished(testsupport::kBoundMs)) m_process.kill();
    }

    // Waits until it holds the lock; false when it never took it.
    bool holds() { return m_process.waitForReadyRead(testsupport::kBoundMs); }
    // Tells it to let go (it then ends).
    void letGo()
    {
        if (m_letGo) return;
        m_letGo = true;
        m_process.write("\n");
        m_process.waitForBytesWritten(testsupport::kBoundMs);
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Lets go and waits until it has ended.
    bool ended()
    {
        letGo();
        return m_process.waitForFinished(testsupport::kBoundMs);
    }

private:
    QProcess m_process;
    bool m_letGo = false;
};
