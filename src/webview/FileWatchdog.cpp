#include "webview/FileWatchdog.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <optional>

#include "app/OS.h"

FileWatchdog::FileWatchdog(const QString& path, QObject* parent)
    : QObject(parent), m_path(OS::nativeSeparators(path))
{
}

FileWatchdog::~FileWatchdog() = default;

void FileWatchdog::start()
{
    delete m_timer;
    m_timer = new QTimer(this);
    m_timer->setInterval(PeriodMs);
    m_timer->setSingleShot(false);
    connect(m_timer, &QTimer::timeout, this, &FileWatchdog::onChangeHandler);
    m_timer->start();
}

bool FileWatchdog::stop()
{
    if (!m_timer) return false;
    m_timer->stop();
    return true;
}

bool FileWatchdog::isRunning() const { return m_timer && m_timer->isActive(); }

void FileWatchdog::action() {}

namespace {

// The same fixed form for every time stamp, with milliseconds so that two
// saves within one second still count as two changes.
QString timeText(const QFileInfo& fi)
{
    const QDateTime t = fi.fileTime(QFileDevice::FileModificationTime);
    if (!t.isValid()) return QString();
    return t.toString(Qt::ISODateWithMs);
}

std::optional<QByteArray> treeText(const QString& path, int depth);

std::optional<QString> digestOf(const QString& path, int depth)
{
    const auto text = treeText(path, depth);
    if (!text) return std::nullopt;
    return QString::fromLatin1(QCryptographicHash::hash(*text, QCryptographicHash::Md5).toHex());
}

std::optional<QByteArray> treeText(const QString& path, int depth)
{
    const QFileInfo fi(path);
    if (!fi.exists()) return std::nullopt;
    if (!fi.isDir()) {
        const QString t = timeText(fi);
        if (t.isEmpty()) return std::nullopt;
        return t.toUtf8();
    }
    QDir dir(path);
    if (!dir.isReadable()) return std::nullopt;
    QByteArray text;
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& e : entries) {
        // Linked folders are taken by their own time stamp: following them
        // could walk in circles.
        if (e.isDir() && !e.isSymLink() && depth < 64) {
            const auto sub = digestOf(e.filePath(), depth + 1);
            if (!sub) return std::nullopt;
            text += sub->toLatin1();
        } else {
            const QString t = timeText(e);
            if (t.isEmpty() && !e.isSymLink()) return std::nullopt;
            text += t.toUtf8();
        }
    }
    return text;
}

} // namespace

QString FileWatchdog::buildChecksum(const QString& path)
{
    return digestOf(path, 0).value_or(QString());
}

void FileWatchdog::onChangeHandler()
{
    const QString now = buildChecksum(m_path);
    if (now.isEmpty()) {
        emit polled(false);
        return;
    }
    // The first readable poll only records the state.
    const bool changed = !m_checksum.isEmpty() && m_checksum != now;
    m_checksum = now;
    if (changed) action();
    emit polled(changed);
}
