#include "feed/control/connection_guard.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QSslSocket>
#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>
#include <string>

#include "feed/control/request_line.h"
#include "net/server_socket.h"
#include "platform/open_files_limit.h"
#include "platform/socket_calls.h"

namespace feed::control {
namespace {

using namespace std::chrono_literals;

const QString kGuardName = QStringLiteral("quarvel-control-guard");
// How long an answered connection that is ending may take to read its answer.
constexpr auto kLinger = 1s;
// Out of descriptors, the next try at accepting; a connection that came meanwhile waits in the
// system's queue.
constexpr auto kRetryAccept = 100ms;
// Read beyond the unanswered bytes, so that a request that runs over is seen running over.
constexpr qint64 kReadSlack = 4096;

QByteArray reason_phrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
    }
    return "Error";
}

// An answer of ours written whole, before or without a request object to answer through; the
// connection ends after it.
QByteArray whole_answer(int status, const std::string& reason) {
    const QByteArray body =
        QJsonDocument(error_json({status, "", reason})).toJson(QJsonDocument::Compact);
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason_phrase(status) +
           "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n" +
           (status == 503 ? "Retry-After: 1\r\n" : "") +
           "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
}

// Turned away as it is accepted, before it costs a socket object: the answer fits a fresh
// connection's buffer, and the connection is closed at once.
void refuse(platform::UniqueFd fd, const std::string& reason) {
    const QByteArray answer = whole_answer(503, reason);
    (void)platform::send_nowait(fd.get(), answer.constData(),
                                static_cast<std::size_t>(answer.size()));
    platform::close_answered(std::move(fd));
}

// Whether a comma-separated header value names `token`, in any case.
bool has_token(const QByteArray& value, const char* token) {
    for (const QByteArray& part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// One HTTP connection's limits: its upload count, its idle timer, the deadline of the request
// under way, and a look at its first line. It lives as a child of the socket and runs before the
// HTTP server reads (it was connected first); it leaves once the socket becomes a WebSocket.
class ConnectionGuard : public QObject {
  public:
    ConnectionGuard(QTcpSocket* socket, GuardedTcpServer& server)
        : QObject(socket), socket_(socket), server_(&server), limits_(server.limits_) {
        setObjectName(kGuardName);
        ++server.connections_;
        idle_.setSingleShot(true);
        idle_.callOnTimeout(this, &ConnectionGuard::on_idle);
        idle_.start(limits_.idle);
        deadline_.setSingleShot(true);
        deadline_.callOnTimeout(this, [this] {
            if (!encrypted()) {
                // No word can reach a client that has no TLS session yet.
                socket_->abort();
                return;
            }
            refuse_early(408, "request not complete within " + seconds(limits_.request_deadline) +
                                  " of its first byte");
        });
        if (!encrypted()) {
            // Its bytes are not ours to see until the handshake is done, so its first request's
            // clock starts now.
            in_request_ = true;
            deadline_.start(limits_.request_deadline);
        }
        read_ = connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::on_read);
        written_ = connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            if (!ending_) {
                idle_.start(limits_.idle);
            }
        });
    }
    ~ConnectionGuard() override { leave(); }

    bool answered(const QHttpServerRequest& request) {
        unanswered_ = 0;
        in_request_ = false;
        deadline_.stop();
        const QByteArray connection = request.value("Connection");
        const bool keep = !has_token(connection, "close") &&
                          (!line_.http10() || has_token(connection, "keep-alive"));
        if (!keep) {
            stop_parsing();
            ending_ = true;
            // After the answer, which the handler writes once this returns.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    socket_->disconnectFromHost();
                    idle_.start(kLinger);
                },
                Qt::QueuedConnection);
        }
        return keep;
    }

    void release() {
        disconnect(read_);
        disconnect(written_);
        idle_.stop();
        deadline_.stop();
        leave();
        if (server_) {
            server_->hold_upgrading(socket_);
        }
        deleteLater();
    }

  private:
    static std::string seconds(std::chrono::milliseconds time) {
        return time % 1s == 0ms ? std::to_string(time / 1s) + " s"
                                : std::to_string(time.count()) + " ms";
    }

    bool encrypted() const {
        const auto* tls = qobject_cast<const QSslSocket*>(socket_);
        return tls == nullptr || tls->isEncrypted();
    }

    void leave() {
        if (counted_) {
            counted_ = false;
            if (server_) {
                server_->closed();
            }
        }
    }

    void on_read() {
        const qint64 fresh = socket_->bytesAvailable();
        if (ending_) {
            // Answered for good: what still comes is not parsed, by us or by the HTTP server.
            socket_->skip(fresh);
            return;
        }
        idle_.start(limits_.idle);
        if (fresh <= 0) {
            return;
        }
        if (!in_request_) {
            in_request_ = true;
            deadline_.start(limits_.request_deadline);
        }
        // Runs before the server reads, so what is available is what came since it last read.
        unanswered_ += fresh;
        if (line_.verdict() == RequestLineCheck::Verdict::Undecided) {
            const QByteArray bytes = socket_->peek(fresh);
            if (line_.feed({bytes.constData(), static_cast<std::size_t>(bytes.size())}) ==
                RequestLineCheck::Verdict::Refused) {
                refuse_early(line_.status(), line_.reason());
                return;
            }
        }
        if (unanswered_ > limits_.unanswered_bytes) {
            // The HTTP server keeps a whole request in memory before it can be answered, so a
            // large upload is stopped here. What ran over may be the request line or a header as
            // well as the body.
            refuse_early(413, "request over " + std::to_string(limits_.unanswered_bytes / 1024) +
                                  " KiB (a body holds at most " + body_limit_text() + ")");
        }
    }

    // Answers at once, before a request exists to answer through; nothing of this connection
    // reaches a handler afterwards, whatever the HTTP server has buffered.
    void refuse_early(int status, const std::string& reason) {
        stop_parsing();
        ending_ = true;
        deadline_.stop();
        socket_->write(whole_answer(status, reason));
        socket_->disconnectFromHost();
        idle_.start(kLinger);
    }

    void stop_parsing() {
        if (server_) {
            // The HTTP server reads each connection on its own readyRead connection.
            QObject::disconnect(socket_, &QTcpSocket::readyRead, server_->parent(), nullptr);
        }
    }

    void on_idle() { socket_->abort(); }

    QTcpSocket* socket_;
    QPointer<GuardedTcpServer> server_;
    ControlLimits limits_;
    QTimer idle_;
    QTimer deadline_;
    QMetaObject::Connection read_;
    QMetaObject::Connection written_;
    RequestLineCheck line_;
    qint64 unanswered_ = 0;
    bool in_request_ = false;
    bool ending_ = false;
    bool counted_ = true;
};

namespace {

ConnectionGuard* guard_of(QTcpSocket* socket) {
    return static_cast<ConnectionGuard*>(
        socket->findChild<QObject*>(kGuardName, Qt::FindDirectChildrenOnly));
}

}  // namespace

bool GuardedTcpServer::start(const QHostAddress& address, quint16 port) {
    if (!listen(address, port)) {
        return false;
    }
    // Qt's own accepting takes every pending connection in one wake-up, and stops for good at the
    // first failure, running out of descriptors included: it stays off.
    pauseAccepting();
    notifier_.setSocket(socketDescriptor());
    connect(&notifier_, &QSocketNotifier::activated, this, &GuardedTcpServer::accept_pending);
    notifier_.setEnabled(true);
    retry_.setSingleShot(true);
    retry_.callOnTimeout(this, [this] { notifier_.setEnabled(true); });
    return true;
}

void GuardedTcpServer::accept_pending() {
    // Descriptors are numbered lowest free first: one numbered at or above this one is in the
    // feed server's reserve (net::TServerSocket keeps the same).
    const long limit = platform::open_files_soft_limit();
    const long reserve = net::TServerSocket::kDescriptorReserve;
    const long first_reserved = limit > reserve ? limit - reserve : -1;
    for (int i = 0; i < limits_.accepts_per_wakeup; ++i) {
        const platform::FdResult accepted = platform::accept_connection(socketDescriptor());
        if (accepted.error.failed()) {
            const int number = accepted.error.number;
            if (platform::is_would_block(number)) {
                return;
            }
            if (platform::is_lost_connection(number)) {
                continue;
            }
            // Out of descriptors or memory: the connection waits in the system's queue, and is
            // taken once they are back.
            notifier_.setEnabled(false);
            retry_.start(kRetryAccept);
            return;
        }
        platform::UniqueFd fd(accepted.fd);
        // A client of TLS cannot read a plain answer: it is closed without one.
        const auto turn_away = [this](platform::UniqueFd away, const std::string& reason) {
            if (!tls_) {
                refuse(std::move(away), reason);
            }
        };
        if (first_reserved >= 0 && fd.get() >= first_reserved) {
            turn_away(std::move(fd), "the feeder is short of descriptors: try again later");
            continue;
        }
        if (connections_ >= limits_.max_connections) {
            turn_away(std::move(fd), "at most " + std::to_string(limits_.max_connections) +
                                         " control connections at once: try again later");
            continue;
        }
        adopt(fd.release());
    }
    // More may wait: they are taken at the next wake-up, after what else is due.
    notifier_.setEnabled(false);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!retry_.isActive()) {
                notifier_.setEnabled(true);
            }
        },
        Qt::QueuedConnection);
}

void GuardedTcpServer::adopt(int descriptor) {
    platform::UniqueFd fd(descriptor);
    QSslSocket* tls = tls_ ? new QSslSocket(this) : nullptr;
    QTcpSocket* socket = tls ? tls : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(fd.get())) {
        delete socket;
        return;
    }
    (void)fd.release();
    // A request is held whole until it is answered: a bounded read holds the rest in the system.
    socket->setReadBufferSize(limits_.unanswered_bytes + kReadSlack);
    new ConnectionGuard(socket, *this);
    if (!tls) {
        hand_over(socket);
        return;
    }
    tls->setSslConfiguration(*tls_);
    // Until it is encrypted the connection is ours alone: a failed or abandoned handshake (plain
    // HTTP, a trickle) ends it without a word, and the HTTP server never sees a byte of it.
    auto* handshake = new QObject(tls);
    const auto ended = [tls] {
        tls->disconnect();
        tls->abort();
        tls->deleteLater();
    };
    connect(tls, &QAbstractSocket::errorOccurred, handshake, ended);
    connect(tls, &QAbstractSocket::disconnected, handshake, ended);
    connect(tls, &QSslSocket::encrypted, handshake, [this, tls, handshake] {
        QObject::disconnect(tls, nullptr, handshake, nullptr);
        handshake->deleteLater();
        hand_over(tls);
    });
    tls->startServerEncryption();
}

void GuardedTcpServer::hand_over(QTcpSocket* socket) {
    pending_.push_back(socket);
    // The HTTP server takes connections on this signal, which only a QTcpServer may emit.
    QMetaObject::invokeMethod(this, "pendingConnectionAvailable", Qt::DirectConnection);
}

QTcpSocket* GuardedTcpServer::nextPendingConnection() {
    if (pending_.empty()) {
        return nullptr;
    }
    QTcpSocket* socket = pending_.front();
    pending_.pop_front();
    return socket;
}

void GuardedTcpServer::closed() {
    --connections_;
    // A descriptor came back: a connection waiting for one need not wait for the retry.
    if (retry_.isActive()) {
        retry_.stop();
        notifier_.setEnabled(true);
    }
}

bool GuardedTcpServer::answered(QTcpSocket* socket, const QHttpServerRequest& request) {
    ConnectionGuard* guard = guard_of(socket);
    return guard ? guard->answered(request) : true;
}

void GuardedTcpServer::upgrading(QTcpSocket* socket) {
    if (ConnectionGuard* guard = guard_of(socket)) {
        guard->release();
    }
}

void GuardedTcpServer::hold_upgrading(QTcpSocket* socket) {
    // A handshake that failed leaves its socket closed, and Qt does not delete it.
    std::erase_if(upgrading_, [](const QPointer<QTcpSocket>& held) {
        if (held && held->state() == QAbstractSocket::UnconnectedState) {
            held->deleteLater();
            return true;
        }
        return !held;
    });
    upgrading_.emplace_back(socket);
}

QTcpSocket* GuardedTcpServer::take_upgraded(const QWebSocket& stream) {
    const auto found = std::find_if(upgrading_.begin(), upgrading_.end(), [&](const auto& held) {
        return held && held->peerPort() == stream.peerPort() &&
               held->peerAddress() == stream.peerAddress();
    });
    if (found == upgrading_.end()) {
        return nullptr;
    }
    QTcpSocket* socket = *found;
    upgrading_.erase(found);
    return socket;
}

}  // namespace feed::control
