#include "app/ProbeInstallation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

#include "app/AtomicFile.h"
#include "app/DialogTool.h"
#include "app/OS.h"

namespace {

bool portBusy(quint16 port)
{
    // A bind probe on the exact port, for TCP and UDP alike.
    QTcpServer tcp;
    if (!tcp.listen(QHostAddress::AnyIPv4, port)) return true;
    tcp.close();
    QUdpSocket udp;
    if (!udp.bind(QHostAddress::AnyIPv4, port)) return true;
    udp.close();
    return false;
}

} // namespace

bool ProbeInstallation::testPermission(const QStringList& folders)
{
    for (const QString& entry : folders) {
        const QFileInfo folder(entry);
        if (!folder.exists() || !folder.isDir()) {
            MsgBox(QStringLiteral("Der folgende Ordner existiert nicht. ") + OS::CR() +
                   QStringLiteral("Bitte prüfe die Zugriffsrechte des Programmorders und dessen Unterordner:") +
                   OS::CR() + entry);
            return false;
        }
        const QString probe = QDir(folder.absoluteFilePath()).filePath(QStringLiteral(".probe.txt"));
        bool written = false;
        QString systemText;
        {
            // A new file only: a link left in the probe's place is removed,
            // never written through.
            QFile::remove(probe);
            QFile f(probe);
            if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                written = f.write("Delete me.") == 10;
                f.close();
                written = written && f.error() == QFileDevice::NoError;
            }
            if (!written) systemText = f.errorString();
        }
        if (!written || !QFileInfo::exists(probe) || !QFile::remove(probe)) {
            QFile::remove(probe);
            MsgBox(QStringLiteral("Der folgende Ordner hat keine Schreibrechte.") + OS::CR() +
                   QStringLiteral("Bitte prüfen Sie die Installation:") + OS::CR() + entry + OS::CR() +
                   QStringLiteral("Grund: ") + writeFailureCause(probe, 10, systemText));
            return false;
        }
    }
    return true;
}

bool ProbeInstallation::testPort(const QStringList& ports)
{
    for (const QString& entry : ports) {
        bool ok = false;
        const uint port = entry.trimmed().toUInt(&ok);
        const bool busy = !ok || port == 0 || port > 65535 || portBusy(static_cast<quint16>(port));
        if (busy) {
            MsgBox(QStringLiteral("Der folgende Port ist nicht frei. ") + OS::CR() +
                   QStringLiteral("Bitte prüfen Sie, ob dort bereits ein anderer Dienst läuft:") +
                   OS::CR() + entry);
            return false;
        }
    }
    return true;
}

QString ProbeInstallation::getAppResourcesPath() const { return OS::shellPath(); }
