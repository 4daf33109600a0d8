#pragma once
#include <QImage>
#include <QString>

// The program's pictures (its icons under img/) are read as its other files
// are: through the one bounded reader (a plain file only, opened without
// waiting and without following a link, never past a bound) and decoded from
// memory, and only when the size the picture gives for itself is one an icon
// can have. Someone who may write into the program folder could put a named
// pipe there, which a picture loader would wait on for good, a link to a
// device without end, or a small file that decodes to a huge picture (a PNG
// of 120 KB takes 120 MB as 5,600 × 5,600 pixels).
namespace Picture {

// More than any icon of the program takes.
constexpr qint64 MaxBytes = 16 * 1024 * 1024;
// The widest and highest picture read: the program's icons are 40 to 48
// pixels, drawn at most four times that on a dense screen.
constexpr int MaxSide = 1024;

// The picture in the file at `path`; a null image when there is none there,
// or when the file holds no picture. A file that is not read (a link, a
// named pipe, a folder, larger than MaxBytes, refused by the system) or a
// picture wider or higher than MaxSide (or one whose size cannot be told
// before it is decoded) is left out, and the program's log names it and why.
QImage read(const QString& path);

} // namespace Picture
