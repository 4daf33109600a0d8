#pragma once
#include <QByteArray>
#include <QString>

// Writes `data` to `path` through a temporary file that replaces the target
// only when everything was written: a failure leaves the old file whole.
// On failure returns false and, when `error` is given, a German reason.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// Reads the whole file into `data`; false when it cannot be opened or read
// to the end.
bool readWholeFile(const QString& path, QByteArray& data);
