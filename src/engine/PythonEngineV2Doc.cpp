/*
 * Shows manual pages from the engine's server in one top-level window that holds a JSEngineV2 web
 * view. The constructor sizes the window, adds the view and connects two of its signals. The
 * first, sent when a page has loaded, turns off text selection and the context menu. The second
 * passes the page's host requests to `docViewer_JavaScriptRequest`, which prints on "print".
 * `addressFor` builds the page address from `host`, `port` and the `ssl` flag of the `parent`
 * client, and `loadDoc` loads it. `opening` centres the new window on the front window's screen
 * and, with `autoSize`, gives it a computed geometry there.
 */
#include "engine/PythonEngineV2Doc.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QVBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>

#include "app/AsciiCase.h"
#include "app/SingleInstance.h"
#include "engine/PythonEngineV2.h"
#include "webview/JSEngineV2.h"

PythonEngineV2Doc* PythonEngineV2Doc::instance()
{
    // The lambda is the only place that builds a window, because the constructor is private.
    return SingleInstance<PythonEngineV2Doc>::get([] { return new PythonEngineV2Doc(); });
}

PythonEngineV2Doc* PythonEngineV2Doc::openInstance() { return SingleInstance<PythonEngineV2Doc>::current(); }

PythonEngineV2Doc::PythonEngineV2Doc() : QWidget(nullptr, Qt::Window)
{
    // Closing the window deletes it, so a raw pointer from `instance()` must not be kept past a
    // close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Doc Viewer"));
    setMinimumSize(780, 350);
    setMaximumSize(32000, 32000);
    resize(1200, 700);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The page bridge's viewer gives pages the host function executeInPomu.
    m_viewer = new JSEngineV2(this);
    layout->addWidget(m_viewer);
    m_viewer->setFocus();

    connect(m_viewer, &JSEngineV2::DocumentComplete, this,
            [this](const QString& url) { docViewer_DocumentComplete(url); });
    connect(m_viewer, &JSEngineV2::JavaScriptRequest, this,
            [this](const QString& method, const QVariantList& params) {
                // The page's arguments arrive as a variant list and are passed on as compact JSON
                // array text, such as ["a",1]; the string the handler returns is the answer the
                // page gets.
                const QByteArray json =
                    QJsonDocument(QJsonArray::fromVariantList(params)).toJson(QJsonDocument::Compact);
                return docViewer_JavaScriptRequest(method, QString::fromUtf8(json));
            });

    // Set before `opening`, so a print request can never meet an empty function unless a test
    // clears it.
    printPage = [this] { printWithDialog(); };
    opening();
}

QRect PythonEngineV2Doc::autoSizeGeometry(const QRect& full, const QRect& available)
{
    // Height is the full screen height less 180. Width is the work area's width divided by 1.25,
    // at most 1290. A 1920-wide work area gives 1536, capped to 1290; a 1280-wide one gives 1024.
    // Left comes from the work area, but top is a fixed 60.
    const int height = full.height() - 180;
    int width = static_cast<int>(static_cast<double>(available.width()) / 1.25);
    if (width > 1290) width = 1290;
    return QRect(available.left(), 60, width, height);
}

int PythonEngineV2Doc::currentScreen(const QVector<QRect>& screens, const QPoint& corner)
{
    // Both edges are inclusive, so a corner on a shared border matches the first screen in the
    // list. With screens at x 0 to 1920 and from 1920 on, x = 1920 gives index 0.
    for (int i = 0; i < screens.size(); ++i) {
        const QRect& r = screens[i];
        if (r.left() <= corner.x() && corner.x() <= r.left() + r.width() && r.top() <= corner.y() &&
            corner.y() <= r.top() + r.height())
            return i;
    }
    return 0;
}

int PythonEngineV2Doc::currentScreen(const QWidget* window)
{
    QVector<QRect> rects;
    // The indices follow the order of `QGuiApplication::screens()`, the same list `opening`
    // indexes into.
    for (QScreen* s : QGuiApplication::screens()) rects << s->geometry();
    return currentScreen(rects, window->geometry().topLeft());
}

void PythonEngineV2Doc::opening()
{
    // Initial placement: centred on the screen of the program's front window.
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no active window, such as at program start, the primary screen is used.
    if (QWidget* front = QApplication::activeWindow()) {
        if (front->screen()) screen = front->screen();
    }
    if (screen) {
        // Only the position changes here; the size stays the 1200 x 700 set in the constructor.
        QRect g = geometry();
        g.moveCenter(screen->availableGeometry().center());
        setGeometry(g);
    }
    if (!autoSize) return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) return;
    // The screen is looked up from the top-left corner after centring, so it can differ from the
    // centring screen when that corner lies on a neighbour.
    const int n = currentScreen(this);
    // `value` with a default keeps an index past the list's end from failing.
    QScreen* s = screens.value(n, screens.constFirst());
    setGeometry(autoSizeGeometry(s->geometry(), s->availableGeometry()));
}

QString PythonEngineV2Doc::addressFor(const QString& path) const
{
    // `parent` is a QPointer; once the engine client is deleted, the scheme falls back to http.
    const bool useSsl = parent && parent->ssl;
    return (useSsl ? QStringLiteral("https://") : QStringLiteral("http://")) + host + QLatin1Char(':') +
           QString::number(port) + path;
}

void PythonEngineV2Doc::loadDoc(const QString& path) { m_viewer->load(QUrl(addressFor(path))); }

void PythonEngineV2Doc::showNothing() { m_viewer->load(QUrl(QStringLiteral("about:blank"))); }

void PythonEngineV2Doc::docViewer_DocumentComplete(const QString& url)
{
    Q_UNUSED(url);
    // Runs after every page load, so each new page loses text selection, the text cursor and its
    // context menu.
    QWebEnginePage* page = m_viewer->page();
    page->runJavaScript(QStringLiteral("document.querySelector('body').style.webkitUserSelect='none'"));
    page->runJavaScript(QStringLiteral("document.querySelector('body').style.cursor='default'"));
    page->runJavaScript(QStringLiteral(
        "document.addEventListener('contextmenu', function(e){ e.preventDefault(); }, false);"));
}

QString PythonEngineV2Doc::docViewer_JavaScriptRequest(const QString& method, const QString& parameters)
{
    Q_UNUSED(parameters);
    // Sent for every method, including unknown ones, before any handling.
    emit hostRequest(method);
    // Every request is answered with an empty string, whatever its method.
    if (asciiEquals(method, QStringLiteral("print")) && printPage) printPage();
    return QString();
}

void PythonEngineV2Doc::printWithDialog()
{
    // The printer lives on the heap because the view prints asynchronously, after this method has
    // returned.
    auto* printer = new QPrinter(QPrinter::HighResolution);
    QPrintDialog dialog(printer, this);
    if (dialog.exec() != QDialog::Accepted) {
        // On cancel nothing prints, so the printer is freed at once.
        delete printer;
        return;
    }
    // The printer must live until the view reports the job done.
    connect(m_viewer, &QWebEngineView::printFinished, this, [printer](bool) { delete printer; },
            Qt::SingleShotConnection);
    // The single-shot connection deletes only this job's printer and then disconnects, so repeated
    // prints do not pile up handlers.
    m_viewer->print(printer);
}
