#pragma once
#include <QString>

// The text forms in which a shop profile travels between the script engine,
// the shop chooser's list and the profile commands. The engine names a
// profile file "config-" + the shop address with "." written as "_" and "/"
// as "=" + ".json"; the program never builds such a name itself, but it
// decides which addresses name one shop by the same rule (shopKey).
namespace ShopProfiles {

// The shop address shown for a profile file name: every "config-" and every
// ".json" removed (A-Z case ignored, wherever they stand), then every "_"
// turned into "." and every "=" into "/". Lossy: an address that really
// holds "_" shows "." there.
QString buildURL(const QString& profileFileName);

// What "activateProfile" takes: the address with its first "/" replaced by
// "=" (only the first; dots stay).
QString activationForm(const QString& address);

// What makes two shop addresses one shop, the rule the script engine applies
// to its profile files: the address without surrounding blanks, its host and
// port (up to the first "/") without letter case, the path as it is; "_"
// counts as "." and "=" as "/", since a profile file name writes them alike.
// An address no profile can be named after (empty, holding "#" or a character
// file names do not allow, or too long) is returned as it is.
QString shopKey(const QString& address);

// Whether two addresses name one shop: equal keys when a profile can be named
// after both, otherwise equal texts.
bool sameShop(const QString& a, const QString& b);

// A list row names the current shop when both name one shop (sameShop).
bool isCurrentShop(const QString& rowText, const QString& currentShop);

// The address as shown to the user. User info before the host (the
// "name:password@" of "https://name:password@shop.de", which the engine keeps
// in the address) is masked, never shown; the mask keeps such an address
// apart from the shop's plain one. Any other address is returned as it is.
QString shownAddress(const QString& address);

// The address of a profile file name (buildURL) as a chooser row shows it:
// user info masked as shownAddress does, also where its password held a "="
// (which the name cannot tell from a "/").
QString shownProfile(const QString& profileFileName);

// Removes every occurrence of `needle` from `text`, A-Z case ignored.
QString removeAllAscii(const QString& text, const QString& needle);

} // namespace ShopProfiles
