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
    // One host request of the page: the method and the further values.
    Q_INVOKABLE QString request(const QString& method, const QJsonArray& params);

private:
    QPointer<JSEngineV2> m_view;
};
