#pragma once
#include "forms/JSONBinding.h"
#include "webview/JSEngineV2.h"

// A form field drawn by a small local page: the viewer loads
// "html/" + objectName() + "/index.html" of the program folder when it opens
// (right after the window that places it has been built). The page takes
// part in a form through its six page functions pomuWidgetSet, pomuWidgetGet,
// pomuWidgetClear, pomuWidgetValidate, pomuWidgetIsEnabled and
// pomuWidgetEnable, and reports the user's changes with the host request
// "onChange", which reaches the owner as JavaScriptRequest.
//
// A page may also ask for more room while a pop-up of its own is open, with
// executeInPomu("pomuWidgetPopup", open, height): the widget then grows
// downwards to `height` pixels and comes to the front, and goes back to its
// own size when the page reports the pop-up closed. While it is open, a mouse
// press anywhere else in the program calls the page's pomuWidgetClosePopup().
class JSONWidget : public JSEngineV2, public JSONWidgetBinding {
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabledState)
public:
    explicit JSONWidget(QWidget* parent = nullptr);

    // The page's enabled state (pomuWidgetIsEnabled()). The toolkit's own
    // enabled state of the viewer is neither read nor changed.
    bool Enabled();
    // pomuWidgetEnable(true|false), waiting for the page; then onChanged.
    void setEnabledState(bool enabled);

    // Loads the page named after the control; runs once. Called by itself
    // once the event loop runs after construction; callers may run it earlier.
    void Opening();

    // JSONWidgetBinding
    void runAsync(const QString& script) override;
    void runWithText(const QString& func, const QString& text) override;
    Json evaluate(const QString& script) override;
    void raiseChangedEvent() override;

signals:
    void opening();
    void onChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QString pageRequest(const QString& method, const QVariantList& parameters);
    bool m_opened = false;
    int m_ownHeight = -1; // the height to go back to while a page pop-up is open
};
