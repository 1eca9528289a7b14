// Which Host and Origin the control port takes: its own address and port, loopback names with any
// port, and what the operator allows; refused with 400, 421 or 403, and said why.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "feed/control/origin_rules.h"

namespace {

using feed::control::Allowances;
using feed::control::HeaderList;
using feed::control::OriginRules;

// The address and port a connection came in on, passed to refusal as the local end.
struct Local {
    const char* address;
    std::uint16_t port;
};

// The default local end. Its port 8099 is the one the Host and Origin rows treat as this port.
constexpr Local kLoopback{"127.0.0.1", 8099};

struct Row {
    const char* what;
    std::vector<std::pair<const char*, const char*>> headers;
    // Zero stands for refusal returning nothing.
    int status;          // 0: let through
    // Matched with find, so an empty reason accepts any refusal text.
    const char* reason;  // a part of the refusal's reason
    Local local = kLoopback;
    Allowances allowances = {};
    // Passed to OriginRules::read. It makes the port's own page https and a Host without a port
    // name 443.
    bool tls = false;
};

// Reading the allowances must succeed here. Rows that expect read to fail belong in
// AllowancesAreReadOrRefused.
void check(const Row& row) {
    SCOPED_TRACE(row.what);
    std::string error;
    const std::optional<OriginRules> rules = OriginRules::read(row.allowances, error, row.tls);
    ASSERT_TRUE(rules) << error;
    HeaderList headers;
    for (const auto& [name, value] : row.headers) {
        // Headers keep the row's order and spelling, so "Host" and "HOST" stay two entries. That
        // is how the two-Hosts row checks that the count ignores case.
        headers.append(qMakePair(QByteArray(name), QByteArray(value)));
    }
    const auto refusal = rules->refusal(
        headers, QHostAddress(QString::fromLatin1(row.local.address)), row.local.port);
    EXPECT_EQ(refusal ? refusal->status : 0, row.status);
    if (refusal) {
        // Every refusal in these tables is expected to leave field empty.
        EXPECT_EQ(refusal->field, "");
        EXPECT_NE(refusal->reason.find(row.reason), std::string::npos) << refusal->reason;
    }
}

TEST(OriginRules, HostNamesThisPort) {
    // "prom.lab" has no port and so allows it with any port. "Proxy.Lab:8443" allows that name
    // only on 8443. The rows "PROM.LAB:1" and "proxy.lab:8443" show that names match without
    // regard to case.
    const Allowances proxies{{"prom.lab", "Proxy.Lab:8443"}, {}};
    const Row rows[] = {
        {"its own address and port", {{"Host", "127.0.0.1:8099"}}, 0, ""},
        {"localhost", {{"Host", "localhost:8099"}}, 0, ""},
        {"a tunnel from another port", {{"host", "LOCALHOST:9000"}}, 0, ""},
        {"localhost fully qualified", {{"Host", "localhost.:9000"}}, 0, ""},
        {"another loopback address", {{"Host", "127.0.0.2:9000"}}, 0, ""},
        {"IPv6 loopback", {{"Host", "[::1]:9000"}}, 0, ""},
        {"loopback without a port", {{"Host", "127.0.0.1"}}, 0, ""},
        {"blanks around", {{"Host", " localhost:8099 "}}, 0, ""},
        // What DNS rebinding sends: a name of the attacker's, now at 127.0.0.1.
        {"a foreign name", {{"Host", "evil.example:8099"}}, 421, "Host names another server"},
        {"a foreign name without a port",
         {{"Host", "evil.example"}},
         421,
         "this port answers to 127.0.0.1:8099, to loopback names"},
        {"a name under localhost's", {{"Host", "localhost.evil.example:8099"}}, 421, ""},
        {"a short IPv4 form", {{"Host", "127.1:8099"}}, 421, ""},
        {"a hexadecimal IPv4 form", {{"Host", "0x7f.0.0.1:8099"}}, 421, ""},
        {"an IPv4 form with a leading zero", {{"Host", "0127.0.0.1:8099"}}, 421, ""},
        {"another machine's address", {{"Host", "192.168.7.5:8099"}}, 421, ""},
        {"no Host", {{"Accept", "*/*"}}, 400, "a Host header is needed"},
        {"two Hosts",
         {{"Host", "localhost:8099"}, {"HOST", "localhost:8099"}},
         400,
         "one Host header only"},
        {"an empty Host", {{"Host", ""}}, 400, "Host is not HOST[:PORT]"},
        {"an empty port", {{"Host", "localhost:"}}, 400, "Host is not HOST[:PORT]"},
        {"a port past 65535", {{"Host", "localhost:65536"}}, 400, ""},
        {"a user", {{"Host", "me@localhost:8099"}}, 400, ""},
        {"an open bracket", {{"Host", "[::1:8099"}}, 400, ""},
        {"a name in brackets", {{"Host", "[localhost]:8099"}}, 400, ""},
        {"two colons", {{"Host", "localhost:80:99"}}, 400, ""},
        // A port on an address of the machine: the address and port the connection came in on.
        {"own address and port", {{"Host", "192.168.7.5:8099"}}, 0, "", {"192.168.7.5", 8099}},
        {"own address, another port",
         {{"Host", "192.168.7.5:8100"}},
         421,
         "this port answers to 192.168.7.5:8099",
         {"192.168.7.5", 8099}},
        {"own address, port 80 implied", {{"Host", "192.168.7.5"}}, 421, "", {"192.168.7.5", 8099}},
        {"own address on port 80", {{"Host", "192.168.7.5"}}, 0, "", {"192.168.7.5", 80}},
        {"own IPv6 address", {{"Host", "[FD00::5]:8099"}}, 0, "", {"fd00::5", 8099}},
        {"own IPv6 address, told",
         {{"Host", "[fd00::6]:8099"}},
         421,
         "this port answers to [fd00::5]:8099",
         {"fd00::5", 8099}},
        {"an IPv4 client of a dual-stack port",
         {{"Host", "192.168.7.5:8099"}},
         0,
         "",
         {"::ffff:192.168.7.5", 8099}},
        {"a name of the machine",
         {{"Host", "rig.lab:8099"}},
         421,
         "--control-allow-host",
         {"192.168.7.5", 8099}},
        // What the operator allows: a name with any port, or with its one port.
        {"allowed, any port", {{"Host", "prom.lab:8099"}}, 0, "", kLoopback, proxies},
        {"allowed, in capitals", {{"Host", "PROM.LAB:1"}}, 0, "", kLoopback, proxies},
        {"allowed with its port", {{"Host", "proxy.lab:8443"}}, 0, "", kLoopback, proxies},
        {"allowed with another port", {{"Host", "proxy.lab:8099"}}, 421, "", kLoopback, proxies},
        {"allowed with a port, none given", {{"Host", "proxy.lab"}}, 421, "", kLoopback, proxies},
        {"not allowed", {{"Host", "evil.example:8099"}}, 421, "", kLoopback, proxies},
    };
    // Each row is read, asked and checked on its own, under its own trace name.
    for (const Row& row : rows) {
        check(row);
    }
}

TEST(OriginRules, OriginIsThisPortsOwnPage) {
    const Allowances pages{{}, {"https://Panel.lab/", "http://10.0.0.5:8080"}};
    const Row rows[] = {
        {"the page itself",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "http://127.0.0.1:8099"}},
         0,
         ""},
        {"the page through a tunnel",
         {{"Host", "localhost:9000"}, {"Origin", "http://localhost:9000"}},
         0,
         ""},
        {"the default port left out",
         {{"Host", "127.0.0.1:80"}, {"Origin", "http://127.0.0.1"}},
         0,
         ""},
        {"no port on either side",
         {{"Host", "127.0.0.1"}, {"Origin", "http://127.0.0.1:80"}},
         0,
         ""},
        {"in capitals", {{"Host", "localhost:9000"}, {"Origin", "HTTP://LocalHost:9000"}}, 0, ""},
        {"another site",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "http://evil.example"}},
         403,
         "Origin is another page's: 'http://evil.example'; the API answers its own page, "
         "http://127.0.0.1:8099, and the origins of --control-allow-origin"},
        {"another name of this port",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "http://localhost:8099"}},
         403,
         ""},
        {"another port of this machine",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "http://127.0.0.1:8100"}},
         403,
         ""},
        {"https without TLS here",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "https://127.0.0.1:8099"}},
         403,
         ""},
        {"null",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "null"}},
         403,
         "Origin null is a page without an origin of its own"},
        {"empty", {{"Host", "127.0.0.1:8099"}, {"Origin", ""}}, 403, "another page's"},
        {"with a path",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "http://127.0.0.1:8099/"}},
         403,
         ""},
        {"two, both its own",
         {{"Host", "127.0.0.1:8099"},
          {"Origin", "http://127.0.0.1:8099"},
          {"origin", "http://127.0.0.1:8099"}},
         403,
         "one Origin header only"},
        // A rebound name is same-origin with its page: the Host stops it, not the Origin.
        {"DNS rebinding",
         {{"Host", "evil.example:8099"}, {"Origin", "http://evil.example:8099"}},
         421,
         "Host names another server"},
        {"allowed",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "https://panel.lab"}},
         0,
         "",
         kLoopback,
         pages},
        {"allowed, default port written",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "https://panel.lab:443"}},
         0,
         "",
         kLoopback,
         pages},
        {"allowed with its port",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "http://10.0.0.5:8080"}},
         0,
         "",
         kLoopback,
         pages},
        {"allowed, another port",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "https://panel.lab:444"}},
         403,
         "",
         kLoopback,
         pages},
        {"allowed, another scheme",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "http://panel.lab"}},
         403,
         "",
         kLoopback,
         pages},
        {"its own page beside the allowed ones",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "http://127.0.0.1:8099"}},
         0,
         "",
         kLoopback,
         pages},
    };
    // Rows run in order, and each builds its own OriginRules through check.
    for (const Row& row : rows) {
        check(row);
    }
}

// Over TLS the port's own page is https://, and a Host without a port names 443.
TEST(OriginRules, WithTlsThePageIsHttps) {
    // An http allowance still holds over TLS, as the "an allowed http page" row shows.
    const Allowances pages{{}, {"http://10.0.0.5:8080"}};
    // The machine's address on 443, so that a Host and an Origin without ports both mean this port
    // under TLS.
    const Local own{"192.168.7.5", 443};
    // The last row keeps TLS but listens on 80. A Host without a port then means 443, which is not
    // this port, so the answer is 421.
    const Row rows[] = {
        {"the page itself",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "https://127.0.0.1:8099"}},
         0,
         "",
         kLoopback,
         {},
         true},
        {"the same page over http",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "http://127.0.0.1:8099"}},
         403,
         "the API answers its own page, https://127.0.0.1:8099",
         kLoopback,
         {},
         true},
        {"an allowed http page",
         {{"Host", "127.0.0.1:8099"}, {"Origin", "http://10.0.0.5:8080"}},
         0,
         "",
         kLoopback,
         pages,
         true},
        {"the default port left out",
         {{"Host", "192.168.7.5"}, {"Origin", "https://192.168.7.5"}},
         0,
         "",
         own,
         {},
         true},
        {"port 80 implied is not this port's",
         {{"Host", "192.168.7.5"}},
         421,
         "",
         {"192.168.7.5", 80},
         {},
         true},
    };
    for (const Row& row : rows) {
        check(row);
    }
}

// The host allowances must be NAME[:PORT]. A path, a scheme, an empty port or an empty entry is
// refused, while an underscore in a name and a bracketed IPv6 address pass. The origin allowances
// must be http or https with a host, and at most a lone "/" for a path. Every error starts with
// the option and its quoted value.
TEST(OriginRules, AllowancesAreReadOrRefused) {
    struct Case {
        Allowances allowances;
        const char* error;  // how it starts; "" when read
    };
    const Case cases[] = {
        {{{"prom.lab", "prom.lab:9090", "10.0.0.5", "[fd00::1]:8443", "my_host"}, {}}, ""},
        {{{}, {"http://panel.lab", "https://panel.lab:8443", "https://[fd00::1]/"}}, ""},
        {{{"prom.lab/metrics"}, {}}, "--control-allow-host 'prom.lab/metrics': not NAME[:PORT]"},
        {{{"http://prom.lab"}, {}}, "--control-allow-host 'http://prom.lab'"},
        {{{"prom.lab:"}, {}}, "--control-allow-host 'prom.lab:'"},
        {{{""}, {}}, "--control-allow-host ''"},
        {{{}, {"panel.lab"}}, "--control-allow-origin 'panel.lab': not http://HOST[:PORT]"},
        {{{}, {"https://panel.lab/app"}}, "--control-allow-origin 'https://panel.lab/app'"},
        {{{}, {"ftp://panel.lab"}}, "--control-allow-origin 'ftp://panel.lab'"},
        {{{}, {"null"}}, "--control-allow-origin 'null'"},
        {{{}, {"http://"}}, "--control-allow-origin 'http://'"},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<OriginRules> rules = OriginRules::read(c.allowances, error);
        SCOPED_TRACE(c.error);
        // An empty expected error means read must succeed. Any other text means it must fail, with
        // its error starting with that text.
        EXPECT_EQ(rules.has_value(), std::string(c.error).empty()) << error;
        EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
}

// A Host or Origin a client made up reaches the refusal's reason bounded and escaped: the reason
// goes back to the client, and to whoever reads the answer on a terminal.
TEST(OriginRules, HostileValuesAreQuotedInTheReason) {
    // ESC followed by 2^20 (1048576) 'h' characters. That is far past the 300-byte bound checked
    // below.
    const std::string huge = "\x1b" + std::string(1u << 20, 'h');
    struct Hostile {
        const char* what;
        const char* header;
        std::string value;
        int status;
    };
    const Hostile rows[] = {
        {"Host with ESC", "Host", "\x1b[2Jevil.example", 400},
        {"Host with BEL", "Host", "evil\a.example", 400},
        {"Host with NUL", "Host", std::string("evil\0.example", 13), 400},
        {"Host in broken UTF-8", "Host", "\xff\xfe.example", 400},
        {"a huge Host", "Host", huge, 400},
        {"Origin with ESC", "Origin", "http://\x1b]0;owned\a", 403},
        {"Origin with NUL", "Origin", std::string("http://a\0b", 10), 403},
        {"Origin in broken UTF-8", "Origin", "http://\xc3(", 403},
        {"a huge Origin", "Origin", "http://" + huge, 403},
    };
    // Default-constructed, with no allowances read, so only the port's own Host and page are
    // accepted.
    const OriginRules rules;
    for (const Hostile& row : rows) {
        SCOPED_TRACE(row.what);
        HeaderList headers;
        // Origin rows first get a Host that passes, because the Host is judged first. Without it
        // every refusal would be the 400 for a missing Host.
        if (std::string(row.header) == "Origin") {
            headers.append(qMakePair(QByteArray("Host"), QByteArray("127.0.0.1:8099")));
        }
        headers.append(qMakePair(QByteArray(row.header),
                                 QByteArray(row.value.data(), qsizetype(row.value.size()))));
        const auto refusal = rules.refusal(headers, QHostAddress::LocalHost, 8099);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->status, row.status);
        // The reason stays under 300 bytes even for a 1 MiB header value.
        EXPECT_LT(refusal->reason.size(), 300u) << refusal->reason.substr(0, 400);
        // Every byte of the reason is printable ASCII, from 0x20 to 0x7E.
        EXPECT_TRUE(std::all_of(refusal->reason.begin(), refusal->reason.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
        })) << refusal->reason.substr(0, 400);
        // Each hostile value holds at least one byte outside printable ASCII, so the reason must
        // show at least one "\x" escape.
        EXPECT_NE(refusal->reason.find("\\x"), std::string::npos) << refusal->reason;
    }
}

}  // namespace
