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

} // namespace ConfigSettings
