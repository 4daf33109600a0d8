#pragma once
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

// Runs a program as a child process without blocking and collects what it
// writes (standard output and error merged), keeping the latest part up to a
// limit. The program and its arguments always travel as a list: nothing is
// ever handed to a command interpreter, so no text can change what runs.
class ASyncShell : public QObject {
    Q_OBJECT
public:
    enum class Mode { Asynchronous, Interactive };

    explicit ASyncShell(QObject* parent = nullptr);
    ~ASyncShell() override;

    // The output the process has written so far; of a long output only the
    // last `outputLimit` characters are kept.
    QString result;
    // A child that writes without end must not grow the program's memory.
    static constexpr qsizetype DefaultOutputLimit = 1024 * 1024;
    qsizetype outputLimit = DefaultOutputLimit;
    // Asynchronous: the process's input is closed at launch. Interactive: it
    // stays open for Write/WriteLine.
    Mode mode = Mode::Asynchronous;
    // No time-out: the process runs until it ends or is closed.
    int timeout = -1;
    // Folder the process starts in; empty keeps the program's own.
    QString workingDirectory;

    // Launches `program` with `arguments`. False when the launch failed
    // (program missing or not executable); `lastError()` then says why.
    bool Execute(const QString& program, const QStringList& arguments = {});
    // Everything readable right now (also appended to `result`, which is then
    // cut to its limit).
    QString ReadAll();
    void Write(const QString& text);
    void WriteLine(const QString& text);
    // Ends the process (if it still runs).
    void Close();
    // Lets pending output and state changes arrive.
    void Poll();

    bool IsRunning() const;
    // True once the launched process has ended or failed to start.
    bool HasEnded() const { return m_ended; }
    int ExitCode() const;
    qint64 PID() const;
    QString lastError() const;

    QProcess& process() { return m_process; }

signals:
    void finished();

private:
    void DataAvailable();
    QProcess m_process;
    // Keeps a character whose bytes arrive in two reads whole.
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    bool m_ended = false;
    bool m_started = false;
};
