#pragma once
#include <QImage>
#include <QString>

// The program's pictures (its icons under img/) are read as its other files
// are: through the one bounded reader (a plain file only, opened without
// waiting and without following a link, never past a bound) and decoded from
// memory. Someone who may write into the program folder could put a named
// pipe there, which a picture loader would wait on for good, or a link to a
// device without end.
namespace Picture {

// More than any icon of the program takes.
constexpr qint64 MaxBytes = 16 * 1024 * 1024;

// The picture in the file at `path`; a null image when there is none there,
// or when the file holds no picture. A file that is not read (a link, a
// named pipe, a folder, larger than MaxBytes, refused by the system) is left
// out, and the program's log names it and why.
QImage read(const QString& path);

} // namespace Picture
