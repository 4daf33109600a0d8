// The orders list as the user sees it (columns, status badges, note marks,
// note pane), its selection buttons, "Zeige in Shop", the search field and
// the orders date widget.
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "app/AsciiCase.h"
#include "app/Picture.h"
#include "mainwindow/behaviour/Behaviour.h"
#include "mainwindow/behaviour/BehaviourState.h"
#include "mainwindow/winMain.h"

using Json = nlohmann::ordered_json;

QColor MainWindowBehaviour::statusBadgeColour(const QString& status)
{
    static const struct {
        const char* text;
        QRgb colour;
    } table[] = {
        {"Zahlung ausstehend", 0xFF8000}, {"In Bearbeitung", 0x00B000}, {"In Wartestellung", 0xFFA500},
        {"Fertiggestellt", 0xAAAAAA},     {"Storniert", 0xFF0000},      {"Rückerstattet", 0x000000},
        {"Fehlgeschlagen", 0xFF0000},
    };
    // Letter case is ignored, umlauts included ("RÜCKERSTATTET").
    for (const auto& row : table)
        if (status.compare(QString::fromUtf8(row.text), Qt::CaseInsensitive) == 0) return QColor(row.colour);
    return QColor(0x0000FF);
}

void winMain::lstOrders_Opening(JSONListbox* list)
{
    list->KeyMap.set(QStringLiteral("id"), QStringLiteral("ID"));
    list->KeyMap.set(QStringLiteral("datetime"), QStringLiteral("Datum"));
    list->KeyMap.set(QStringLiteral("name"), QStringLiteral("Name"));
    list->KeyMap.set(QStringLiteral("total"), QStringLiteral("Betrag"));
    list->KeyMap.set(QStringLiteral("payment_method_title"), QStringLiteral("Zahlungsart"));
    list->KeyMap.set(QStringLiteral("status"), QStringLiteral("StatusEN"));
    list->KeyMap.set(QStringLiteral("note"), QStringLiteral("Notiz"));
    list->KeyMap.set(QStringLiteral("status_DE"), QStringLiteral("Status"));
    list->KeyMap.set(QStringLiteral("url"), QStringLiteral("url"));
}

bool winMain::lstOrders_PaintCellText(JSONListbox* list, QPainter* g, int row, int column, int x, int y)
{
    const QString caption = list->HeaderAt(column);
    if (caption == QLatin1String("Status")) {
        const QString status = list->CellTextAt(row, column);
        g->save();
        // Sizes are pixels, as everywhere on this window.
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(11);
        font.setBold(true);
        g->setFont(font);
        const int width = QFontMetrics(font).horizontalAdvance(status) + 12;
        g->setRenderHint(QPainter::Antialiasing, true);
        g->setPen(Qt::NoPen);
        g->setBrush(MainWindowBehaviour::statusBadgeColour(status));
        g->drawRoundedRect(QRectF(x + 2, y - 15, width, 20), 4.5, 4.5);
        g->setPen(QColor(0xFF, 0xFF, 0xFF));
        g->drawText(QPointF(x + 8, y - 1), status);
        g->restore();
        return true;
    }
    if (caption == QLatin1String("Notiz")) {
        if (list->CellTextAt(row, column).isEmpty()) return true;
        winMainBehaviourState* state = &behaviour();
        if (!state->checkedImageRead) {
            state->checkedImageRead = true;
            state->checkedImage = Picture::read(list->getAppResourcesPath() + QStringLiteral("img/Checked.png"));
        }
        if (!state->checkedImage.isNull()) {
            g->save();
            g->setRenderHint(QPainter::SmoothPixmapTransform, true);
            g->drawImage(QRectF(12.5, 2, 20, 20), state->checkedImage);
            g->restore();
        } else {
            // Without the picture the mark is drawn as a character.
            g->drawText(QPointF(18, y), QStringLiteral("\u2713"));
        }
        return true;
    }
    return false;
}

namespace {
// A text view lays out each line (paragraph) as a whole, in time that grows
// faster than the line's length: one long line of a customer note (a megabyte
// without a line break) would block the window for seconds to minutes. The
// note pane therefore gets no line longer than this; a longer one is broken
// after its last blank in the final quarter of the piece, else at the limit.
// Every character of the note stays in the pane; only line breaks are added.
constexpr qsizetype NotePaneLineLimit = 10000;

QString notePaneText(const QString& note)
{
    QString out;
    qsizetype lineStart = 0; // start of the current line in `note`
    qsizetype copied = 0;    // characters of `note` already in `out`
    const qsizetype n = note.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (note.at(i) == QLatin1Char('\n')) {
            lineStart = i + 1;
            continue;
        }
        if (i - lineStart < NotePaneLineLimit) continue;
        // The line from lineStart has reached the limit at i: break it.
        qsizetype cut = i;
        for (qsizetype j = i; j > i - NotePaneLineLimit / 4; --j)
            if (note.at(j - 1).isSpace()) {
                cut = j;
                break;
            }
        if (cut == i && note.at(cut).isLowSurrogate()) --cut; // never between the halves of one character
        if (out.isEmpty()) out.reserve(n + n / NotePaneLineLimit * 2 + 1);
        out.append(QStringView(note).mid(copied, cut - copied));
        out.append(QLatin1Char('\n'));
        copied = lineStart = cut;
        i = cut; // the loop's step moves on to the character after the break's first
    }
    if (copied == 0) return note; // no long line: the note as it is
    out.append(QStringView(note).mid(copied));
    return out;
}
} // namespace

void winMain::lstOrders_SelectionChanged(JSONListbox* list)
{
    if (list->SelectedRowCount() == 1) {
        const Json row = list->getRowJSON(list->SelectedRowIndex());
        QString note;
        if (row.is_object()) {
            const auto it = row.find("note");
            if (it != row.end() && it->is_string()) note = QString::fromStdString(it->get<std::string>());
        }
        DesktopTextArea* pane = txtOrdersConsole();
        if (!note.isEmpty() && !pane->isVisible()) {
            list->resize(list->width(), list->height() - 25);
            pane->setVisible(true);
            Splitter3()->setVisible(true);
            Splitter3()->MoveSplitter(0, -200);
        }
        pane->setText(notePaneText(note));
    } else {
        // No order or several: the pane shows no order's note.
        txtOrdersConsole()->setText(QString());
    }
    updateGUI();
}

void winMain::btnOrdersSelectAll_Pressed(DesktopBevelButton*) { lstOrders()->selectAll(); }

void winMain::btnOrdersSelectNone_Pressed(DesktopBevelButton*) { lstOrders()->setSelectedRowIndex(-1); }

void winMain::Splitter3_Opening(Splitter* splitter)
{
    splitter->AddControl(lstOrders(), true);
    splitter->AddControl(txtOrdersConsole(), false);
}

void winMain::btnShowBackend_Pressed(DesktopBevelButton*)
{
    JSONListbox* list = lstOrders();
    const int row = list->SelectedRowIndex();
    if (row < 0) return;
    const Json order = list->getRowJSON(row);
    QString url;
    if (order.is_object()) {
        const auto it = order.find("url");
        if (it != order.end() && it->is_string()) url = QString::fromStdString(it->get<std::string>());
    }
    MainWindowBehaviour::openWebAddress(url);
}

// ---- search -----------------------------------------------------------------------

namespace {
// The kept orders, as long as they belong to the current shop: orders of a
// shop that is no longer the current one are dropped, so a search can never
// bring them back (and an export then send their numbers to another shop).
const Json& keptOrders(class winMain* w)
{
    if (!w->lstOrdersData.is_null() && !MainWindowBehaviour::ordersOfCurrentShop(w)) w->lstOrdersData = Json();
    return w->lstOrdersData;
}
} // namespace

void winMain::lstOrdersSearch_Opening(JSONListboxSearch* field) { field->list = lstOrders(); }

void winMain::lstOrdersSearch_onEnter(JSONListboxSearch*, const QString&)
{
    MainWindowBehaviour::listOrders(this, keptOrders(this));
}

void winMain::lstOrdersSearch_onClear(JSONListboxSearch*)
{
    lstOrders()->filter.clear();
    MainWindowBehaviour::listOrders(this, keptOrders(this));
}

// ---- orders date widget --------------------------------------------------------------

void winMain::jsDateTimePicker_DocumentComplete(JSONWidget* widget, const QString&)
{
    widget->setEnabledState(true);
    widget->setVisible(true);
    MainWindowBehaviour::loadStatusForm(this, FrmCtrlLastSyncOrders(), QStringLiteral("sync-orders-status.json"));
    winMainOrdersPickerLoaded(this);
}

QString winMain::jsDateTimePicker_JavaScriptRequest(JSONWidget*, const QString& method, const QVariantList&)
{
    if (asciiEquals(method, QStringLiteral("onChange")))
        MainWindowBehaviour::saveStatusForm(this, FrmCtrlLastSyncOrders(), QStringLiteral("sync-orders-status.json"),
                                            QStringLiteral("Das Abholdatum"));
    return QString();
}
