#pragma once
// Helpers of the main window's behaviour that stand on their own (and are
// tested on their own).
#include <QColor>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>

#include "forms/FormFiles.h"

class winMain;
class JSONFormController;
class JSONWidget;

namespace MainWindowBehaviour {

// Headless start: "-nogui" or "--nogui" (ASCII case ignored) as any whole
// argument after the program path.
bool isNoGuiCommandLine(const QStringList& arguments);

// The name of the single-instance mutex: QUORIX_MUTEX_NAME when set, else "Quorix".
QString mutexName();

// The support page opened by the sidebar entry "Kontakt".
QString supportAddress();

// Opens `address` in the web browser through the desktop's opener when it
// is an http or https address with a host; otherwise tells the user and
// opens nothing. True when handed to the opener.
bool openWebAddress(const QString& address);

// The fill of an order's status badge for its German status text (letter
// case ignored); blue for any other text.
QColor statusBadgeColour(const QString& status);

// The current local time as the order fetch writes it back into the date
// widget: YYYY-MM-DDTHH:MM:SS.
QString fetchTimeText();

// The file that keeps each shop's fetched, not yet exported orders and the
// numbers of its exported ones, in the program folder.
QString keptOrdersFileName();

// Lists the current shop's kept orders (after its configuration has been
// loaded), read afresh with what the engine's export records say (told to
// the user): the list, the stored copy the search fills from, the badge and
// the enabling rules; another shop's orders are never shown.
void showKeptOrders(class winMain* window);

// Whether the orders in lstOrdersData are the current shop's kept orders.
bool ordersOfCurrentShop(const class winMain* window);

// Fills the orders list from a list document ({"rows": [...]}), in the
// order the user sorted it by; the note pane and the buttons follow the new
// rows (nothing is selected after a fill).
void listOrders(class winMain* window, const nlohmann::ordered_json& document);

// Reads one of the program's own documents (kept orders, status files), of
// at most `maxBytes`. A file that is there but cannot be used (unreadable: a
// link, no regular file, too large; no valid JSON, nested
// too deeply, or not the layout `shapeProblem` expects: it names why, empty
// when all is well) is moved aside unchanged under a time-stamped ".defekt"
// name, and the user and the log are told which file and why; the caller
// then starts from an empty object. A file that cannot be moved is not
// written over afterwards. `consequence`, when given, ends the message: what
// the user misses now and how to get it back.
nlohmann::ordered_json readOwnFile(class winMain* window, const QString& path,
                                   const std::function<QString(const nlohmann::ordered_json&)>& shapeProblem,
                                   const QString& consequence = QString(),
                                   qint64 maxBytes = FormFiles::MaxDocumentBytes);

// Loads a status document (sync-orders-status.json and the sync ones) into
// its date form, a damaged one set aside and told first (readOwnFile).
void loadStatusForm(class winMain* window, JSONFormController* form, const QString& fileName);

// Saves a date form into its status document (loadStatusForm's files). When
// nothing was written the user is told: `what` ("Das Abholdatum") could not
// be saved, the file, the reason, what the field shows now (the form shows
// what the file holds: the stored date, the date of the shop that became the
// active one meanwhile, or nothing), and `consequence` when given (what did
// not happen). A save made while another save of the form waits for the
// document's lock goes with that one, which tells if it cannot write; it
// tells only when the caller goes on from the stored date (a `consequence`),
// and then that the date is still waiting to be saved. False when nothing
// was written.
bool saveStatusForm(class winMain* window, JSONFormController* form, const QString& fileName, const QString& what,
                    const QString& consequence = QString());

// True while `shop` (the shop a fetch or a start was pressed for) is the
// current one. Otherwise another shop became the active one while the date
// was taken or saved: the user is told so and `consequence` (what did not
// happen), and false is returned.
bool stillTheShop(class winMain* window, const QString& shop, const QString& consequence);

// Closes the date widget's calendar and takes the text typed into it as its
// value. A typed text that is no date is refused with a message that names
// the field (`typedDate`, e.g. "Abholdatum"); the caller then starts nothing,
// as it would otherwise go on from the last valid date.
bool takeTypedDate(JSONWidget* picker, const QString& typedDate);

// Shows count as the badge of "Bestellungen", in its colours.
void setOrdersBadge(class winMain* window, int count);

// The bound of the order waits without any engine message, in ms (tests
// shorten it; 0 restores the default, derived from the engine's shop time-out).
void setOrderWaitInactivityMs(class winMain* window, int ms);
int orderWaitInactivityMs(const class winMain* window);

// A sync console keeps its newest rows (and console lines) up to this
// number, and shows a message up to this length (a longer one cut, with an
// ellipsis).
inline constexpr int syncConsoleRowLimit = 2000;
inline constexpr int syncConsoleTextLimit = 1000;

} // namespace MainWindowBehaviour
