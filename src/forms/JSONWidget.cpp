#include "forms/JSONWidget.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWebEnginePage>

JSONWidget::JSONWidget(QWidget* parent) : JSEngineV2(parent)
{
    // Connected before any owner's handler, so the owner's answer is the one
    // the page receives.
    connect(this, &JSEngineV2::JavaScriptRequest, this,
            [this](const QString& method, const QVariantList& parameters) {
                return pageRequest(method, parameters);
            });
    // A new page starts without a pop-up: the widget takes its own size again.
    connect(this, &JSEngineV2::DocumentBegin, this,
            [this] { pageRequest(QStringLiteral("pomuWidgetPopup"), {false}); });
    // Widget pages draw on the window's own background.
    page()->setBackgroundColor(Qt::transparent);
    QTimer::singleShot(0, this, [this] { Opening(); });
}

void JSONWidget::Opening()
{
    if (m_opened) return;
    m_opened = true;
    init(QStringLiteral("html/") + objectName() + QStringLiteral("/index.html"), false, false);
    emit opening();
}

bool JSONWidget::Enabled()
{
    return ExecuteJavaScriptSync(QStringLiteral("pomuWidgetIsEnabled()")) == QLatin1String("true");
}

void JSONWidget::setEnabledState(bool enabled)
{
    ExecuteJavaScriptSync(enabled ? QStringLiteral("pomuWidgetEnable(true)")
                                  : QStringLiteral("pomuWidgetEnable(false)"));
    raiseChangedEvent();
}

void JSONWidget::runAsync(const QString& script) { ExecuteJavaScript(script); }

void JSONWidget::runWithText(const QString& func, const QString& text) { run(func, text, false); }

Json JSONWidget::evaluate(const QString& script)
{
    return FormJson::toStd(ExecuteJavaScriptSync(script));
}

void JSONWidget::raiseChangedEvent() { emit onChanged(); }

QString JSONWidget::pageRequest(const QString& method, const QVariantList& parameters)
{
    if (method != QLatin1String("pomuWidgetPopup")) return QString();
    const bool open = !parameters.isEmpty() && parameters.at(0).toBool();
    if (open) {
        const int wanted = parameters.size() > 1 ? parameters.at(1).toInt() : 0;
        if (m_ownHeight < 0) {
            m_ownHeight = height();
            qApp->installEventFilter(this);
        }
        if (wanted > m_ownHeight) resize(width(), wanted);
        raise();
    } else if (m_ownHeight >= 0) {
        qApp->removeEventFilter(this);
        resize(width(), m_ownHeight);
        m_ownHeight = -1;
    }
    return QString();
}

bool JSONWidget::eventFilter(QObject* watched, QEvent* e)
{
    if (m_ownHeight >= 0 && e->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w != this && !isAncestorOf(w))
            ExecuteJavaScript(QStringLiteral(
                "if (typeof pomuWidgetClosePopup === 'function') pomuWidgetClosePopup();"));
    }
    return JSEngineV2::eventFilter(watched, e);
}
