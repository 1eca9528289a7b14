// The control port's connections before the HTTP server reads them: how many are taken, how fast,
// what each may send and for how long. The server accepts them itself, so that each gets its
// timers and its count before a byte of it is parsed, and so that running out of descriptors only
// pauses it.
#pragma once

#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>
#include <deque>
#include <optional>
#include <vector>

#include "feed/control/control_limits.h"

class QHttpServerRequest;
class QTcpSocket;
class QWebSocket;

namespace feed::control {

class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
  public:
    // `parent` is the HTTP server the connections are handed to. With `tls`, each connection is
    // a QSslSocket that is handed over once encrypted; its handshake counts toward the first
    // request's deadline, from the connection's acceptance.
    GuardedTcpServer(ControlLimits limits, QObject* parent,
                     std::optional<QSslConfiguration> tls = std::nullopt)
        : QTcpServer(parent), limits_(limits), tls_(std::move(tls)) {}

    // Listens on `address`:`port`, then accepts by itself: at most accepts_per_wakeup at a time,
    // none beyond max_connections or into the descriptors the feed keeps free (those are answered
    // 503), and again after the descriptors ran out. False: errorString() says why.
    bool start(const QHostAddress& address, quint16 port);
    // HTTP connections open now (subscribers apart).
    int connections() const { return connections_; }

    // A request on `socket` was let through to be answered: its upload count and deadline start
    // again. False when the connection ends after this answer (Connection: close, or HTTP/1.0
    // without keep-alive): the answer says so, and nothing more is read from it.
    static bool answered(QTcpSocket* socket, const QHttpServerRequest& request);
    // `socket` becomes a WebSocket: no HTTP timers or count from here on, until take_upgraded.
    static void upgrading(QTcpSocket* socket);
    // The connection under `stream`, which the HTTP server handed over without it: the caller
    // owns it from here on. Null if it is not known (nothing of it can then be watched).
    QTcpSocket* take_upgraded(const QWebSocket& stream);

    bool hasPendingConnections() const override { return !pending_.empty(); }
    QTcpSocket* nextPendingConnection() override;

  private:
    friend class ConnectionGuard;
    void accept_pending();
    void adopt(int descriptor);
    void hand_over(QTcpSocket* socket);
    void closed();
    void hold_upgrading(QTcpSocket* socket);

    ControlLimits limits_;
    std::optional<QSslConfiguration> tls_;
    // Goes before the listening socket it watches is closed.
    QSocketNotifier notifier_{QSocketNotifier::Read};
    QTimer retry_;
    int connections_ = 0;
    std::deque<QTcpSocket*> pending_;
    std::vector<QPointer<QTcpSocket>> upgrading_;
};

}  // namespace feed::control
