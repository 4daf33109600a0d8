#pragma once
#include <QByteArray>
#include <QString>

typedef void CURL;

// The engine client's HTTP connection: a synchronous GET with a time-out.
// The body comes back whatever the status code; only transport errors (no
// connection, time-out, broken reply) fail.
// Each request opens its own connection: a kept-alive connection to the
// engine's server stalls on delayed acknowledgements (the server sends
// headers and body as separate packets), and a fresh one never meets a
// connection the engine has dropped. Never goes through a proxy, never logs
// an address (engine addresses carry the shop's credentials in their query).
class EngineHttpClient {
public:
    EngineHttpClient();
    ~EngineHttpClient();
    EngineHttpClient(const EngineHttpClient&) = delete;
    EngineHttpClient& operator=(const EngineHttpClient&) = delete;

    // Certificate checks are off: the engine on this machine answers https
    // with a certificate of its own.
    bool validateCertificate = false;

    // GETs `url`; `timeoutSeconds` <= 0 means no time-out. On success the
    // body is in `body` and the result is true; on a transport error
    // `errorText` describes it (without the address).
    bool get(const QByteArray& url, qint64 timeoutSeconds, QByteArray& body, QString& errorText);

private:
    CURL* m_curl = nullptr;
};
