#pragma once
#include <QString>
#include <optional>
#include <set>
#include <string>

#include "app/AtomicFile.h"
#include "forms/FormJson.h"

// Reading and writing the JSON files of the form binding: one implementation
// for the form controller and JSONTool.
namespace FormFiles {
// `relative` true: `base` (the program folder, ending in a separator) followed
// by `path`. `relative` false: an absolute `path` as it is; a bare relative
// name such as "config.json" also lands in the program folder, so both ways
// reach the same file. Separators become the native ones.
QString resolve(const QString& base, const QString& path, bool relative);

// What a file of the program's documents may hold: the configuration, a
// status document, a shop profile, an export record. The status documents
// grow with the shop (the article sync's memory of its images takes about
// 100 bytes an image, written without indentation): 32 MB hold some 300,000
// images; the sync jobs and the configuration archive keep to the same bound.
// A list of orders.
constexpr qint64 MaxDocumentBytes = 32 * 1024 * 1024;
constexpr qint64 MaxListBytes = 64 * 1024 * 1024;
constexpr qint64 CompactFromBytes = 1024 * 1024;

// Reads and parses the file at `resolved` when it is a regular file of at
// most `maxBytes` (with `members`, only those members of its outermost
// object are built: FormJson::parseDocument) (PlainFile::read: a link, a named pipe, a device or a larger
// file is Unreadable). On Loaded `doc` is the file's document; on Missing and
// Unreadable it is an empty object; on Invalid it is left untouched.
// `parseError` (when given) holds the parser's message, or for Unreadable
// why the file is not read. Shows "No such file: " / "Error accessing file: "
// + `resolved` unless `silent`.
FileLoadStatus read(const QString& resolved, bool silent, Json& doc, QString* parseError = nullptr,
                    qint64 maxBytes = MaxDocumentBytes, const std::set<std::string>* members = nullptr);

// Why a file that read() found Unreadable or Invalid cannot be used, in
// German, naming the file: "Die Datei „…“ kann nicht gelesen werden." or
// "… enthält kein gültiges JSON.", followed by a line "Grund: …" for a file
// that is not read (a link, no regular file, too large) or holds too many
// values for its size, and for a too deeply nested document. Empty for Loaded and Missing.
QString unusableText(const QString& resolved, FileLoadStatus status, const QString& parseError);

// Writes `doc` in UTF-8, atomically: a failed write leaves the old file whole.
// Pretty-printed up to CompactFromBytes; a larger document (a sync job's
// memory, which nobody reads by eye) without indentation, so that it keeps
// the size the sync job wrote it in and stays within MaxDocumentBytes. False when the file could not be written (`error`, when
// given, then holds its cause in German: a full disk, a missing folder,
// missing write rights, else the system's own words).
bool write(const QString& resolved, const Json& doc, FileAccess access = FileAccess::Usual, QString* error = nullptr);

// Writes the members of `values` into the document in the file at
// `resolved` (a name met more than once takes the value at each place; one
// not there is added at the end), and leaves out the members named in
// `dropped`; the document's other members are kept. A missing file becomes
// a document of those members. A document up to CompactFromBytes is read
// and written whole (as write() does); a larger one, a sync job's memory of
// some 30 MB, is not built: its other members are copied as they are
// written. A stock job's status document whose locks name no installation,
// copied in with its time of change kept, gets that verdict ("foundInPlace":
// false) with the first write, which would make it look written in place. False, with `error`, when the file cannot be read,
// holds no JSON object, or cannot be written.
bool writeMembers(const QString& resolved, const Json& values, const std::set<std::string>& dropped,
                  FileAccess access = FileAccess::Usual, QString* error = nullptr);

// The lock file of a document of the program folder that a sync job of the
// engine writes too (a status document): "python/<its name without
// .json>.lock" in the document's folder, as the engine names it.
QString sharedDocumentLock(const QString& resolved);

// The text of the JSON object `text` with the members of `values` set and
// those named in `dropped` left out, as writeMembers writes a large
// document; nothing when `text` is no object whose members can be told
// apart (its values are passed over, not checked).
std::optional<QByteArray> withMembers(const QByteArray& text, const Json& values, const std::set<std::string>& dropped);
}
