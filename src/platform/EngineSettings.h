#pragma once
#include <QString>
#include <optional>

// The script engine's settings as the engine itself looks them up (its
// python/quorix_engine/settings.py): the environment variable when it is set
// and not empty, else the member of python/engine.json in the program folder
// when it is a text that is not empty or a number (as its text; a whole
// number as its digits, 61001.0 as "61001"), else nothing, and the caller's
// default applies. A file that is missing, broken, holds no JSON object, is
// a link, no regular file or larger than MaxFileBytes counts as one without
// the member; it is read as PlainFile reads (a named pipe in its place holds
// no one).
//
// The program sets a damaged engine.json aside when it starts, before it
// starts the engine (damage() says what is wrong with it): then no engine
// and no sync job reads the file while it is moved, and the one that tells
// the user is the program. The engine only reads the file.
namespace EngineSettings {
// engine.json holds a few settings; a larger file is none (the engine's
// reader has the same bound).
constexpr qint64 MaxFileBytes = 1024 * 1024;

QString value(const QString& programFolder, const char* environmentVariable, const QString& member);
// The member of python/engine.json alone, for settings whose file form is
// read differently from the environment's (a path, an enciphered text).
QString fileValue(const QString& programFolder, const QString& member);

// A port setting, read as value() reads it and as the engine reads it too: a
// whole number from 1 to 65535 written with the digits 0 to 9 (blanks around
// it do not count). Not given: `defaultPort`. Anything else is no port, not
// replaced by a guess: nothing, and `problem` (when given) says so in German,
// naming the setting, where it comes from and its value.
std::optional<quint16> port(const QString& programFolder, const char* environmentVariable, const QString& member,
                            quint16 defaultPort, QString* problem = nullptr);

// The path of python/engine.json in the program folder, in the platform's form.
QString filePath(const QString& programFolder);
// What is wrong with python/engine.json, in German ("Die Datei „…“ enthält
// kein gültiges JSON (…).", or that it is no regular file or too large);
// empty when it is missing, cannot be read, or holds a JSON object.
QString damage(const QString& programFolder);
}
