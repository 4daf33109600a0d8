#pragma once
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUdpSocket>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/ASyncShell.h"
#include "engine/EngineHttpClient.h"

// Client of the local script engine. Starts the engine (a Python program) as
// a child process with free ports and a fresh token, sends it one named
// function at a time as a synchronous HTTP GET and checks the reply's
// protocol version and token proof, takes its UDP messages in and raises them
// as `onIPCDataReceived`, and shows its manual pages and error texts.
class PythonEngineV2 : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static constexpr const char* Version = "1.8.4";
    // The environment variables that hand the engine its token and the
    // program's process id (never its command line: every account can read
    // that).
    static constexpr const char* TokenVariable = "QUORIX_ENGINE_TOKEN";
    static constexpr const char* ProgramPidVariable = "QUORIX_PROGRAM_PID";
    // The engine's exit code when its port was taken before it could bind it.
    static constexpr int PortTakenExitCode = 5;

    explicit PythonEngineV2(QObject* parent = nullptr);
    ~PythonEngineV2() override;

    // --- properties -----------------------------------------------------
    QString interpreterPath;
    QString resultData;
    QString data;
    QString scriptPath;
    QPointer<QUdpSocket> ipcSocket;
    std::unique_ptr<ASyncShell> shell;
    QString host;
    qint64 port = 0;
    qint64 socketTimeout = 0;
    QString scriptAbsolutePath;
    bool error = false;
    QString errorString;
    std::unique_ptr<EngineHttpClient> socket;
    QString token;
    bool usePYC = false;
    bool ssl = false;
    QString pidfile;
    QString interpreter;
    // How long `start` waits for the engine's pid file before it gives up
    // and ends the process it launched.
    int startTimeoutMs = 30000;
    // Why the last start failed, in German for the user (the program's
    // paths in the platform's form); empty after a start that succeeded.
    QString startFailure;

    // True from a successful start until the engine process ends or is
    // stopped. While an engine has failed to start or has ended, no request
    // is sent to its port (which another program could take meanwhile).
    bool engineRunning() const { return m_state == EngineState::Running; }

    // Developer mode (set by `debug()`, never cleared): skips the token
    // checks of replies and messages.
    bool isDebug() const { return m_debug; }

    // --- operations -----------------------------------------------------
    // Sends `functionName` with `parameters` and returns the reply's
    // "_result", or "" when the request failed (then `error` and
    // `errorString` say why). The protocol keys are added to `parameters`
    // for the call and removed once a reply has arrived.
    virtual Json run(const QString& functionName, Json& parameters);
    virtual Json run(const QString& functionName);
    virtual void stop();
    QString getAppResourcesPath() const;
    // Starts the engine and returns once it accepts requests, or once the
    // start has failed (`error` true, `errorString` "Cannot start engine."),
    // or once the client has been deleted during the wait (its owner closed
    // meanwhile; the caller must then not touch it).
    // start in two halves, so that other work can run while the engine
    // boots: launch starts the process (false, with `error` set, when it
    // cannot); awaitServing waits until it serves (or has failed).
    bool launch(const QString& interpreterPathArg, const QString& script, const QString& hostArg, qint64 portArg,
                qint64 ipcPortArg, bool killAll);
    void awaitServing();
    virtual void start(const QString& interpreterPathArg, const QString& script, const QString& hostArg,
                       qint64 portArg, qint64 ipcPortArg, bool killAll);
    void viewDoc(const QString& path);
    virtual void showInfo(const QString& title, const QString& text);
    Json getStoredResult(const QString& key);
    void debug();
    QString info(bool searchPath, bool html);
    // Ends the engine of the last start through its pid file. The pid file's
    // text must be a positive decimal number; nothing else is ever killed.
    void killServer(bool all);
    void log(const QString& message, const QString& level);

    // A free TCP port on 127.0.0.1 from a random first candidate upward, or
    // -1 when none is free. `host` is not used.
    qint64 getFreePort(const QString& hostArg, qint64 startValue);

    // --- helpers with a fixed contract, public for their tests -----------
    // Resolves an "embedded://" interpreter path; `interpreterName` receives
    // the program's file name (untouched for paths without the prefix).
    static QString resolveEmbeddedInterpreter(const QString& path, QString& interpreterName);
    // The compiled form of a script the engine runs with usePYC: a name that
    // ends in ".py" gets ".pyc"; any other stays as it is.
    static QString compiledScriptFor(const QString& script);
    // The pid file beside the script, named from the script's own file
    // name: its suffix ".pyc" or ".py" becomes ".pid", any other name gets
    // ".pid" added. Folders on the way (a "/home/j.pyka/") play no part.
    static QString pidFileFor(const QString& scriptAbsolute);
    // MD5 of `text` + `tokenText` as 32 lower-case hex digits.
    static QString tokenProof(const QString& text, const QString& tokenText);
    // A new token: 128 random bits from the system's secure generator as 32
    // lower-case hex digits.
    static QString makeToken();
    // One message datagram, checked against `tokenText` before anything else
    // is done with it: at most BoundedJson::MaxDepth deep, protocol version
    // 1 and the token proof of its "_msg" (skipped when `skipToken`).
    // The parsed message, or nothing for a datagram that fails a check.
    static std::optional<Json> verifiedMessage(const QByteArray& payload, const QString& tokenText,
                                               bool skipToken = false);

signals:
    // The text of an accepted engine message, exactly as received.
    void onIPCDataReceived(const QString& text);
    // The engine process ended without being stopped. The next request
    // starts a new engine (new ports, new token) before it is sent.
    void engineEnded();

protected:
    // Creates the connection objects for host:port with a fresh token and
    // binds the message socket (ipcPort 0 picks a free port). False when no
    // port is free or the message socket cannot be bound.
    bool openChannels(const QString& hostArg, qint64 portArg, qint64 ipcPortArg);
    // The message socket's data handler.
    void ipcDataAvailable(QUdpSocket* sock);
    // Checks one datagram and raises `onIPCDataReceived` for an accepted one.
    void takeDatagram(const QByteArray& payload, const QHostAddress& sender);

private:
    enum class EngineState { NotStarted, Launching, Running, Failed, Ended, Stopped };
    bool bindIpcSocket(qint64 ipcPort);
    void failStart(const QString& reason);
    // Ends the engine that the pid file names, when that process still runs
    // this client's script (an engine left over by an earlier run).
    void endLeftoverEngine();
    void endEngineOfPidFile();
    void engineProcessEnded(ASyncShell* endedShell);
    // Starts a new engine in place of one that ended; false (the user told)
    // when it cannot start.
    bool restartAfterEnd();
    EngineState m_state = EngineState::NotStarted;
    qint64 m_enginePid = 0;
    QString m_startInterpreter, m_startScript, m_startHost;
    qint64 m_startPort = 0, m_startIpcPort = 0; // as given to launch (0: chosen free)
    bool m_debug = false;
    bool m_shutdownSent = false;
    bool m_stopRequested = false;
    qint64 m_ipcPort = 0;
};
