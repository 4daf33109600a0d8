#pragma once
#include <QString>

// The script engine's settings as the engine itself looks them up (its
// python/quorix_engine/settings.py): the environment variable when it is set
// and not empty, else the member of python/engine.json in the program folder
// when it is a text that is not empty or a number (as its text), else
// nothing, and the caller's default applies. A file that is missing, broken
// or holds no JSON object counts as one without the member.
namespace EngineSettings {
QString value(const QString& programFolder, const char* environmentVariable, const QString& member);
// The member of python/engine.json alone, for settings whose file form is
// read differently from the environment's (a path, an enciphered text).
QString fileValue(const QString& programFolder, const QString& member);
}
