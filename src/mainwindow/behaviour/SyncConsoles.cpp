// The stock and article sync consoles: start, stop, test and clear, their
// date widgets and splitters, and the log datagrams of the sync jobs.
#include <QColor>
#include <QPainter>
#include <QScrollBar>
#include <QTextCursor>

#include "app/AsciiCase.h"
#include "app/BoundedJson.h"
#include "app/OS.h"
#include "engine/PythonEngineV2.h"
#include "mainwindow/behaviour/Behaviour.h"
#include "mainwindow/winMain.h"
#include "app/ProgramLog.h"

using Json = nlohmann::ordered_json;

namespace {

const QString kSyncDate = QStringLiteral("Das Datum der letzten Synchronisation");

// What tells the two consoles apart.
struct Console {
    const PythonEngineV2* engine;
    JSONWidget* picker;
    JSONListbox* list;
    DesktopTextArea* console;
    JSONFormController* status;
    QString statusFile;
    QString startCommand, stopCommand, testCommand;
    QLineEdit* testField;
};

Console stockConsole(class winMain* w)
{
    return {w->PythonEngineV21(), w->jsDateTimePicker2(), w->lstIPCStock(), w->txtIPCStockConsole(), w->FrmCtrlLastSyncStock(),
            QStringLiteral("sync-stock-status.json"), QStringLiteral("startSyncStock"),
            QStringLiteral("stopSyncStock"),          QStringLiteral("testSyncStock"), w->txtTestSingleStock()};
}

Console articlesConsole(class winMain* w)
{
    return {w->PythonEngineV21(), w->jsDateTimePicker3(), w->lstIPCArticles(), w->txtIPCArticlesConsole(), w->FrmCtrlLastSyncArticles(),
            QStringLiteral("sync-articles-status.json"), QStringLiteral("startSyncArticles"),
            QStringLiteral("stopSyncArticles"),          QStringLiteral("testSyncArticles"), w->txtTestSingleArticle()};
}

void start(class winMain* w, const Console& c)
{
    // The shop the job is started for: another one chosen while the date is taken or saved gets no job.
    const QString shop = w->currentShop;
    const QString notStarted = QStringLiteral("Die Synchronisation wurde nicht gestartet.");
    // A job started from a typed text that is no date would go on from the
    // last valid date of the field.
    if (!MainWindowBehaviour::takeTypedDate(c.picker, QStringLiteral("Datum der letzten Synchronisation")) ||
        !MainWindowBehaviour::stillTheShop(w, shop, notStarted))
        return;
    // The job goes on from the date in the file: one the user typed and that could not be stored is no start.
    if (!MainWindowBehaviour::saveStatusForm(w, c.status, c.statusFile, kSyncDate, notStarted) ||
        !MainWindowBehaviour::stillTheShop(w, shop, notStarted))
        return;
    Json request = Json::object();
    request["interpreter"] = w->PythonEngineV21()->interpreterPath.toStdString();
    w->PythonEngineV21()->run(c.startCommand, request);
}

void stop(class winMain* w, const Console& c) { w->PythonEngineV21()->run(c.stopCommand); }

void clear(const Console& c)
{
    c.list->RemoveAllRows();
    c.console->setText(QString());
}

bool test(class winMain* w, const Console& c)
{
    Json request = Json::object();
    request["sku"] = c.testField->text().toStdString();
    w->PythonEngineV21()->run(c.testCommand, request);
    return false;
}

void pickerLoaded(class winMain* w, JSONWidget* widget, const Console& c)
{
    widget->setEnabledState(true);
    widget->setVisible(true);
    MainWindowBehaviour::loadStatusForm(w, c.status, c.statusFile);
}

QString pickerRequest(class winMain* w, const Console& c, const QString& method)
{
    if (asciiEquals(method, QStringLiteral("onChange")))
        MainWindowBehaviour::saveStatusForm(w, c.status, c.statusFile, kSyncDate);
    return QString();
}

// What a row or console line shows of a message: its beginning, when it is
// longer than a row can show.
QString shownText(const QString& msg)
{
    const int limit = MainWindowBehaviour::syncConsoleTextLimit;
    if (msg.size() <= limit) return msg;
    const int cut = msg.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
    return msg.left(cut) + QChar(0x2026);
}

// A line at the end of a console: a line break (the console's form of the
// carriage return) and the text, then the console shows its end. The
// console keeps its newest lines.
void appendToConsole(DesktopTextArea* console, const QString& text)
{
    if (console->maximumBlockCount() != MainWindowBehaviour::syncConsoleRowLimit)
        console->setMaximumBlockCount(MainWindowBehaviour::syncConsoleRowLimit);
    QTextCursor cursor(console->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("\n") + shownText(text));
    console->verticalScrollBar()->setValue(console->verticalScrollBar()->maximum());
}

// The log line a datagram carries, when the datagram is an engine message
// with the proof of the running engine's token: the engine and the jobs it
// started send those. Any other local program can send to these ports too;
// its datagrams are dropped before anything else is done with them.
std::optional<QByteArray> provenLine(const Console& c, const QByteArray& payload)
{
    if (c.engine->token.isEmpty()) return std::nullopt;
    const std::optional<Json> message =
        PythonEngineV2::verifiedMessage(payload, c.engine->token, c.engine->isDebug());
    if (!message) return std::nullopt;
    const auto it = message->find("_msg");
    if (it == message->end() || !it->is_string()) return std::nullopt;
    return QByteArray::fromStdString(it->get<std::string>());
}

// One log line {"msg", "type"} becomes one row of the console's list.
void handleDatagram(const Console& c, const QByteArray& payload)
{
    try {
        const std::optional<QByteArray> line = provenLine(c, payload);
        if (!line) return;
        const QByteArray text = line->trimmed();
        const Json doc =
            text.isEmpty() ? Json::object() : BoundedJson::parseOrThrow(text.constData(), std::size_t(text.size()));
        if (!doc.is_object()) return;
        const auto msgIt = doc.find("msg");
        if (msgIt == doc.end()) return;
        const QString msg = msgIt->is_string() ? QString::fromStdString(msgIt->get<std::string>())
                                               : QString::fromStdString(msgIt->dump());
        c.list->AddRow(shownText(msg));
        // The list keeps its newest rows.
        const int surplus = c.list->RowCount() - MainWindowBehaviour::syncConsoleRowLimit;
        if (surplus > 0) c.list->RemoveFirstRows(surplus);
        const int row = c.list->LastAddedRowIndex();

        if (msg.contains(QStringLiteral("Status gespeichert"), Qt::CaseInsensitive)) {
            // A status document that is no JSON ends the handling here.
            if (c.status->load(c.statusFile, true, true) == FileLoadStatus::Invalid) return;
        }

        const auto typeIt = doc.find("type");
        if (typeIt == doc.end()) return;
        const QString type = typeIt->is_string() ? QString::fromStdString(typeIt->get<std::string>())
                                                 : QString::fromStdString(typeIt->dump());
        if (asciiEquals(type, QStringLiteral("info"))) {
            c.list->setRowTagAt(row, QStringLiteral("INFO"));
        } else if (asciiEquals(type, QStringLiteral("warn"))) {
            c.list->setRowTagAt(row, QStringLiteral("WARNING"));
            appendToConsole(c.console, msg);
        } else if (asciiEquals(type, QStringLiteral("error"))) {
            c.list->setRowTagAt(row, QStringLiteral("ERROR"));
            appendToConsole(c.console, msg);
        }
        c.list->scrollToBottom();
    } catch (...) {
        ProgramLog::swallowed("Sync-Konsole, Datagramm");
        // A datagram that cannot be handled is dropped; the next one is not affected.
    }
}

// Every datagram waiting on the socket, in the order they arrived.
void readDatagrams(UDPSocket* socket, const Console& c)
{
    while (socket->hasPendingDatagrams()) handleDatagram(c, socket->Read().data());
}

bool paintLogRow(JSONListbox* list, QPainter* g, int row, int column, int x, int y)
{
    const QString tag = list->RowTagAt(row).toString();
    if (asciiEquals(tag, QStringLiteral("INFO")))
        g->setPen(QColor(0x00, 0x73, 0x28));
    else if (asciiEquals(tag, QStringLiteral("WARNING")))
        g->setPen(QColor(0xF5, 0xB4, 0x0F));
    else if (asciiEquals(tag, QStringLiteral("ERROR")))
        g->setPen(QColor(0xD7, 0x00, 0x14));
    g->drawText(QPointF(x, y), list->CellTextAt(row, column));
    return true;
}

} // namespace

void winMain::btnSyncStockStart_Pressed(DesktopBevelButton*) { start(this, stockConsole(this)); }
void winMain::btnSyncStockStop_Pressed(DesktopBevelButton*) { stop(this, stockConsole(this)); }
void winMain::btnSyncStockClear_Pressed(DesktopBevelButton*) { clear(stockConsole(this)); }
bool winMain::linkTestSingleStock_MouseDown(DesktopLabel*, int, int) { return test(this, stockConsole(this)); }

void winMain::btnSyncArticlesStart_Pressed(DesktopBevelButton*) { start(this, articlesConsole(this)); }
void winMain::btnSyncArticlesStop_Pressed(DesktopBevelButton*) { stop(this, articlesConsole(this)); }
void winMain::btnSyncArticlesClear_Pressed(DesktopBevelButton*) { clear(articlesConsole(this)); }
bool winMain::linkTestSingleArticle_MouseDown(DesktopLabel*, int, int) { return test(this, articlesConsole(this)); }

void winMain::jsDateTimePicker2_DocumentComplete(JSONWidget* widget, const QString&)
{
    pickerLoaded(this, widget, stockConsole(this));
}
QString winMain::jsDateTimePicker2_JavaScriptRequest(JSONWidget*, const QString& method, const QVariantList&)
{
    return pickerRequest(this, stockConsole(this), method);
}
void winMain::jsDateTimePicker3_DocumentComplete(JSONWidget* widget, const QString&)
{
    pickerLoaded(this, widget, articlesConsole(this));
}
QString winMain::jsDateTimePicker3_JavaScriptRequest(JSONWidget*, const QString& method, const QVariantList&)
{
    return pickerRequest(this, articlesConsole(this), method);
}

void winMain::Splitter1_Opening(Splitter* splitter)
{
    splitter->AddControl(lstIPCStock(), true);
    splitter->AddControl(txtIPCStockConsole(), false);
}
void winMain::Splitter2_Opening(Splitter* splitter)
{
    splitter->AddControl(lstIPCArticles(), true);
    splitter->AddControl(txtIPCArticlesConsole(), false);
}

void winMain::IpcSyncStock_DataAvailable(UDPSocket* socket) { readDatagrams(socket, stockConsole(this)); }
void winMain::IpcSyncArticles_DataAvailable(UDPSocket* socket) { readDatagrams(socket, articlesConsole(this)); }

bool winMain::lstIPCStock_PaintCellText(JSONListbox* list, QPainter* g, int row, int column, int x, int y)
{
    return paintLogRow(list, g, row, column, x, y);
}
bool winMain::lstIPCArticles_PaintCellText(JSONListbox* list, QPainter* g, int row, int column, int x, int y)
{
    return paintLogRow(list, g, row, column, x, y);
}
