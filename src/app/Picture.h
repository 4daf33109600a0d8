#pragma once
#include <QImage>
#include <QString>

// The program's pictures (its icons under img/) are read as its other files
// are: through the one bounded reader (a plain file only, opened without
// waiting and without following a link, never past a bound) and decoded from
// memory. Someone who may write into the program folder could put a named
// pipe there, which a picture loader would wait on for good, a link to a
// device without end, or a small file that decodes to a huge picture or
// costs its decoder far more than its size: a PNG of 120 KB takes 120 MB as
// 5,600 × 5,600 pixels, an icon file can wrap such a PNG behind a directory
// that says 48 × 48, a few KB of packed text unpack to hundreds of MB, pixel
// data that goes on past the last row is unpacked to its end (2 MB to 2 GB),
// and a progressive JPEG of 100,000 scans decodes its whole picture as often.
// So a picture is read only in the format its name gives (PNG or JPEG),
// its structure is walked before the decoder sees it, and the decoder gets
// no more than an icon's pixels need.
namespace Picture {

// More than any icon of the program takes.
constexpr qint64 MaxBytes = 16 * 1024 * 1024;
// The widest and highest picture read: the program's icons are 40 to 48
// pixels, drawn at most four times that on a dense screen.
constexpr int MaxSide = 1024;
// What the decoder may allocate for the picture: MaxSide × MaxSide pixels
// of 64 bits (a PNG of 16 bits a channel), in MB.
constexpr int MaxDecodedMegabytes = 8;
// What a picture may carry beside its pixels (text, colour profiles, camera
// data) and still have it decoded: more, or any packed text or profile, is
// left out (the picture is decoded without it).
constexpr qint64 MaxExtraBytes = 4 * 1024;
// The most scans a JPEG of MaxSide × MaxSide pixels needs (a progressive
// one in the encoders' scripts takes about ten; each scan decodes the whole
// picture once more).
constexpr int MaxScans = 256;

// The picture in the file at `path`; a null image when there is none there.
// A file that is not read (a link, a named pipe, a folder, larger than
// MaxBytes, refused by the system), not a PNG or JPEG as its name says,
// broken, wider or higher than MaxSide, of more than one frame or more than
// MaxScans scans, of pixel data that unpacks to more than twice what its rows
// take, or not decodable within MaxDecodedMegabytes is left out,
// and the program's log names it and why. A picture whose extra data was
// left out is loaded, and the log says so.
QImage read(const QString& path);

} // namespace Picture
