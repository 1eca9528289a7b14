// The feeder's control port: a JSON API over HTTP, a WebSocket stream of sentences and state
// changes, and the web panel, all on the feeder's own event loop. A slow or hostile client
// never holds the feed: requests are answered at once and must come whole in time, connections
// and subscribers are counted, an unanswered upload is cut off, and a stream subscriber that
// does not read, or sends, is closed (connection_guard.h, subscribers.h).
#pragma once

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feed/control/connection_guard.h"
#include "feed/control/control_limits.h"
#include "feed/control/origin_rules.h"
#include "feed/control/sessions.h"
#include "feed/control/state_json.h"
#include "feed/control/subscribers.h"
#include "feed/control/tls_files.h"
#include "feed/core/feeder.h"

class QHttpServerRequest;
class QTcpSocket;

namespace feed::control {

using core::Endpoint;
using core::Feeder;
using core::Options;

class ControlServer : public QAbstractHttpServer {
    Q_OBJECT
  public:
    // `token` empty: no Authorization asked for. `rules`: whose Host and Origin are taken (their
    // scheme must be https with `tls`). `tls`: HTTPS and wss instead of HTTP and ws.
    ControlServer(Feeder& feeder, std::string token, ControlLimits limits = {},
                  OriginRules rules = {}, QObject* parent = nullptr,
                  std::optional<QSslConfiguration> tls = std::nullopt);
    ~ControlServer() override;

    // Listens on `endpoint`; "" on success, else why.
    std::string listen_on(const Endpoint& endpoint);
    // The address actually listened on, as "http://ADDR:PORT/" ("https://" with TLS).
    std::string url() const;
    std::size_t subscribers() const { return subscribers_.size(); }
    // The run has ended: every stream subscriber is told so with a close frame (the loop runs
    // until they have it, a second at most), and requests from here on are refused with 503.
    void end_streams();
    // HTTP connections open now, subscribers apart.
    int connections() const { return listener_ ? listener_->connections() : 0; }
    // The HTTP server's writer of one answer, for the answering helpers.
    static QHttpServerResponder responder(const QHttpServerRequest& request, QTcpSocket* socket);

  signals:
    // A PATCH changed the state: "control: PEER set FIELD VALUE, ...", once per change, so that
    // whoever reads the log knows who moved the feed.
    void changed_by(const std::string& line);

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

  private:
    // The handlers of the routes (routes.h), each after its request was let through.
    void serve_page(const QHttpServerRequest& request, QTcpSocket* socket);
    void patch_state(const QHttpServerRequest& request, QTcpSocket* socket);
    void post_single(const QHttpServerRequest& request, QTcpSocket* socket);
    void open_stream(const QHttpServerRequest& request, QTcpSocket* socket, bool upgrade);
    void open_session(const QHttpServerRequest& request, QTcpSocket* socket);

  private:
    bool authorized(const QByteArray& header) const;
    // Whether a Cookie header holds one of our sessions' secrets; only ever asked of a request
    // that the Host and Origin rules let through.
    bool has_session(const QByteArray& cookie) const;
    void tell_heartbeat();
    QJsonObject state() const;
    void on_sentence(const std::string& sentence);
    void on_new_stream();
    void broadcast(const QJsonObject& message);
    void on_state_changed();
    void tell_held_state();

    Feeder& feeder_;
    std::string token_;
    ControlLimits limits_;
    OriginRules rules_;
    std::optional<QSslConfiguration> tls_;
    GuardedTcpServer* listener_ = nullptr;
    Endpoint bound_;
    std::string last_sentence_;
    std::chrono::system_clock::time_point last_sentence_time_;
    Subscribers subscribers_;
    Sessions sessions_;
    std::string cookie_name_;
    QTimer heartbeat_;
    // A change held back for the next sentence, and the timer that tells it if none comes.
    bool state_held_ = false;
    QTimer held_state_timer_;
    bool ended_ = false;
};

// The control port the command line asks for, listening, with its token read from `token_file`,
// the hosts and origins it lets in beyond its own, and its certificate and key when `tls` names
// them.
struct OpenedControl {
    std::unique_ptr<ControlServer> server;  // null when one of the two below says why
    std::string bad_option;  // a file it reads, an allowed host or an allowed origin cannot be used
    std::string failure;     // the port cannot be listened on
};
OpenedControl open_control(Feeder& feeder, const Endpoint& endpoint,
                           const std::optional<std::string>& token_file,
                           const Allowances& allowances = {},
                           const std::optional<TlsFiles>& tls = std::nullopt);

}  // namespace feed::control
