#pragma once
// Watches a file or a folder tree by polling: once a second it builds a
// checksum over the modification times of everything below the path and
// calls action() once for every change it sees. The first poll after
// construction only records the checksum.
//
//   class MyWatch : public FileWatchdog {
//       using FileWatchdog::FileWatchdog;
//       void action() override { ... }
//   };
//   MyWatch w(folder); w.start(); ... w.stop();
#include <QObject>
#include <QString>

class QTimer;

class FileWatchdog : public QObject {
    Q_OBJECT
public:
    // Stores the path (made native). No timer yet; the checksum is empty.
    explicit FileWatchdog(const QString& path, QObject* parent = nullptr);
    ~FileWatchdog() override;

    static constexpr int PeriodMs = 1000;

    // Starts polling every PeriodMs ms. A timer from an earlier start is
    // replaced, so one timer drives the watcher. Keeps the checksum.
    void start();
    // Stops polling and keeps the checksum. False (and nothing done) when the
    // watcher was never started.
    bool stop();
    bool isRunning() const;

    // Called by a poll that found a change. Does nothing here.
    virtual void action();

    // One poll: builds the checksum and calls action() when it differs from
    // the recorded one; the first successful poll only records it. A path
    // that cannot be read ends the poll without recording anything.
    void onChangeHandler();

    // MD5 (32 hex digits) over the modification times of the file, or of all
    // entries of the folder tree (subfolders by their own checksum). Empty
    // when the path does not exist or cannot be read.
    static QString buildChecksum(const QString& path);

    QString path() const { return m_path; }
    QString checksum() const { return m_checksum; }

signals:
    // After each poll, whether it called action().
    void polled(bool changed);

private:
    QString m_path;
    QString m_checksum;
    QTimer* m_timer = nullptr;
};
