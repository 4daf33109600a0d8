#pragma once
// The tests' fake shop as a child process.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QUrl>

#include "common/TestSupport.h"

namespace testsupport {

// The fake shop (tests/python/fakeshop_server.py) as a child process on
// loopback, with the 25 fixture orders (or its German demo orders) and the
// engine tests' credentials; `stall`: it answers no shop request. It ends
// when the object goes.
class FakeShop {
public:
    explicit FakeShop(bool fixture = true, bool stall = false)
    {
        QStringList args = {QStringLiteral(QUORIX_SOURCE_DIR "/tests/python/fakeshop_server.py"),
                            QStringLiteral("--key"), key(), QStringLiteral("--secret"), secret(),
                            QStringLiteral("--stdin-stop")};
        if (fixture) args << QStringLiteral("--fixture");
        if (stall) args << QStringLiteral("--stall");
        m_proc.setProgram(QStringLiteral("python3"));
        m_proc.setArguments(args);
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start();
        if (!m_proc.waitForStarted(kBoundMs)) return;
        QByteArray line;
        pumpUntil(
            [&] {
                if (m_proc.canReadLine()) line = m_proc.readLine();
                else m_proc.waitForReadyRead(50);
                return !line.isEmpty() || m_proc.state() != QProcess::Running;
            });
        m_url = QJsonDocument::fromJson(line).object().value(QStringLiteral("url")).toString();
    }
    ~FakeShop()
    {
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(5000)) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    static QString key() { return QStringLiteral("ck_test"); }
    static QString secret() { return QStringLiteral("cs_test"); }
    bool running() const { return !m_url.isEmpty(); }
    QString url() const { return m_url; }

    // Changes the shop's behaviour: {"fail_status": 401}, {"broken_json": true},
    // {"stall": true}, {"reset": true}.
    bool control(const QString& query) { return !get(QStringLiteral("/__control?") + query).isNull(); }
    bool reset() { return control(QStringLiteral("reset=true")); }
    // A slow shop whose pace the test sets: from hold() on its answers wait
    // until release() (or a reset), instead of a delay that a busy machine
    // may outlast.
    bool hold() { return control(QStringLiteral("hold=true")); }
    bool release() { return control(QStringLiteral("hold=false")); }
    QJsonArray requests() { return QJsonDocument::fromJson(get(QStringLiteral("/__requests"))).array(); }

private:
    QByteArray get(const QString& path)
    {
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);
        QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(m_url + path)));
        QByteArray body;
        bool done = false;
        QObject::connect(reply, &QNetworkReply::finished, [&] {
            body = reply->readAll();
            if (body.isNull()) body = QByteArray("");
            done = true;
        });
        pumpUntil([&] { return done; });
        reply->deleteLater();
        return done ? body : QByteArray();
    }

    QProcess m_proc;
    QString m_url;
};

} // namespace testsupport
