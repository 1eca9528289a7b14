// Who may ask the control port, as a browser tells it. To a browser loopback is no boundary: any
// page it shows may send the port a "simple" POST, open its WebSocket, and, once a name of its own
// is rebound to 127.0.0.1, be taken for the port's own page. So the Host a request names must be
// this port's, and the Origin a browser adds must be the page's that this port serves. Plain code,
// so that every Host and Origin is tested without a server.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feed/core/state.h"

namespace feed::control {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// What the operator lets in beyond the port's own names, as given: hosts
// (--control-allow-host NAME[:PORT], for a scraper or a proxy that names the port otherwise) and
// origins (--control-allow-origin http[s]://HOST[:PORT], for a page served elsewhere).
struct Allowances {
    std::vector<std::string> hosts;
    std::vector<std::string> origins;
};

class OriginRules {
  public:
    // Only the port's own names.
    OriginRules() = default;
    // nullopt, with `error` saying which option and why, when an allowance cannot be read. `tls`:
    // the port speaks HTTPS, so its own page's origin is https:// and a Host without a port is 443.
    static std::optional<OriginRules> read(const Allowances& allowances, std::string& error,
                                           bool tls = false);

    // Why a request with `headers`, come in on `local`:`port`, is refused: 400 without one
    // well-formed Host, 421 for a Host that names another server, 403 for an Origin that is another
    // page's; nullopt when it may go on. The page's own origin is http:// (https:// with TLS) +
    // Host. Host names this port when it is the address and port the
    // connection came in on, a loopback name with any port (a tunnel such as ssh -L arrives from
    // another port), or an allowed host. A request without Origin comes from no page.
    std::optional<core::ApiError> refusal(const HeaderList& headers, const QHostAddress& local,
                                          std::uint16_t port) const;

  private:
    struct Host {
        std::string name;                   // lower case; an IPv6 address in brackets
        std::optional<std::uint16_t> port;  // none: any
    };
    std::vector<Host> hosts_;
    std::vector<std::string> origins_;  // "scheme://host[:port]", without a default port
    bool tls_ = false;
};

}  // namespace feed::control
