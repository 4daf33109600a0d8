#pragma once
// Helpers shared by the main window's configuration handlers.
#include <QString>
#include <QStringList>

#include "mainwindow/winMain.h"

class DialogTool;

namespace ConfigSupport {

using Json = nlohmann::ordered_json;

// "config.json" in the program folder, whatever the working directory.
QString configFileName();
QString configPath();

// An engine result as text: a string as it is, nothing for null, other
// values as their JSON text.
QString resultText(const Json& result);

// The dialog helper the application object keeps (one made for the call
// when there is none).
DialogTool& dialogs();

// Saves the configuration form to config.json. On failure tells the user in
// German why nothing was written (a file that could not be read at the last
// load is never replaced) and returns false.
bool writeConfig(winMainWindow& w);

// False (the message shown) when a text field of the configuration holds a
// character the engine refuses in every request (ConfigSettings::refusedByEngine),
// or a folder field one no folder path of the settings holds
// (ConfigSettings::folderPathMarks).
bool textsTheEngineTakes(winMainWindow& w);

// The configuration checks of the API page and the save. False when a check
// refused (its message shown) or the file could not be written.
bool saveConfigChecked(winMainWindow& w);

// Why a date that waited for its status file's lock was not written: another
// shop became the active one meanwhile.
QString otherShopWhy();

// Sets the current shop from the profile store and shows it; the orders kept
// from another shop are dropped when it changed (and a date of the shop so far
// that waits for its status file's lock is not written).
void refreshCurrentShop(winMainWindow& w);

// The date fields (orders fetch, stock and article sync) show the status
// files of the shop now current: empty for a shop that has none.
void showShopDates(winMainWindow& w);

// Empties the orders list and forgets the orders fetched last.
void clearOrders(winMainWindow& w);

// `text` with every secret of at least four characters replaced by bullets,
// so an answer that echoes one never shows it.
QString maskSecrets(QString text, const QStringList& secrets);

// What the accounting-database set-up made of the engine's answer: a JSON
// object with "dbUser" (not empty: the user set up) and "dsName".
enum class OdbcOutcome {
    Ready,   // fields filled, the ready notice shown
    Failed,  // no user: the failure message shown, fields unchanged
    Unusable // no such object (a user without "dsName" is still written)
};
OdbcOutcome applyOdbcReply(winMainWindow& w, const QString& reply);

// True when `text` starts with `prefix`, A-Z case ignored.
bool startsWithAscii(const QString& text, const QString& prefix);

} // namespace ConfigSupport
