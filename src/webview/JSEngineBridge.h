#pragma once
// The host object a page reaches over the web channel. Internal to the viewer.
#include <QJsonArray>
#include <QObject>
#include <QPointer>

class JSEngineV2;

class JSEngineBridge : public QObject {
    Q_OBJECT
public:
    explicit JSEngineBridge(JSEngineV2* view);
    // One host request of the page: the method and the further values. The
    // owner's handler runs later, from the Qt event loop and outside the web
    // engine's own task (where a synchronous call into the page could not be
    // answered); its answer goes back to the page through answered().
    Q_INVOKABLE void request(const QString& id, const QString& method, const QJsonArray& params);

signals:
    void answered(const QString& id, const QString& answer);

private:
    QPointer<JSEngineV2> m_view;
};
