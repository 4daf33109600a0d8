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
    // A relative script given to `start` belongs to the program folder; off,
    // it is taken relative to the current folder. An absolute one is always
    // taken as it is.
    bool fixScriptPath = true;
    // A reply that is no JSON text is shown in an "ERROR" window.
    bool validateJSONResult = true;
    double timeElapsed = 0;
    std::unique_ptr<ASyncShell> shell;
    QString host;
    qint64 port = 0;
    qint64 socketTimeout = 0;
    QString scriptAbsolutePath;
    bool error = false;
    QString errorString;
    // The tick count stored by `profileStart`.
    double timer = 0;
    std::unique_ptr<EngineHttpClient> socket;
    QString token;
    QString projectInterpreterPathWin = QStringLiteral("_interpreter\\win\\");
    QString projectInterpreterPathMacOS = QStringLiteral("_interpreter/macos/");
    bool doCompileAll = true;
    bool usePYC = false;
    bool ssl = false;
    QString pidfile;
    // Off: no engine is ever ended through its pid file (neither by
    // `killServer` nor by a start that finds an engine left over).
    bool allowKillServer = true;
    QString interpreter;
    // Verifies the token proof of every reply. Messages are verified
    // whatever it says.
    bool checkToken = true;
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
    // `resultData` parsed, or nothing when it is no JSON text.
    std::optional<Json> jsonResultData() const;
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
    void delay(int ticks);
    // Stops the engine and starts it again with the same interpreter, script,
    // host and ports (and a new token).
    virtual void restart();
    void profileStart();
    // "Time elapsed: " + the seconds since `profileStart` + " sec" + CR.
    QString profileReport();
    // Runs the engine's interpreter with "-m pip" and the arguments and
    // returns what it printed, optionally cut before its first "WARNING" and
    // without the colour codes "[0m" and "[33m". The string form splits its
    // arguments like a command line (double quotes group) but never hands
    // them to a shell. Throws std::runtime_error when the interpreter cannot
    // be started.
    QString runPIP(const QString& arguments, bool cutAtWarning, bool stripColorCodes);
    QString runPIP(const QStringList& arguments, bool cutAtWarning, bool stripColorCodes);
    // Shows the manual page at `path` (from "/", optionally with an anchor)
    // of the engine's server in the documentation window. The engine is
    // readied as for `run`; while none serves, the window stays empty.
    void viewDoc(const QString& path);
    virtual void showInfo(const QString& title, const QString& text);
    Json getStoredResult(const QString& key);
    void debug();
    QString info(bool searchPath, bool html);
    // Compiles the script's folder (each ".pyc" beside its source) with the
    // engine's interpreter; before `start` it only says so.
    void compileAll();
    // Discards pending datagrams, closes the message socket and binds it
    // again to the same address and port. Throws std::runtime_error when
    // there is no socket or it cannot be bound again.
    void ipcReset();
    // Ends the engine of the last start through its pid file. The pid file's
    // text must be a positive decimal number; nothing else is ever killed.
    void killServer(bool all);
    void log(const QString& message, const QString& level);
    // Does nothing.
    void sendLog(const QString& a, const QString& b, const QString& c);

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
    // "Time elapsed: 1.500 sec" + CR for 90 ticks.
    static QString formatElapsed(qint64 ticks);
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
    // Makes room for the engine's pid file before the launch: a stale pid
    // file is removed, anything else at its place (a folder, a named pipe, a
    // link) is set aside unchanged and the program's log says so. False, with
    // the cause in German naming the file, when that cannot be done.
    bool clearPidFilePlace(QString* failure);
    // Whether the pid file is there as the engine writes it: a plain file
    // naming the launched process.
    bool engineServes() const;
    void engineProcessEnded(ASyncShell* endedShell);
    // Starts a new engine in place of one that ended; false (the user told)
    // when it cannot start.
    bool restartAfterEnd();
    enum class Port { Current, None, ClientGone };
    // Readies the engine for a request to its port: waits for one still
    // booting and, with `startAnew`, starts a new one in place of one that
    // ended. Current: `host` and `port` are the serving engine's; None: no
    // request may go out (the engine failed, ended or was stopped); ClientGone:
    // the client was deleted during the wait and must not be touched.
    Port portForRequest(bool startAnew);
    EngineState m_state = EngineState::NotStarted;
    qint64 m_enginePid = 0;
    QString m_startInterpreter, m_startScript, m_startHost;
    qint64 m_startPort = 0, m_startIpcPort = 0; // as given to launch (0: chosen free)
    bool m_debug = false;
    bool m_shutdownSent = false;
    bool m_stopRequested = false;
    qint64 m_ipcPort = 0;
};
