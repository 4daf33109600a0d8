#pragma once
#include <QByteArray>
#include <QString>

// Who may read a file the program writes.
enum class FileAccess {
    Usual,     // as the system gives new files; an existing file keeps its own
    OwnerOnly, // the owner alone may read and write it (files that can hold a secret)
};

// Writes `data` to `path` through a temporary file that replaces the target
// only when everything was written and flushed: a failure (a full disk
// included) leaves the old file whole. With OwnerOnly the written file,
// also one that replaces a more open file, is the owner's alone.
// On failure returns false and, when `error` is given, a German reason.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr,
                         FileAccess access = FileAccess::Usual);

// Why writing `bytes` bytes to `path` failed, in German, for the line
// "Grund: ..." below a message: a full disk, missing write permission, else
// the system's own words. Looks at the file's folder as it is now.
QString writeFailureCause(const QString& path, qint64 bytes, const QString& systemText = QString());

// One of the program's own folders (python/logs, python/download): a link or
// junction put in its place is removed, never followed (what it points to
// stays as it is), and a real folder is made instead; `replaced` then holds
// the log's German line saying so, else it is emptied. Anything else at the
// path is left as it is. False when a link stood there and no folder could
// be made in its place.
bool replaceFolderLink(const QString& path, QString* replaced = nullptr);

// Renames the entry at `from` itself to `to` (a link is renamed, never
// followed, and nothing is copied); false with the system's words in
// `error` (when given) when it cannot.
bool renameEntry(const QString& from, const QString& to, QString* error = nullptr);

// Moves the entry at `path` out of the way, unchanged (a link, a named pipe
// or a folder as it is, never what it leads to), under a name of its own:
// `path` + "." + local time (yyyyMMdd-HHmmss) + ".defekt", "-2", "-3", …
// added when that name is taken. Returns the new path; empty when it could
// not be moved (`error`, when given, then holds the system's words).
QString setAside(const QString& path, QString* error = nullptr);

// Reads the whole file into `data` when it is a regular file of at most
// `maxBytes` (PlainFile::read: no link followed, no wait for a writer);
// false otherwise, and `cause` (when given) says why in German.
bool readWholeFile(const QString& path, QByteArray& data, qint64 maxBytes, QString* cause = nullptr);
