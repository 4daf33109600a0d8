#pragma once
// The two developer trace windows of the script bridge: "IO Monitor"
// (JSEngineMon) takes a record of each bridge operation of a viewer whose
// debug switch is on, "JSRequests Monitor" (JSEngineReqMon) one of each host
// request of its page. One window per class at a time, shared by all
// viewers: instance() returns the open one or makes a new one; a closed
// window is gone and the next write makes a fresh, empty one.
#include <QPointer>
#include <QWidget>

class QPushButton;
class QTextEdit;
class JSEngineV2;

class JSEngineMonitorBase : public QWidget {
    Q_OBJECT
public:
    // Appends `text` and one CR, scrolls to the end, redraws at once and lets
    // the event loop run once.
    void log(const QString& text);
    // The whole text, with CR as the line break.
    QString text() const;

    QTextEdit* txtMessage() const { return m_text; }
    QPushButton* btnClear() const { return m_clear; }
    void btnClear_Action();

    // The viewer the window's buttons act on; set by showMonitor/showReqMon.
    QPointer<JSEngineV2> engine;

    // True once the window was closed (it is deleted soon after).
    bool isClosed() const { return m_closed; }

protected:
    JSEngineMonitorBase(const QString& title, int textHeight, int clearTop, int top);
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    // Keeps a control at its distances to the edges it is locked to.
    void lockBottomLeft(QWidget* w);

    QTextEdit* m_text;
    QPushButton* m_clear;

private:
    struct Lock {
        QWidget* w;
        int left, bottom;
    };
    QList<Lock> m_locks;
    int m_textRightGap = 0, m_textBottomGap = 0;
    bool m_closed = false;
};

class JSEngineMon : public JSEngineMonitorBase {
    Q_OBJECT
public:
    // The open window, or a new one (shown at once).
    static JSEngineMon* instance();
    // The open window, or null; never makes one.
    static JSEngineMon* openWindow();

    QPushButton* btnDispatchConsole() const { return m_dispatch; }
    QPushButton* btnDumpHTML() const { return m_dump; }
    QPushButton* btnReload() const { return m_reload; }
    QPushButton* btnDebug() const { return m_debug; }
    QPushButton* btnHotReload() const { return m_hotReload; }

    void btnDispatchConsole_Action();
    void btnDumpHTML_Action();
    void btnReload_Action();
    void btnDebug_Action();
    void btnHotReload_Action();

private:
    JSEngineMon();
    QPushButton* m_dispatch;
    QPushButton* m_dump;
    QPushButton* m_reload;
    QPushButton* m_debug;
    QPushButton* m_hotReload;
};

class JSEngineReqMon : public JSEngineMonitorBase {
    Q_OBJECT
public:
    static JSEngineReqMon* instance();
    static JSEngineReqMon* openWindow();

private:
    JSEngineReqMon();
};
