#pragma once
// The window benches measure each case in a process of its own, so that one case's memory and
// windows do not weigh on the next: this runs the bench again with "--case <name>" and returns
// the last line it printed (empty where it failed or printed nothing).

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>

inline QByteArray runCaseInOwnProcess(const QString& name) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--case"), name});
    if (!p.waitForFinished(600000)) {
        p.kill();
        p.waitForFinished();
    }
    const QByteArray out = p.readAllStandardOutput().trimmed();
    return out.isEmpty() ? out : out.split('\n').last();
}
