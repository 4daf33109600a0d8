#pragma once
// What the main window's behaviour keeps between its handlers, beside the
// window's own properties: the order job, the kept orders, and the start-up
// probe's progress.
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "mainwindow/behaviour/KeptOrders.h"
#include "mainwindow/behaviour/OrderJob.h"

class winMainBehaviourState : public QObject {
    Q_OBJECT
public:
    explicit winMainBehaviourState(class winMain* window);

    // The order fetch or export that the progress window waits for (one at a
    // time: the wait is modal).
    OrderJob orderJob;
    // Bound of that wait without any engine message; 0: derived from the
    // engine's shop time-out.
    int inactivityMs = 0;

    // The kept orders of the shop whose orders lstOrdersData holds
    // (keptOrders.shop()), and that shop's exported numbers.
    KeptOrders keptOrders;
    // The program's own files found damaged that could not be set aside:
    // never written over.
    QSet<QString> refusedFiles;

    // The tick mark of the note column, read once.
    QImage checkedImage;
    bool checkedImageRead = false;

    // Start-up probe (QUORIX_STARTUP_PROBE): reports "ready" once the opening
    // has finished and the orders date widget's page has loaded.
    bool openingDone = false;
    bool ordersPickerLoaded = false;
    bool probeReported = false;
};

class winMain;
// The window's state object, made on first use.
winMainBehaviourState* behaviourState(const class winMain* window);
// The orders date widget's page has loaded (for the start-up probe).
void winMainOrdersPickerLoaded(class winMain* window);
