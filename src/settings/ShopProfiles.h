#pragma once
#include <QString>

// The text forms in which a shop profile travels between the script engine,
// the shop chooser's list and the profile commands. The engine names a
// profile file "config-" + the shop address with "." written as "_" and "/"
// as "=" + ".json"; the program never builds such a name itself.
namespace ShopProfiles {

// The shop address shown for a profile file name: every "config-" and every
// ".json" removed (A-Z case ignored, wherever they stand), then every "_"
// turned into "." and every "=" into "/". Lossy: an address that really
// holds "_" shows "." there.
QString buildURL(const QString& profileFileName);

// What "activateProfile" takes: the address with its first "/" replaced by
// "=" (only the first; dots stay).
QString activationForm(const QString& address);

// A list row names the current shop when the texts are equal, A-Z case
// ignored.
bool isCurrentShop(const QString& rowText, const QString& currentShop);

// Removes every occurrence of `needle` from `text`, A-Z case ignored.
QString removeAllAscii(const QString& text, const QString& needle);

} // namespace ShopProfiles
