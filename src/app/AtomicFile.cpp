#include "app/AtomicFile.h"

#include <QFile>
#include <QSaveFile>

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error) *error = QStringLiteral("Die Datei kann nicht geschrieben werden: ") + path + QStringLiteral(" (") + f.errorString() + QStringLiteral(")");
        return false;
    }
    if (f.write(data) != data.size()) {
        if (error) *error = QStringLiteral("Fehler beim Schreiben der Datei: ") + path + QStringLiteral(" (") + f.errorString() + QStringLiteral(")");
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        if (error) *error = QStringLiteral("Die Datei kann nicht gespeichert werden: ") + path + QStringLiteral(" (") + f.errorString() + QStringLiteral(")");
        return false;
    }
    return true;
}

bool readWholeFile(const QString& path, QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    data = f.readAll();
    return f.error() == QFileDevice::NoError;
}
