#include "engine/PythonEngineV2.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <stdexcept>

#include "app/AsciiCase.h"
#include "app/AtomicFile.h"
#include "app/BoundedJson.h"
#include "app/Delay.h"
#include "app/DialogTool.h"
#include "app/OS.h"
#include "app/ProgramLog.h"
#include "engine/PythonEngineV2Doc.h"
#include "engine/PythonEngineV2Info.h"
#include "platform/Process.h"
#include "app/JsonText.h"
#include "platform/PlainFile.h"
#include "platform/ProcessIdentity.h"

namespace {

using Json = PythonEngineV2::Json;

const char* const kProtocolKeys[] = {"_protocolVersion", "_token", "_function", "_ipcAddress", "_ipcPort"};

std::string toStd(const QString& s) { return s.toStdString(); }

QString dumpIndented(const Json& j)
{
    return QString::fromStdString(j.dump(2, ' ', false, Json::error_handler_t::replace));
}

// Replies and messages come from outside the process: their nesting depth
// is bounded before they are parsed.
std::optional<Json> parseJson(const QByteArray& text) { return BoundedJson::parse(text); }

// The developer log has no output, so its texts are never composed: a
// message or reply that fails its checks costs nothing beyond the check.
constexpr bool kDeveloperLogWrites = false;

template <class MakeText>
void developerLog(PythonEngineV2* client, const char* level, MakeText&& makeText)
{
    if constexpr (kDeveloperLogWrites) client->log(makeText(), QString::fromLatin1(level));
}

// The protocol version of a reply or message, read as an integer.
std::optional<qint64> protocolVersion(const Json& doc)
{
    if (!doc.is_object()) return std::nullopt;
    const auto it = doc.find("_protocolVersion");
    if (it == doc.end()) return std::nullopt;
    const Json& v = *it;
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_number_float()) return static_cast<qint64>(v.get<double>());
    if (v.is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    return qint64(-1);
}

enum class Proof { Valid, Different, Missing };

// Checks `doc[tokenKey]` against MD5(doc[textKey] + token).
Proof checkProof(const Json& doc, const char* textKey, const QString& token)
{
    if (!doc.is_object() || !doc.contains(textKey) || !doc.contains("_token")) return Proof::Missing;
    const QString expected = PythonEngineV2::tokenProof(jsonText(doc[textKey]), token);
    return asciiEquals(jsonText(doc["_token"]), expected) ? Proof::Valid : Proof::Different;
}

QString twoCR() { return OS::CR() + OS::CR(); }

bool hasProtocolVersion1(const Json& doc)
{
    const std::optional<qint64> version = protocolVersion(doc);
    return version && *version == 1;
}

// The log entry for a reply or message whose protocol version is missing or
// not 1.
QString protocolVersionProblem(const Json& doc)
{
    return (protocolVersion(doc) ? QStringLiteral("ERROR: Invalid protocol version:")
                                 : QStringLiteral("ERROR: Missing protocol version:")) +
           twoCR() + dumpIndented(doc);
}

// The last lines of what a process wrote, for a message.
QString outputTail(const QString& output)
{
    QStringList lines = ProgramLog::withLineFeeds(output).trimmed().split(QLatin1Char('\n'));
    if (lines.size() > 12) lines = lines.mid(lines.size() - 12);
    QString tail = lines.join(QLatin1Char('\n'));
    if (tail.size() > 1500) tail = QStringLiteral("…") + tail.right(1500);
    return tail;
}

bool isPositiveDecimal(const QString& s)
{
    if (s.isEmpty() || s.size() > 10) return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// The process id an engine's pid file names; 0 when there is none.
qint64 pidInFile(const QString& path)
{
    if (path.isEmpty()) return 0;
    QByteArray bytes;
    // (as a plain file: a named pipe in its place would hold the program)
    if (PlainFile::read(path, 64, &bytes) != PlainFile::State::Read) return 0;
    const QString text = QString::fromLatin1(bytes).trimmed();
    return isPositiveDecimal(text) ? text.toLongLong() : 0;
}

QString replaceFirst(QString s, const QString& what, const QString& with)
{
    const qsizetype i = s.indexOf(what);
    if (i >= 0) s.replace(i, what.size(), with);
    return s;
}

} // namespace

PythonEngineV2::PythonEngineV2(QObject* parent) : QObject(parent) {}

PythonEngineV2::~PythonEngineV2()
{
    // The engine ends itself on "_shutdown" (give it a moment to finish its
    // work); one that still runs when the client goes away is ended here so
    // it never outlives the program unseen, and its pid file goes with it.
    if (shell && shell->IsRunning()) {
        const qint64 pid = shell->PID();
        if (m_shutdownSent) shell->process().waitForFinished(3000);
        shell->Close();
        if (pid > 0 && pidInFile(pidfile) == pid) QFile::remove(pidfile);
    }
}

// --- requests -------------------------------------------------------------

PythonEngineV2::Json PythonEngineV2::run(const QString& functionName, Json& parameters)
{
    if (!parameters.is_object())
        throw std::invalid_argument("PythonEngineV2::run: the parameters must be a JSON object");

    // An engine that ended on its own is started anew, never just to be shut
    // down.
    const bool shutdown = asciiEquals(functionName, QStringLiteral("_shutdown"));
    const Port target = portForRequest(!shutdown);
    if (target == Port::ClientGone) return Json("");
    if (target == Port::None) {
        error = true;
        errorString = QStringLiteral("Engine not running");
        return Json("");
    }

    error = false;
    errorString.clear();

    parameters["_protocolVersion"] = 1;
    parameters["_function"] = toStd(functionName);
    parameters["_token"] = toStd(token);
    if (ipcSocket && ipcSocket->state() == QAbstractSocket::BoundState) {
        parameters["_ipcAddress"] = toStd(ipcSocket->localAddress().toString());
        parameters["_ipcPort"] = ipcSocket->localPort();
    }

    const std::string document = parameters.dump(-1, ' ', false, Json::error_handler_t::replace);
    QByteArray url = (ssl ? QByteArrayLiteral("https://") : QByteArrayLiteral("http://")) + host.toUtf8() +
                     ':' + QByteArray::number(port) + QByteArrayLiteral("/_python-engine-v2-api/?data=") +
                     QUrl::toPercentEncoding(QByteArray::fromStdString(document));

    if (m_debug) developerLog(this, "data", [&] { return dumpIndented(parameters); });

    if (usePYC) scriptPath = compiledScriptFor(scriptPath);

    if (!socket) socket = std::make_unique<EngineHttpClient>();
    QByteArray body;
    QString transportError;
    if (!socket->get(url, socketTimeout, body, transportError)) {
        // The protocol keys stay in the caller's object; resultData keeps the
        // previous reply. The address is never shown or logged: its query
        // carries the shop's credentials.
        error = true;
        errorString = QStringLiteral("IPC Transport Error: ") + transportError;
        if (!shutdown) {
            showInfo(QStringLiteral("ERROR"),
                     QStringLiteral("Die Script-Engine antwortet nicht.") + twoCR() +
                         QStringLiteral("Funktion: ") + functionName + OS::CR() +
                         QStringLiteral("Fehler: ") + transportError);
        }
        log(errorString, QStringLiteral("error"));
        return Json("");
    }
    resultData = QString::fromUtf8(body);

    for (const char* key : kProtocolKeys) {
        const auto it = parameters.find(key);
        if (it == parameters.end()) break;
        parameters.erase(it);
    }

    const std::optional<Json> reply = parseJson(body);

    if (validateJSONResult && !reply) showInfo(QStringLiteral("ERROR"), resultData);

    if (m_debug) {
        if (reply) {
            developerLog(this, "data", [&] { return dumpIndented(*reply); });
        } else {
            error = true;
            errorString = QStringLiteral("JSON Parse Error");
            log(errorString, QStringLiteral("error"));
        }
    }

    if (reply) {
        if (!hasProtocolVersion1(*reply)) {
            developerLog(this, "error", [&] { return protocolVersionProblem(*reply); });
            error = true;
            errorString = QStringLiteral("IPC Protocol Version Error");
            return Json("");
        }
    }

    if (!m_debug && checkToken) {
        if (reply) {
            const Proof proof = checkProof(*reply, "_function", token);
            if (proof != Proof::Valid) {
                developerLog(this, "error", [&] {
                    if (proof == Proof::Missing)
                        return QStringLiteral("ERROR: Missing token:") + twoCR() + dumpIndented(*reply);
                    return QStringLiteral("ERROR: Invalid token:") + twoCR() +
                           QStringLiteral("If you try to debug e.g. in PyCharm, enable debug mode first by "
                                          "calling PythonEngineV2.debug() from Pomu.") +
                           twoCR() + dumpIndented(*reply);
                });
                error = true;
                errorString = QStringLiteral("IPC Protocol Token Error");
                return Json("");
            }
        } else {
            error = true;
            errorString = QStringLiteral("IPC Protocol Token Error");
        }
    } else if (!reply && !error) {
        // Without the token check a reply that is no JSON is still a failure.
        error = true;
        errorString = QStringLiteral("JSON Parse Error");
    }

    // What came with the reply (the engine's messages sent before it among
    // them) is handled before the request returns. Only what is there: a
    // fixed tick would cost every request a frame.
    pumpOnce();

    if (reply && reply->is_object()) {
        const auto it = reply->find("_result");
        if (it != reply->end()) return *it;
    }
    return Json("");
}

PythonEngineV2::Json PythonEngineV2::run(const QString& functionName)
{
    Json parameters = Json::object();
    return run(functionName, parameters);
}

std::optional<PythonEngineV2::Json> PythonEngineV2::jsonResultData() const
{
    return parseJson(resultData.toUtf8());
}

PythonEngineV2::Json PythonEngineV2::getStoredResult(const QString& key)
{
    Json parameters = Json::object();
    parameters["key"] = toStd(key);
    return run(QStringLiteral("_get_stored_result"), parameters);
}

QString PythonEngineV2::info(bool searchPath, bool html)
{
    const Json version = run(QStringLiteral("_version"));
    QString text = QStringLiteral("Client:") + OS::CR() + QStringLiteral("  PythonEngineV2 ") +
                   QString::fromLatin1(Version) + OS::CR() + jsonText(version);
    if (!searchPath) {
        const qsizetype i = text.indexOf(QLatin1String("SEARCH_PATH"));
        if (i >= 0) text.truncate(i);
    }
    if (html) {
        text.replace(OS::CR(), QStringLiteral("<br>"));
        text.replace(OS::LF(), QStringLiteral("<br>"));
        text.replace(QStringLiteral(" "), QStringLiteral("&nbsp"));
        text = replaceFirst(text, QStringLiteral("<br>["), QStringLiteral(" "));
        text.replace(QStringLiteral(",&nbsp"), QStringLiteral(", "));
    }
    return text;
}

void PythonEngineV2::debug() { m_debug = true; }

void PythonEngineV2::log(const QString& message, const QString& level)
{
    // The developer log has no output.
    Q_UNUSED(message);
    Q_UNUSED(level);
}

void PythonEngineV2::sendLog(const QString& a, const QString& b, const QString& c)
{
    Q_UNUSED(a);
    Q_UNUSED(b);
    Q_UNUSED(c);
}

void PythonEngineV2::profileStart() { timer = static_cast<double>(tickCount()); }

QString PythonEngineV2::profileReport() { return formatElapsed(tickCount() - static_cast<qint64>(timer)); }

QString PythonEngineV2::formatElapsed(qint64 ticks)
{
    // "#.000": three decimals, no leading zero before the point, and a point
    // whatever the locale writes.
    QString n = QString::number(static_cast<double>(ticks) / 60.0, 'f', 3);
    if (n.startsWith(QLatin1String("0."))) n.remove(0, 1);
    n = replaceFirst(n, QStringLiteral(","), QStringLiteral("."));
    return QStringLiteral("Time elapsed: ") + n + QStringLiteral(" sec") + OS::CR();
}

QString PythonEngineV2::getAppResourcesPath() const { return OS::shellPath(); }

void PythonEngineV2::delay(int ticks) { ::delay(ticks); }

QString PythonEngineV2::tokenProof(const QString& text, const QString& tokenText)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((text + tokenText).toUtf8(), QCryptographicHash::Md5).toHex());
}

QString PythonEngineV2::makeToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// --- messages -------------------------------------------------------------

void PythonEngineV2::ipcDataAvailable(QUdpSocket* sock)
{
    QPointer<QUdpSocket> guard(sock);
    while (guard && guard == ipcSocket && guard->hasPendingDatagrams()) {
        const QNetworkDatagram d = guard->receiveDatagram();
        if (d.senderAddress().isNull() && d.data().isEmpty()) break; // read error
        takeDatagram(d.data(), d.senderAddress());
    }
}

std::optional<PythonEngineV2::Json> PythonEngineV2::verifiedMessage(const QByteArray& payload,
                                                                     const QString& tokenText, bool skipToken)
{
    std::optional<Json> doc = parseJson(payload);
    if (!doc || !hasProtocolVersion1(*doc)) return std::nullopt;
    if (!skipToken && checkProof(*doc, "_msg", tokenText) != Proof::Valid) return std::nullopt;
    return doc;
}

void PythonEngineV2::takeDatagram(const QByteArray& payload, const QHostAddress& sender)
{
    try {
        // Only this machine's loopback address may speak to the client.
        if (!sender.isEqual(QHostAddress(QHostAddress::LocalHost), QHostAddress::ConvertV4MappedToIPv4))
            return;
        // Any local program can send here: a datagram that fails its checks
        // is dropped before anything else is done with it.
        const std::optional<Json> doc = verifiedMessage(payload, token, m_debug);
        if (!doc) return;
        emit onIPCDataReceived(QString::fromUtf8(payload));
        if (m_debug) developerLog(this, "data", [&] { return dumpIndented(*doc); });
    } catch (...) {
        ProgramLog::swallowed("PythonEngineV2, Nachricht der Script-Engine");
        // A failing handler ends only this datagram's intake.
    }
}

void PythonEngineV2::ipcReset()
{
    if (!ipcSocket) throw std::runtime_error("PythonEngineV2::ipcReset: no message socket");
    while (ipcSocket->hasPendingDatagrams()) ipcSocket->receiveDatagram();
    ipcSocket->close();
    if (m_ipcPort <= 0 || m_ipcPort > 65535 ||
        !ipcSocket->bind(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(m_ipcPort),
                         QAbstractSocket::DontShareAddress))
        throw std::runtime_error("PythonEngineV2::ipcReset: the message socket cannot be bound again");
    ipcSocket->setSocketOption(QAbstractSocket::MulticastTtlOption, 32);
}

// --- process --------------------------------------------------------------

qint64 PythonEngineV2::getFreePort(const QString& hostArg, qint64 startValue)
{
    Q_UNUSED(hostArg);
    qint64 candidate;
    if (startValue == 0) {
        candidate = 1024 + QRandomGenerator::global()->bounded(64411);
    } else {
        const qint64 span = 64411 - startValue;
        candidate = startValue + (span > 0 ? QRandomGenerator::global()->bounded(static_cast<qint64>(span)) : 0);
    }
    for (qint64 p = qMax<qint64>(candidate, 1); p <= 65535; ++p) {
        QTcpServer probe;
        if (probe.listen(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(p))) {
            probe.close();
            return p;
        }
        QThread::yieldCurrentThread();
    }
    return -1;
}

bool PythonEngineV2::bindIpcSocket(qint64 ipcPort)
{
    // A port chosen here is only known to have been free when probed;
    // another program may take it before the bind, so a few fresh tries.
    const int attempts = ipcPort == 0 ? 20 : 1;
    for (int i = 0; i < attempts; ++i) {
        const qint64 p = ipcPort == 0 ? getFreePort(host, 0) : ipcPort;
        if (p <= 0 || p > 65535) return false;
        if (ipcSocket->bind(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(p),
                            QAbstractSocket::DontShareAddress)) {
            m_ipcPort = p;
            return true;
        }
    }
    return false;
}

bool PythonEngineV2::openChannels(const QString& hostArg, qint64 portArg, qint64 ipcPortArg)
{
    token = makeToken();
    host = hostArg;
    if (portArg == 0) portArg = getFreePort(hostArg, 0);
    port = portArg;
    if (ipcSocket) ipcSocket->deleteLater();
    ipcSocket = new QUdpSocket(this);
    QUdpSocket* sock = ipcSocket;
    socket = std::make_unique<EngineHttpClient>();
    connect(sock, &QUdpSocket::readyRead, this, [this, sock] { ipcDataAvailable(sock); });
    if (portArg <= 0 || portArg > 65535) return false;
    if (!bindIpcSocket(ipcPortArg)) return false;
    sock->setSocketOption(QAbstractSocket::MulticastTtlOption, 32);
    return true;
}

QString PythonEngineV2::resolveEmbeddedInterpreter(const QString& path, QString& interpreterName)
{
    static const QString prefix = QStringLiteral("embedded://");
    if (path.left(11) != prefix) return path;
    QString p = path;
    if (!p.contains(QLatin1String(".exe")) && !p.endsWith(QLatin1Char('\\'))) {
        if (p.contains(QLatin1String("python")))
            p += QStringLiteral("\\python.exe");
        else if (p.contains(QLatin1String("pypy3")))
            p += QStringLiteral("\\pypy3.exe");
        else
            p += QStringLiteral("\\pypy.exe");
    }
    interpreterName = p.split(QLatin1Char('\\')).constLast();
    return replaceFirst(p, prefix, QString());
}

QString PythonEngineV2::compiledScriptFor(const QString& script)
{
    return script.endsWith(QLatin1String(".py")) ? script + QLatin1Char('c') : script;
}

QString PythonEngineV2::pidFileFor(const QString& scriptAbsolute)
{
    // As the engine names it: the script's file name without its suffix
    // ".pyc" or ".py" (any letter case), or with ".pid" added to any other
    // name. Only the file name counts, never a folder on the way to it; a
    // name that is nothing but dots before the suffix has no suffix.
    const qsizetype nameStart = qMax(scriptAbsolute.lastIndexOf(QLatin1Char('/')),
                                     scriptAbsolute.lastIndexOf(QLatin1Char('\\'))) + 1;
    const QStringView name = QStringView(scriptAbsolute).mid(nameStart);
    for (const QLatin1String suffix : {QLatin1String(".pyc"), QLatin1String(".py")}) {
        if (!name.endsWith(suffix, Qt::CaseInsensitive)) continue;
        const QStringView stem = name.chopped(suffix.size());
        bool onlyDots = true;
        for (const QChar c : stem) onlyDots = onlyDots && c == QLatin1Char('.');
        if (onlyDots) break;
        return scriptAbsolute.chopped(suffix.size()) + QStringLiteral(".pid");
    }
    return scriptAbsolute + QStringLiteral(".pid");
}

void PythonEngineV2::failStart(const QString& reason)
{
    error = true;
    errorString = QStringLiteral("Cannot start engine.");
    startFailure = reason;
    m_state = EngineState::Failed;
    log(errorString, QStringLiteral("error"));
}

void PythonEngineV2::engineProcessEnded(ASyncShell* endedShell)
{
    if (endedShell != shell.get() || m_state != EngineState::Running) return;
    // An engine that was killed leaves its pid file behind; its number may
    // soon belong to another process, which must never be ended for it.
    if (m_enginePid > 0 && pidInFile(pidfile) == m_enginePid) QFile::remove(pidfile);
    if (m_stopRequested) {
        m_state = EngineState::Stopped;
        return;
    }
    m_state = EngineState::Ended;
    const bool crashed = endedShell->process().exitStatus() == QProcess::CrashExit;
    ProgramLog::write(crashed ? QStringLiteral("Die Script-Engine wurde unerwartet beendet (abgebrochen).")
                              : QStringLiteral("Die Script-Engine wurde unerwartet beendet (Exit-Code %1).")
                                    .arg(endedShell->ExitCode()));
    emit engineEnded();
}

PythonEngineV2::Port PythonEngineV2::portForRequest(bool startAnew)
{
    // Nothing goes to the port of an engine that has ended: another program
    // may have taken it. One that could not start stays away.
    const QPointer<PythonEngineV2> self(this);
    if (m_state == EngineState::Launching) {
        // A request before the engine serves waits for it.
        awaitServing();
        if (!self) return Port::ClientGone;
    }
    if (m_state == EngineState::Ended && startAnew) {
        restartAfterEnd();
        if (!self) return Port::ClientGone;
    }
    if (m_state == EngineState::Ended || m_state == EngineState::Failed || m_state == EngineState::Stopped)
        return Port::None;
    return Port::Current;
}

bool PythonEngineV2::restartAfterEnd()
{
    const QPointer<PythonEngineV2> self(this);
    // New ports and a new token: the old port may belong to another program
    // by now.
    start(m_startInterpreter, m_startScript, m_startHost, 0, 0, false);
    if (!self) return false;
    if (m_state == EngineState::Running) {
        ProgramLog::write(QStringLiteral("Die Script-Engine wurde unerwartet beendet und neu gestartet."));
        return true;
    }
    Dialogs::report(QStringLiteral("Die Script-Engine wurde unerwartet beendet und konnte nicht neu gestartet "
                                   "werden:") +
                    OS::CR() + startFailure + OS::CR() + OS::CR() +
                    QStringLiteral("Bitte starten Sie Quorix neu."));
    return false;
}

void PythonEngineV2::start(const QString& interpreterPathArg, const QString& script, const QString& hostArg,
                           qint64 portArg, qint64 ipcPortArg, bool killAll)
{
    if (launch(interpreterPathArg, script, hostArg, portArg, ipcPortArg, killAll)) awaitServing();
}

bool PythonEngineV2::launch(const QString& interpreterPathArg, const QString& script, const QString& hostArg,
                            qint64 portArg, qint64 ipcPortArg, bool killAll)
{
    killServer(false);
    error = false;
    errorString.clear();
    startFailure.clear();
    m_state = EngineState::NotStarted;
    m_enginePid = 0;
    m_startInterpreter = interpreterPathArg;
    m_startScript = script;
    m_startHost = hostArg;
    m_startPort = portArg;
    m_startIpcPort = ipcPortArg;
    scriptPath = script;

    const bool channels = openChannels(hostArg, portArg, ipcPortArg);

    const QString resolved = resolveEmbeddedInterpreter(interpreterPathArg, interpreter);
    if (killAll) killServer(true);

    QString s = script;
    if (usePYC) s = compiledScriptFor(s);

    // A relative interpreter path belongs to the program folder, whatever the
    // current folder is; so does a relative script unless fixScriptPath is
    // off. An absolute script is taken as it is.
    interpreterPath = resolved.isEmpty() ? resolved : OS::joinPath(resolved);
    if (fixScriptPath && QDir::isRelativePath(s)) s = getAppResourcesPath() + s;
    scriptAbsolutePath = OS::nativeSeparators(s);

    pidfile = pidFileFor(scriptAbsolutePath);
    endLeftoverEngine();
    QString pidPlaceFailure;
    const bool pidPlaceClear = clearPidFilePlace(&pidPlaceFailure);

    log(QStringLiteral("Inititalizing PythonEngine 1.8.4..."), QStringLiteral("info"));
    log(QStringLiteral("Interpreter: ") + interpreterPath, QStringLiteral("info"));
    log(QStringLiteral("Script: ") + scriptAbsolutePath, QStringLiteral("info"));

    if (shell) shell->disconnect(this);
    shell = std::make_unique<ASyncShell>();
    m_shutdownSent = false;
    m_stopRequested = false;
    if (!channels) {
        failStart(QStringLiteral("Für die Script-Engine ist kein freier Netzwerk-Port auf diesem Rechner zu finden."));
        return false;
    }
    if (!pidPlaceClear) {
        failStart(pidPlaceFailure);
        return false;
    }
    if (interpreterPath.isEmpty()) {
        failStart(QStringLiteral("Es ist kein Python-Interpreter angegeben."));
        return false;
    }
    // The token travels in the engine's environment, which only this account
    // can read; a command line can be read by every account on the computer.
    // The program's own process id lets the engine end when the program has
    // gone, also when that happens before the engine is ready.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(TokenVariable), token);
    environment.insert(QString::fromLatin1(ProgramPidVariable), QString::number(Platform::currentProcessId()));
    shell->process().setProcessEnvironment(environment);
    if (!shell->Execute(interpreterPath, {scriptAbsolutePath, host, QString::number(port)})) {
        failStart(QStringLiteral("Der Python-Interpreter „%1“ lässt sich nicht starten (%2).")
                      .arg(QDir::toNativeSeparators(interpreterPath), shell->lastError()));
        return false;
    }
    log(QStringLiteral("PythonEngine succcessfully started :-)"), QStringLiteral("info"));
    m_state = EngineState::Launching;
    m_enginePid = shell->PID(); // (kept once the process has ended)
    return true;
}

void PythonEngineV2::awaitServing()
{
    if (error || !shell || m_state != EngineState::Launching) return;

    // Wait for the engine's pid file: it exists once the engine serves. The
    // wait ends early when the process ends, and is bounded.
    QElapsedTimer waited;
    waited.start();
    // The window that owns the client may be closed and deleted while the
    // wait hands out events; the client's destructor then ends the engine.
    const QPointer<PythonEngineV2> self(this);
    int portRetries = 0;
    while (!engineServes()) {
        if (shell->HasEnded() || waited.elapsed() > startTimeoutMs) {
            if (engineServes()) break;
            // A port chosen here was free when probed; another program may
            // have taken it before the engine could bind it. The engine then
            // ends saying so, and is started again on other ports.
            if (shell->HasEnded() && shell->process().exitStatus() == QProcess::NormalExit &&
                shell->ExitCode() == PortTakenExitCode && m_startPort == 0 && portRetries < 3) {
                ++portRetries;
                shell->ReadAll();
                log(QStringLiteral("Engine port taken meanwhile; starting again on another port"),
                    QStringLiteral("warning"));
                if (!launch(m_startInterpreter, m_startScript, m_startHost, 0, m_startIpcPort, false)) return;
                waited.restart();
                continue;
            }
            QString reason;
            if (shell->HasEnded()) {
                shell->ReadAll();
                const bool crashed = shell->process().exitStatus() == QProcess::CrashExit;
                reason = crashed ? QStringLiteral("Die Script-Engine ist beim Start abgestürzt.")
                                 : QStringLiteral("Die Script-Engine hat sich beim Start beendet (Exit-Code %1).")
                                       .arg(shell->ExitCode());
                const QString output = outputTail(shell->result);
                if (!output.isEmpty()) reason += OS::CR() + QStringLiteral("Ausgabe der Engine:") + OS::CR() + output;
            } else {
                const int seconds = (startTimeoutMs + 999) / 1000;
                reason = seconds == 1
                             ? QStringLiteral("Die Script-Engine hat sich nicht innerhalb einer Sekunde gemeldet.")
                             : QStringLiteral("Die Script-Engine hat sich nicht innerhalb von %1 Sekunden gemeldet.")
                                   .arg(seconds);
            }
            reason += OS::CR() + QStringLiteral("Interpreter: ") + QDir::toNativeSeparators(interpreterPath) +
                      OS::CR() + QStringLiteral("Skript: ") + QDir::toNativeSeparators(scriptAbsolutePath);
            shell->Close();
            failStart(reason);
            return;
        }
        // Sleep until an event comes or 10 ms have passed: a spinning wait
        // would take the processor from the engine it waits for.
        QEventLoop idle;
        QTimer::singleShot(10, &idle, &QEventLoop::quit);
        idle.exec();
        if (!self) return;
    }
    m_state = EngineState::Running;
    ASyncShell* running = shell.get();
    connect(running, &ASyncShell::finished, this, [this, running] { engineProcessEnded(running); });
    // It may have ended while the wait handed out events.
    if (running->HasEnded()) engineProcessEnded(running);
}

bool PythonEngineV2::clearPidFilePlace(QString* failure)
{
    // Read as the pid file is read: a link is not followed, a named pipe not
    // waited for. A folder, a pipe or a link there would pass for the
    // engine's file, or keep the engine from writing it.
    QByteArray bytes;
    const PlainFile::State state = PlainFile::read(pidfile, 64, &bytes);
    if (state == PlainFile::State::Missing) return true;
    if (state != PlainFile::State::Link && state != PlainFile::State::NotRegular) {
        // A stale pid file. One that cannot be removed cannot pass for the
        // new engine's either: the number in it is checked.
        QFile::remove(pidfile);
        return true;
    }
    const QFileInfo info(pidfile);
    QString what = QStringLiteral("eine benannte Pipe oder ein Gerät");
    if (state == PlainFile::State::Link)
        what = QStringLiteral("ein Link auf „%1“")
                   .arg(QDir::toNativeSeparators(info.isJunction() ? info.junctionTarget() : info.symLinkTarget()));
    else if (info.isDir())
        what = QStringLiteral("ein Ordner");
    QString error;
    const QString aside = setAside(pidfile, &error);
    if (aside.isEmpty()) {
        *failure = QStringLiteral("An der Stelle der Datei „%1“, mit der die Script-Engine meldet, dass sie bereit ist, "
                                  "steht %2. Es lässt sich nicht beiseitelegen (%3). Bitte entfernen Sie es.")
                       .arg(QDir::toNativeSeparators(pidfile), what, error);
        ProgramLog::write(*failure);
        return false;
    }
    ProgramLog::write(QStringLiteral("An der Stelle der Datei %1 stand %2. Es wurde unverändert als %3 beiseitegelegt "
                                     "(einem Link wurde nicht gefolgt), damit die Script-Engine ihre Datei schreiben kann.")
                          .arg(QDir::toNativeSeparators(pidfile), what, QDir::toNativeSeparators(aside)));
    return true;
}

bool PythonEngineV2::engineServes() const
{
    return m_enginePid > 0 && pidInFile(pidfile) == m_enginePid;
}

void PythonEngineV2::endLeftoverEngine()
{
    // An engine of this program folder that outlived its program (or a
    // start of this one) still serves with its token: it is ended before its
    // pid file goes, so that nothing is left running that no file names.
    if (allowKillServer) endEngineOfPidFile();
}

void PythonEngineV2::endEngineOfPidFile()
{
    // Only when the process behind the number really runs this script: a
    // process id can be reused by another program.
    const qint64 pid = pidInFile(pidfile);
    if (pid > 0 && Platform::processRunsFile(pid, scriptAbsolutePath)) Platform::killProcess(pid);
}

void PythonEngineV2::killServer(bool all)
{
    // Both forms end only the process named by the pid file of the last
    // start: killing every process of the interpreter's name would hit other
    // programs' interpreters too.
    Q_UNUSED(all);
    if (allowKillServer) endEngineOfPidFile();
    delay(1);
}

void PythonEngineV2::stop()
{
    if (m_debug) log(QStringLiteral("Engine Shutdown ...") + OS::CR(), QStringLiteral("info"));
    // The engine may end before the reply's events are handled: that end is asked for.
    m_stopRequested = true;
    run(QStringLiteral("_shutdown"));
    m_shutdownSent = !error;
    // The engine is on its way out: nothing more is sent to its port.
    if (m_state == EngineState::Running) m_state = EngineState::Stopped;
    if (ipcSocket) ipcSocket->close();
    log(QStringLiteral("PythonEngine stopped."), QStringLiteral("info"));
}

void PythonEngineV2::restart()
{
    const qint64 ipcPort = m_ipcPort;
    stop();
    // The old engine must have let go of its ports before the new one binds
    // them: give it a moment to end on its own, then end it.
    if (shell && shell->IsRunning()) {
        QElapsedTimer t;
        t.start();
        while (shell->IsRunning() && t.elapsed() < 5000) {
            pumpOnce();
            QThread::yieldCurrentThread();
        }
        shell->Close();
    }
    start(interpreterPath, scriptPath, host, port, ipcPort, false);
}

// --- helpers --------------------------------------------------------------

QString PythonEngineV2::runPIP(const QString& arguments, bool cutAtWarning, bool stripColorCodes)
{
    return runPIP(QProcess::splitCommand(arguments), cutAtWarning, stripColorCodes);
}

QString PythonEngineV2::runPIP(const QStringList& arguments, bool cutAtWarning, bool stripColorCodes)
{
    // The arguments travel as a list: no shell sees them, so no text in them
    // can change what runs.
    ASyncShell sh;
    sh.mode = ASyncShell::Mode::Interactive;
    resultData.clear();
    if (!sh.Execute(interpreterPath, QStringList{QStringLiteral("-m"), QStringLiteral("pip")} + arguments))
        throw std::runtime_error("PythonEngineV2::runPIP: the package installer cannot be started");
    if (!sh.HasEnded()) {
        QEventLoop loop;
        connect(&sh, &ASyncShell::finished, &loop, &QEventLoop::quit);
        if (!sh.HasEnded()) loop.exec();
    }
    sh.ReadAll();
    QString output = sh.result;
    if (cutAtWarning) {
        const qsizetype i = output.indexOf(QLatin1String("WARNING"));
        if (i >= 0) output.truncate(i);
    }
    if (stripColorCodes) {
        output.remove(QStringLiteral("[0m"));
        output.remove(QStringLiteral("[33m"));
    }
    return output;
}

void PythonEngineV2::compileAll()
{
    if (scriptPath.isEmpty()) {
        MsgBox(QStringLiteral(".CompileAll() has to be called after .engine.start()"));
        return;
    }
    // The folder of the script as started: the compiled files land beside
    // their sources, where the start looks for the compiled script.
    const QString target = QDir::toNativeSeparators(QFileInfo(scriptAbsolutePath).absolutePath());
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(interpreterPath, {QStringLiteral("-m"), QStringLiteral("compileall"), QStringLiteral("-b"), target});
    if (!p.waitForStarted(-1))
        throw std::runtime_error("PythonEngineV2::compileAll: the interpreter cannot be started");
    p.waitForFinished(120000);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(2000);
    }
}

// --- windows --------------------------------------------------------------

void PythonEngineV2::showInfo(const QString& title, const QString& text)
{
    // Without a window nobody could close the info window: its text goes
    // where the start's other messages go.
    if (Dialogs::isHeadless()) {
        MsgBox(title + OS::CR() + text);
        return;
    }
    PythonEngineV2Info::showInfo(title, text);
}

void PythonEngineV2::viewDoc(const QString& path)
{
    // The pages come from the engine's server, so they take the road of any
    // other request: an ended engine is started anew and its current port
    // used; the port of one that is gone is never loaded.
    const Port target = portForRequest(true);
    if (target == Port::ClientGone) return;
    PythonEngineV2Doc* w = PythonEngineV2Doc::instance();
    w->host = host;
    w->port = port;
    w->parent = this;
    if (target == Port::Current)
        w->loadDoc(path);
    else
        w->showNothing();
    w->show();
    w->raise();
    w->activateWindow();
}
