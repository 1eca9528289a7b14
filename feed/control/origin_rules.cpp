#include "feed/control/origin_rules.h"

#include <algorithm>
#include <string_view>

#include "telegram/ascii.h"
#include "telegram/quote_text.h"

namespace feed::control {
namespace {

using core::ApiError;

// The ports a Host or origin without one is taken to mean, by scheme.
constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;

// A parsed HOST[:PORT]; the port stays empty when the text has none, so each caller picks the
// default for its scheme.
struct Authority {
    std::string host;  // lower case; an IPv6 address in its brackets; a name without a final dot
    std::optional<std::uint16_t> port;
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), telegram::ascii_lower);
    return out;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_name_char(char c) {
    const char l = telegram::ascii_lower(c);
    // Letters in either case, digits, hyphen, dot and underscore; anything else, such as a space,
    // a slash or a percent sign, makes the host unreadable.
    return (l >= 'a' && l <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_';
}

// Up to five decimal digits, nothing else.
std::optional<unsigned> read_decimal(std::string_view text) {
    // Five digits at most keep the value below 100000, so the sum cannot overflow; empty text is
    // refused, so "host:" has no readable port.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), is_digit)) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

std::optional<std::uint16_t> read_port(std::string_view text) {
    const std::optional<unsigned> value = read_decimal(text);
    // "65536" reads as a decimal but is refused here; "0" is taken.
    if (!value || *value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*value);
}

// HOST[:PORT] as Host and origins write it: a name, an IPv4 address, or an IPv6 address in
// brackets.
std::optional<Authority> read_authority(std::string_view text) {
    Authority out;
    std::string_view rest;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const QHostAddress address(QString::fromLatin1(text.data() + 1, qsizetype(close) - 1));
        if (address.protocol() != QAbstractSocket::IPv6Protocol) {
            return std::nullopt;
        }
        out.host = lower(text.substr(0, close + 1));
        rest = text.substr(close + 1);
    } else {
        // Without brackets the name ends at the first colon: "::1" leaves an empty name, and
        // "fe80::1" leaves ":1" as the port text, so both are refused.
        const std::size_t colon = text.find(':');
        const std::string_view name = text.substr(0, colon);
        if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_char)) {
            return std::nullopt;
        }
        out.host = lower(name);
        // "localhost." is the same name, fully qualified.
        if (out.host.size() > 1 && out.host.back() == '.') {
            out.host.pop_back();
        }
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    // Whatever follows the host must be ":PORT": "[::1]x" and "[::1]:" are refused here.
    if (!rest.empty()) {
        if (rest.front() != ':') {
            return std::nullopt;
        }
        out.port = read_port(rest.substr(1));
        if (!out.port) {
            return std::nullopt;
        }
    }
    return out;
}

// Four decimal numbers up to 255, as a browser writes an IPv4 host; "127.1" and "0x7f.0.0.1" are
// names here, and no loopback ones.
std::optional<QHostAddress> dotted_quad(std::string_view host) {
    int parts = 0;
    std::size_t begin = 0;
    while (true) {
        const std::size_t dot = host.find('.', begin);
        // With no further dot, substr takes the rest of the text, so the last part needs no case
        // of its own.
        const std::string_view part = host.substr(begin, dot - begin);
        // An empty part reads as nothing and so as 256, which refuses "1..2.3"; a leading zero, as
        // in "01", is refused too.
        if (part.size() > 3 || (part.size() > 1 && part.front() == '0') ||
            read_decimal(part).value_or(256) > 255) {
            return std::nullopt;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        begin = dot + 1;
    }
    // Three parts or five are names, not addresses.
    if (parts != 4) {
        return std::nullopt;
    }
    return QHostAddress(QString::fromLatin1(host.data(), qsizetype(host.size())));
}

// The address a host is, when it is written as one.
std::optional<QHostAddress> literal_address(const std::string& host) {
    // A host from read_authority that begins with '[' always ends with ']', so dropping one byte
    // at each end leaves the address text.
    if (host.starts_with('[')) {
        return QHostAddress(QString::fromLatin1(host.data() + 1, qsizetype(host.size()) - 2));
    }
    return dotted_quad(host);
}

bool is_loopback(const Authority& authority) {
    if (authority.host == "localhost") {
        return true;
    }
    const std::optional<QHostAddress> address = literal_address(authority.host);
    return address && address->isLoopback();
}

std::string address_text(const QHostAddress& address, std::uint16_t port) {
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    // Built by appending: GCC 12 at -O3 takes a concatenation here for an overlapping copy.
    std::string text;
    if (v4) {
        text.append(QHostAddress(ipv4).toString().toStdString());
    } else {
        text.push_back('[');
        text.append(address.toString().toStdString());
        text.push_back(']');
    }
    text += ':';
    text += std::to_string(port);
    return text;
}

// The origin as browsers write it: no default port.
std::string origin_text(std::string_view scheme, const Authority& authority) {
    const std::uint16_t default_port = scheme == "https" ? kHttpsPort : kHttpPort;
    std::string text(scheme);
    text += "://";
    text += authority.host;
    if (authority.port && *authority.port != default_port) {
        text += ':';
        text += std::to_string(*authority.port);
    }
    return text;
}

// "http://HOST[:PORT]" or "https://HOST[:PORT]", lower case and without the scheme's default port;
// nullopt for any other text, "null" among them.
std::optional<std::string> read_origin(std::string_view text) {
    // The scheme is matched without regard to case and must be followed by something; the scheme
    // written back is the lower-case one from this list.
    for (const std::string_view scheme : {std::string_view("http"), std::string_view("https")}) {
        const std::string prefix = std::string(scheme) + "://";
        if (text.size() > prefix.size() &&
            telegram::ascii_iequal(text.substr(0, prefix.size()), prefix)) {
            const std::optional<Authority> authority = read_authority(text.substr(prefix.size()));
            if (!authority) {
                return std::nullopt;
            }
            return origin_text(scheme, *authority);
        }
    }
    return std::nullopt;
}

std::string view_of(const QByteArray& bytes) {
    // Header values are trimmed of surrounding whitespace before they are parsed.
    return bytes.trimmed().toStdString();
}

}  // namespace

std::optional<OriginRules> OriginRules::read(const Allowances& allowances, std::string& error,
                                             bool tls) {
    OriginRules rules;
    // Kept so that refusal picks the scheme and the default port.
    rules.tls_ = tls;
    for (const std::string& text : allowances.hosts) {
        const std::optional<Authority> host = read_authority(text);
        if (!host) {
            error = "--control-allow-host " + telegram::quote_text(text) +
                    ": not NAME[:PORT] with a host name, an IPv4 address or an [IPv6] address";
            return std::nullopt;
        }
        // Allowed hosts are kept in the same normal form as a request's Host, so refusal compares
        // them as text; a host given without a port lets any port in.
        rules.hosts_.push_back({host->host, host->port});
    }
    for (const std::string& given : allowances.origins) {
        std::string_view text = given;
        if (text.ends_with('/')) {
            text.remove_suffix(1);
        }
        const std::optional<std::string> origin = read_origin(text);
        if (!origin) {
            error = "--control-allow-origin " + telegram::quote_text(given) +
                    ": not http://HOST[:PORT] or https://HOST[:PORT] (an origin has no path)";
            return std::nullopt;
        }
        rules.origins_.push_back(*origin);
    }
    return rules;
}

std::optional<ApiError> OriginRules::refusal(const HeaderList& headers, const QHostAddress& local,
                                             std::uint16_t port) const {
    std::vector<std::string> hosts;
    std::vector<std::string> origins;
    // Names are compared without regard to case, and every Host and Origin header is collected, so
    // that duplicates are refused rather than the first one taken.
    for (const auto& [name, value] : headers) {
        if (telegram::ascii_iequal(name.toStdString(), "host")) {
            hosts.push_back(view_of(value));
        } else if (telegram::ascii_iequal(name.toStdString(), "origin")) {
            origins.push_back(view_of(value));
        }
    }
    if (hosts.size() != 1) {
        return ApiError{400, "",
                        hosts.empty() ? "a Host header is needed: it names the server asked"
                                      : "one Host header only"};
    }
    const std::optional<Authority> host = read_authority(hosts.front());
    if (!host) {
        return ApiError{400, "", "Host is not HOST[:PORT]: " + telegram::quote_text(hosts.front())};
    }
    const std::string_view scheme = tls_ ? "https" : "http";
    // A Host without a port means the scheme's default, so under TLS "myhost" is matched against
    // allowed hosts as port 443.
    const std::uint16_t host_port = host->port.value_or(tls_ ? kHttpsPort : kHttpPort);
    const std::optional<QHostAddress> address = literal_address(host->host);
    // Own only when Host is an address literal equal to the listener's, with TolerantConversion
    // matching IPv4 to its mapped IPv6 form, and the port matches; a name that resolves to the
    // address is never own.
    const bool own =
        address && address->isEqual(local, QHostAddress::TolerantConversion) && host_port == port;
    const bool allowed = std::any_of(hosts_.begin(), hosts_.end(), [&](const Host& entry) {
        return entry.name == host->host && (!entry.port || *entry.port == host_port);
    });
    if (!own && !allowed && !is_loopback(*host)) {
        // A name rebound to this machine lands here: the page that asks is the name's.
        return ApiError{421, "",
                        "Host names another server: " + telegram::quote_text(hosts.front()) +
                            "; this port answers to " + address_text(local, port) +
                            ", to loopback names with any port and to the hosts of "
                            "--control-allow-host"};
    }
    // With no Origin header, the Host check alone decides.
    if (origins.empty()) {
        return std::nullopt;
    }
    // The page's own origin is built from the request's scheme and Host, so a page served under an
    // allowed name accepts its own requests.
    const std::string own_origin = origin_text(scheme, *host);
    if (origins.size() > 1) {
        return ApiError{403, "", "one Origin header only"};
    }
    const std::optional<std::string> origin = read_origin(origins.front());
    // An Origin that cannot be read falls through to a refusal, as does "null", which read_origin
    // never accepts.
    if (origin && (*origin == own_origin ||
                   std::find(origins_.begin(), origins_.end(), *origin) != origins_.end())) {
        return std::nullopt;
    }
    const std::string answered = "the API answers its own page, " + own_origin +
                                 ", and the origins of --control-allow-origin";
    if (origins.front() == "null") {
        return ApiError{403, "", "Origin null is a page without an origin of its own: " + answered};
    }
    return ApiError{
        403, "",
        "Origin is another page's: " + telegram::quote_text(origins.front()) + "; " + answered};
}

}  // namespace feed::control
