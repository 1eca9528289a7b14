#include "feed/control/control_server.h"

#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include "feed/control/authorization.h"
#include "feed/control/routes.h"

namespace feed::control {
namespace {

using Status = QHttpServerResponder::StatusCode;

const QString kGuardName = QStringLiteral("quarvel-control-guard");
constexpr const char* kPanelPage = ":/web_panel/index.html";
// WebSocket close codes of the application's own range, named after the HTTP statuses.
constexpr auto kCloseUnauthorized = static_cast<QWebSocketProtocol::CloseCode>(4401);
constexpr auto kCloseNotFound = static_cast<QWebSocketProtocol::CloseCode>(4404);

// One control connection's upload count and idle timer. It lives as a child of the socket; it
// stops watching once the HTTP server has handed the socket to a WebSocket (the server then
// drops every connection to the socket's signals, ours included).
class ConnectionGuard : public QObject {
  public:
    ConnectionGuard(QTcpSocket* socket, const ControlLimits& limits)
        : QObject(socket), socket_(socket), limits_(limits) {
        setObjectName(kGuardName);
        idle_.setSingleShot(true);
        idle_.callOnTimeout(this, &ConnectionGuard::on_idle);
        idle_.start(limits_.idle);
        read_ = connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::on_read);
        written_ = connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            if (upgraded()) {
                return;
            }
            idle_.start(limits_.idle);
        });
    }
    void answered() { unanswered_ = 0; }
    void release() {
        disconnect(read_);
        disconnect(written_);
        idle_.stop();
        deleteLater();
    }

  private:
    bool upgraded() const { return !read_; }

    void on_read() {
        idle_.start(limits_.idle);
        // Runs before the server reads, so what is available is what came since it last read.
        unanswered_ += socket_->bytesAvailable();
        if (unanswered_ > limits_.unanswered_bytes && !cut_off_) {
            // The HTTP server keeps a whole request in memory before it can be answered, so a
            // large upload is stopped here; the answer is written whole as no request object
            // exists yet to answer through.
            cut_off_ = true;
            // What ran over may be the request line or a header as well as the body.
            const std::string why = "request over " +
                                    std::to_string(limits_.unanswered_bytes / 1024) +
                                    " KiB (a body holds at most 64 KiB)";
            const QByteArray body =
                QJsonDocument(error_json({413, "", why})).toJson(QJsonDocument::Compact);
            socket_->write(
                "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\n"
                "Connection: close\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket_->disconnectFromHost();
            idle_.start(std::chrono::seconds(1));
        }
    }

    void on_idle() {
        if (upgraded()) {
            deleteLater();
            return;
        }
        socket_->abort();
    }

    QTcpSocket* socket_;
    ControlLimits limits_;
    QTimer idle_;
    QMetaObject::Connection read_;
    QMetaObject::Connection written_;
    qint64 unanswered_ = 0;
    bool cut_off_ = false;
};

QHostAddress host_address(const platform::IpAddress& address) {
    return QHostAddress(QString::fromStdString(platform::format_ip_address(address)));
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void answer(const QHttpServerRequest& request, QTcpSocket* socket, Status status,
            const QJsonObject& body, const ExtraHeaders& extra = {}) {
    GuardedTcpServer::answered(socket);
    QHttpServerResponder responder = ControlServer::responder(request, socket);
    responder.writeStatusLine(status);
    const QByteArray bytes = compact(body);
    responder.writeHeader("Content-Type", "application/json");
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("Content-Length", QByteArray::number(bytes.size()));
    for (const auto& [key, value] : extra) {
        responder.writeHeader(key, value);
    }
    responder.writeBody(bytes);
}

void refuse(const QHttpServerRequest& request, QTcpSocket* socket, const ApiError& error,
            const ExtraHeaders& extra = {}) {
    answer(request, socket, static_cast<Status>(error.status), error_json(error), extra);
}

}  // namespace

void GuardedTcpServer::answered(QTcpSocket* socket) {
    if (auto* guard = socket->findChild<QObject*>(kGuardName, Qt::FindDirectChildrenOnly)) {
        static_cast<ConnectionGuard*>(guard)->answered();
    }
}

void GuardedTcpServer::upgrading(QTcpSocket* socket) {
    if (auto* guard = socket->findChild<QObject*>(kGuardName, Qt::FindDirectChildrenOnly)) {
        static_cast<ConnectionGuard*>(guard)->release();
    }
}

void GuardedTcpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    new ConnectionGuard(socket, limits_);
    addPendingConnection(socket);
}

ControlServer::ControlServer(Feeder& feeder, std::string token, ControlLimits limits,
                             QObject* parent)
    : QAbstractHttpServer(parent), feeder_(feeder), token_(std::move(token)), limits_(limits) {
    connect(&feeder_, &Feeder::sentence_sent, this, &ControlServer::on_sentence);
    connect(&feeder_, &Feeder::state_changed, this, &ControlServer::on_state_changed);
    held_state_timer_.setSingleShot(true);
    held_state_timer_.setTimerType(Qt::PreciseTimer);
    held_state_timer_.callOnTimeout(this, &ControlServer::tell_held_state);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this,
            &ControlServer::on_new_stream);
}

ControlServer::~ControlServer() {
    for (QWebSocket* subscriber : subscribers_) {
        subscriber->disconnect(this);
        subscriber->abort();
        delete subscriber;
    }
}

std::string ControlServer::listen_on(const Endpoint& endpoint) {
    listener_ = new GuardedTcpServer(limits_, this);
    if (!listener_->listen(host_address(endpoint.address), endpoint.port)) {
        return listener_->errorString().toStdString();
    }
    bind(listener_);
    bound_ = endpoint;
    bound_.port = listener_->serverPort();
    return {};
}

std::string ControlServer::url() const {
    return "http://" + endpoint_text(bound_) + "/";
}

bool ControlServer::authorized(const QByteArray& header) const {
    return bearer_grants(header, token_);
}

QJsonObject ControlServer::state() const {
    return state_json(feeder_.state(), feeder_.position_kind(), feeder_.changeable(),
                      feeder_.tally(), feeder_.tcp_now(), last_sentence_);
}

bool ControlServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const Admission admission =
        admit(request.url().path(), request.method(), authorized(request.value("Authorization")),
              request.body().size());
    if (!admission.route) {
        refuse(request, socket, admission.refusal, admission.headers);
        return true;
    }
    switch (*admission.route) {
        case Route::Page:
            serve_page(request, socket);
            break;
        case Route::GetState:
            answer(request, socket, Status::Ok, state());
            break;
        case Route::PatchState:
            patch_state(request, socket);
            break;
        case Route::Single:
            post_single(request, socket);
            break;
        case Route::Stream:
            open_stream(request, socket);
            break;
    }
    return true;
}

void ControlServer::serve_page(const QHttpServerRequest& request, QTcpSocket* socket) {
    QFile page(QString::fromLatin1(kPanelPage));
    page.open(QIODevice::ReadOnly);
    GuardedTcpServer::answered(socket);
    makeResponder(request, socket)
        .write(page.readAll(),
               {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}});
}

void ControlServer::patch_state(const QHttpServerRequest& request, QTcpSocket* socket) {
    const auto parsed = parse_patch(request.body());
    if (const auto* error = std::get_if<ApiError>(&parsed)) {
        refuse(request, socket, *error);
        return;
    }
    if (const auto refused = feeder_.apply(std::get<StatePatch>(parsed))) {
        refuse(request, socket, *refused);
        return;
    }
    answer(request, socket, Status::Ok, state());
}

void ControlServer::post_single(const QHttpServerRequest& request, QTcpSocket* socket) {
    const std::string sentence = feeder_.send_single();
    if (sentence.empty()) {
        refuse(request, socket, {409, "", "the run is over"});
        return;
    }
    answer(request, socket, Status::Ok,
           QJsonObject{{"class", "SENTENCE"}, {"sentence", QString::fromStdString(sentence)}});
}

void ControlServer::open_stream(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        // Qt 6.4 upgrades a WebSocket request that the handler takes without answering; from
        // here on the socket belongs to the stream, beyond the HTTP limits.
        GuardedTcpServer::upgrading(socket);
        return;
    }
    refuse(request, socket, {426, "", "a WebSocket upgrade"}, {{"Upgrade", "websocket"}});
}

QHttpServerResponder ControlServer::responder(const QHttpServerRequest& request,
                                              QTcpSocket* socket) {
    return makeResponder(request, socket);
}

void ControlServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    refuse(request, socket, {404, "", "no such path"});
}

void ControlServer::on_state_changed() {
    // A state is built per change only for someone to read it: a flood of PATCHes without
    // subscribers costs one state per answer.
    if (subscribers_.empty()) {
        return;
    }
    const std::optional<std::chrono::nanoseconds> until = feeder_.until_next_departure();
    if (until && *until < limits_.quiet_before_sentence) {
        // Told after the sentence, or a period (at most a second) after its time should none go (a
        // track that has no row yet): a busy loop must not let this timer overtake the sentence.
        state_held_ = true;
        held_state_timer_.start(
            std::chrono::ceil<std::chrono::milliseconds>(*until) +
            std::min<std::chrono::milliseconds>(feeder_.state().interval, std::chrono::seconds(1)));
        return;
    }
    broadcast(state());
}

void ControlServer::tell_held_state() {
    if (!state_held_) {
        return;
    }
    state_held_ = false;
    held_state_timer_.stop();
    broadcast(state());
}

void ControlServer::on_sentence(const std::string& sentence) {
    last_sentence_ = sentence;
    // The change goes before the sentence that carries it, as it would have unheld.
    tell_held_state();
    if (subscribers_.empty()) {
        return;
    }
    const QByteArray now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1();
    broadcast(sentence_json(sentence, now, feeder_.tally(), feeder_.tcp_now()));
}

void ControlServer::on_new_stream() {
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        // handleRequest let only an authorized request for the stream through; checked again
        // so that a change in how Qt hands over upgrades cannot open the stream.
        QWebSocket* raw = socket.release();
        raw->setParent(this);
        if (raw->requestUrl().path() != QLatin1String(kStreamPath)) {
            raw->close(kCloseNotFound, QStringLiteral("no such path"));
            raw->deleteLater();
            continue;
        }
        if (!authorized(raw->request().rawHeader("Authorization"))) {
            raw->close(kCloseUnauthorized, QStringLiteral("Authorization: Bearer TOKEN needed"));
            raw->deleteLater();
            continue;
        }
        // Nothing is read from subscribers; what they send is kept small.
        raw->setMaxAllowedIncomingMessageSize(1024);
        raw->setMaxAllowedIncomingFrameSize(1024);
        subscribers_.push_back(raw);
        connect(raw, &QWebSocket::disconnected, this, [this, raw] {
            std::erase(subscribers_, raw);
            raw->deleteLater();
        });
        raw->sendTextMessage(QString::fromUtf8(compact(state())));
    }
}

void ControlServer::broadcast(const QJsonObject& message) {
    const QString text = QString::fromUtf8(compact(message));
    for (QWebSocket* subscriber : std::vector<QWebSocket*>(subscribers_)) {
        if (subscriber->bytesToWrite() > limits_.stream_backlog) {
            // It stopped reading: its queue must not grow with the feed.
            std::erase(subscribers_, subscriber);
            subscriber->disconnect(this);
            subscriber->abort();
            subscriber->deleteLater();
            continue;
        }
        subscriber->sendTextMessage(text);
    }
}

OpenedControl open_control(Feeder& feeder, const Endpoint& endpoint,
                           const std::optional<std::string>& token_file) {
    OpenedControl opened;
    std::string token;
    if (token_file) {
        token = read_token_file(*token_file, opened.bad_token);
        if (!opened.bad_token.empty()) {
            return opened;
        }
    }
    auto server = std::make_unique<ControlServer>(feeder, std::move(token));
    if (const std::string error = server->listen_on(endpoint); !error.empty()) {
        opened.failure = "--control " + endpoint_text(endpoint) + ": " + error;
        return opened;
    }
    opened.server = std::move(server);
    return opened;
}

}  // namespace feed::control
