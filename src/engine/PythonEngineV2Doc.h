#pragma once
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVector>
#include <QWidget>
#include <functional>

class JSEngineV2;
class PythonEngineV2;

// "Doc Viewer": shows the manual pages the engine serves. One instance at a
// time; the first opening sizes and places it on its screen.
class PythonEngineV2Doc : public QWidget {
    Q_OBJECT
public:
    // The open window, or a new one (sized and placed as it opens).
    static PythonEngineV2Doc* instance();
    // The open window, or null.
    static PythonEngineV2Doc* openInstance();

    QString host;
    qint64 port = 0;
    // The engine client that opened the window; its `ssl` picks the scheme.
    QPointer<PythonEngineV2> parent;
    bool autoSize = true;

    JSEngineV2* docViewer() const { return m_viewer; }

    // Loads scheme + host + ":" + port + path into the viewer.
    void loadDoc(const QString& path);
    // Empties the viewer without loading anything (no engine serves pages).
    void showNothing();
    // The address loadDoc would load.
    QString addressFor(const QString& path) const;

    void docViewer_DocumentComplete(const QString& url);
    // The page's host request; "print" (any letter case) prints the page.
    QString docViewer_JavaScriptRequest(const QString& method, const QString& parameters);

    // The index of the screen holding the window's top-left corner, 0 when
    // none does.
    static int currentScreen(const QWidget* window);
    static int currentScreen(const QVector<QRect>& screens, const QPoint& corner);
    // The geometry the opening gives the window on a screen with this full
    // rectangle and work area.
    static QRect autoSizeGeometry(const QRect& full, const QRect& available);

    // Prints the shown page; by default through the print dialog. Tests
    // replace it to see the request.
    std::function<void()> printPage;

signals:
    // Raised for every host request of the page, before it is handled.
    void hostRequest(const QString& method);

private:
    PythonEngineV2Doc();
    void opening();
    void printWithDialog();
    JSEngineV2* m_viewer;
};
