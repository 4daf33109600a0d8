#include "update/AutoUpdateWindow.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>

#include "app/AsciiCase.h"
#include "app/DialogTool.h"
#include "app/OS.h"
#include "app/Picture.h"
#include "app/SingleInstance.h"
#include "controls/GraphicsExtensions.h"
#include "update/AutoUpdate.h"

namespace {

QLabel* makeLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    l->setTextFormat(Qt::PlainText);
    l->setFocusPolicy(Qt::NoFocus);
    l->setAutoFillBackground(false);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    l->setPalette(p);
    return l;
}

// What the engine gave instead of accepting the install, as a reason.
QString refusalReason(const nlohmann::ordered_json& reply)
{
    QString text = reply.is_string() ? QString::fromStdString(reply.get<std::string>()) : QString();
    text = text.trimmed();
    if (text.startsWith(QLatin1String("ERROR:"), Qt::CaseInsensitive)) text = text.mid(6).trimmed();
    if (text.isEmpty()) return QStringLiteral("Die Script-Engine hat den Installationsauftrag nicht angenommen.");
    return text;
}

} // namespace

AutoUpdateWindow* AutoUpdateWindow::instance()
{
    return SingleInstance<AutoUpdateWindow>::get([] { return new AutoUpdateWindow(); });
}

AutoUpdateWindow* AutoUpdateWindow::current() { return SingleInstance<AutoUpdateWindow>::current(); }

AutoUpdateWindow::AutoUpdateWindow() : QDialog(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The program ends with its main window, even while this one is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    // An ordinary window with a title bar but no close, minimise or
    // maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::NonModal);
    setWindowTitle(QStringLiteral("AutoUpdate"));
    resize(m_designSize);
    setMinimumSize(m_designSize);
    setMaximumSize(32000, 32000);
    CreateControls();
    Event_Opening();
}

void AutoUpdateWindow::place(QWidget* w, const QRect& r, int anchors)
{
    w->setGeometry(r);
    for (Anchored& a : m_anchored) {
        if (a.widget == w) {
            a.rect = r;
            a.anchors = anchors;
            return;
        }
    }
    m_anchored.push_back({w, r, anchors});
}

void AutoUpdateWindow::CreateControls()
{
    m_btnInstall = new QPushButton(QStringLiteral("Installieren"), this);
    place(m_btnInstall, QRect(430, 398, 150, 32), Right | Bottom);
    m_btnInstall->setDefault(true);
    connect(m_btnInstall, &QPushButton::clicked, this, &AutoUpdateWindow::btnInstall_Action);

    m_btnLater = new QPushButton(QStringLiteral("Jetzt nicht"), this);
    place(m_btnLater, QRect(268, 398, 150, 32), Right | Bottom);
    connect(m_btnLater, &QPushButton::clicked, this, &AutoUpdateWindow::btnLater_Action);

    m_lblHeadline = makeLabel(QStringLiteral("Untitled"), this);
    QFont bold = m_lblHeadline->font();
    bold.setBold(true);
    m_lblHeadline->setFont(bold);
    place(m_lblHeadline, QRect(88, 20, 492, 20), Left | Top);

    m_lblSubheadline = makeLabel(QStringLiteral("Untitled"), this);
    m_lblSubheadline->setWordWrap(true);
    place(m_lblSubheadline, QRect(88, 42, 492, 25), Left | Top);

    m_lblDownload = makeLabel(QStringLiteral("Download ..."), this);
    m_lblDownload->setWordWrap(true);
    place(m_lblDownload, QRect(20, 348, 294, 21), Left | Bottom);
    m_lblDownload->hide();

    m_pbProgress = new QProgressBar(this);
    m_pbProgress->setRange(0, 100);
    m_pbProgress->setValue(0);
    m_pbProgress->setTextVisible(false);
    m_pbProgress->setFocusPolicy(Qt::NoFocus);
    place(m_pbProgress, QRect(20, 366, 560, 20), Left | Right | Bottom);
    m_pbProgress->hide();

    m_htmlInfo = new NotesView(this);
    m_htmlInfo->setFocusPolicy(Qt::StrongFocus);
    // Escape means "Jetzt nicht" wherever the focus is, the notes included
    // (their page keeps the key for itself otherwise).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &AutoUpdateWindow::reject);
    place(m_htmlInfo, QRect(20, 105, 560, 233), Left | Top | Right | Bottom);

    m_label1 = makeLabel(QStringLiteral("Info"), this);
    QFont small = m_label1->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_label1->setFont(small);
    place(m_label1, QRect(20, 81, 182, 20), Left | Top);

    m_imgIcon = makeLabel(QString(), this);
    m_imgIcon->setAttribute(Qt::WA_TranslucentBackground);
    place(m_imgIcon, QRect(20, 15, 48, 48), Left | Top);

    setTabOrder(m_htmlInfo, m_btnInstall);
    setTabOrder(m_btnInstall, m_btnLater);
}

void AutoUpdateWindow::Event_Opening()
{
    m_btnInstall->setEnabled(true);
    m_btnLater->setEnabled(true);

    QString path = OS::joinPath(QStringLiteral("img/app-autoupdate.png"));
    if (!QFileInfo::exists(path)) path = OS::joinPath(QStringLiteral("img/app.png"));
    if (QFileInfo::exists(path)) {
        // A file that is no picture (or not a plain file) leaves the icon area empty.
        const QImage icon = GraphicsExtensions::scaleImage(Picture::read(path), 48, 48);
        if (!icon.isNull()) m_imgIcon->setPixmap(QPixmap::fromImage(icon));
    } else {
        place(m_lblHeadline, QRect(20, 20, 492, 20), Left | Top);
        place(m_lblSubheadline, QRect(20, 42, 492, 25), Left | Top);
        m_imgIcon->hide();
    }
}

void AutoUpdateWindow::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    const int dw = width() - m_designSize.width();
    const int dh = height() - m_designSize.height();
    for (const Anchored& a : m_anchored) {
        if (!a.widget) continue;
        QRect r = a.rect;
        if (a.anchors & Right) {
            if (a.anchors & Left) r.setWidth(r.width() + dw);
            else r.moveLeft(r.left() + dw);
        }
        if (a.anchors & Bottom) {
            if (a.anchors & Top) r.setHeight(r.height() + dh);
            else r.moveTop(r.top() + dh);
        }
        a.widget->setGeometry(r);
    }
}

void AutoUpdateWindow::showEvent(QShowEvent* e)
{
    if (!m_centred) {
        m_centred = true;
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            QRect r(QPoint(), size());
            r.moveCenter(s->availableGeometry().center());
            move(r.topLeft());
        }
        m_htmlInfo->setFocus(Qt::OtherFocusReason);
    }
    QDialog::showEvent(e);
}

void AutoUpdateWindow::closeWindow()
{
    m_programClose = true;
    close();
}

void AutoUpdateWindow::closeEvent(QCloseEvent* e)
{
    // The window has no close box; while an install runs (both buttons
    // disabled) only the install's end may close it.
    if (!m_programClose && !m_btnLater->isEnabled()) {
        e->ignore();
        return;
    }
    SingleInstance<AutoUpdateWindow>::release(this);
    e->accept();
}

void AutoUpdateWindow::reject()
{
    // Escape presses "Jetzt nicht" while it is enabled.
    if (m_btnLater->isEnabled()) m_btnLater->click();
}

QString AutoUpdateWindow::getAppResourcesPath() const
{
    QString path = OS::shellPath();
    if (!path.endsWith(QLatin1Char('\\')) && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('\\');
    return path;
}

void AutoUpdateWindow::btnLater_Action() { closeWindow(); }

void AutoUpdateWindow::btnInstall_Action()
{
    m_btnInstall->setEnabled(false);
    m_btnLater->setEnabled(false);

    QPointer<AutoUpdateWindow> self(this);
    QPointer<AutoUpdate> update = m_parent;
    if (!update || !update->engine()) {
        m_lblDownload->hide();
        m_pbProgress->hide();
        MsgBox(AutoUpdate::errorMessage(QStringLiteral("Die Script-Engine ist nicht verfügbar.")));
        if (self) closeWindow();
        return;
    }

    // The engine may report at once: datagrams count from here on.
    update->beginInstall();
    nlohmann::ordered_json request = nlohmann::ordered_json::object();
    request["cmd"] = "install";
    const nlohmann::ordered_json reply = update->engine()->run(QStringLiteral("autoupdate"), request);

    // A datagram handled while the engine client waited may have ended the
    // install already (and closed this window).
    if (!update || !update->installing()) return;
    if (!reply.is_string() || !asciiEquals(QString::fromStdString(reply.get<std::string>()), QStringLiteral("OK"))) {
        update->failInstall(refusalReason(reply));
        return;
    }
    if (!self) return;
    m_lblDownload->show();
    m_pbProgress->show();
}
