#pragma once
// The main window as the program opens it, in the test's own process, once
// per round: a program folder and ports of its own, a configuration for the
// fake shop, the window opened from the running event loop, and the round's
// end (the event loop ends as the program quits).
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "app/OS.h"
#include "e2e/E2ESupport.h"
#include "forms/CryptoTool.h"
#include "mainwindow/winMain.h"

namespace e2e {

// The program of this test process runs from `folder`, as its own instance
// (`mutexName`), with message ports of its own.
inline void useProgramFolder(const ProgramFolder& folder, const char* mutexName)
{
    OS::setAppResourcesPathForTesting(folder.path());
    qputenv("QUORIX_MUTEX_NAME", mutexName + QByteArray("-") + QByteArray::number(QCoreApplication::applicationPid()));
    qputenv("QUORIX_STOCK_LOG_PORT", QByteArray::number(freeUdpPort()));
    qputenv("QUORIX_ARTICLES_LOG_PORT", QByteArray::number(freeUdpPort()));
    qputenv("QUORIX_UPDATE_PORT", QByteArray::number(freeUdpPort()));
}

// A configuration for `shop` that also fetches closed orders.
inline QJsonObject shopConfig(const FakeShop& shop)
{
    const QString key = CryptoTool::fieldKey();
    QJsonObject config;
    config["woo.api.url"] = shop.url();
    config["woo.api.key"] = CryptoTool(key).encrypt(FakeShop::key());
    config["woo.api.secret"] = CryptoTool(key).encrypt(FakeShop::secret());
    config["woo.api.queryClosedOrders"] = true;
    return config;
}

// Opens the main window and waits until its orders' date field shows, then
// empties the field and turns the time stamp off: "Bestellungen abrufen"
// then fetches without a date. Null, with the event loop ended with 98, when
// the window does not get there.
inline QPointer<winMainWindow> openForAFetchWithoutDate()
{
    QPointer<winMainWindow> w = winMain();
    if (!w || !pumpUntil([&] { return w && w->jsDateTimePicker()->isVisible(); })) {
        QCoreApplication::exit(98);
        return nullptr;
    }
    w->switchQueryByTimeStamp()->setValue(false);
    w->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QString(), false);
    return w;
}

// One round: `start` runs once the event loop runs (it opens the window with
// winMain() and does the round's work); the round ends when the event loop
// ends, as it does when the program quits. Returns the loop's exit code: 99
// when it had not ended within `boundMs`. Timers and connections of the
// round belong to `scope`, so that none reaches a later round.
inline int runRound(const std::function<void(QObject& scope)>& start, int boundMs = testsupport::kBoundMs)
{
    QObject scope;
    QTimer::singleShot(0, &scope, [&] { start(scope); });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    bound.start(boundMs);
    return QCoreApplication::exec();
}

} // namespace e2e
