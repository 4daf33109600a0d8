#pragma once
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

class QWebEngineUrlRequestInterceptor;

// The release-notes viewer. The notes come from the network, so the page
// runs no script and loads nothing from anywhere: the page is given as text,
// every resource request is blocked, and a clicked http or https link opens
// in the desktop's browser instead of the viewer.
class NotesPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit NotesPage(QObject* parent = nullptr);

    // True for the links handed to the desktop's browser.
    static bool opensExternally(const QUrl& url);
    // Hands a clicked link to the desktop's browser when it may go there.
    static void openLink(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    QWebEngineUrlRequestInterceptor* m_blocker;
};

class NotesView : public QWebEngineView {
    Q_OBJECT
public:
    explicit NotesView(QWidget* parent = nullptr);

    // Shows `html` as the page, with no base location.
    void loadNotes(const QString& html);
    // The page text last given.
    const QString& notesHtml() const { return m_html; }

private:
    QString m_html;
};
