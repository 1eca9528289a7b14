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

constexpr const char* kPanelPage = ":/web_panel/index.html";
// WebSocket close codes of the application's own range, named after the HTTP statuses.
constexpr int kCloseUnauthorized = 4401;
constexpr int kCloseNotFound = 4404;

QHostAddress host_address(const platform::IpAddress& address) {
    return QHostAddress(QString::fromStdString(platform::format_ip_address(address)));
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void answer(const QHttpServerRequest& request, QTcpSocket* socket, Status status,
            const QJsonObject& body, const ExtraHeaders& extra = {}) {
    const bool keep_alive = GuardedTcpServer::answered(socket, request);
    QHttpServerResponder responder = ControlServer::responder(request, socket);
    responder.writeStatusLine(status);
    const QByteArray bytes = compact(body);
    responder.writeHeader("Content-Type", "application/json");
    responder.writeHeader("Cache-Control", "no-store");
    if (!keep_alive) {
        responder.writeHeader("Connection", "close");
    }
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

ControlServer::ControlServer(Feeder& feeder, std::string token, ControlLimits limits,
                             QObject* parent)
    : QAbstractHttpServer(parent),
      feeder_(feeder),
      token_(std::move(token)),
      limits_(limits),
      subscribers_(limits_, this) {
    connect(&feeder_, &Feeder::sentence_sent, this, &ControlServer::on_sentence);
    connect(&feeder_, &Feeder::settings_changed, this, &ControlServer::on_settings_changed);
    held_state_timer_.setSingleShot(true);
    held_state_timer_.setTimerType(Qt::PreciseTimer);
    held_state_timer_.callOnTimeout(this, &ControlServer::tell_held_state);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this,
            &ControlServer::on_new_stream);
}

ControlServer::~ControlServer() = default;

std::string ControlServer::listen_on(const Endpoint& endpoint) {
    listener_ = new GuardedTcpServer(limits_, this);
    if (!listener_->start(host_address(endpoint.address), endpoint.port)) {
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
    return state_json(feeder_.settings(), feeder_.position_kind(), counters_, feeder_.tcp_now(),
                      last_sentence_);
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
    const bool keep_alive = GuardedTcpServer::answered(socket, request);
    const QByteArray bytes = page.readAll();
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(Status::Ok);
    responder.writeHeader("Content-Type", "text/html; charset=utf-8");
    responder.writeHeader("Cache-Control", "no-store");
    if (!keep_alive) {
        responder.writeHeader("Connection", "close");
    }
    responder.writeHeader("Content-Length", QByteArray::number(bytes.size()));
    responder.writeBody(bytes);
}

void ControlServer::patch_state(const QHttpServerRequest& request, QTcpSocket* socket) {
    const auto parsed = parse_patch(request.body());
    if (const auto* error = std::get_if<ApiError>(&parsed)) {
        refuse(request, socket, *error);
        return;
    }
    if (const auto refused = feeder_.apply(std::get<SettingsPatch>(parsed))) {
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
        QTcpSocket* connection = listener_->take_upgraded(*raw);
        if (raw->requestUrl().path() != QLatin1String(kStreamPath)) {
            subscribers_.refuse(raw, connection, kCloseNotFound, QStringLiteral("no such path"));
            continue;
        }
        if (!authorized(raw->request().rawHeader("Authorization"))) {
            subscribers_.refuse(raw, connection, kCloseUnauthorized,
                                QStringLiteral("Authorization: Bearer TOKEN needed"));
            continue;
        }
        subscribers_.add(raw, connection, QString::fromUtf8(compact(state())));
    }
}

void ControlServer::broadcast(const QJsonObject& message) {
    subscribers_.send(QString::fromUtf8(compact(message)));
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
