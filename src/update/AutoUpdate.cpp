#include "update/AutoUpdate.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QNetworkDatagram>
#include <stdexcept>

#include "app/App.h"
#include "app/AsciiCase.h"
#include "app/BoundedJson.h"
#include "app/Delay.h"
#include "app/DialogTool.h"
#include "app/OS.h"
#include "markdown/VuzerireVar.h"
#include "platform/EngineSettings.h"
#include "update/AutoUpdateWindow.h"
#include "app/ProgramLog.h"
#include "app/JsonText.h"

namespace {

using Json = AutoUpdate::Json;

QString textOf(const Json& v)
{
    if (!v.is_string()) throw std::runtime_error("not a text");
    return QString::fromStdString(v.get<std::string>());
}

// The offered version: a text as it is, a number in its JSON form.
QString versionText(const Json& v)
{
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_number()) return QString::fromStdString(v.dump());
    throw std::runtime_error("the offered version is neither text nor number");
}

QString q(const char* s) { return QString::fromUtf8(s); }

} // namespace

AutoUpdate::AutoUpdate(PythonEngineV2* engine, QObject* parent) : QObject(parent), m_engine(engine)
{
    QString portProblem;
    m_ipcPort = configuredPort(&portProblem).value_or(0);
    if (!portProblem.isEmpty()) ProgramLog::write(portProblem);
    m_idle = new QTimer(this);
    m_idle->setObjectName(QStringLiteral("installIdle"));
    m_idle->setSingleShot(true);
    connect(m_idle, &QTimer::timeout, this, [this] { abandonInstall(idleReason(), true); });
    // A program that is ending stops its engine on purpose: that ends no
    // install with a message.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AutoUpdate::endWatch);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::lastWindowClosed, this, &AutoUpdate::endWatch);
    m_ipcSocket = new QUdpSocket(this);
    connect(m_ipcSocket, &QUdpSocket::readyRead, this, &AutoUpdate::ipcDataAvailable);
    bindSocket();
}

AutoUpdate::~AutoUpdate() = default;

std::optional<quint16> AutoUpdate::configuredPort(QString* problem)
{
    // Read as the engine reads it, which sends the progress there.
    return EngineSettings::port(OS::app_resources_path(), "QUORIX_UPDATE_PORT", QStringLiteral("updatePort"), DefaultPort,
                                problem);
}

int AutoUpdate::configuredIdleSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariable("QUORIX_UPDATE_IDLE_SECONDS").trimmed().toInt(&ok);
    // QTimer counts milliseconds in an int.
    return ok && seconds >= 1 && seconds <= 2000000 ? seconds : DefaultIdleSeconds;
}

QString AutoUpdate::idleReason() { return QStringLiteral("Das Installationsprogramm antwortet nicht mehr."); }

QString AutoUpdate::engineEndedReason()
{
    return q("Die Script-Engine wurde während der Installation beendet.");
}

void AutoUpdate::bindSocket()
{
    // Only this machine's installer reports here; a port that cannot be
    // bound leaves the install without progress, as before.
    if (m_ipcPort == 0) return;
    if (m_ipcSocket->bind(QHostAddress(QHostAddress::LocalHost), m_ipcPort, QUdpSocket::DontShareAddress))
        m_ipcSocket->setSocketOption(QAbstractSocket::MulticastTtlOption, 32);
}

void AutoUpdate::ipcReset()
{
    while (m_ipcSocket->hasPendingDatagrams()) m_ipcSocket->receiveDatagram();
    m_ipcSocket->close();
    bindSocket();
}

QString AutoUpdate::getAppResourcesPath() const
{
    QString path = OS::shellPath();
    if (!path.endsWith(QLatin1Char('\\')) && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('\\');
    return path;
}

void AutoUpdate::delay(int ticks) { ::delay(ticks); }

QString AutoUpdate::styleBlock()
{
    return QStringLiteral(
        "<style>body{font-family:arial;font-size:13px;line-height:1.4;color:#333;margin:10px 15px 10px 15px;}"
        "h1{font-size:18px;font-weight:100;color:#333;margin-bottom:2px;}"
        "h2{font-size:16px;color:#333;margin-top:0;margin-bottom:5px;}"
        "h3{font-size:15px;color:#333;margin-top:5px;margin-bottom:5px;}"
        "ul{margin-bottom:0;}p{margin-top:5px;margin-bottom:0}ul{margin-top:5px;}</style>");
}

QString AutoUpdate::releaseNotesPage(const QString& notes)
{
    const QString quote(QChar(34));
    return QStringLiteral("<!DOCTYPE html><html lang=") + quote + QStringLiteral("de") + quote +
           QStringLiteral("><head><meta charset=") + quote + QStringLiteral("UTF-8") + quote +
           QStringLiteral(">") + styleBlock() + QStringLiteral("</head><body>") + OS::CR() + notes + OS::CR() +
           QStringLiteral("</body></html>");
}

QString AutoUpdate::toHTML(const QString& markdown)
{
    return QString::fromStdString(VuzerireVar::ToHTML(markdown.toStdString()));
}

QString AutoUpdate::headline() { return q("Eine neue Version von Quorix ist verfügbar."); }

QString AutoUpdate::versionQuestion(const QString& installed, const QString& offered)
{
    return QStringLiteral("Sie haben Version ") + installed + q(". Möchten Sie Version ") + offered +
           QStringLiteral(" installieren?");
}

QString AutoUpdate::errorMessage(const QString& msg)
{
    return q("Das Update wurde aufgrund eines Fehlers abgebrochen. Bitte versuchen Sie es später noch einmal.") +
           OS::CR() + QStringLiteral("ERROR:") + OS::CR() + msg;
}

QString AutoUpdate::requestCheck()
{
    if (!m_engine) throw std::runtime_error("no engine client");
    Json request = Json::object();
    request["cmd"] = "check";
    request["version"] = App::Version().toStdString();
    return textOf(m_engine->run(QStringLiteral("autoupdate"), request));
}

void AutoUpdate::takeResult(const QString& text)
{
    std::optional<Json> doc = BoundedJson::parse(text.toUtf8());
    if (!doc || !doc->is_object()) throw std::runtime_error("the check result is no JSON object");
    m_data = std::move(*doc);
}

void AutoUpdate::check()
{
    m_data.reset();
    try {
        const QString text = requestCheck();
        if (text.isEmpty()) return;
        takeResult(text);
        const QString version = versionText(m_data->at("version"));
        // The whole page is converted before the window is built, so a
        // failure here shows nothing rather than a half-filled window.
        const QString html = toHTML(releaseNotesPage(textOf(m_data->at("notes"))));
        m_releaseNotes = html;

        AutoUpdateWindow* w = AutoUpdateWindow::instance();
        w->lblHeadline()->setText(headline());
        w->lblSubheadline()->setText(versionQuestion(App::Version(), version));
        w->htmlInfo()->loadNotes(m_releaseNotes);
        w->setUpdateParent(this);
        w->show();
    } catch (...) {
        ProgramLog::swallowed("AutoUpdate::check");
        // The check is silent: no update is offered this time.
    }
}

bool AutoUpdate::checkSilent()
{
    m_data.reset();
    const QString text = requestCheck();
    if (text.isEmpty()) return false;
    takeResult(text);
    m_releaseNotes = toHTML(styleBlock() + OS::CR() + textOf(m_data->at("notes")));
    return true;
}

void AutoUpdate::beginInstall()
{
    m_installing = true;
    m_idle->start(configuredIdleSeconds() * 1000);
    disconnect(m_engineEnded);
    // The engine runs the install in its own process: once that ends, no
    // further datagram will come.
    if (m_engine && m_engine->shell)
        m_engineEnded = connect(m_engine->shell.get(), &ASyncShell::finished, this,
                                [this] { abandonInstall(engineEndedReason()); });
}

void AutoUpdate::endWatch()
{
    m_installing = false;
    m_idle->stop();
    disconnect(m_engineEnded);
}

void AutoUpdate::abandonInstall(const QString& reason, bool atEngine)
{
    // What the engine sent before it went quiet or ended still counts.
    ipcDataAvailable();
    if (!m_installing) return;
    // An engine that went quiet may still be downloading: it would keep the
    // install to itself, and every later install would be refused.
    if (atEngine) {
        const QPointer<AutoUpdate> self(this);
        cancelAtEngine();  // lets the event loop run
        if (!self) return;
    }
    if (m_installing) failInstall(reason);
}

void AutoUpdate::cancelAtEngine()
{
    if (!m_engine) return;
    const QPointer<PythonEngineV2> engine = m_engine;
    const qint64 timeout = engine->socketTimeout;
    engine->socketTimeout = CancelTimeoutSeconds;
    try {
        Json request = Json::object();
        request["cmd"] = "cancel";
        engine->run(QStringLiteral("autoupdate"), request);
    } catch (...) {
        ProgramLog::swallowed("AutoUpdate, Abbruch der Installation");
    }
    if (engine) engine->socketTimeout = timeout;
}

void AutoUpdate::failInstall(const QString& msg)
{
    endWatch();
    QPointer<AutoUpdateWindow> w = AutoUpdateWindow::current();
    if (w) {
        w->pbProgress()->hide();
        w->lblDownload()->hide();
    }
    MsgBox(errorMessage(msg));
    if (w) {
        w->btnInstall()->setEnabled(true);
        w->btnLater()->setEnabled(true);
        w->closeWindow();
    }
}

void AutoUpdate::ipcDataAvailable()
{
    while (m_ipcSocket->hasPendingDatagrams()) {
        const QNetworkDatagram d = m_ipcSocket->receiveDatagram();
        try {
            handleDatagram(d.data());
        } catch (...) {
            ProgramLog::swallowed("AutoUpdate, Datagramm der Installation");
            // A malformed datagram is dropped without a message.
        }
    }
}

void AutoUpdate::handleDatagram(const QByteArray& payload)
{
    // Outside an install nothing may move the window or end the program.
    if (!m_installing || !m_engine || m_engine->token.isEmpty()) return;
    // Any local program can send to this port: only a datagram that proves
    // the running engine's token counts, checked before anything else.
    const std::optional<Json> message =
        PythonEngineV2::verifiedMessage(payload, m_engine->token, m_engine->isDebug());
    if (!message) return;
    const auto msgIt = message->find("_msg");
    if (msgIt == message->end() || !msgIt->is_string()) return;
    const std::optional<Json> parsed = BoundedJson::parse(QByteArray::fromStdString(msgIt->get<std::string>()));
    if (!parsed || !parsed->is_object()) return;
    const Json& doc = *parsed;
    // The installer still speaks: the silence counts from here.
    m_idle->start();
    const QString function = textOf(doc.at("function"));
    AutoUpdateWindow* w = AutoUpdateWindow::current();

    if (asciiEquals(function, QStringLiteral("progress"))) {
        const Json& percent = doc.at("percent");
        if (!percent.is_number()) return;
        const double p = qBound(0.0, percent.get<double>(), 100.0);
        if (w) w->pbProgress()->setValue(qRound(p));
    } else if (asciiEquals(function, QStringLiteral("quit"))) {
        endWatch();
        if (w) {
            w->pbProgress()->setValue(100);
            w->repaint();
            w->closeWindow();
        }
        pumpOnce();
        emit quitRequested();
        QCoreApplication::quit();
    } else if (asciiEquals(function, QStringLiteral("error"))) {
        const auto it = doc.find("msg");
        QString msg = it != doc.end() ? jsonText(*it) : QString();
        if (msg.trimmed().isEmpty()) msg = QStringLiteral("Das Installationsprogramm hat keinen Grund genannt.");
        failInstall(msg);
    }
}
