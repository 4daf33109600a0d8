#pragma once
#include <QString>

// Settings of the configuration subsystem that are not part of config.json.
namespace ConfigSettings {

// The password the accounting-database set-up sends unless config.json holds
// another one (the hidden field's default). From the environment variable
// QUORIX_LEXWARE_DB_PASSWORD when set and not empty; else "lexwareDbPassword"
// of python/engine.json in `programFolder`, which holds it enciphered with
// the field cipher under `fieldKey` (as config.json holds its secrets); else
// the value every existing installation was set up with. A value that does
// not decipher is passed over.
QString lexwareDatabasePassword(const QString& programFolder, const QString& fieldKey);
QString defaultLexwareDatabasePassword();

// Whether `text` holds a character the engine refuses in every request: a NUL
// or half of a character (a lone surrogate). A configuration value with one
// would make every request that carries the configuration fail, so neither
// the settings pages nor the engine's archive import take it.
bool refusedByEngine(const QString& text);
// The settings pages' message for a field (named as the page names it) whose
// text holds such a character.
QString refusedCharactersMessage(const QString& field);

// The characters of a folder path that the settings do not take, as "U+XXXX"
// joined by ", " (empty when it holds none): control characters, line and
// paragraph separators, and the marks that turn the direction of the text.
// Every other character a Windows folder name may hold is taken (U+00AD,
// U+200B among them). The engine's configuration archive follows the same rule
// (tests/common/folder_paths.json holds the cases of both), so what the page
// saves an archive restores.
QString folderPathMarks(const QString& path);
// The settings pages' message for a folder field (named as the page names it)
// whose path holds such characters (`marks` as folderPathMarks gives them).
QString folderPathMessage(const QString& field, const QString& marks);

// Sets a damaged python/engine.json (EngineSettings::damage) aside, unchanged,
// under a time-stamped ".defekt" name, as the program's other damaged files.
// Returns what the user is to be told, in German: the file, why it cannot be
// used, where it went (or why it could not be moved) and what applies now;
// empty when the file is missing, cannot be read or is sound. Called once at
// the start, before the engine starts (see EngineSettings.h).
QString setAsideDamagedEngineSettings(const QString& programFolder);

} // namespace ConfigSettings
