#include "update/NotesView.h"

#include <QAction>
#include <QTimer>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include "platform/Desktop.h"

namespace {

// Lets no request leave the page: the notes are shown from their text only.
class BlockRemote : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QString scheme = info.requestUrl().scheme();
        if (scheme != QLatin1String("data") && scheme != QLatin1String("about")) info.block(true);
    }
};

// Stands in for a new window that a link asks for: takes its address and
// hands it to the desktop's browser.
class LinkCatcher : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        NotesPage::openLink(url);
        QTimer::singleShot(0, this, &QObject::deleteLater);
        return false;
    }
};

} // namespace

NotesPage::NotesPage(QObject* parent) : QWebEnginePage(parent), m_blocker(new BlockRemote(this))
{
    QWebEngineSettings* s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    setUrlRequestInterceptor(m_blocker);
}

bool NotesPage::opensExternally(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void NotesPage::openLink(const QUrl& url)
{
    if (opensExternally(url)) Platform::openUrl(url.toString(QUrl::FullyEncoded));
}

bool NotesPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked) {
        // A jump within the notes stays; any other link leaves the viewer.
        if (url.hasFragment() &&
            url.adjusted(QUrl::RemoveFragment) == this->url().adjusted(QUrl::RemoveFragment))
            return true;
        openLink(url);
        return false;
    }
    // Only the notes' own page (given as text) is shown.
    Q_UNUSED(isMainFrame);
    return url.scheme() == QLatin1String("data") || url.toString() == QLatin1String("about:blank");
}

QWebEnginePage* NotesPage::createWindow(WebWindowType)
{
    return new LinkCatcher(this);
}

NotesView::NotesView(QWidget* parent) : QWebEngineView(parent)
{
    setPage(new NotesPage(this));
    setAcceptDrops(false);
    // Copy and select all are the viewer's own edit actions.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    addAction(pageAction(QWebEnginePage::Copy));
    addAction(pageAction(QWebEnginePage::SelectAll));
}

void NotesView::loadNotes(const QString& html)
{
    m_html = html;
    setHtml(html, QUrl());
}
