// The control port of the real quarvel-feed: every answer to bad input, each field of a PATCH
// reaching the sentences on a TCP client, the token, the stream, the browser boundary (Host and
// Origin), a refused request never carried out, --wait-clients and the ready line; what the state
// tells of the outputs, the faults and the pace, and the position beside each sentence. Real parts
// only: the binary, QNetworkAccessManager, QWebSocket and loopback clients.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QWebSocket>
#include <array>
#include <csignal>
#include <optional>
#include <string>

#include "telegram/telegram.h"
#include "tests/support/feed_process.h"
#include "tests/support/lines.h"
#include "tests/support/loopback_client.h"
#include "tests/support/telegram_check.h"
#include "tests/support/wait.h"

// Shown as JSON when an expectation fails.
void PrintTo(const QJsonValue& value, std::ostream* out) {
    *out << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}
void PrintTo(const QJsonObject& object, std::ostream* out) {
    PrintTo(QJsonValue(object), out);
}
void PrintTo(const QJsonArray& array, std::ostream* out) {
    PrintTo(QJsonValue(array), out);
}

namespace {

using namespace std::chrono_literals;
using test_support::LoopbackClient;
using test_support::wait_until;

constexpr test_support::Wait kLong{20s};

// A run of the binary with its addresses from the ready line.
class Feed {
  public:
    explicit Feed(const QStringList& args) : process_(args) {
        if (const auto ready = process_.wait_ready()) {
            tcp_port = ready->tcp_port;
            base = QString::fromStdString(ready->control_url);
        }
    }
    bool ready() const { return tcp_port != 0 && !base.isEmpty(); }
    void signal(int number) { process_.signal(number); }
    std::optional<int> wait_exit() { return process_.wait_exit(); }
    // What the binary wrote to standard error after its ready line, so far.
    std::string after_ready() {
        const std::string& err = process_.err();
        return err.substr(err.find('\n', err.find("ready:")) + 1);
    }
    std::uint16_t tcp_port = 0;
    QString base;  // "http://127.0.0.1:PORT/"

  private:
    test_support::FeedProcess process_;
};

struct Reply {
    int status = 0;
    QJsonObject json;
};

Reply request(const QString& base, const QByteArray& method, const QString& path,
              const QByteArray& body = {}, const QByteArray& token = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest req(QUrl(base + path.mid(1)));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    if (!token.isEmpty()) {
        req.setRawHeader("Authorization", "Bearer " + token);
    }
    QNetworkReply* reply = manager.sendCustomRequest(req, method, body);
    wait_until([&] { return reply->isFinished(); }, kLong);
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.json = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return result;
}

QString error_field(const Reply& reply) {
    return reply.json["error"].toObject()["field"].toString();
}
QString error_reason(const Reply& reply) {
    return reply.json["error"].toObject()["reason"].toString();
}

// The newest whole sentence a client holds after `before` bytes.
std::string next_sentence(LoopbackClient& client, std::size_t before) {
    wait_until(
        [&] {
            client.drain();
            return client.received().find("\r\n", before) != std::string::npos;
        },
        kLong);
    const std::string& all = client.received();
    const std::size_t end = all.find("\r\n", before);
    return end == std::string::npos ? std::string() : all.substr(before, end + 2 - before);
}

// Whether the feeder counted `clients` TCP clients before the wait ran out: a client's connect
// returns before the server has accepted it.
bool wait_for_tcp_clients(const QString& base, int clients) {
    return wait_until(
        [&] {
            return request(base, "GET", "/api/v1/state")
                       .json["counters"]
                       .toObject()["tcp"]
                       .toObject()["clients"]
                       .toInt() == clients;
        },
        kLong);
}

// Whether the feeder sent its first sentence before the wait ran out: it goes on the loop's first
// pass, which a client that connects as soon as the ready line is out may come before.
bool wait_for_first_sentence(const QString& base) {
    return wait_until(
        [&] {
            return request(base, "GET", "/api/v1/state")
                       .json["counters"]
                       .toObject()["sentences"]
                       .toInt() >= 1;
        },
        kLong);
}

const QStringList kRun = {"--tcp", "127.0.0.1:0", "--control", "0", "--interval", "86400000"};

TEST(Control, BadInputIsAnsweredAndTheFeedGoesOn) {
    Feed feed(kRun);
    ASSERT_TRUE(feed.ready());
    struct Row {
        const char* what;
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
        QString field;
        QString reason;  // a part of the reason
    };
    const Row rows[] = {
        {"malformed", "PATCH", "/api/v1/state", "{\"x\":", 400, "", "malformed JSON"},
        {"not an object", "PATCH", "/api/v1/state", "[1]", 400, "", "JSON object"},
        {"unknown field", "PATCH", "/api/v1/state", R"({"w":1})", 400, "w", "unknown field"},
        {"x of a wrong type", "PATCH", "/api/v1/state", R"({"x":true})", 400, "x", "a number"},
        {"x read as infinity", "PATCH", "/api/v1/state", R"({"x":"1e309"})", 400, "x",
         "inf is outside -1e+19 to 1e+19"},
        {"z as a number beyond those sent", "PATCH", "/api/v1/state", R"({"y":1,"z":-1e300})", 400,
         "z", "-1e+300 is outside"},
        {"frame of a wrong type", "PATCH", "/api/v1/state", R"({"frame":1})", 400, "frame",
         "one of proa, norte, este"},
        {"unknown frame", "PATCH", "/api/v1/state", R"({"frame":"sur"})", 400, "frame",
         "one of proa, norte, este"},
        {"interval 0", "PATCH", "/api/v1/state", R"({"interval_ms":0})", 400, "interval_ms",
         "1 to 86400000"},
        {"interval too long", "PATCH", "/api/v1/state", R"({"interval_ms":86400001})", 400,
         "interval_ms", "1 to 86400000"},
        {"interval not whole", "PATCH", "/api/v1/state", R"({"interval_ms":2.5})", 400,
         "interval_ms", "1 to 86400000"},
        {"running as text", "PATCH", "/api/v1/state", R"({"running":"yes"})", 400, "running",
         "true or false"},
        {"half bad", "PATCH", "/api/v1/state", R"({"x":5,"frame":"sur"})", 400, "frame", "one of"},
        {"x of 10,000 characters", "PATCH", "/api/v1/state",
         "{\"x\":\"" + QByteArray(10000, '7') + "\"}", 400, "x", "at most 24 characters"},
        {"unknown path", "GET", "/api/v2/state", "", 404, "", "no such path"},
        {"wrong method", "DELETE", "/api/v1/state", "", 405, "", "GET, PATCH"},
        {"single by GET", "GET", "/api/v1/single", "", 405, "", "POST"},
        {"stream without upgrade", "GET", "/api/v1/stream", "", 426, "", "WebSocket"},
        {"body over 64 KiB", "PATCH", "/api/v1/state",
         "{\"x\":\"" + QByteArray(65 * 1024, '1') + "\"}", 413, "", "64 KiB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Reply reply = request(feed.base, row.method, row.path, row.body);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.json["class"].toString(), "ERROR");
        EXPECT_EQ(error_field(reply), row.field);
        EXPECT_TRUE(error_reason(reply).contains(row.reason)) << error_reason(reply).toStdString();
    }
    // Nothing of the refused requests took: not even the good half of "half bad".
    const Reply state = request(feed.base, "GET", "/api/v1/state");
    ASSERT_EQ(state.status, 200);
    EXPECT_EQ(state.json["x"].toObject()["text"].toString(), "0");
    EXPECT_EQ(state.json["interval_ms"].toInt(), 86400000);
    EXPECT_TRUE(state.json["running"].toBool());  // Refusals are answers, not events: nothing on
                                                  // stderr, a Qt warning least of all.
    EXPECT_EQ(feed.after_ready(), "");
}

TEST(Control, EachPatchFieldReachesTheNextSentence) {
    Feed feed(kRun);
    ASSERT_TRUE(feed.ready());
    ASSERT_TRUE(wait_for_first_sentence(feed.base));
    LoopbackClient client(feed.tcp_port);
    ASSERT_TRUE(wait_for_tcp_clients(feed.base, 1));
    struct Row {
        const char* what;
        QByteArray body;
        const char* in_sentence;  // a part of the next sentence
        const char* state_key;
        QJsonValue state_value;
        const char* told;  // what standard error says of the change, after its peer
    };
    const Row rows[] = {
        {"x as a number", R"({"x":12.5})", ",12.50,", "x", QJsonValue(12.5), " set x '12.5'\n"},
        {"y as text read the panel's way", R"({"y":" -3,7 m"})", ",-3.00,", "y", QJsonValue(-3),
         " set y ' -3,7 m'\n"},
        {"z", R"({"z":"40"})", ",40.00,", "z", QJsonValue(40), " set z '40'\n"},
        {"frame norte", R"({"frame":"norte"})", ",N,", "frame", QJsonValue("norte"),
         " set frame norte\n"},
        {"frame este", R"({"frame":"ESTE"})", ",E,", "frame", QJsonValue("este"),
         " set frame este\n"},
        {"frame proa", R"({"frame":"proa"})", ",H,", "frame", QJsonValue("proa"),
         " set frame proa\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t said = feed.after_ready().size();
        const Reply patched = request(feed.base, "PATCH", "/api/v1/state", row.body);
        ASSERT_EQ(patched.status, 200);
        // Who changed the feed, and to what, once.
        ASSERT_TRUE(wait_until([&] { return feed.after_ready().size() > said; }));
        const std::string told = feed.after_ready().substr(said);
        EXPECT_EQ(told.rfind("quarvel-feed: control: 127.0.0.1:", 0), 0u) << told;
        EXPECT_TRUE(told.ends_with(row.told)) << told;
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        EXPECT_EQ(patched.json["class"].toString(), "STATE");
        const QJsonValue shown = patched.json[row.state_key];
        EXPECT_EQ(shown.isObject() ? shown.toObject()["value"] : shown, row.state_value);
        const std::size_t before = client.received().size();
        const Reply single = request(feed.base, "POST", "/api/v1/single");
        ASSERT_EQ(single.status, 200);
        const std::string sentence = next_sentence(client, before);
        EXPECT_EQ(sentence, single.json["sentence"].toString().toStdString());
        EXPECT_NE(sentence.find(row.in_sentence), std::string::npos) << sentence;
    }
    // Several fields at once all land in one sentence.
    ASSERT_EQ(
        request(feed.base, "PATCH", "/api/v1/state", R"({"x":1,"y":2,"frame":"este"})").status,
        200);
    const std::size_t before = client.received().size();
    request(feed.base, "POST", "/api/v1/single");
    const std::string sentence = next_sentence(client, before);
    EXPECT_NE(sentence.find(",E,F,1.00,2.00,40.00,"), std::string::npos) << sentence;
}

TEST(Control, IntervalAndRunningDriveThePeriod) {
    Feed feed(kRun);
    ASSERT_TRUE(feed.ready());
    LoopbackClient client(feed.tcp_port);
    // A day's interval: nothing comes until the interval is made short.
    const Reply fast = request(feed.base, "PATCH", "/api/v1/state", R"({"interval_ms":20})");
    ASSERT_EQ(fast.status, 200);
    EXPECT_EQ(fast.json["interval_ms"].toInt(), 20);
    EXPECT_TRUE(wait_until(
        [&] {
            client.drain();
            return client.received().size() > 3 * 60;
        },
        kLong));
    const Reply stopped = request(feed.base, "PATCH", "/api/v1/state", R"({"running":false})");
    ASSERT_EQ(stopped.status, 200);
    EXPECT_FALSE(stopped.json["running"].toBool());
    const auto sent = stopped.json["counters"].toObject()["sentences"].toInteger();
    // Ten round trips span many 20 ms periods; one sentence may have been under way.
    for (int i = 0; i < 10; ++i) {
        const Reply later = request(feed.base, "GET", "/api/v1/state");
        EXPECT_LE(later.json["counters"].toObject()["sentences"].toInteger(), sent + 1);
    }
    const Reply started = request(feed.base, "PATCH", "/api/v1/state", R"({"running":true})");
    EXPECT_TRUE(started.json["running"].toBool());
    EXPECT_TRUE(wait_until(
        [&] {
            return request(feed.base, "GET", "/api/v1/state")
                       .json["counters"]
                       .toObject()["sentences"]
                       .toInteger() > sent + 3;
        },
        kLong));
}

// The token "s3cret-token" in a file that is its owner's alone, as the feeder asks of it.
bool write_token_file(const QString& file) {
    QFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write("s3cret-token\n") == 13 &&
           out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST(Control, TokenGuardsEveryRequestAndTheStream) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("token"));
    ASSERT_TRUE(write_token_file(file));
    Feed feed(QStringList(kRun) << "--control-token" << file);
    ASSERT_TRUE(feed.ready());
    struct Row {
        const char* what;
        QByteArray method;
        QString path;
        QByteArray token;
        int status;
    };
    const Row rows[] = {
        {"state without", "GET", "/api/v1/state", "", 401},
        {"state with a wrong one", "GET", "/api/v1/state", "s3cret-tokeN", 401},
        {"state with a prefix", "GET", "/api/v1/state", "s3cret", 401},
        {"state with it", "GET", "/api/v1/state", "s3cret-token", 200},
        {"patch without", "PATCH", "/api/v1/state", "", 401},
        {"single without", "POST", "/api/v1/single", "", 401},
        {"single with it", "POST", "/api/v1/single", "s3cret-token", 200},
        {"metrics without", "GET", "/metrics", "", 401},
        {"metrics with a wrong one", "GET", "/metrics", "s3cret-tokeN", 401},
        {"metrics with it", "GET", "/metrics", "s3cret-token", 200},
        {"the page needs none", "GET", "/", "", 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(request(feed.base, row.method, row.path, "{}", row.token).status, row.status);
    }
    for (const QByteArray& token : {QByteArray(), QByteArray("s3cret-token")}) {
        SCOPED_TRACE(token.isEmpty() ? "stream without" : "stream with it");
        QWebSocket socket;
        QString first;
        bool closed = false;
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [&](const QString& text) { first = first.isEmpty() ? text : first; });
        QObject::connect(&socket, &QWebSocket::disconnected, [&] { closed = true; });
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         [&] { closed = true; });
        QNetworkRequest req(QUrl(QString(feed.base).replace("http:", "ws:") + "api/v1/stream"));
        if (!token.isEmpty()) {
            req.setRawHeader("Authorization", "Bearer " + token);
        }
        socket.open(req);
        ASSERT_TRUE(wait_until([&] { return closed || !first.isEmpty(); }, kLong));
        if (token.isEmpty()) {
            EXPECT_TRUE(first.isEmpty());
        } else {
            EXPECT_EQ(QJsonDocument::fromJson(first.toUtf8()).object()["class"].toString(),
                      "STATE");
        }
    }
    request(feed.base, "GET", "/api/v1/state", {}, "s3cret-token");
    // A stream turned away with 401 used to leave "QIODevice::peek (QTcpSocket): device not
    // open" behind it.
    EXPECT_EQ(feed.after_ready(), "");
}

std::uint16_t control_port(const QString& base) {
    return static_cast<std::uint16_t>(QUrl(base).port());
}

// What one raw request on a connection of its own got back.
struct Exchange {
    int status = 0;       // of the first answer
    int answers = 0;      // status lines, a 101 among them
    bool closed = false;  // by the server
    std::string received;
};

// Sends `request` and reads until an answer is whole; with `until_closed`, until the server closes
// the connection too, so that nothing it sends after its answer goes unseen.
Exchange exchange(std::uint16_t port, const std::string& request, bool until_closed) {
    LoopbackClient client(port);
    std::size_t sent = 0;
    Exchange result;
    const auto whole = [&] {
        const std::string& in = client.received();
        const std::size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) {
            return false;
        }
        if (in.compare(0, 12, "HTTP/1.1 101") == 0) {
            return true;
        }
        const std::size_t length = in.find("Content-Length: ");
        return length != std::string::npos &&
               in.size() >= end + 4 + std::stoul(in.substr(length + 16));
    };
    wait_until(
        [&] {
            sent += client.send_without_blocking(request.substr(sent));
            result.closed = !client.drain();
            return result.closed || (!until_closed && whole());
        },
        kLong);
    result.received = client.received();
    if (result.received.starts_with("HTTP/1.1 ")) {
        result.status = std::stoi(result.received.substr(9, 3));
    }
    for (std::size_t at = 0; (at = result.received.find("HTTP/1.1 ", at)) != std::string::npos;
         at += 9) {
        ++result.answers;
    }
    return result;
}

// A TCP client of the feed beside the attacks: it must get whole sentences, exactly those the
// feeder sent, in order: its first, then each that an answer to POST single carried. The feed
// waits for it (kWatched) and has sent its first sentence once it is made.
class Watchdog {
  public:
    explicit Watchdog(const Feed& feed) : client_(feed.tcp_port) {
        wait_until([&] { return client_.drain() && client_.received().ends_with("\r\n"); }, kLong);
        expected_.push_back(client_.received());
    }
    // The sentence that answered a POST single, from the body of `answer`.
    void sent(const std::string& answer) {
        const QJsonObject body =
            QJsonDocument::fromJson(
                QByteArray::fromStdString(answer.substr(answer.find("\r\n\r\n"))))
                .object();
        expected_.push_back(body["sentence"].toString().toStdString());
    }
    std::string verdict(const QString& base) {
        const auto counted = request(base, "GET", "/api/v1/state")
                                 .json["counters"]
                                 .toObject()["sentences"]
                                 .toInteger();
        if (counted != static_cast<qint64>(expected_.size())) {
            return "the feeder sent " + std::to_string(counted) + " sentences, " +
                   std::to_string(expected_.size()) + " were answered";
        }
        std::string all_expected;
        for (const std::string& sentence : expected_) {
            all_expected += sentence;
        }
        wait_until(
            [&] {
                client_.drain();
                return client_.received().size() >= all_expected.size();
            },
            kLong);
        const std::string& all = client_.received();
        std::size_t line = 0;
        for (std::size_t begin = 0, end; (end = all.find("\r\n", begin)) != std::string::npos;
             begin = end + 2, ++line) {
            const std::string got = all.substr(begin, end + 2 - begin);
            const auto check = test_support::check_telegram(got);
            if (!check.ok) {
                return "line " + std::to_string(line) + " " + check.why + ": " + got;
            }
            if (line >= expected_.size() || got != expected_[line]) {
                return "line " + std::to_string(line) + " is not the next sentence sent: " + got;
            }
        }
        if (line != expected_.size()) {
            return std::to_string(line) + " sentences came of " + std::to_string(expected_.size());
        }
        return {};
    }

  private:
    LoopbackClient client_;
    std::vector<std::string> expected_;
};

// A feed that sends its first sentence once its watchdog is there, and then only on request.
const QStringList kWatched = QStringList(kRun) << "--wait-clients"
                                               << "1";

// What each endpoint is asked, with `headers` ("Name: value\r\n" each); the last three ask for a
// WebSocket where there is none, or without the handshake's key.
enum class Ask {
    GetState,
    PatchState,
    Single,
    Stream,
    Page,
    Metrics,
    PageUpgrade,
    SingleUpgrade,
    NoKey
};

std::string asking(Ask ask, const std::string& headers) {
    const std::string upgrade =
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n";
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // Content-Type text/plain: the "simple" POST a page sends without asking first.
    const std::string single = "POST /api/v1/single HTTP/1.1\r\n" + headers +
                               "Content-Type: text/plain\r\nContent-Length: 0\r\n";
    switch (ask) {
        case Ask::GetState:
            return "GET /api/v1/state HTTP/1.1\r\n" + headers + "\r\n";
        case Ask::PatchState:
            return "PATCH /api/v1/state HTTP/1.1\r\n" + headers +
                   "Content-Type: application/json\r\nContent-Length: "
                   "16\r\n\r\n{\"frame\":\"este\"}";
        case Ask::Single:
            return single + "\r\n";
        case Ask::Stream:
            return "GET /api/v1/stream HTTP/1.1\r\n" + headers + upgrade + key + "\r\n";
        case Ask::Page:
            return "GET / HTTP/1.1\r\n" + headers + "\r\n";
        case Ask::Metrics:
            return "GET /metrics HTTP/1.1\r\n" + headers + "\r\n";
        case Ask::PageUpgrade:
            return "GET / HTTP/1.1\r\n" + headers + upgrade + key + "\r\n";
        case Ask::SingleUpgrade:
            return single + upgrade + key + "\r\n";
        case Ask::NoKey:
            return "GET /api/v1/stream HTTP/1.1\r\n" + headers + upgrade + "\r\n";
    }
    return {};
}

bool upgrades(Ask ask) {
    return ask == Ask::Stream || ask == Ask::PageUpgrade || ask == Ask::SingleUpgrade ||
           ask == Ask::NoKey;
}

bool sends(Ask ask) {
    return ask == Ask::Single || ask == Ask::SingleUpgrade;
}

const char* name_of(Ask ask) {
    constexpr const char* kNames[] = {"GET state",  "PATCH state", "POST single",
                                      "the stream", "the page",    "GET metrics"};
    return kNames[static_cast<int>(ask)];
}

// What a request changed: the sentences sent, the frame.
struct Trace {
    qint64 sentences = 0;
    QString frame;
    bool operator==(const Trace&) const = default;
};

void PrintTo(const Trace& trace, std::ostream* out) {
    *out << trace.sentences << " sentences, frame " << trace.frame.toStdString();
}

Trace trace(const QString& base) {
    const Reply state = request(base, "GET", "/api/v1/state");
    return {state.json["counters"].toObject()["sentences"].toInteger(),
            state.json["frame"].toString()};
}

// A page of another site, or of a name rebound to 127.0.0.1, asks every endpoint; the port's own
// page, a tunnel to it and what the operator allows go through. Each refusal is one answer in our
// words, nothing changes, no upgrade follows, Qt says nothing on standard error, and the feed's
// client gets every sentence meanwhile.
TEST(Control, BrowserBoundary) {
    Feed feed(QStringList(kWatched) << "--control-allow-host"
                                    << "prom.lab"
                                    << "--control-allow-host"
                                    << "proxy.lab:8443"
                                    << "--control-allow-origin"
                                    << "https://panel.lab");
    ASSERT_TRUE(feed.ready());
    Watchdog watchdog(feed);
    const std::string port = std::to_string(control_port(feed.base));
    const std::string own = "Host: 127.0.0.1:" + port + "\r\n";
    const std::string own_page = own + "Origin: http://127.0.0.1:" + port + "\r\n";
    const std::string rebound =
        "Host: evil.example:" + port + "\r\nOrigin: http://evil.example:" + port + "\r\n";
    struct Row {
        std::string what;
        Ask ask;
        std::string headers;
        int status;  // 101 for an upgrade
    };
    std::vector<Row> rows;
    const Ask every[] = {Ask::GetState, Ask::PatchState, Ask::Single,
                         Ask::Stream,   Ask::Page,       Ask::Metrics};
    for (const Ask ask : every) {
        const int ok = ask == Ask::Stream ? 101 : 200;
        const std::string name = name_of(ask);
        rows.push_back(
            {name + " from another site", ask, own + "Origin: http://evil.example\r\n", 403});
        rows.push_back({name + " after DNS rebinding", ask, rebound, 421});
        rows.push_back({name + " with a foreign Host", ask, "Host: evil.example\r\n", 421});
        rows.push_back({name + " from its own page", ask, own_page, ok});
        rows.push_back({name + " through a tunnel", ask,
                        "Host: localhost:9000\r\nOrigin: http://localhost:9000\r\n", ok});
    }
    const std::vector<Row> more = {
        {"POST single from a page without an origin", Ask::Single, own + "Origin: null\r\n", 403},
        {"the stream from a page without an origin", Ask::Stream, own + "Origin: null\r\n", 403},
        {"POST single without Host", Ask::Single, "", 400},
        {"the stream without Host", Ask::Stream, "", 400},
        {"PATCH state with two Hosts", Ask::PatchState, own + own, 400},
        {"POST single with two Origins", Ask::Single,
         own_page + "Origin: http://127.0.0.1:" + port + "\r\n", 403},
        {"GET state by a scraper's name", Ask::GetState, "Host: prom.lab:9090\r\n", 200},
        {"GET metrics by a scraper's name", Ask::Metrics, "Host: prom.lab:9090\r\n", 200},
        {"GET metrics by a name not allowed", Ask::Metrics, "Host: grafana.lab:9090\r\n", 421},
        {"POST single through an allowed proxy", Ask::Single, "Host: proxy.lab:8443\r\n", 200},
        {"POST single with the proxy's name on another port", Ask::Single,
         "Host: proxy.lab:8099\r\n", 421},
        {"POST single from an allowed page", Ask::Single, own + "Origin: https://panel.lab\r\n",
         200},
        {"the stream from an allowed page", Ask::Stream, own + "Origin: https://panel.lab\r\n",
         101},
        {"POST single from the allowed page's other port", Ask::Single,
         own + "Origin: https://panel.lab:8443\r\n", 403},
        // One answer and no upgrade where there is no WebSocket, and no sentence either.
        {"the page asked for a WebSocket", Ask::PageUpgrade, own, 400},
        {"POST single asked for a WebSocket", Ask::SingleUpgrade, own, 400},
        {"the stream without the handshake's key", Ask::NoKey, own, 400},
    };
    rows.insert(rows.end(), more.begin(), more.end());

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Trace before = trace(feed.base);
        // A refused upgrade ends its connection: what follows the answer is seen.
        const bool refused_upgrade = upgrades(row.ask) && row.status != 101;
        const Exchange got =
            exchange(control_port(feed.base), asking(row.ask, row.headers), refused_upgrade);
        EXPECT_EQ(got.status, row.status) << got.received.substr(0, 400);
        EXPECT_EQ(got.answers, 1) << got.received.substr(0, 400);
        if (row.status >= 400) {
            EXPECT_NE(got.received.find("{\"class\":\"ERROR\""), std::string::npos);
        }
        if (refused_upgrade) {
            EXPECT_TRUE(got.closed);
        }
        Trace expected = before;
        if (row.status == 200 && sends(row.ask)) {
            ++expected.sentences;
        }
        if (row.status == 200 && row.ask == Ask::PatchState) {
            expected.frame = "este";
        }
        EXPECT_EQ(trace(feed.base), expected);
        if (row.status == 200 && sends(row.ask)) {
            watchdog.sent(got.received);
        }
        if (expected.frame != "proa") {
            ASSERT_EQ(request(feed.base, "PATCH", "/api/v1/state", R"({"frame":"proa"})").status,
                      200);
        }
    }
    // The page cannot be framed by another site's, where a click would be the user's.
    const Exchange page = exchange(control_port(feed.base), asking(Ask::Page, own), false);
    EXPECT_NE(page.received.find("Content-Security-Policy: frame-ancestors 'none'"),
              std::string::npos);
    EXPECT_NE(page.received.find("X-Frame-Options: DENY"), std::string::npos);
    EXPECT_EQ(watchdog.verdict(feed.base), "");
    // Nothing but the changes let through, each naming its peer: no Qt warning.
    for (const std::string& line : test_support::split_lines(feed.after_ready())) {
        EXPECT_EQ(line.rfind("quarvel-feed: control: 127.0.0.1:", 0), 0u) << line;
        EXPECT_NE(line.find(" set frame "), std::string::npos) << line;
    }
}

// A request refused before it was read whole is not read on after the answer: it is never
// carried out, nor answered a second time.
TEST(Control, ARequestCutOffIsNeverCarriedOut) {
    Feed feed(kWatched);
    ASSERT_TRUE(feed.ready());
    Watchdog watchdog(feed);
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string pad = "X-Pad: " + std::string(87 * 1024, 'a') + "\r\n";
    const std::string body = R"({"frame":"este"})" + std::string(100 * 1024, ' ');
    struct Row {
        const char* what;
        std::string request;
    };
    const Row rows[] = {
        {"POST single with 87 KB of headers",
         "POST /api/v1/single HTTP/1.1\r\n" + host + pad + "Content-Length: 0\r\n\r\n"},
        {"PATCH with 87 KB of headers", "PATCH /api/v1/state HTTP/1.1\r\n" + host + pad +
                                            "Content-Length: 16\r\n\r\n{\"frame\":\"este\"}"},
        {"POST single with a body of 100 KB", "POST /api/v1/single HTTP/1.1\r\n" + host +
                                                  "Content-Length: " + std::to_string(body.size()) +
                                                  "\r\n\r\n" + body},
        {"the stream with 87 KB of headers",
         "GET /api/v1/stream HTTP/1.1\r\n" + host + pad +
             "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
             "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Trace before = trace(feed.base);
        const Exchange got = exchange(control_port(feed.base), row.request, true);
        EXPECT_TRUE(got.closed);
        // The answer may be lost to a reset when the close finds bytes the server never read; a
        // second answer may not come at all.
        EXPECT_LE(got.answers, 1) << got.received.substr(0, 1000);
        if (got.answers == 1) {
            EXPECT_EQ(got.status, 413) << got.received.substr(0, 400);
        }
        EXPECT_EQ(trace(feed.base), before);
    }
    EXPECT_EQ(watchdog.verdict(feed.base), "");
    EXPECT_EQ(feed.after_ready(), "");
}

TEST(Control, StreamTellsEverySentenceAndEveryChange) {
    Feed feed(kRun);
    ASSERT_TRUE(feed.ready());
    ASSERT_TRUE(wait_for_first_sentence(feed.base));
    QWebSocket socket;
    std::vector<QJsonObject> messages;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        messages.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    socket.open(QUrl(QString(feed.base).replace("http:", "ws:") + "api/v1/stream"));
    ASSERT_TRUE(wait_until([&] { return messages.size() == 1; }, kLong));
    EXPECT_EQ(messages[0]["class"].toString(), "STATE");
    request(feed.base, "PATCH", "/api/v1/state", R"({"x":7})");
    const Reply single = request(feed.base, "POST", "/api/v1/single");
    ASSERT_TRUE(wait_until([&] { return messages.size() == 3; }, kLong));
    EXPECT_EQ(messages[1]["class"].toString(), "STATE");
    EXPECT_EQ(messages[1]["x"].toObject()["value"].toDouble(), 7);
    EXPECT_EQ(messages[2]["class"].toString(), "SENTENCE");
    EXPECT_EQ(messages[2]["sentence"], single.json["sentence"]);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                    .match(messages[2]["time"].toString())
                    .hasMatch())
        << messages[2]["time"].toString().toStdString();
    EXPECT_EQ(messages[2]["counters"].toObject()["class"].toString(), "COUNTERS");
    EXPECT_EQ(messages[2]["counters"].toObject()["sentences"].toInt(), 2);  // the first, Single
}

// A subscriber sees the run end with a close frame, as a reader of a stopped service should,
// not the dropped connection (1006) a crash leaves.
TEST(Control, EveryStreamIsClosedAtTheEnd) {
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        Feed feed(kRun);
        ASSERT_TRUE(feed.ready());
        struct Reader {
            QWebSocket socket;
            bool greeted = false;
            bool closed = false;
        };
        std::array<Reader, 2> readers;
        for (Reader& reader : readers) {
            QObject::connect(&reader.socket, &QWebSocket::textMessageReceived,
                             [&reader] { reader.greeted = true; });
            QObject::connect(&reader.socket, &QWebSocket::disconnected,
                             [&reader] { reader.closed = true; });
            reader.socket.open(QUrl(QString(feed.base).replace("http:", "ws:") + "api/v1/stream"));
        }
        ASSERT_TRUE(wait_until([&] { return readers[0].greeted && readers[1].greeted; }, kLong));
        feed.signal(number);
        ASSERT_TRUE(wait_until([&] { return readers[0].closed && readers[1].closed; }, kLong));
        for (const Reader& reader : readers) {
            EXPECT_EQ(reader.socket.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
            EXPECT_EQ(reader.socket.closeReason().toStdString(), "the feed has ended");
        }
        EXPECT_EQ(feed.wait_exit(), 0);
    }
}

TEST(Control, FirstSentenceWaitsForTheClients) {
    Feed feed({"--tcp", "127.0.0.1:0", "--control", "0", "--wait-clients", "2", "--interval",
               "86400000"});
    ASSERT_TRUE(feed.ready());
    LoopbackClient first(feed.tcp_port);
    ASSERT_TRUE(wait_for_tcp_clients(feed.base, 1));
    EXPECT_EQ(
        request(feed.base, "GET", "/api/v1/state").json["counters"].toObject()["sentences"].toInt(),
        0);
    LoopbackClient second(feed.tcp_port);
    EXPECT_FALSE(next_sentence(first, 0).empty());
    EXPECT_EQ(next_sentence(first, 0), next_sentence(second, 0));
}

// The run's id tells a page whether the feeder it reconnects to is the one it left: the same in
// every answer of a process, another in the next process. The stream says the feeder is there
// even when no sentence comes for a day.
TEST(Control, TheRunHasAnIdAndTheStreamAHeartbeat) {
    Feed feed(kRun);
    ASSERT_TRUE(feed.ready());
    const Reply first = request(feed.base, "GET", "/api/v1/state");
    const QString id = first.json["run_id"].toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch())
        << id.toStdString();
    const Reply patched = request(feed.base, "PATCH", "/api/v1/state", R"({"x":3})");
    EXPECT_EQ(patched.json["run_id"].toString(), id);
    EXPECT_EQ(request(feed.base, "GET", "/api/v1/state").json["run_id"].toString(), id);
    const qint64 heartbeat = first.json["heartbeat_ms"].toInteger();
    EXPECT_GT(heartbeat, 0);

    Feed other(kRun);
    ASSERT_TRUE(other.ready());
    const QString other_id = request(other.base, "GET", "/api/v1/state").json["run_id"].toString();
    EXPECT_EQ(other_id.size(), 32);
    EXPECT_NE(other_id, id);

    QWebSocket socket;
    std::vector<QJsonObject> messages;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        messages.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    socket.open(QUrl(QString(feed.base).replace("http:", "ws:") + "api/v1/stream"));
    // Two heartbeats, however long they take: the second shows they go on.
    const auto heartbeats = [&] {
        return std::count_if(messages.begin(), messages.end(), [](const QJsonObject& message) {
            return message["class"].toString() == "HEARTBEAT";
        });
    };
    ASSERT_TRUE(wait_until([&] { return heartbeats() >= 2; },
                           {std::chrono::milliseconds(heartbeat * 4 + 20000)}));
    for (const QJsonObject& message : messages) {
        if (message["class"].toString() != "HEARTBEAT") {
            continue;
        }
        EXPECT_EQ(message["run_id"].toString(), id);
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                .match(message["time"].toString())
                .hasMatch())
            << message["time"].toString().toStdString();
    }
    // A day's interval: no sentence but the first came meanwhile, only the heartbeats.
    EXPECT_EQ(messages[0]["class"].toString(), "STATE");
}

// A browser cannot set Authorization on a WebSocket: the page trades the token once for a
// cookie, which then opens the API and the stream, but only from the port's own pages.
TEST(Control, ATokenIsTradedForACookieThatOpensTheApiAndTheStream) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("token"));
    ASSERT_TRUE(write_token_file(file));
    Feed feed(QStringList(kRun) << "--control-token" << file);
    ASSERT_TRUE(feed.ready());
    const std::uint16_t port = control_port(feed.base);
    const std::string own = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string own_page = own + "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
    const auto post_session = [&](const std::string& headers) {
        return exchange(port,
                        "POST /api/v1/session HTTP/1.1\r\n" + headers + "Content-Length: 0\r\n\r\n",
                        false);
    };
    const std::string name = "quarvel_session_" + std::to_string(port);
    const auto cookie_of = [&](const Exchange& got) -> std::string {
        const std::size_t at = got.received.find("Set-Cookie: " + name + "=");
        if (at == std::string::npos) {
            return {};
        }
        const std::size_t begin = at + 13 + name.size();
        return got.received.substr(begin, got.received.find(';', begin) - begin);
    };

    for (const std::string& wrong :
         {std::string(), std::string("Authorization: Bearer s3cret-tokeN\r\n")}) {
        SCOPED_TRACE(wrong);
        const Exchange refused = post_session(own_page + wrong);
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.received.find("Set-Cookie"), std::string::npos);
    }
    const Exchange granted = post_session(own_page + "Authorization: Bearer s3cret-token\r\n");
    ASSERT_EQ(granted.status, 200) << granted.received;
    const std::string head = granted.received.substr(0, granted.received.find("\r\n\r\n"));
    for (const char* attribute : {"; Path=/", "; HttpOnly", "; SameSite=Strict"}) {
        EXPECT_NE(head.find(attribute), std::string::npos) << head;
    }
    EXPECT_EQ(head.find("Secure"), std::string::npos) << "no TLS: the browser would drop it";
    const std::string secret = cookie_of(granted);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                    .match(QString::fromStdString(secret))
                    .hasMatch())
        << head;
    const std::string cookie = "Cookie: other=1; " + name + "=" + secret + "\r\n";

    struct Row {
        std::string what;
        Ask ask;
        std::string headers;
        int status;
    };
    const std::vector<Row> rows = {
        {"GET state with the cookie", Ask::GetState, own_page + cookie, 200},
        {"GET state with the cookie, no Origin", Ask::GetState, own + cookie, 200},
        {"PATCH state with the cookie", Ask::PatchState, own_page + cookie, 200},
        {"POST single with the cookie", Ask::Single, own_page + cookie, 200},
        {"GET metrics with the cookie", Ask::Metrics, own_page + cookie, 200},
        {"the stream with the cookie", Ask::Stream, own_page + cookie, 101},
        {"GET state with a made-up cookie", Ask::GetState,
         own_page + "Cookie: " + name + "=" + std::string(32, 'a') + "\r\n", 401},
        {"the stream with a made-up cookie", Ask::Stream,
         own_page + "Cookie: " + name + "=" + std::string(32, 'a') + "\r\n", 401},
        {"the stream with the token as the cookie", Ask::Stream,
         own_page + "Cookie: " + name + "=s3cret-token\r\n", 401},
        {"the stream with the cookie under another port's name", Ask::Stream,
         own_page + "Cookie: quarvel_session_1=" + secret + "\r\n", 401},
        {"POST single with the cookie from another site", Ask::Single,
         own + "Origin: http://evil.example\r\n" + cookie, 403},
        {"the stream with the cookie from another site", Ask::Stream,
         own + "Origin: http://evil.example\r\n" + cookie, 403},
        {"PATCH state with the cookie after DNS rebinding", Ask::PatchState,
         "Host: evil.example:" + std::to_string(port) +
             "\r\nOrigin: http://evil.example:" + std::to_string(port) + "\r\n" + cookie,
         421},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const bool refused_upgrade = upgrades(row.ask) && row.status != 101;
        const Exchange got = exchange(port, asking(row.ask, row.headers), refused_upgrade);
        EXPECT_EQ(got.status, row.status) << got.received.substr(0, 400);
    }
    // A session cannot beget sessions: only the token makes one.
    EXPECT_EQ(post_session(own_page + cookie).status, 401);

    // The stream opened by the cookie alone, as a browser opens it, tells the state first.
    QWebSocket socket;
    QString first;
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
                     [&](const QString& text) { first = first.isEmpty() ? text : first; });
    QNetworkRequest stream(QUrl(QString(feed.base).replace("http:", "ws:") + "api/v1/stream"));
    stream.setRawHeader("Cookie", QByteArray::fromStdString(name + "=" + secret));
    socket.open(stream);
    ASSERT_TRUE(wait_until([&] { return !first.isEmpty(); }, kLong));
    EXPECT_EQ(QJsonDocument::fromJson(first.toUtf8()).object()["class"].toString(), "STATE");

    // The sessions are bounded: the oldest goes when one too many is made.
    std::vector<std::string> later;
    for (int i = 0; i < 16; ++i) {
        later.push_back(
            cookie_of(post_session(own_page + "Authorization: Bearer s3cret-token\r\n")));
    }
    EXPECT_EQ(exchange(port, asking(Ask::GetState, own_page + cookie), false).status, 401);
    EXPECT_EQ(
        exchange(port,
                 asking(Ask::GetState, own_page + "Cookie: " + name + "=" + later.back() + "\r\n"),
                 false)
            .status,
        200);
}

TEST(Control, RefusedBeyondLoopbackWithoutAToken) {
    struct Row {
        QStringList args;
        int status;
        const char* says;
    };
    const Row rows[] = {
        {{"--control", "0.0.0.0:0"}, 2, "needs --control-token FILE"},
        {{"--control", "[::]:0"}, 2, "needs --control-token FILE"},
        {{"--control", "0", "--control-token", "/nonexistent/token"}, 2, "--control-token"},
        {{"--control", "0.0.0.0:0", "--control-token", "/nonexistent/token"},
         2,
         "the token would cross the network in clear"},
        {{"--control", "[::]:0", "--control-token", "/nonexistent/token"},
         2,
         "--control-trusted-network"},
        {{"--control", "0.0.0.0:0", "--control-token", "/nonexistent/token",
          "--control-trusted-network"},
         2,
         "--control-token '/nonexistent/token': No such file"},
        {{"--control-trusted-network", "--stdout"}, 2, "only with --control"},
        {{"--control-token", "x"}, 2, "only with --control"},
        {{"--no-tcp", "--wait-clients", "1"}, 2, "only with a TCP server"},
        {{"--control", "70000"}, 2, "--control '70000'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        const test_support::FeedRun run = test_support::run_feed(row.args);
        EXPECT_EQ(run.status, row.status) << run.status_text;
        EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
    }
}

// The state's view of each output: found by its kind in the list the counters carry.
QJsonObject output_of(const QJsonObject& state, const QString& kind) {
    for (const QJsonValue& output : state["counters"].toObject()["outputs"].toArray()) {
        if (output.toObject()["kind"].toString() == kind) {
            return output.toObject();
        }
    }
    return {};
}

QDateTime utc_time(const QJsonValue& text) {
    return QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
}

// A UDP destination nobody listens on refuses each datagram (ICMP): the state tells why and
// when; once a listener is there, when it worked again and after how many failed sentences.
TEST(Control, AnOutputsFailureAndRecoveryWithReasonAndTime) {
    QUdpSocket listener;
    ASSERT_TRUE(listener.bind(QHostAddress::LocalHost, 0));
    const quint16 port = listener.localPort();
    listener.close();
    const QDateTime started = QDateTime::currentDateTimeUtc().addMSecs(-1);
    Feed feed({"--tcp", "127.0.0.1:0", "--control", "0", "--interval", "20", "--udp",
               "127.0.0.1:" + QString::number(port)});
    ASSERT_TRUE(feed.ready());
    QJsonObject udp;
    ASSERT_TRUE(wait_until(
        [&] {
            udp = output_of(request(feed.base, "GET", "/api/v1/state").json, "udp");
            return udp["failure"].isObject() && udp["failing"].toInt() >= 2;
        },
        kLong));
    EXPECT_EQ(udp["name"].toString(), "udp 127.0.0.1:" + QString::number(port));
    const QJsonObject failure = udp["failure"].toObject();
    EXPECT_TRUE(failure["reason"].toString().contains("Connection refused"))
        << failure["reason"].toString().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                    .match(failure["time"].toString())
                    .hasMatch())
        << failure["time"].toString().toStdString();
    EXPECT_GE(utc_time(failure["time"]), started);
    EXPECT_LE(utc_time(failure["time"]), QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(udp["recovery"].isNull());

    ASSERT_TRUE(listener.bind(QHostAddress::LocalHost, port));
    ASSERT_TRUE(wait_until([&] { return listener.hasPendingDatagrams(); }, kLong));
    ASSERT_TRUE(wait_until(
        [&] {
            udp = output_of(request(feed.base, "GET", "/api/v1/state").json, "udp");
            return udp["recovery"].isObject();
        },
        kLong));
    const QJsonObject recovery = udp["recovery"].toObject();
    EXPECT_GE(recovery["after"].toInt(), 2);
    EXPECT_LE(recovery["after"].toInt(), udp["failed"].toInt());
    EXPECT_GE(utc_time(recovery["time"]), utc_time(udp["failure"].toObject()["time"]));
    // Working since: what is sent now goes, and the failure stays as it was.
    const qint64 sent = udp["sent"].toInteger();
    ASSERT_TRUE(wait_until(
        [&] {
            udp = output_of(request(feed.base, "GET", "/api/v1/state").json, "udp");
            return udp["sent"].toInteger() > sent + 3;
        },
        kLong));
    EXPECT_EQ(udp["failing"].toInt(), 0);
    EXPECT_EQ(udp["recovery"].toObject(), recovery);
}

// The faults in force, in --fault's words, and the seed they draw from; a PATCH replaces them all
// and takes effect at the next sentence.
TEST(Control, FaultsAreToldAndChanged) {
    Feed feed({"--tcp", "127.0.0.1:0", "--control", "0", "--interval", "20", "--seed", "7"});
    ASSERT_TRUE(feed.ready());
    const Reply before = request(feed.base, "GET", "/api/v1/state");
    EXPECT_TRUE(before.json["seed"].isNull()) << "no fault draws from it";
    EXPECT_EQ(before.json["faults"].toArray(), QJsonArray());
    LoopbackClient client(feed.tcp_port);
    ASSERT_TRUE(wait_until(
        [&] {
            client.drain();
            return client.received().size() > 3 * 60;
        },
        kLong));
    const auto sentences = [&] {
        return request(feed.base, "GET", "/api/v1/state")
            .json["counters"]
            .toObject()["sentences"]
            .toInteger();
    };
    // The client's bytes stay as they are while `more` sentences go.
    const auto unchanged_over = [&](qint64 more) {
        const qint64 from = sentences();
        wait_until([&] { return sentences() > from + 1; }, kLong);
        client.drain();
        const std::size_t had = client.received().size();
        wait_until([&] { return sentences() > from + 1 + more; }, kLong);
        client.drain();
        return client.received().size() == had;
    };

    const std::size_t said = feed.after_ready().size();
    const Reply dropped =
        request(feed.base, "PATCH", "/api/v1/state", R"({"faults":["tcp/drop"]})");
    ASSERT_EQ(dropped.status, 200) << error_reason(dropped).toStdString();
    // TCP being the run's only output, its fault is every output's.
    EXPECT_EQ(dropped.json["faults"].toArray(), (QJsonArray{"drop:1"}));
    EXPECT_EQ(dropped.json["seed"].toString(), "7");
    EXPECT_TRUE(unchanged_over(5)) << "the client still gets sentences";
    const QJsonObject tcp = output_of(request(feed.base, "GET", "/api/v1/state").json, "tcp");
    EXPECT_GE(tcp["faults"].toObject()["drop"].toInt(), 5);
    ASSERT_TRUE(wait_until([&] { return feed.after_ready().size() > said; }));
    EXPECT_NE(feed.after_ready().find(" set faults 'tcp/drop'\n", said), std::string::npos)
        << feed.after_ready();

    const Reply cleared = request(feed.base, "PATCH", "/api/v1/state", R"({"faults":[]})");
    ASSERT_EQ(cleared.status, 200);
    EXPECT_EQ(cleared.json["faults"].toArray(), QJsonArray());
    EXPECT_TRUE(cleared.json["seed"].isNull());
    const std::size_t had = client.received().size();
    EXPECT_TRUE(wait_until(
        [&] {
            client.drain();
            return client.received().size() > had + 3 * 60;
        },
        kLong));

    // A jitter is held to the period the same PATCH sets.
    const Reply slower = request(feed.base, "PATCH", "/api/v1/state",
                                 R"({"interval_ms":100,"faults":["jitter:40"]})");
    ASSERT_EQ(slower.status, 200) << error_reason(slower).toStdString();
    EXPECT_EQ(slower.json["faults"].toArray(), (QJsonArray{"jitter:40"}));
}

// A fault text is refused by the control port in the words --fault gives it on the command line
// of the same run, and nothing of the PATCH takes.
TEST(Control, BadFaultsAreRefusedInTheWordsOfTheOption) {
    const QStringList run = {"--tcp", "127.0.0.1:0", "--interval", "20"};
    Feed feed(QStringList(run) << "--control"
                               << "0"
                               << "--fault"
                               << "noise:0.5");
    ASSERT_TRUE(feed.ready());
    const std::vector<QStringList> rows = {
        {"bogus"},
        {"radio/drop:0.1"},
        {"checksum:1.5"},
        {"drop:often"},
        {"jitter:10"},
        {"jitter"},
        {"tcp/jitter:5"},
        {"silence:60/60"},
        {"silence:5"},
        {"serial/reset"},
        {"udp/drop"},
        {"stdout/close:0.1"},
        {"drop:0.1", "drop:0.2"},
        {"jitter:1", "jitter:2"},
    };
    for (const QStringList& texts : rows) {
        SCOPED_TRACE(texts.join(' ').toStdString());
        QStringList options = QStringList(run) << "--check";
        for (const QString& text : texts) {
            options << "--fault" << text;
        }
        const test_support::FeedRun checked = test_support::run_feed(options);
        EXPECT_EQ(checked.status, 2);
        const std::string prefix = "quarvel-feed: --fault ";
        ASSERT_EQ(checked.err.rfind(prefix, 0), 0u) << checked.err;
        const std::string words =
            checked.err.substr(prefix.size(), checked.err.find('\n') - prefix.size());

        const Reply reply = request(
            feed.base, "PATCH", "/api/v1/state",
            QJsonDocument(QJsonObject{{"x", 5}, {"faults", QJsonArray::fromStringList(texts)}})
                .toJson(QJsonDocument::Compact));
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(error_field(reply), "faults");
        EXPECT_EQ(error_reason(reply).toStdString(), words);
    }
    const Reply state = request(feed.base, "GET", "/api/v1/state");
    EXPECT_EQ(state.json["faults"].toArray(), (QJsonArray{"noise:0.5"}));
    EXPECT_EQ(state.json["x"].toObject()["text"].toString(), "0");
}

// A subscriber of the stream: each message as it came.
class Stream {
  public:
    explicit Stream(const QString& base) {
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
            messages.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        socket_.open(QUrl(QString(base).replace("http:", "ws:") + "api/v1/stream"));
    }
    // The next SENTENCE after the first `seen` messages.
    std::optional<QJsonObject> sentence_after(std::size_t seen) {
        std::optional<QJsonObject> found;
        wait_until(
            [&] {
                for (std::size_t i = seen; i < messages.size() && !found; ++i) {
                    if (messages[i]["class"].toString() == "SENTENCE") {
                        found = messages[i];
                    }
                }
                return found.has_value();
            },
            kLong);
        return found;
    }
    std::vector<QJsonObject> messages;

  private:
    QWebSocket socket_;
};

// The position beside each sentence is the feeder's X and Y, which the Norte frame swaps in the
// sentence itself.
TEST(Control, SentencesCarryThePositionBesideThem) {
    Feed feed(QStringList(kRun) << "-x"
                                << "12.5"
                                << "-y"
                                << "-3"
                                << "-z"
                                << "40"
                                << "--frame"
                                << "norte");
    ASSERT_TRUE(feed.ready());
    Stream stream(feed.base);
    ASSERT_TRUE(wait_until([&] { return !stream.messages.empty(); }, kLong));
    const std::size_t seen = stream.messages.size();
    const Reply single = request(feed.base, "POST", "/api/v1/single");
    ASSERT_EQ(single.status, 200);
    const std::optional<QJsonObject> sentence = stream.sentence_after(seen);
    ASSERT_TRUE(sentence);
    EXPECT_EQ((*sentence)["sentence"], single.json["sentence"]);
    EXPECT_TRUE((*sentence)["sentence"].toString().contains(",N,F,-3.00,12.50,40.00,"))
        << (*sentence)["sentence"].toString().toStdString();
    EXPECT_EQ((*sentence)["position"].toObject(),
              (QJsonObject{{"x", 12.5}, {"y", -3}, {"z", 40}, {"frame", "norte"}}));
    EXPECT_FALSE(sentence->contains("replay"));
}

// A replay tells its pace and where in its log it is, in the state and beside each sentence; a
// sentence of the feeder's own read back gives its position, another none.
TEST(Control, AReplaysPaceAndProgress) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("plain.nmea"));
    const std::string north = telegram::compose_telegram_text({12, 0, 0, 0}, 1.5, 2.5, 3,
                                                              telegram::ReferenceFrame::North);
    const std::string east =
        telegram::compose_telegram_text({12, 0, 1, 0}, 4, -5, 6, telegram::ReferenceFrame::East);
    {
        QFile out(log);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(
            ("# three sentences\n" + north + "$GPZDA,140509.25,12,12,2026,00,00*6E\r\n" + east)
                .c_str());
    }
    // A day's interval: each line goes when the feed is resumed, and only then.
    Feed feed({"--tcp", "127.0.0.1:0", "--control", "0", "--interval", "86400000", "--replay", log,
               "--loop"});
    ASSERT_TRUE(feed.ready());
    ASSERT_TRUE(wait_for_first_sentence(feed.base));
    const QJsonObject pace = request(feed.base, "GET", "/api/v1/state").json["pace"].toObject();
    EXPECT_EQ(pace, (QJsonObject{{"kind", "replay"},
                                 {"gaps", "interval"},
                                 {"interval_ms", 86400000},
                                 {"speed", 1},
                                 {"loop", true},
                                 {"progress", QJsonObject{{"line", 1},
                                                          {"lines", 3},
                                                          {"file_line", 2},
                                                          {"pass", 1},
                                                          {"log_time", QJsonValue::Null}}}}));
    Stream stream(feed.base);
    ASSERT_TRUE(wait_until([&] { return !stream.messages.empty(); }, kLong));
    struct Row {
        const char* what;
        int line;
        int pass;
        QJsonValue position;
    };
    const Row rows[] = {
        {"another talker's sentence", 2, 1, QJsonValue::Null},
        {"the feeder's own, in Este", 3, 1,
         QJsonObject{{"x", 4}, {"y", -5}, {"z", 6}, {"frame", "este"}}},
        {"the first again, in Norte", 1, 2,
         QJsonObject{{"x", 1.5}, {"y", 2.5}, {"z", 3}, {"frame", "norte"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(request(feed.base, "PATCH", "/api/v1/state", R"({"running":false})").status, 200);
        const std::size_t seen = stream.messages.size();
        ASSERT_EQ(request(feed.base, "PATCH", "/api/v1/state", R"({"running":true})").status, 200);
        const std::optional<QJsonObject> sentence = stream.sentence_after(seen);
        ASSERT_TRUE(sentence);
        EXPECT_EQ((*sentence)["position"], row.position);
        const QJsonObject progress = (*sentence)["replay"].toObject();
        EXPECT_EQ(progress["line"].toInt(), row.line);
        EXPECT_EQ(progress["file_line"].toInt(), row.line + 1);
        EXPECT_EQ(progress["pass"].toInt(), row.pass);
        EXPECT_EQ(request(feed.base, "GET", "/api/v1/state").json["pace"].toObject()["progress"],
                  QJsonValue(progress));
    }
}

}  // namespace
