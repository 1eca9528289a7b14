#include "feed/control/control_server.h"

#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace feed::control {
namespace {

using Method = QHttpServerRequest::Method;
using Status = QHttpServerResponder::StatusCode;

const QString kGuardName = QStringLiteral("quarvel-control-guard");
constexpr const char* kPanelPage = ":/web_panel/index.html";
constexpr auto kStreamPath = "/api/v1/stream";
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
                                    " KiB (a body holds at most " + body_limit_text() + ")";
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
            const QJsonObject& body, QHttpServerResponder::HeaderList extra = {}) {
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
            QHttpServerResponder::HeaderList extra = {}) {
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
    connect(&feeder_, &Feeder::settings_changed, this, &ControlServer::on_settings_changed);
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
    if (token_.empty()) {
        return true;
    }
    static const QByteArray kScheme = "Bearer ";
    if (!header.startsWith(kScheme)) {
        return false;
    }
    const QByteArray given = header.mid(kScheme.size()).trimmed();
    return same_secret(std::string_view(given.constData(), static_cast<std::size_t>(given.size())),
                       token_);
}

QJsonObject ControlServer::state() const {
    return state_json(feeder_.settings(), feeder_.position_kind(), counters_, feeder_.tcp_now(),
                      last_sentence_);
}

bool ControlServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QString path = request.url().path();
    const Method method = request.method();
    if (path == "/" || path == "/index.html") {
        if (method != Method::Get && method != Method::Head) {
            refuse(request, socket, {405, "", "GET only"}, {{"Allow", "GET, HEAD"}});
            return true;
        }
        // The page holds no state and no secret: a browser cannot send a bearer token when it
        // loads a page, so the page itself is open and asks for the token when the API does.
        QFile page(QString::fromLatin1(kPanelPage));
        page.open(QIODevice::ReadOnly);
        GuardedTcpServer::answered(socket);
        makeResponder(request, socket)
            .write(page.readAll(),
                   {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}});
        return true;
    }
    struct Route {
        const char* path;
        Method method;
        const char* allow;
    };
    static const Route kRoutes[] = {{"/api/v1/state", Method::Get, "GET, PATCH"},
                                    {"/api/v1/state", Method::Patch, "GET, PATCH"},
                                    {"/api/v1/single", Method::Post, "POST"},
                                    {kStreamPath, Method::Get, "GET"}};
    const Route* known = nullptr;
    const Route* match = nullptr;
    for (const Route& route : kRoutes) {
        if (path == QLatin1String(route.path)) {
            known = &route;
            if (route.method == method) {
                match = &route;
            }
        }
    }
    if (!known) {
        refuse(request, socket, {404, "", "no such path; the API is under /api/v1/"});
        return true;
    }
    if (!authorized(request.value("Authorization"))) {
        refuse(request, socket, {401, "", "Authorization: Bearer TOKEN needed"},
               {{"WWW-Authenticate", "Bearer"}});
        return true;
    }
    if (!match) {
        refuse(request, socket, {405, "", std::string(known->allow) + " only"},
               {{"Allow", known->allow}});
        return true;
    }
    if (request.body().size() > kMaxBodyBytes) {
        refuse(request, socket, {413, "", "body over " + body_limit_text()});
        return true;
    }
    if (path == QLatin1String(kStreamPath)) {
        if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
            // Qt 6.4 upgrades a WebSocket request that the handler takes without answering;
            // from here on the socket belongs to the stream, beyond the HTTP limits.
            GuardedTcpServer::upgrading(socket);
            return true;
        }
        refuse(request, socket, {426, "", "a WebSocket upgrade"}, {{"Upgrade", "websocket"}});
        return true;
    }
    if (method == Method::Get) {
        answer(request, socket, Status::Ok, state());
        return true;
    }
    if (method == Method::Post) {
        const std::string sentence = feeder_.send_single();
        if (sentence.empty()) {
            refuse(request, socket, {409, "", "the run is over"});
            return true;
        }
        answer(request, socket, Status::Ok,
               QJsonObject{{"class", "SENTENCE"}, {"sentence", QString::fromStdString(sentence)}});
        return true;
    }
    const auto parsed = parse_patch(request.body());
    if (const auto* error = std::get_if<ApiError>(&parsed)) {
        refuse(request, socket, *error);
        return true;
    }
    if (const auto refused = feeder_.apply(std::get<SettingsPatch>(parsed))) {
        refuse(request, socket, *refused);
        return true;
    }
    answer(request, socket, Status::Ok, state());
    return true;
}

QHttpServerResponder ControlServer::responder(const QHttpServerRequest& request,
                                              QTcpSocket* socket) {
    return makeResponder(request, socket);
}

void ControlServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    refuse(request, socket, {404, "", "no such path"});
}

void ControlServer::on_settings_changed() {
    // A state is built per change only for someone to read it: a flood of PATCHes without
    // subscribers costs one state per answer.
    if (subscribers_.empty()) {
        return;
    }
    const std::optional<std::chrono::nanoseconds> until = feeder_.until_next_period();
    if (until && *until < limits_.quiet_before_sentence) {
        // Told after the sentence, or a period (at most a second) after its time should none go (a
        // track that has no row yet): a busy loop must not let this timer overtake the sentence.
        state_held_ = true;
        held_state_timer_.start(std::chrono::ceil<std::chrono::milliseconds>(*until) +
                                std::min<std::chrono::milliseconds>(feeder_.settings().interval,
                                                                    std::chrono::seconds(1)));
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

void ControlServer::on_sentence(const std::string& sentence, const outlets::Delivery& delivery) {
    counters_.count(delivery);
    last_sentence_ = sentence;
    // The change goes before the sentence that carries it, as it would have unheld.
    tell_held_state();
    if (subscribers_.empty()) {
        return;
    }
    const QByteArray now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1();
    broadcast(sentence_json(sentence, now, counters_, feeder_.tcp_now()));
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

std::string read_token_file(const std::string& path, std::string& error) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "--control-token " + path + ": " + file.errorString().toStdString();
        return {};
    }
    const QByteArray token = file.readLine(4096).trimmed();
    if (token.isEmpty()) {
        error = "--control-token " + path + ": the file holds no token";
        return {};
    }
    return token.toStdString();
}

std::string ready_line(const Options& options, const Feeder& feeder, const ControlServer* control) {
    std::vector<std::string> parts;
    if (options.serial) {
        parts.push_back("serial " + options.serial->port);
    }
    if (const auto tcp = feeder.tcp_bound()) {
        parts.push_back("tcp " + endpoint_text(*tcp));
    }
    for (const Endpoint& udp : options.udp) {
        parts.push_back("udp " + endpoint_text(udp));
    }
    if (options.to_stdout) {
        parts.push_back("stdout");
    }
    if (control) {
        parts.push_back("control " + control->url());
    }
    if (options.faults.seed) {
        // A run that went wrong is repeated with the same seed.
        parts.push_back("seed " + std::to_string(*options.faults.seed));
    }
    std::string line = "ready:";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        line += (i == 0 ? " " : ", ") + parts[i];
    }
    return line;
}

}  // namespace feed::control
