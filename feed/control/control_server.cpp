#include "feed/control/control_server.h"

#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <cerrno>

#include "feed/control/authorization.h"
#include "feed/control/metrics.h"
#include "feed/control/routes.h"
#include "feed/core/listen_failure.h"
#include "telegram/quote_text.h"
#include "telegram/telegram.h"

namespace feed::control {
namespace {

using Status = QHttpServerResponder::StatusCode;

// The fields `patch` gives, as the state now holds them: "x '12.5', running false".
std::string told_change(const StatePatch& patch, const State& now) {
    std::string told;
    const auto add = [&told](std::string_view name, const std::string& value) {
        told += told.empty() ? "" : ", ";
        told += name;
        told += ' ';
        told += value;
    };
    if (patch.x_text) {
        add("x", telegram::quote_text(now.x_text));
    }
    if (patch.y_text) {
        add("y", telegram::quote_text(now.y_text));
    }
    if (patch.z_text) {
        add("z", telegram::quote_text(now.z_text));
    }
    if (patch.frame) {
        add("frame", std::string(telegram::names_of(now.frame).word));
    }
    if (patch.interval) {
        add("interval_ms", std::to_string(now.interval.count()));
    }
    if (patch.running) {
        add("running", now.running ? "true" : "false");
    }
    if (patch.fault_texts) {
        std::string texts;
        for (const std::string& text : *patch.fault_texts) {
            // Appended piece by piece: GCC 12 at -O3 takes `"" + text` for overlapping copies.
            texts += texts.empty() ? "" : " ";
            texts += telegram::quote_text(text);
        }
        add(core::kFaultsName, texts.empty() ? "none" : texts);
    }
    return told;
}

std::string peer_of(const QTcpSocket& socket) {
    const QHostAddress address = socket.peerAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? "[" + address.toString() + "]"
                             : address.toString();
    return host.toStdString() + ":" + std::to_string(socket.peerPort());
}

constexpr const char* kPanelPage = ":/web_panel/index.html";
// WebSocket close codes of the application's own range, named after the HTTP statuses.
constexpr int kCloseUnauthorized = 4401;
constexpr int kCloseForbidden = 4403;
constexpr int kCloseNotFound = 4404;
// How long a refused connection may take to read its answer before it is cut.
constexpr std::chrono::seconds kClosingGrace{1};

QHostAddress host_address(const platform::IpAddress& address) {
    return QHostAddress(QString::fromStdString(platform::format_ip_address(address)));
}

// ISO 8601 UTC with milliseconds, as the stream's messages tell times.
QString utc_text(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void answer_bytes(const QHttpServerRequest& request, QTcpSocket* socket, Status status,
                  const QByteArray& content_type, const QByteArray& bytes,
                  const ExtraHeaders& extra = {}) {
    const bool keep_alive = GuardedTcpServer::answered(socket, request);
    QHttpServerResponder responder = ControlServer::responder(request, socket);
    responder.writeStatusLine(status);
    responder.writeHeader("Content-Type", content_type);
    responder.writeHeader("Cache-Control", "no-store");
    const bool says_connection = std::any_of(extra.begin(), extra.end(), [](const auto& header) {
        return header.first.compare("Connection", Qt::CaseInsensitive) == 0;
    });
    if (!keep_alive && !says_connection) {
        responder.writeHeader("Connection", "close");
    }
    responder.writeHeader("Content-Length", QByteArray::number(bytes.size()));
    for (const auto& [key, value] : extra) {
        responder.writeHeader(key, value);
    }
    responder.writeBody(bytes);
}

void answer(const QHttpServerRequest& request, QTcpSocket* socket, Status status,
            const QJsonObject& body, const ExtraHeaders& extra = {}) {
    answer_bytes(request, socket, status, "application/json", compact(body), extra);
}

void refuse(const QHttpServerRequest& request, QTcpSocket* socket, const ApiError& error,
            const ExtraHeaders& extra = {}) {
    answer(request, socket, static_cast<Status>(error.status), error_json(error), extra);
}

// Whether Qt takes the request for a WebSocket upgrade, which it hands to its WebSocket server
// once handleRequest returns true. Any Connection header that names "upgrade" counts, so that
// this never says no where Qt says yes.
bool asks_upgrade(const QHttpServerRequest& request) {
    if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) != 0) {
        return false;
    }
    for (const auto& [name, value] : request.headers()) {
        if (name.compare("Connection", Qt::CaseInsensitive) == 0 &&
            value.toLower().contains("upgrade")) {
            return true;
        }
    }
    return false;
}

// Answers an upgrade request with a refusal, and nothing else: Qt goes on to hand the socket to
// its WebSocket server, which reads the handshake again from what the socket holds, from the start
// of the read Qt began. So what the socket holds is dropped and that start moved past it; the
// connection ends with the answer.
void refuse_upgrade(const QHttpServerRequest& request, QTcpSocket* socket, const ApiError& error,
                    ExtraHeaders extra = {}) {
    extra.emplace_back("Connection", "close");
    refuse(request, socket, error, extra);
    if (socket->isTransactionStarted()) {
        socket->commitTransaction();
    }
    socket->skip(socket->bytesAvailable());
    socket->startTransaction();
    socket->disconnectFromHost();
    QTimer::singleShot(kClosingGrace, socket, &QAbstractSocket::abort);
}

HeaderList headers_of(const QNetworkRequest& request) {
    HeaderList headers;
    for (const QByteArray& name : request.rawHeaderList()) {
        headers.append({name, request.rawHeader(name)});
    }
    return headers;
}

}  // namespace

ControlServer::ControlServer(Feeder& feeder, std::string token, ControlLimits limits,
                             OriginRules rules, QObject* parent,
                             std::optional<QSslConfiguration> tls)
    : QAbstractHttpServer(parent),
      feeder_(feeder),
      token_(std::move(token)),
      limits_(limits),
      rules_(std::move(rules)),
      tls_(std::move(tls)),
      subscribers_(limits_, this),
      sessions_(static_cast<std::size_t>(std::max(0, limits_.max_sessions))) {
    connect(&feeder_, &Feeder::sentence_sent, this, &ControlServer::on_sentence);
    connect(&feeder_, &Feeder::state_changed, this, &ControlServer::on_state_changed);
    held_state_timer_.setSingleShot(true);
    held_state_timer_.setTimerType(Qt::PreciseTimer);
    held_state_timer_.callOnTimeout(this, &ControlServer::tell_held_state);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this,
            &ControlServer::on_new_stream);
    heartbeat_.setInterval(limits_.heartbeat);
    heartbeat_.callOnTimeout(this, &ControlServer::tell_heartbeat);
    heartbeat_.start();
}

ControlServer::~ControlServer() = default;

std::string ControlServer::listen_on(const Endpoint& endpoint) {
    listener_ = new GuardedTcpServer(limits_, this, tls_);
    if (!listener_->start(host_address(endpoint.address), endpoint.port)) {
        // Qt keeps the call's errno to itself; a taken port is the one that needs a hint.
        const bool taken = listener_->serverError() == QAbstractSocket::AddressInUseError;
        const platform::SysError reason =
            taken ? platform::SysError{"bind", EADDRINUSE, {}}
                  : platform::SysError{"", 0, listener_->errorString().toStdString()};
        return core::listen_failure(reason, endpoint.port);
    }
    bind(listener_);
    bound_ = endpoint;
    bound_.port = listener_->serverPort();
    cookie_name_ = session_cookie_name(bound_.port);
    return {};
}

std::string ControlServer::url() const {
    return (tls_ ? "https://" : "http://") + endpoint_text(bound_) + "/";
}

bool ControlServer::authorized(const QByteArray& header) const {
    return bearer_grants(header, token_);
}

bool ControlServer::has_session(const QByteArray& cookie) const {
    const std::optional<std::string> secret = cookie_value(cookie, cookie_name_);
    return secret && sessions_.holds(*secret);
}

QJsonObject ControlServer::state() const {
    QJsonObject json = state_json(feeder_.state(), feeder_.position_kind(), feeder_.changeable(),
                                  feeder_.tally(), feeder_.tcp_now(), last_sentence_);
    // The process's, not the run's options': what tells a page that the feeder it reconnected to
    // is another.
    json["run_id"] = QString::fromStdString(run_id());
    json["heartbeat_ms"] = static_cast<qint64>(limits_.heartbeat.count());
    json["last_sentence_time"] = last_sentence_.empty() ? QJsonValue(QJsonValue::Null)
                                                        : QJsonValue(utc_text(last_sentence_time_));
    return json;
}

void ControlServer::end_streams() {
    ended_ = true;
    held_state_timer_.stop();
    heartbeat_.stop();
    subscribers_.close_all(QStringLiteral("the feed has ended"));
}

bool ControlServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const bool upgrade = asks_upgrade(request);
    if (ended_) {
        // The feeder has stopped its outputs: nothing here may be acted on any more.
        const ApiError ended{503, "", "the feed has ended"};
        if (upgrade) {
            refuse_upgrade(request, socket, ended);
        } else {
            refuse(request, socket, ended, {{"Connection", "close"}});
        }
        return true;
    }
    // Who asks comes before what is asked: a page that may not ask learns nothing of the API.
    Admission admission;
    if (auto refusal =
            rules_.refusal(request.headers(), socket->localAddress(), socket->localPort())) {
        admission.refusal = std::move(*refusal);
    } else {
        // A cookie stands for the token everywhere but where a cookie is made: a session cannot
        // beget sessions.
        const bool by_token = authorized(request.value("Authorization"));
        const bool by_cookie = !by_token && request.url().path() != QLatin1String(kSessionPath) &&
                               has_session(request.value("Cookie"));
        admission = admit(request.url().path(), request.method(), by_token || by_cookie,
                          request.body().size(), upgrade);
    }
    if (!admission.route) {
        if (upgrade) {
            refuse_upgrade(request, socket, admission.refusal, admission.headers);
        } else {
            refuse(request, socket, admission.refusal, admission.headers);
        }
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
            open_stream(request, socket, upgrade);
            break;
        case Route::Session:
            open_session(request, socket);
            break;
        case Route::Metrics:
            answer_bytes(request, socket, Status::Ok, kMetricsContentType,
                         QByteArray::fromStdString(
                             metrics_text(feeder_.tally(), feeder_.lateness(), feeder_.tcp_now())));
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
    // Framed in another site's page, a click there would be the user's here.
    responder.writeHeader("Content-Security-Policy", "frame-ancestors 'none'");
    responder.writeHeader("X-Frame-Options", "DENY");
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
    const StatePatch& patch = std::get<StatePatch>(parsed);
    if (const auto refused = feeder_.apply(patch)) {
        refuse(request, socket, *refused);
        return;
    }
    if (const std::string told = told_change(patch, feeder_.state()); !told.empty()) {
        emit changed_by("control: " + peer_of(*socket) + " set " + told);
    }
    answer(request, socket, Status::Ok, state());
}

void ControlServer::post_single(const QHttpServerRequest& request, QTcpSocket* socket) {
    const auto sent = feeder_.send_single();
    if (const auto* refused = std::get_if<ApiError>(&sent)) {
        refuse(request, socket, *refused);
        return;
    }
    answer(request, socket, Status::Ok,
           QJsonObject{{"class", "SENTENCE"},
                       {"sentence", QString::fromStdString(std::get<std::string>(sent))}});
}

void ControlServer::open_stream(const QHttpServerRequest& request, QTcpSocket* socket,
                                bool upgrade) {
    if (upgrade) {
        // Qt's own refusal of a bad handshake would be a close without a word.
        if (request.value("Sec-WebSocket-Version").trimmed() != "13" ||
            request.value("Sec-WebSocket-Key").trimmed().isEmpty()) {
            refuse_upgrade(request, socket,
                           {400, "", "a WebSocket handshake of version 13 with its key"},
                           {{"Sec-WebSocket-Version", "13"}});
            return;
        }
        // Qt 6.4 upgrades a WebSocket request that the handler takes without answering; from
        // here on the socket belongs to the stream, beyond the HTTP limits.
        GuardedTcpServer::upgrading(socket);
        return;
    }
    refuse(request, socket, {426, "", "a WebSocket upgrade"}, {{"Upgrade", "websocket"}});
}

void ControlServer::open_session(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (token_.empty()) {
        // Nothing is asked of anyone: there is nothing to stand for.
        answer(request, socket, Status::Ok, QJsonObject{{"class", "SESSION"}, {"cookie", false}});
        return;
    }
    const std::string secret = sessions_.open();
    answer(request, socket, Status::Ok, QJsonObject{{"class", "SESSION"}, {"cookie", true}},
           {{"Set-Cookie", session_cookie(cookie_name_, secret, tls_.has_value())}});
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

void ControlServer::tell_heartbeat() {
    if (subscribers_.empty()) {
        return;
    }
    broadcast(QJsonObject{{"class", "HEARTBEAT"},
                          {"run_id", QString::fromStdString(run_id())},
                          {"time", utc_text(std::chrono::system_clock::now())}});
}

void ControlServer::on_sentence(const std::string& sentence) {
    last_sentence_ = sentence;
    last_sentence_time_ = std::chrono::system_clock::now();
    // The change goes before the sentence that carries it, as it would have unheld.
    tell_held_state();
    if (subscribers_.empty()) {
        return;
    }
    const QByteArray now = utc_text(last_sentence_time_).toLatin1();
    subscribers_.send_sentence(
        QString::fromUtf8(compact(sentence_json(sentence, now, feeder_.tally(), feeder_.tcp_now(),
                                                feeder_.last_position(), feeder_.state().replay))));
}

void ControlServer::on_new_stream() {
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        // handleRequest let only an authorized request for the stream through, from this port's
        // own pages; checked again
        // so that a change in how Qt hands over upgrades cannot open the stream.
        QWebSocket* raw = socket.release();
        raw->setParent(this);
        QTcpSocket* connection = listener_->take_upgraded(*raw);
        if (ended_) {
            subscribers_.refuse(raw, connection, QWebSocketProtocol::CloseCodeGoingAway,
                                QStringLiteral("the feed has ended"));
            continue;
        }
        if (raw->requestUrl().path() != QLatin1String(kStreamPath)) {
            subscribers_.refuse(raw, connection, kCloseNotFound, QStringLiteral("no such path"));
            continue;
        }
        if (rules_.refusal(headers_of(raw->request()), raw->localAddress(), raw->localPort())) {
            subscribers_.refuse(raw, connection, kCloseForbidden,
                                QStringLiteral("Host or Origin not this port's"));
            continue;
        }
        if (!authorized(raw->request().rawHeader("Authorization")) &&
            !has_session(raw->request().rawHeader("Cookie"))) {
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
                           const std::optional<std::string>& token_file,
                           const Allowances& allowances, const std::optional<TlsFiles>& tls) {
    OpenedControl opened;
    std::optional<QSslConfiguration> configuration;
    if (tls) {
        configuration = read_tls_files(*tls, opened.bad_option);
        if (!configuration) {
            return opened;
        }
    }
    std::string token;
    if (token_file) {
        token = read_token_file(*token_file, opened.bad_option);
        if (!opened.bad_option.empty()) {
            return opened;
        }
    }
    std::optional<OriginRules> rules =
        OriginRules::read(allowances, opened.bad_option, configuration.has_value());
    if (!rules) {
        return opened;
    }
    auto server =
        std::make_unique<ControlServer>(feeder, std::move(token), ControlLimits{},
                                        std::move(*rules), nullptr, std::move(configuration));
    if (const std::string error = server->listen_on(endpoint); !error.empty()) {
        opened.failure = "--control " + endpoint_text(endpoint) + ": " + error;
        return opened;
    }
    opened.server = std::move(server);
    return opened;
}

}  // namespace feed::control
