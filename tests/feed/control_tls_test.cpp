// The control port of the real quarvel-feed over TLS, with a throwaway certificate made by openssl
// at test time: the API and the stream work for a client that trusts that certificate alone; a
// client that speaks plain HTTP, or never finishes its handshake, is closed without a word while
// a watchdog client of the feed sees every sentence; a pair that cannot serve is refused before
// any output opens; and TLS lets a port beyond loopback be opened.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QWebSocket>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/feed_process.h"
#include "tests/support/raw_http.h"
#include "tests/support/step_watchdog.h"
#include "tests/support/tls_pair.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using test_support::RawHttp;
using test_support::StepWatchdog;
using test_support::wait_until;
namespace fs = std::filesystem;

// Upper bound for every wait in these tests. The trickled hello in NoHandshakeNoRequest would need
// far longer than this, so only a deadline in the feed can end that connection within it.
constexpr test_support::Wait kLong{30s};

// A certificate and key in a directory of their own, and a token beside them.
class Files {
  public:
    // The members are built before this body runs, so the temporary directory already exists when
    // make_tls_pair writes the pair named "port" into it. pair.error is not checked here; each
    // test asserts it is empty before using the files.
    Files() {
        pair = test_support::make_tls_pair(dir_.path().toStdString(), "port");
        token = dir_.path().toStdString() + "/token";
        // The token is written with a trailing newline. The requests send it without one, and
        // ABeyondLoopbackPortNeedsNoTrustedNetwork still expects a 200.
        std::ofstream(token) << "s3cret-token\n";
        // Owner read and write only. APairThatCannotServeIsRefused shows the feed refusing a key
        // file whose mode also lets group or others read.
        fs::permissions(token, fs::perms::owner_read | fs::perms::owner_write);
    }
    std::string dir() const { return dir_.path().toStdString(); }
    // Joins a name onto the temporary directory; used for extra files that must vanish with it.
    std::string path(const std::string& name) const { return dir() + "/" + name; }
    // A client's view: this certificate is the only one trusted.
    QSslConfiguration trusting() const {
        // Starting from the default keeps Qt's other TLS settings. Replacing the CA list means no
        // system root is trusted, so a successful handshake shows the feed served exactly this
        // certificate. If the certificate file cannot be read, the list is empty and every TLS
        // exchange fails.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(
            QSslCertificate::fromPath(QString::fromStdString(pair.certificate)));
        return configuration;
    }
    // Paths of the certificate and key, plus an error text that is empty when the pair was made.
    test_support::TlsPair pair;
    std::string token;

  private:
    // QTemporaryDir removes the directory and everything in it when Files is destroyed, so each
    // test starts with a fresh certificate, key and token.
    QTemporaryDir dir_;
};

// A run of the binary with its addresses from the ready line.
class Feed {
  public:
    // Blocks until the binary prints its ready line. If wait_ready gives nothing, both ports stay
    // 0 and ready() is false, which each test asserts on before going on.
    explicit Feed(const std::vector<std::string>& args) : process_(args) {
        if (const auto ready = process_.wait_ready()) {
            tcp_port = ready->tcp_port;
            control_port = ready->control_port;
            url = QString::fromStdString(ready->control_url);
        }
    }
    // Both outputs are asked for with port 0, so a nonzero value here is a port the system
    // actually assigned.
    bool ready() const { return tcp_port != 0 && control_port != 0; }
    // What the binary wrote to standard error after its ready line, so far.
    std::string after_ready() {
        // Only what the process has written so far; a later call may see more.
        const std::string& err = process_.err();
        // Skips to just past the newline that ends the ready line. For "…ready: …\nfoo\n" this
        // returns "foo\n". If "ready:" is absent, or its line has no newline yet, both finds give
        // npos, npos + 1 wraps to 0, and the whole of standard error comes back.
        return err.substr(err.find('\n', err.find("ready:")) + 1);
    }
    std::uint16_t tcp_port = 0;
    std::uint16_t control_port = 0;
    QString url;

  private:
    test_support::FeedProcess process_;
};

// Adds a loopback TCP output on a system-chosen port and the good certificate and key to a test's
// own arguments. APairThatCannotServeIsRefused builds its arguments by hand, because it needs the
// combinations this helper would hide.
std::vector<std::string> tls_run(const Files& files, std::vector<std::string> args) {
    args.insert(args.end(), {"--tcp", "127.0.0.1:0", "--control-cert", files.pair.certificate,
                             "--control-key", files.pair.key});
    return args;
}

// One exchange's outcome. status stays 0 when no HTTP response arrived, such as after a failed
// handshake. json is an empty object when the body is not a JSON object.
struct Reply {
    int status = 0;
    QJsonObject json;
    QString error;  // the client's, when the exchange failed
};

// A fresh manager per call, so nothing such as cookies or connections is shared between requests.
// sendCustomRequest lets the rows use PATCH as easily as GET. The JSON content type is set on
// every request, even those without a body.
Reply request(const Files& files, const QString& url, const QByteArray& method,
              const QByteArray& body = {},
              const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest req{QUrl(url)};
    req.setSslConfiguration(files.trusting());
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    for (const auto& [name, value] : headers) {
        req.setRawHeader(name, value);
    }
    // The reply is deleted by hand before the local manager goes out of scope.
    QNetworkReply* reply = manager.sendCustomRequest(req, method, body);
    wait_until([&] { return reply->isFinished(); }, kLong);
    Reply result;
    // With no HTTP response the attribute is invalid and toInt gives 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.json = QJsonDocument::fromJson(reply->readAll()).object();
    // Qt also reports an HTTP error status such as 403 as a reply error. The text is then only
    // printed beside a failed status check.
    if (reply->error() != QNetworkReply::NoError) {
        result.error = reply->errorString();
    }
    delete reply;
    return result;
}

TEST(ControlTls, HttpsAndWssWorkForAClientThatTrustsTheCertificate) {
    Files files;
    ASSERT_EQ(files.pair.error, "");
    Feed feed(tls_run(files, {"--control", "0", "--interval", "100"}));
    ASSERT_TRUE(feed.ready());
    // The ready line's URL is expected to end in a slash, so paths are appended without one.
    const QString base = QStringLiteral("https://127.0.0.1:%1/").arg(feed.control_port);
    EXPECT_EQ(feed.url, base);
    const QString own = QStringLiteral("https://127.0.0.1:%1").arg(feed.control_port);
    const QString plain_own = QStringLiteral("http://127.0.0.1:%1").arg(feed.control_port);
    struct Row {
        const char* what;
        QByteArray method;
        QString path;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int status;
    };
    // The PATCH sets x to "12.5" and the frame to "norte". The two Origin rows differ only in
    // scheme: a page served over https on this port is allowed, while the http page of the same
    // host and port is refused with 403 even though its PATCH is otherwise valid. The empty path
    // fetches the page itself.
    const Row rows[] = {
        {"state", "GET", "api/v1/state", {}, {}, 200},
        {"patch", "PATCH", "api/v1/state", R"({"x":"12.5","frame":"norte"})", {}, 200},
        {"from its own https page", "GET", "api/v1/state", {}, {{"Origin", own.toLatin1()}}, 200},
        {"from the http page of the same host",
         "PATCH",
         "api/v1/state",
         R"({"x":1})",
         {{"Origin", plain_own.toLatin1()}},
         403},
        {"the page", "GET", "", {}, {}, 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Reply reply = request(files, base + row.path, row.method, row.body, row.headers);
        EXPECT_EQ(reply.status, row.status) << reply.error.toStdString();
    }
    // Read back after all rows. The refused PATCH carried x 1, so finding "12.5" shows the 403
    // left the state alone.
    const Reply state = request(files, base + "api/v1/state", "GET");
    EXPECT_EQ(state.json["x"].toObject()["text"].toString(), "12.5")
        << "the refused PATCH changed X";
    EXPECT_EQ(state.json["frame"].toString(), "norte");

    QWebSocket stream;
    stream.setSslConfiguration(files.trusting());
    QStringList classes;
    QString sentence;
    // Records every message's class in order and keeps the text of the latest SENTENCE. The list
    // is printed if no sentence arrives.
    QObject::connect(&stream, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        classes << message["class"].toString();
        if (message["class"].toString() == "SENTENCE") {
            sentence = message["sentence"].toString();
        }
    });
    // Same trust as the HTTPS requests: only the throwaway certificate.
    stream.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/api/v1/stream").arg(feed.control_port)));
    // At an interval of 100 ms a sentence is due many times over before kLong runs out.
    ASSERT_TRUE(wait_until([&] { return !sentence.isEmpty(); }, kLong))
        << classes.join(' ').toStdString();
    // The stream opens with the current state before any sentence.
    EXPECT_EQ(classes.value(0), "STATE");
    EXPECT_TRUE(sentence.startsWith("$PXTQSSB,")) << sentence.toStdString();
    // The x set as "12.5" comes out in the sentence with two decimals.
    EXPECT_NE(sentence.indexOf("12.50"), -1) << sentence.toStdString();
    stream.close();

    // The change is told once; nothing of Qt's, TLS or not.
    const std::string told = feed.after_ready();
    EXPECT_EQ(told.find("quarvel-feed: control: 127.0.0.1:"), 0u) << told;
    EXPECT_EQ(told.find('\n'), told.size() - 1) << told;
}

// Over TLS the cookie a page trades the token for is Secure: the browser never sends it in clear.
// It opens the wss stream as the token would.
TEST(ControlTls, TheSessionCookieIsSecureAndOpensTheStream) {
    Files files;
    ASSERT_EQ(files.pair.error, "");
    Feed feed(
        tls_run(files, {"--control", "0", "--interval", "100", "--control-token", files.token}));
    ASSERT_TRUE(feed.ready());
    // The token file is given with --control-token, so the session endpoint trades the bearer
    // token for a cookie.
    QNetworkAccessManager manager;
    QNetworkRequest req{
        QUrl(QStringLiteral("https://127.0.0.1:%1/api/v1/session").arg(feed.control_port))};
    req.setSslConfiguration(files.trusting());
    req.setRawHeader("Authorization", "Bearer s3cret-token");
    // An empty POST; only the Authorization header matters.
    QNetworkReply* reply = manager.post(req, QByteArray());
    ASSERT_TRUE(wait_until([&] { return reply->isFinished(); }, kLong));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const QByteArray cookie = reply->rawHeader("Set-Cookie");
    delete reply;
    // The attributes must come in exactly this order at the end of the header, with Secure last.
    EXPECT_TRUE(cookie.endsWith("; HttpOnly; SameSite=Strict; Secure")) << cookie.toStdString();
    // Keeps name=value before the first ';'. If there were no ';', indexOf gives -1 and left(-1)
    // returns the whole header, which the suffix check above would already have flagged.
    const QByteArray pair = cookie.left(cookie.indexOf(';'));
    ASSERT_TRUE(pair.startsWith("quarvel_session_")) << cookie.toStdString();

    QWebSocket stream;
    stream.setSslConfiguration(files.trusting());
    QString first;
    // Keeps only the first message; later ones leave it as it is.
    QObject::connect(&stream, &QWebSocket::textMessageReceived,
                     [&](const QString& text) { first = first.isEmpty() ? text : first; });
    QNetworkRequest open(
        QUrl(QStringLiteral("wss://127.0.0.1:%1/api/v1/stream").arg(feed.control_port)));
    // The stream request carries the cookie alone and no Authorization header, so only the cookie
    // can admit it.
    open.setRawHeader("Cookie", pair);
    stream.open(open);
    ASSERT_TRUE(wait_until([&] { return !first.isEmpty(); }, kLong));
    EXPECT_EQ(QJsonDocument::fromJson(first.toUtf8()).object()["class"].toString(), "STATE");
    stream.close();
}

// What reaches the TLS port without a finished handshake: nothing of it is parsed and it ends
// unanswered, at the deadline for one that never finishes; the feed meanwhile misses nothing.
TEST(ControlTls, NoHandshakeNoRequest) {
    Files files;
    ASSERT_EQ(files.pair.error, "");
    // A 20 ms interval gives the watchdog 50 sentences in about a second while the three
    // connections sit open.
    Feed feed(tls_run(files, {"--control", "0", "--interval", "20", "--step", "1,0,0"}));
    ASSERT_TRUE(feed.ready());
    // Reads the feed's TCP output throughout, to show the held connections never stall the
    // sentences.
    StepWatchdog watchdog(feed.tcp_port);
    // What a client of plain HTTP sends, asking to stop the feed.
    const std::string body = R"({"running":false})";
    // A complete, well-formed request that would stop the feed if the TLS port ever parsed plain
    // HTTP.
    const std::string plain =
        "PATCH /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    // The head of a TLS record announcing a ClientHello, then its bytes one at a time.
    const std::string hello =
        std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(500, '\x5a');
    struct Row {
        const char* what;
        std::string sends;
        bool trickles;
    };
    // The trickled hello is 11 header bytes plus 500 filler bytes, 511 in all. At one byte per 500
    // ms it would need over 255 s to finish, far past kLong's 30 s, so the handshake can never
    // complete before the feed's deadline. The middle row sends nothing at all.
    const Row rows[] = {
        {"plain HTTP", plain, false},
        {"a handshake that never starts", "", false},
        {"a handshake that trickles", hello, true},
    };
    // sent is the number of trickled bytes already gone. last starts at the clock's epoch, so the
    // first byte goes out on the first poll.
    struct Client {
        const Row* row;
        std::unique_ptr<RawHttp> http;
        std::size_t sent = 0;
        std::chrono::steady_clock::time_point last{};
    };
    std::vector<Client> clients;
    for (const Row& row : rows) {
        // Pointers into rows stay valid while clients lives, because rows is a fixed array
        // declared before it.
        clients.push_back({&row, std::make_unique<RawHttp>(feed.control_port)});
        // Plain HTTP goes in one piece; the empty row sends an empty string.
        if (!row.trickles) {
            clients.back().http->send(row.sends);
        }
    }
    // Counts only lines read after the connections were made.
    const std::size_t from = watchdog.lines();
    EXPECT_TRUE(wait_until(
        [&] {
            watchdog.read();
            const auto now = std::chrono::steady_clock::now();
            bool open = false;
            for (Client& client : clients) {
                if (client.row->trickles && now - client.last >= 500ms &&
                    client.sent < client.row->sends.size()) {
                    client.http->send(client.row->sends.substr(client.sent++, 1));
                    client.last = now;
                }
                // pump() is called before the ||, so every client is pumped on each poll even once
                // one has been found open.
                open = client.http->pump() || open;
            }
            // Done only when all three connections are closed and at least 50 new sentences were
            // seen.
            return !open && watchdog.lines() >= from + 50;
        },
        kLong))
        << "a connection without a handshake is still open";
    for (const Client& client : clients) {
        SCOPED_TRACE(client.row->what);
        // The connection closed without any HTTP response, such as a 400, being read from it.
        EXPECT_FALSE(client.http->take()) << "answered in HTTP";
        if (client.row->trickles) {
            // Bytes still left in the trickle show the connection was ended by the deadline, not
            // because the hello was complete.
            EXPECT_LT(client.sent, client.row->sends.size()) << "the trickle ran out first";
        }
    }
    // Checked over the same 50 lines the wait demanded, while the connections were held.
    EXPECT_EQ(watchdog.verdict(50), "");
    const Reply state = request(
        files, QStringLiteral("https://127.0.0.1:%1/api/v1/state").arg(feed.control_port), "GET");
    // The plain PATCH asked for running false; still running shows its body was never acted on.
    EXPECT_TRUE(state.json["running"].toBool()) << "the plain PATCH was carried out";
    // No state changed, so unlike the first test nothing at all is printed after the ready line.
    EXPECT_EQ(feed.after_ready(), "");
}

TEST(ControlTls, ABeyondLoopbackPortNeedsNoTrustedNetwork) {
    Files files;
    ASSERT_EQ(files.pair.error, "");
    // Listens on all interfaces, with a token. An interval of 86400000 ms is one day, so no
    // sentence falls due during the test.
    Feed feed(tls_run(files, {"--control", "0.0.0.0:0", "--control-token", files.token,
                              "--interval", "86400000"}));
    ASSERT_TRUE(feed.ready());
    // The printed URL keeps the wildcard address it was bound to, even though requests go to
    // 127.0.0.1.
    EXPECT_EQ(feed.url, QStringLiteral("https://0.0.0.0:%1/").arg(feed.control_port));
    const QString state =
        QStringLiteral("https://127.0.0.1:%1/api/v1/state").arg(feed.control_port);
    // Without the bearer token, the trusted TLS connection alone gets 401.
    EXPECT_EQ(request(files, state, "GET").status, 401);
    const Reply granted =
        request(files, state, "GET", {}, {{"Authorization", "Bearer s3cret-token"}});
    EXPECT_EQ(granted.status, 200) << granted.error.toStdString();
    EXPECT_EQ(granted.json["class"].toString(), "STATE");
}

// Each refused with status 2 and why, before the TCP server opens.
TEST(ControlTls, APairThatCannotServeIsRefused) {
    Files files;
    ASSERT_EQ(files.pair.error, "");
    // A second pair in the same directory; its key does not belong to the first certificate.
    const test_support::TlsPair other = test_support::make_tls_pair(files.dir(), "other");
    ASSERT_EQ(other.error, "");
    const std::string open_key = files.path("open.key");
    // A copy of the good key, made readable by group and others, giving mode 0644 as the first row
    // expects.
    fs::copy_file(files.pair.key, open_key);
    fs::permissions(open_key, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
    const std::string& cert = files.pair.certificate;
    struct Row {
        std::vector<std::string> args;
        std::string says;
    };
    // Rows are refused for: an open key mode; a key that does not match the certificate; either
    // file without the other; a certificate without --control; and a token on a non-loopback port
    // without TLS. Each expected text is searched for as a substring of standard error.
    const Row rows[] = {
        {{"--control", "0", "--control-cert", cert, "--control-key", open_key},
         "--control-key '" + open_key + "': mode 0644 lets group or others in"},
        {{"--control", "0", "--control-cert", cert, "--control-key", other.key},
         "not the key of the certificate of --control-cert '" + cert + "'"},
        {{"--control", "0", "--control-cert", cert}, "--control-cert: needs --control-key FILE"},
        {{"--control", "0", "--control-key", files.pair.key},
         "--control-key: needs --control-cert FILE"},
        {{"--stdout", "--control-cert", cert, "--control-key", files.pair.key},
         "--control-cert: only with --control"},
        {{"--control", "0.0.0.0:0", "--control-token", files.token},
         "the token would cross the network in clear; give the port TLS with --control-cert"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = row.args;
        // A TCP output is asked for in every row, so a refusal that came too late would show as
        // its startup line.
        args.insert(args.end(), {"--tcp", "127.0.0.1:0"});
        // Runs the binary to its exit and collects status and standard error, unlike Feed, which
        // stops waiting at the ready line.
        const test_support::FeedRun run = test_support::run_feed(args);
        SCOPED_TRACE(run.err);
        EXPECT_EQ(run.status, 2) << run.status_text;
        EXPECT_NE(run.err.find(row.says), std::string::npos);
        // No "TCP on" line shows that the refusal came before the TCP server opened.
        EXPECT_EQ(run.err.find("TCP on"), std::string::npos);
    }
}

}  // namespace
