/*
 * Runs an HTTP/1.1 server on a loopback port from a worker thread that the constructor starts and
 * the destructor stops. The constructor returns only once that thread has a port, so port() is
 * ready at once. Each connection is read up to the end of its header block. Its request target is
 * then recorded and passed to the handler, and the reply goes out with Content-Length and
 * Connection: close. The handler, the last target and the target list are shared with the test
 * thread under one mutex; the stop flag, the port and the request count are atomics.
 */
#pragma once
// A tiny HTTP server on 127.0.0.1 for tests, on a thread of its own (the
// engine client's GET blocks the test's thread). Each request gets the body
// that the handler returns for its request target; every reply closes the
// connection.
#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "common/Bound.h"

class FakeHttpServer {
public:
    // A handler that sets only the body gets a 200 JSON reply, and with no handler set the server
    // answers with a default Reply: an empty 200 JSON body.
    struct Reply {
        QByteArray body;
        int status = 200;
        QByteArray contentType = "application/json";
    };
    using Handler = std::function<Reply(const QByteArray& target)>;

    FakeHttpServer()
    {
        std::mutex m;
        std::condition_variable ready;
        // Taking the lock before the thread starts means the worker's lock_guard can only get the
        // mutex once wait releases it, so the notification cannot come before the wait.
        std::unique_lock<std::mutex> lock(m);
        m_thread = std::thread([this, &m, &ready] {
            QTcpServer server;
            // Port 0 lets the system pick a free port.
            server.listen(QHostAddress(QHostAddress::LocalHost), 0);
            {
                std::lock_guard<std::mutex> g(m);
                m_port = server.serverPort();
            }
            ready.notify_one();
            // The 20 ms wait bounds how long the destructor's join waits after m_stop is set,
            // unless a connection is still being served.
            while (!m_stop) {
                if (!server.waitForNewConnection(20)) continue;
                // Connections are served one after another on this thread, so a slow client holds
                // up the next request.
                while (QTcpSocket* c = server.nextPendingConnection()) {
                    serve(c);
                    delete c;
                }
            }
        });
        // The mutex and condition variable live on this stack frame; the worker touches them only
        // before notifying, and this wait returns only after that.
        ready.wait(lock, [this] { return m_port != 0; });
    }

    ~FakeHttpServer()
    {
        m_stop = true;
        m_thread.join();
    }

    quint16 port() const { return m_port; }

    void setHandler(Handler h)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_handler = std::move(h);
    }
    // Returns a copy taken under the lock, since the worker thread writes it.
    QByteArray lastTarget()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_lastTarget;
    }
    // Every request target so far, in order.
    QList<QByteArray> targets()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_targets;
    }
    // Counted before the handler runs, so it includes a request whose reply is still being
    // written.
    int requests() const { return m_requests; }

private:
    // Only the header block is read, and any body is ignored. If no data comes within the bound,
    // the connection gets no reply and the caller deletes it.
    void serve(QTcpSocket* c)
    {
        QByteArray head;
        while (!head.contains("\r\n\r\n")) {
            if (!c->waitForReadyRead(testsupport::kBoundMs)) return;
            head += c->readAll();
        }
        // For the request line GET /a?data=1 HTTP/1.1 the second space-separated part, /a?data=1,
        // is the target; a line with fewer parts gives an empty target.
        const QByteArray line = head.left(head.indexOf("\r\n"));
        const QList<QByteArray> parts = line.split(' ');
        const QByteArray target = parts.size() >= 2 ? parts[1] : QByteArray();
        // The handler is copied under the lock and called outside it, so a slow handler does not
        // block setHandler or the getters.
        Handler h;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_lastTarget = target;
            m_targets << target;
            h = m_handler;
        }
        ++m_requests;
        const Reply r = h ? h(target) : Reply{};
        QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nContent-Type: " + r.contentType +
                         "\r\nContent-Length: " + QByteArray::number(r.body.size()) +
                         "\r\nConnection: close\r\n\r\n" + r.body;
        c->write(out);
        c->waitForBytesWritten(testsupport::kBoundMs);
        c->disconnectFromHost();
        // Waits up to 2000 ms for the peer to close, so the socket is not deleted while the close
        // is still in progress.
        if (c->state() != QAbstractSocket::UnconnectedState) c->waitForDisconnected(2000);
    }

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<quint16> m_port{0};
    std::atomic<int> m_requests{0};
    std::mutex m_mutex;
    Handler m_handler;
    QByteArray m_lastTarget;
    QList<QByteArray> m_targets;
};
