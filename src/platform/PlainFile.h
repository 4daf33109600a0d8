#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class QFile;

// The files of the program folder as someone who may write into that folder
// could replace them: by a named pipe (whose open waits for a writer for
// good), a link to a device without end (which fills the memory of whoever
// reads it to its end), a link to another file, or a second name of one.
// Each is read only as a regular file, opened without waiting and without
// following a link (where the system can be told not to), and never past a
// bound that fits its kind; the program's own log is written only into a
// file of its own.
namespace PlainFile {

enum class State {
    Read,       // read whole
    Missing,    // nothing at the path
    Link,       // a link (or junction) stands there: not followed
    NotRegular, // a named pipe, a device, a folder, ...
    TooLarge,   // larger than the bound
    Unreadable, // the system refused it (`systemText` says why)
};

// Hands the bytes of the file at `path` to `take`, piece by piece, when it
// is a regular file of at most `maxBytes`; TooLarge when it has more (some
// may have been handed over by then).
State read(const QString& path, qint64 maxBytes, const std::function<void(const char*, qint64)>& take,
           QString* systemText = nullptr);
// The whole file into `bytes` (left as it is unless Read).
State read(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* systemText = nullptr);

// Why a file in `state` is not read, in German, as a sentence for "Grund: …";
// empty for Read and Missing.
QString cause(State state, qint64 maxBytes, const QString& systemText = QString());

// Opens the file at `path` to append to it, for its owner alone (a file
// there before is made so too), never through a link: a link, a second name
// of another file (a hard link), a named pipe or anything else that is no
// plain file of its own is removed (what a link points to stays as it is)
// and the file is made anew; `replaced` then gets, per removal, what stood
// there in German ("ein Link auf „…“", "ein harter Link auf eine Datei mit
// 2 Namen", "keine gewöhnliche Datei"). A plain file that another account
// owns (which could read what is written) is neither written nor removed:
// false, with `foreignOwner` saying whose it is in German ("dem
// Benutzerkonto „…“ (Kennung …)"), for the caller to set it aside. False
// also when it cannot be opened.
bool openOwnForAppend(const QString& path, QFile& file, QStringList* replaced = nullptr,
                      QString* foreignOwner = nullptr);

} // namespace PlainFile
