#include "mainwindow/settingspages/winSelectShop.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>

#include "app/AsciiCase.h"
#include "app/DialogTool.h"
#include "app/OS.h"
#include "engine/PythonEngineV2.h"
#include "mainwindow/winMain.h"
#include "settings/ShopProfiles.h"
#include "app/JsonText.h"

namespace {
// Window size as designed; controls keep their distances to the edges they
// are anchored to.
constexpr int kWidth = 472;
constexpr int kHeight = 405;

} // namespace

// ---------------------------------------------------------------- link label

ChooserLinkLabel::ChooserLinkLabel(const QString& text, QWidget* parent) : DesktopLabel(parent)
{
    setText(text);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QColor(0x00, 0x4F, 0xA4));
    setPalette(p);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(text);
}

void ChooserLinkLabel::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) DesktopLabel::mousePressEvent(e);
    else QLabel::mousePressEvent(e);
}

void ChooserLinkLabel::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
        emit MouseDown(0, 0);
        return;
    }
    QLabel::keyPressEvent(e);
}

// ---------------------------------------------------------------- window

QPointer<winSelectShop> winSelectShop::s_open;

winSelectShop::winSelectShop(ShopChooserHost* host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_host(host)
{
    setWindowTitle(QStringLiteral("Shop-Profile"));
    setModal(true);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    setSizeGripEnabled(false);
    resize(kWidth, kHeight);
    CreateControls();
}

winSelectShop::~winSelectShop() = default;

winSelectShop* winSelectShop::instance(ShopChooserHost* host)
{
    if (!s_open) s_open = new winSelectShop(host);
    return s_open;
}

void winSelectShop::showModal(ShopChooserHost* host, QWidget* over)
{
    // Modality keeps the mouse and keys away from the window below, but an
    // accessibility "press" on the sidebar still arrives: it must not run
    // the open chooser a second time.
    if (s_open && s_open->m_running) {
        s_open->raise();
        s_open->activateWindow();
        return;
    }
    winSelectShop* w = instance(host);
    w->setAttribute(Qt::WA_DeleteOnClose);
    if (over) {
        // A window-modal child of the window it opens over: that window takes
        // no input meanwhile, every other window of the program does.
        QWidget* top = over->window();
        if (w->parentWidget() != top) w->setParent(top, w->windowFlags());
        w->setWindowModality(Qt::WindowModal);
        const QRect r = top->frameGeometry();
        w->move(r.center() - QPoint(w->width() / 2, w->height() / 2));
    }
    w->m_running = true;
    w->exec(); // deletes the window as it returns
}

void winSelectShop::CreateControls() { _CreateControls0(); }

void winSelectShop::_CreateControls0()
{
    m_lstShops = new JSONListbox(this);
    m_lstShops->setObjectName(QStringLiteral("lstShops"));
    m_lstShops->setColumns({QStringLiteral("Profil")});
    m_lstShops->setHasHeader(true);
    m_lstShops->HeaderRowHeight = 25;
    m_lstShops->setDefaultRowHeight(25);
    m_lstShops->setRowSelectionType(0);
    m_lstShops->RequiresSelection = true;
    m_lstShops->MarkNotEditable = false; // rows in the list's text colour, not greyed
    m_lstShops->setHasBorder(true);
    m_lstShops->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_lstShops->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_lstShops->setColumnWidths(QStringLiteral("*"));
    m_lstShops->setDragEnabled(false);
    m_lstShops->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lstShops->setAccessibleName(QStringLiteral("Profil"));
    connect(m_lstShops, &JSONListbox::DoublePressed, this, &winSelectShop::lstShops_DoublePressed);
    // Once a row is chosen the selection stays (a Ctrl+click would clear it).
    connect(m_lstShops, &JSONListbox::SelectionChanged, this, [this] {
        if (m_filling) return;
        const int row = m_lstShops->SelectedRowIndex();
        if (row >= 0) m_keptRow = row;
        else if (m_keptRow >= 0 && m_keptRow < m_lstShops->RowCount()) m_lstShops->setSelectedRowIndex(m_keptRow);
    });

    auto makeButton = [this](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    m_btnSelect = makeButton("btnSelect", QStringLiteral("Auswählen"));
    m_btnSelect->setDefault(true);
    m_btnClose = makeButton("btnClose", QStringLiteral("Abbrechen"));
    m_btnDelete = makeButton("btnDelete", QStringLiteral("Löschen"));
    connect(m_btnSelect, &QPushButton::clicked, this, &winSelectShop::btnSelect_Pressed);
    connect(m_btnClose, &QPushButton::clicked, this, &winSelectShop::btnClose_Pressed);
    connect(m_btnDelete, &QPushButton::clicked, this, &winSelectShop::btnDelete_Pressed);

    m_lnkHelp3 = new ChooserLinkLabel(QStringLiteral("Hilfe"), this);
    m_lnkHelp3->setObjectName(QStringLiteral("lnkHelp3"));
    m_lnkHelp3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(m_lnkHelp3, &ChooserLinkLabel::MouseDown, this,
            [this](int x, int y) { lnkHelp3_MouseDown(x, y); });
    connect(m_lnkHelp3, &ChooserLinkLabel::MouseEnter, this, &winSelectShop::lnkHelp3_MouseEnter);
    connect(m_lnkHelp3, &ChooserLinkLabel::MouseExit, this, &winSelectShop::lnkHelp3_MouseExit);

    setTabOrder(m_lstShops, m_btnSelect);
    setTabOrder(m_btnSelect, m_btnClose);
    setTabOrder(m_btnClose, m_btnDelete);
    setTabOrder(m_btnDelete, m_lnkHelp3);
    m_lstShops->setFocus();
}

void winSelectShop::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    const int w = width(), h = height();
    // List: all four edges. Select and help: right and bottom. Close and
    // delete: left and bottom.
    m_lstShops->setGeometry(20, 20, qMax(0, w - 40), qMax(0, h - 20 - 84));
    m_btnSelect->setGeometry(w - 20 - 117, h - 20 - 30, 117, 30);
    m_btnClose->setGeometry(20, h - 20 - 30, 117, 30);
    m_btnDelete->setGeometry(149, h - 20 - 30, 117, 30);
    m_lnkHelp3->setGeometry(w - 20 - 35, h - 60 - 20, 35, 20);
}

void winSelectShop::setVisible(bool visible)
{
    QDialog::setVisible(visible);
    // Not from the show event: the Opening's engine request lets the event
    // loop run, and until the window is shown its modality does not hold,
    // so a second press on the sidebar's "Shop" (or any other input to the
    // main window) would be handled in the middle of the opening.
    if (visible && !m_opened && isVisible()) {
        m_opened = true;
        m_opening = true;
        Event_Opening();
        m_opening = false;
        if (m_heldAnswer) {
            // Queued: it is handled in exec()'s own loop, which can then end.
            const int answer = *m_heldAnswer;
            m_heldAnswer.reset();
            QMetaObject::invokeMethod(this, [this, answer] { done(answer); }, Qt::QueuedConnection);
        }
    }
}

void winSelectShop::done(int result)
{
    // The Opening runs inside show(), before exec() has entered its loop: an
    // answer carried out now would hide the window and leave that loop, once
    // entered, with nothing to end it.
    if (m_opening) {
        m_heldAnswer = result;
        return;
    }
    QDialog::done(result);
}

void winSelectShop::Event_Opening() { populateList(); }

QString winSelectShop::buildURL(const QString& name) { return ShopProfiles::buildURL(name); }

QString winSelectShop::selectedText() const
{
    const int row = m_lstShops->SelectedRowIndex();
    return row < 0 ? QString() : m_lstShops->RowTagAt(row).toString();
}

void winSelectShop::populateList()
{
    PythonEngineV2* engine = m_host ? m_host->profileEngine() : nullptr;
    if (!engine) return;
    PythonEngineV2::Json params = PythonEngineV2::Json::object();
    params["path"] = OS::app_resources_path().toStdString();
    const PythonEngineV2::Json result = engine->run(QStringLiteral("listProfiles"), params);
    if (!result.is_array()) return;

    m_filling = true;
    m_keptRow = -1;
    m_lstShops->RemoveAllRows();
    // Each row shows its address without user info and keeps the address
    // itself, which names the profile to the engine, as its tag.
    for (const auto& element : result) {
        const QString name = jsonText(element);
        m_lstShops->AddRow(ShopProfiles::shownProfile(name));
        m_lstShops->setRowTagAt(m_lstShops->LastAddedRowIndex(), buildURL(name));
    }

    const QString current = m_host->currentShopAddress();
    for (int j = 0; j < m_lstShops->RowCount(); ++j) {
        if (ShopProfiles::isCurrentShop(m_lstShops->RowTagAt(j).toString(), current)) {
            m_lstShops->setSelectedRowIndex(j);
            m_lstShops->scrollTo(m_lstShops->model()->index(j, 0));
            m_keptRow = j;
            break;
        }
    }
    m_filling = false;
}

void winSelectShop::selectShop()
{
    // Without a chosen row there is nothing to switch to.
    if (m_lstShops->SelectedRowIndex() < 0) return;
    PythonEngineV2* engine = m_host ? m_host->profileEngine() : nullptr;
    if (!engine) return;
    PythonEngineV2::Json params = PythonEngineV2::Json::object();
    params["url"] = ShopProfiles::activationForm(selectedText()).toStdString();
    const PythonEngineV2::Json answer = engine->run(QStringLiteral("activateProfile"), params);
    m_host->reloadConfig();
    accept();
    // What the engine has to say about the switch (a damaged file of the shop's dates set aside,
    // or why it did not switch) is told once the chooser has closed. A failed request gives no
    // text; the engine client has told that itself.
    QString said = answer.is_string() ? jsonText(answer).trimmed() : QString();
    if (said.left(6).compare(QLatin1String("ERROR:"), Qt::CaseInsensitive) == 0) said = said.mid(6).trimmed();
    if (!said.isEmpty() && !asciiEquals(said, QStringLiteral("OK"))) MsgBox(said);
}

void winSelectShop::lstShops_DoublePressed() { selectShop(); }

void winSelectShop::btnSelect_Pressed() { selectShop(); }

void winSelectShop::btnClose_Pressed() { reject(); }

void winSelectShop::btnDelete_Pressed()
{
    if (m_lstShops->SelectedRowIndex() < 0) return;
    const QString address = selectedText();
    const QString current = m_host ? m_host->currentShopAddress() : QString();
    // While the current shop is unknown any row might be the active one.
    if (current.isEmpty() || ShopProfiles::isCurrentShop(address, current)) {
        MsgBox(QStringLiteral("Das aktuelle Shop-Profil kann nicht gelöscht werden") + OS::CRLF() +
               QStringLiteral("Wechseln Sie zuerst in ein anderes Profil."));
        return;
    }
    DialogTool dialogs;
    const QString answer = dialogs.ConfirmDialog(QStringLiteral("Diesen Datensatz löschen?"),
                                                 QStringLiteral("OK"), QStringLiteral("Cancel"));
    if (!asciiEquals(answer, QStringLiteral("OK"))) return;
    PythonEngineV2* engine = m_host->profileEngine();
    if (!engine) return;
    PythonEngineV2::Json params = PythonEngineV2::Json::object();
    params["url"] = address.toStdString();
    engine->run(QStringLiteral("deleteProfile"), params);
    populateList();
}

bool winSelectShop::lnkHelp3_MouseDown(int, int)
{
    if (PythonEngineV2* engine = m_host ? m_host->profileEngine() : nullptr)
        engine->viewDoc(QStringLiteral("/docs/manual/multishop/"));
    return false;
}

void winSelectShop::lnkHelp3_MouseEnter() { m_lnkHelp3->setCursor(Qt::PointingHandCursor); }

void winSelectShop::lnkHelp3_MouseExit() { m_lnkHelp3->setCursor(Qt::ArrowCursor); }

// ---------------------------------------------------------------- main window

namespace {
class MainWindowHost : public ShopChooserHost {
public:
    explicit MainWindowHost(winMainWindow& w) : m_window(&w) {}
    PythonEngineV2* profileEngine() override { return m_window ? m_window->PythonEngineV21() : nullptr; }
    QString currentShopAddress() const override { return m_window ? m_window->currentShop : QString(); }
    void reloadConfig() override
    {
        if (m_window) m_window->loadConfig();
    }

private:
    QPointer<winMainWindow> m_window;
};
} // namespace

std::unique_ptr<ShopChooserHost> shopChooserHost(winMainWindow& window)
{
    return std::make_unique<MainWindowHost>(window);
}

void showShopChooser(winMainWindow& window)
{
    const auto host = shopChooserHost(window);
    winSelectShop::showModal(host.get(), &window);
}
