#pragma once
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <memory>
#include <optional>

#include "jsonlist/JSONListbox.h"
#include "mainwindow/DesktopControls.h"

class PythonEngineV2;
class winMain;

// What the shop chooser needs of the main window.
class ShopChooserHost {
public:
    virtual ~ShopChooserHost() = default;
    // The engine client that keeps the profiles.
    virtual PythonEngineV2* profileEngine() = 0;
    // The active profile's shop address ("" when unknown).
    virtual QString currentShopAddress() const = 0;
    // Reloads "config.json" after a profile was activated.
    virtual void reloadConfig() = 0;
};

// A label used as a link: underlined, in the link colour, the pointing hand
// over it; a click or Enter/Space while it has the focus raises MouseDown.
class ChooserLinkLabel : public DesktopLabel {
    Q_OBJECT
public:
    explicit ChooserLinkLabel(const QString& text, QWidget* parent = nullptr);

protected:
    // Only the left button follows the link; Return, Enter and Space do too.
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

// The modal window "Shop-Profile": lists the engine's shop profiles with the
// current shop preselected, switches to the chosen one (the configuration
// reloads), deletes others after a confirmation, and opens the manual page
// about several shops. No close box: "Abbrechen" and a selection close it.
class winSelectShop : public QDialog {
    Q_OBJECT
public:
    explicit winSelectShop(ShopChooserHost* host, QWidget* parent = nullptr);
    ~winSelectShop() override;

    // The open chooser, or a new one for `host`.
    static winSelectShop* instance(ShopChooserHost* host);
    // Shows the chooser and returns once it has closed; the window is gone
    // afterwards. Over a window (`over`) it is centred on it and modal to it
    // alone, so that windows of their own, such as the manual its "Hilfe"
    // opens, keep taking input; without one it is modal to the program.
    // While a chooser is open a second call only brings it to the front.
    static void showModal(ShopChooserHost* host, QWidget* over = nullptr);

    JSONListbox* lstShops() const { return m_lstShops; }
    QPushButton* btnSelect() const { return m_btnSelect; }
    QPushButton* btnClose() const { return m_btnClose; }
    QPushButton* btnDelete() const { return m_btnDelete; }
    ChooserLinkLabel* lnkHelp3() const { return m_lnkHelp3; }

    void lstShops_DoublePressed();
    void btnSelect_Pressed();
    void btnClose_Pressed();
    void btnDelete_Pressed();
    bool lnkHelp3_MouseDown(int x, int y);
    void lnkHelp3_MouseEnter();
    void lnkHelp3_MouseExit();
    void Event_Opening();

    static QString buildURL(const QString& name);
    // Fills the list from "listProfiles" and selects the current shop's row.
    void populateList();
    // Activates the selected profile, reloads the configuration and closes.
    void selectShop();

    // Showing runs the Opening once the window is on screen and modal.
    void setVisible(bool visible) override;
    // An answer given while the Opening still waits on the engine ("Abbrechen",
    // Escape) is carried out once the Opening has ended.
    void done(int result) override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void CreateControls();
    void _CreateControls0();
    QString selectedText() const;

    ShopChooserHost* m_host;
    JSONListbox* m_lstShops = nullptr;
    QPushButton* m_btnSelect = nullptr;
    QPushButton* m_btnClose = nullptr;
    QPushButton* m_btnDelete = nullptr;
    ChooserLinkLabel* m_lnkHelp3 = nullptr;
    bool m_opened = false;
    // Inside the Opening, and the answer it holds back.
    bool m_opening = false;
    std::optional<int> m_heldAnswer;
    // Inside showModal's modal run.
    bool m_running = false;
    // The last row the user had selected; the selection cannot be cleared.
    int m_keptRow = -1;
    bool m_filling = false;
    static QPointer<winSelectShop> s_open;
};

// The main window as the chooser's host: its engine client, its current shop
// and its configuration load.
std::unique_ptr<ShopChooserHost> shopChooserHost(class winMain& window);
// Shows the shop chooser for the main window modally, centred over it, and
// returns once it has closed.
void showShopChooser(class winMain& window);
