#pragma once
// Shared pieces of the update tests.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QUdpSocket>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/TestSupport.h"
#include "update/AutoUpdate.h"
#include "update/AutoUpdateWindow.h"

using Json = nlohmann::ordered_json;
using testsupport::freeUdpPort;
using testsupport::pumpUntil;

// Points the program and the engine at a private progress port.
// Makes w the active window: other test programs may share the display and
// take the activation back, so it is asked for again until it holds (bounded).
inline bool activate(QWidget* w)
{
    return pumpUntil(
        [w] {
            if (w->isActiveWindow()) return true;
            w->raise();
            w->activateWindow();
            return false;
        });
}

inline quint16 usePrivateUpdatePort()
{
    const quint16 port = freeUdpPort();
    qputenv("QUORIX_UPDATE_PORT", QByteArray::number(port));
    return port;
}

// A progress datagram as the engine sends it: an engine message of the
// sender "autoupdate" whose "_msg" is `payload`, with the proof of `token`.
inline QByteArray engineDatagram(const QByteArray& payload, const QString& token)
{
    return testsupport::engineMessage(QString::fromUtf8(payload), token, QStringLiteral("autoupdate"));
}

// Sends `datagram` to `update` exactly as given and waits until it has been read.
inline void sendRawDatagram(AutoUpdate& update, const QByteArray& datagram)
{
    QUdpSocket out;
    ASSERT_EQ(out.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), update.ipcPort()),
              datagram.size());
    // Loopback delivery is immediate: once the queue is empty, the handler ran.
    ASSERT_TRUE(pumpUntil([&] { return !update.ipcSocket()->hasPendingDatagrams(); }));
}

// Sends one progress datagram `payload` to `update` as its engine would
// (with the proof of the engine client's token) and waits until it has been read.
inline void sendDatagram(AutoUpdate& update, const QByteArray& payload)
{
    sendRawDatagram(update, engineDatagram(payload, update.engine()->token));
}

// A script's value in the page's isolated world (the page's own scripts are
// off, the test's still run).
inline QVariant evaluate(QWebEnginePage* page, const QString& script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return result;
}

// Records the addresses handed to the desktop's browser.
class BrowserRecorder : public QObject {
    Q_OBJECT
public:
    BrowserRecorder()
    {
        for (const char* scheme : {"http", "https", "file", "mailto", "javascript", "data", "ftp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~BrowserRecorder() override
    {
        for (const char* scheme : {"http", "https", "file", "mailto", "javascript", "data", "ftp"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QStringList opened;
public slots:
    void open(const QUrl& url) { opened << url.toString(); }
};

// Saves a picture of the widget for review when QUORIX_SCREENSHOT_DIR is set.
inline void maybeScreenshot(QWidget* w, const char* name)
{
    const QByteArray dir = qgetenv("QUORIX_SCREENSHOT_DIR");
    if (!dir.isEmpty()) w->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}
