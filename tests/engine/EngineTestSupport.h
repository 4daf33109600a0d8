#pragma once
// Shared pieces of the engine client tests.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/Delay.h"
#include "app/OS.h"
#include "common/TestSupport.h"
#include "engine/PythonEngineV2.h"
#include "engine/PythonEngineV2Info.h"

using Json = nlohmann::ordered_json;
using testsupport::md5;
using testsupport::pumpUntil;

// Exposes the connection set-up, so a client can talk to a test server
// without starting an engine process.
class TestClient : public PythonEngineV2 {
public:
    using PythonEngineV2::openChannels;
    using PythonEngineV2::takeDatagram;
};

// Records every info window shown and closes it with "Continue".
struct InfoWindowRecorder {
    struct Shown {
        QString title, text;
        QPoint pos;
    };
    std::vector<Shown> shown;
    InfoWindowRecorder()
    {
        PythonEngineV2Info::setShownHook([this](PythonEngineV2Info* w) {
            shown.push_back({w->windowTitle(), w->txtMessage()->toPlainText(), w->pos()});
            w->btnClose()->click();
        });
    }
    ~InfoWindowRecorder() { PythonEngineV2Info::setShownHook(nullptr); }
};

// The value of a script run in the view's page, once the page has answered.
inline QVariant evaluate(QWebEngineView* view, const QString& script)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return result;
}

// The request document of an engine request target.
inline Json requestDocument(const QByteArray& target)
{
    const QUrl url(QString::fromLatin1("http://x") + QString::fromLatin1(target));
    const QString data = QUrlQuery(url).queryItemValue(QStringLiteral("data"), QUrl::FullyDecoded);
    return Json::parse(data.toStdString(), nullptr, false);
}

inline QString programDir() { return QStringLiteral(QUORIX_PROGRAM_DIR); }

// The interpreter launcher of the assembled program folder.
inline QString launcherPath()
{
    return QDir::toNativeSeparators(programDir() + QStringLiteral("/python3-32bit/python.exe"));
}

// Saves a picture of the window for review when QUORIX_SCREENSHOT_DIR is set.
inline void maybeScreenshot(QWidget* w, const char* name)
{
    const QByteArray dir = qgetenv("QUORIX_SCREENSHOT_DIR");
    if (!dir.isEmpty()) w->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}
