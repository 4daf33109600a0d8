#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUdpSocket>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/PythonEngineV2.h"

// The update check at start-up and the install's progress.
//
// The main window makes one AutoUpdate with its engine client and calls
// check() once. check() sends the engine command "autoupdate" with
// {"cmd":"check","version":<short version>}; an empty result offers nothing.
// Otherwise the result's "version" and "notes" (Markdown) fill the update
// window, whose "Installieren" sends {"cmd":"install"}. The engine then
// reports the install as datagrams to 127.0.0.1 on the update port, each an
// engine message (sender "autoupdate") with the token proof of its "_msg",
// which holds {"function":"progress", "percent":n},
// {"function":"error","msg":text} or {"function":"quit"}. The program and
// the engine read the update port by the same rule (configuredPort()):
// QUORIX_UPDATE_PORT, else "updatePort" of python/engine.json in the
// program folder, else 60123. This object reads it once, when it is made; a
// setting that is no port number binds no socket (its reason goes to the
// program's log), and the engine then refuses the install.
// Datagrams count only while an install runs, and only with the proof of
// the running engine's token: no other program can end or steer it. An install that goes silent for the idle time
// (10 minutes, or QUORIX_UPDATE_IDLE_SECONDS) or whose engine process ends
// fails like an "error" datagram, so the window never waits for ever; one
// that went silent is given up at the engine too ({"cmd":"cancel"}), which
// ends its download and takes the next install anew.
class AutoUpdate : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static constexpr quint16 DefaultPort = 60123;
    static constexpr int DefaultIdleSeconds = 600;
    // How long the program waits for the engine to take a cancel.
    static constexpr int CancelTimeoutSeconds = 15;

    explicit AutoUpdate(PythonEngineV2* engine, QObject* parent = nullptr);
    ~AutoUpdate() override;

    // One update check; fills and shows the update window when the engine
    // offers a newer version. Every failure is silent.
    void check();
    // The same check without the window: true when an update is offered
    // (then data() and releaseNotes() are set). Failures are thrown.
    bool checkSilent();

    // The main window's engine client, shared.
    PythonEngineV2* engine() const { return m_engine; }
    // The decoded result of the last check that offered an update.
    const std::optional<Json>& data() const { return m_data; }
    // The HTML made from the last offered release notes.
    const QString& releaseNotes() const { return m_releaseNotes; }
    // The UDP port the progress socket listens on (0 when the setting is no
    // port number), and the socket.
    quint16 ipcPort() const { return m_ipcPort; }
    QUdpSocket* ipcSocket() const { return m_ipcSocket; }
    bool listening() const { return m_ipcSocket->state() == QAbstractSocket::BoundState; }
    // True when the port could not be bound: another program holds it. (A
    // setting that is no port number binds none; the engine then refuses the
    // install and says why.)
    bool portTaken() const { return m_ipcPort != 0 && !listening(); }

    // The install's bracket, driven by the update window: datagrams act only
    // between beginInstall() (called before the install request is sent)
    // and the end of the install. From here on, every datagram restarts the
    // idle watchdog, and the engine process ending ends the install.
    void beginInstall();
    bool installing() const { return m_installing; }
    // Ends the install like an "error" datagram with `msg`.
    void failInstall(const QString& msg);

    // Discards pending datagrams, closes the progress socket and binds it
    // again on ipcPort().
    void ipcReset();
    QString getAppResourcesPath() const;
    void delay(int ticks);

    // The page around the release notes, as the converter is given it.
    static QString releaseNotesPage(const QString& notes);
    // The notes page's one-line style block.
    static QString styleBlock();
    // Markdown to HTML through the program's converter (throws on failure).
    static QString toHTML(const QString& markdown);
    // The headline and the version question of the update window.
    static QString headline();
    static QString versionQuestion(const QString& installed, const QString& offered);
    // The message shown when an install fails with the installer's `msg`.
    static QString errorMessage(const QString& msg);
    // The progress port, the engine's setting read as the engine reads it
    // (EngineSettings::port): QUORIX_UPDATE_PORT, else "updatePort" of
    // python/engine.json in the program folder, else 60123. Nothing when the
    // setting is no port number (`problem` then says why).
    static std::optional<quint16> configuredPort(QString* problem = nullptr);
    // How long an install may stay silent: QUORIX_UPDATE_IDLE_SECONDS when it
    // holds a positive number of seconds, else 600.
    static int configuredIdleSeconds();
    // The reasons shown when the install goes silent or its engine ends.
    static QString idleReason();
    static QString engineEndedReason();

signals:
    // Raised right before the application is asked to quit on "quit".
    void quitRequested();

private:
    // Sends the check request; the result as text ("" when none is offered).
    QString requestCheck();
    // Decodes a check result into data; throws when it is no JSON object.
    void takeResult(const QString& text);
    void ipcDataAvailable();
    void handleDatagram(const QByteArray& payload);
    void bindSocket();
    // Ends the install for `reason` unless a datagram still waiting ends it;
    // with `atEngine`, the engine is told to give it up too.
    void abandonInstall(const QString& reason, bool atEngine = false);
    // Asks the engine to give the install up (a short request; an engine
    // that does not answer in time is left to its own bound).
    void cancelAtEngine();
    void endWatch();

    QPointer<PythonEngineV2> m_engine;
    QUdpSocket* m_ipcSocket = nullptr;
    quint16 m_ipcPort = DefaultPort;
    std::optional<Json> m_data;
    QString m_releaseNotes;
    bool m_installing = false;
    // The install's idle watchdog, named "installIdle".
    QTimer* m_idle = nullptr;
    QMetaObject::Connection m_engineEnded;
};
