#pragma once
// What the main window's behaviour keeps between its handlers, beside the
// window's own properties: the kept orders, the order job, and the start-up
// probe's progress. The window owns one (winMain::behaviour()).
#include <QImage>
#include <QSet>
#include <QString>

#include "mainwindow/behaviour/KeptOrders.h"
#include "mainwindow/behaviour/OrderJob.h"

class winMain;

// The main window as its order job reaches it: the current shop, the
// orders list's document (lstOrdersData) and the controls a job holds.
class winMainOrders final : public OrderJob::Window {
public:
    explicit winMainOrders(class winMain& window) : m_window(window) {}
    QString shop() const override;
    QString exportFolder() const override;
    OrderJob::Json& listed() override;
    void showListed() override;
    void tell(const QString& text, const QStringList& orders) override;
    QString giveBack(const QString& fetchTime) override;

private:
    class winMain& m_window;
};

class winMainBehaviourState {
public:
    explicit winMainBehaviourState(class winMain& window);
    winMainBehaviourState(const winMainBehaviourState&) = delete;
    winMainBehaviourState& operator=(const winMainBehaviourState&) = delete;

    // The program's own files found damaged that could not be set aside:
    // never written over.
    QSet<QString> refusedFiles;
    // The kept orders of the shop whose orders lstOrdersData holds
    // (keptOrders.shop()), and that shop's exported numbers.
    KeptOrders keptOrders;
    winMainOrders orders;
    // The order fetch or export that the progress window waits for (one at a
    // time: the wait is modal).
    OrderJob orderJob;

    // The tick mark of the note column, read once.
    QImage checkedImage;
    bool checkedImageRead = false;

    // Start-up probe (QUORIX_STARTUP_PROBE): reports "ready" once the opening
    // has finished and the orders date widget's page has loaded.
    bool openingDone = false;
    bool ordersPickerLoaded = false;
    bool probeReported = false;
};

// The orders date widget's page has loaded (for the start-up probe).
void winMainOrdersPickerLoaded(class winMain* window);
