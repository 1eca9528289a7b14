// Opening the control port the command line asks for: a token file or an allowed host or origin
// that cannot be used is a bad option, a port that cannot be listened on a failure of the run, and
// each says which.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <filesystem>

#include "feed/control/control_server.h"
#include "feed/core/position.h"
#include "tests/support/temp_tree.h"

namespace {

feed::core::Endpoint loopback(std::uint16_t port) {
    return feed::core::Endpoint{*platform::parse_ip_address("127.0.0.1"), port};
}

TEST(OpenControl, TokenFileOrPortEachSayWhy) {
    test_support::TempTree tree;
    tree.file("token", "s3cret\n");
    std::filesystem::permissions(tree.root() / "token", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
    const std::string token = (tree.root() / "token").string();
    const std::string missing = (tree.root() / "missing").string();
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost));
    const auto busy = static_cast<std::uint16_t>(holder.serverPort());
    feed::core::Options options;
    options.tcp.reset();
    options.to_stdout = true;
    feed::core::Feeder feeder(options, feed::core::make_position_source(options, {}));
    struct Row {
        const char* name;
        std::uint16_t port;
        std::optional<std::string> token_file;
        std::string bad_option;  // how it starts
        std::string failure;     // how it starts
        feed::control::Allowances allowances = {};
    };
    const Row rows[] = {
        {"no token", 0, {}, "", ""},
        {"a token", 0, token, "", ""},
        {"token file missing", 0, missing, "--control-token '" + missing + "': No such file", ""},
        // The token is read first: a bad option is told before the port is tried.
        {"both wrong", busy, missing, "--control-token '" + missing + "': No such file", ""},
        {"port taken", busy, token, "", "--control 127.0.0.1:" + std::to_string(busy) + ": "},
        {"hosts and origins allowed",
         0,
         {},
         "",
         "",
         {{"prom.lab", "Proxy.Lab:8443", "10.0.0.5:80", "[fd00::1]"},
          {"https://panel.lab", "http://10.0.0.5:8080/"}}},
        {"a host with a path",
         0,
         {},
         "--control-allow-host 'prom.lab/metrics': not NAME[:PORT]",
         "",
         {{"prom.lab/metrics"}, {}}},
        {"a host with a bad port",
         0,
         {},
         "--control-allow-host 'prom.lab:99999'",
         "",
         {{"prom.lab:99999"}, {}}},
        {"an origin with a path",
         0,
         {},
         "--control-allow-origin 'https://panel.lab/app': not",
         "",
         {{}, {"https://panel.lab/app"}}},
        {"an origin without a scheme",
         0,
         {},
         "--control-allow-origin 'panel.lab'",
         "",
         {{}, {"panel.lab"}}},
        {"null is no origin to allow", 0, {}, "--control-allow-origin 'null'", "", {{}, {"null"}}},
        // Every allowance is read before the port is tried.
        {"an allowance and the port wrong", busy, {}, "--control-allow-host ''", "", {{""}, {}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const feed::control::OpenedControl opened =
            feed::control::open_control(feeder, loopback(row.port), row.token_file, row.allowances);
        EXPECT_TRUE(opened.bad_option.starts_with(row.bad_option) &&
                    opened.bad_option.empty() == row.bad_option.empty())
            << opened.bad_option;
        EXPECT_TRUE(opened.failure.starts_with(row.failure) &&
                    opened.failure.empty() == row.failure.empty())
            << opened.failure;
        const bool opens = row.bad_option.empty() && row.failure.empty();
        ASSERT_EQ(opened.server != nullptr, opens);
        if (opens) {
            EXPECT_TRUE(opened.server->url().starts_with("http://127.0.0.1:"))
                << opened.server->url();
            EXPECT_NE(opened.server->url(), "http://127.0.0.1:0/");
        }
    }
}

}  // namespace
