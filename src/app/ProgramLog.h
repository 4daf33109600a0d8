#pragma once
#include <QString>
#include <exception>

// The program's own log file, python/logs/quorix.log in the program folder:
// what kept the program from working (an engine that could not start, a
// start without a window that had something to say), for the user and for
// support. Each entry starts with its local date and time; the lines of a
// text that has several follow it indented.
namespace ProgramLog {
// The log file's path, in the platform's form.
QString path();
// Appends `text`. False when the file cannot be written (for instance
// because the logs folder is missing); nothing else happens then.
bool write(const QString& text);
// `text` with CR LF and lone CRs as line feeds.
QString withLineFeeds(const QString& text);
// Writes `text` to the standard error output, UTF-8, ending with a line feed.
void toStandardError(const QString& text);
// For a handler that catches an exception and goes on: one entry naming
// `where` it was caught and what it was (its what() text). Never throws.
void swallowed(const char* where, std::exception_ptr caught = std::current_exception()) noexcept;
}
