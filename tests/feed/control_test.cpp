// The control port of the real quarvel-feed: every answer to bad input, each field of a PATCH
// reaching the sentences on a TCP client, the token, the stream, --wait-clients and the ready
// line. Real parts only: the binary, QNetworkAccessManager, QWebSocket and loopback clients.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWebSocket>
#include <optional>
#include <string>

#include "tests/support/feed_process.h"
#include "tests/support/loopback_client.h"
#include "tests/support/wait.h"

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
    EXPECT_TRUE(state.json["running"].toBool());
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
    };
    const Row rows[] = {
        {"x as a number", R"({"x":12.5})", ",12.50,", "x", QJsonValue(12.5)},
        {"y as text read the panel's way", R"({"y":" -3,7 m"})", ",-3.00,", "y", QJsonValue(-3)},
        {"z", R"({"z":"40"})", ",40.00,", "z", QJsonValue(40)},
        {"frame norte", R"({"frame":"norte"})", ",N,", "frame", QJsonValue("norte")},
        {"frame este", R"({"frame":"ESTE"})", ",E,", "frame", QJsonValue("este")},
        {"frame proa", R"({"frame":"proa"})", ",H,", "frame", QJsonValue("proa")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Reply patched = request(feed.base, "PATCH", "/api/v1/state", row.body);
        ASSERT_EQ(patched.status, 200);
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

TEST(Control, TokenGuardsEveryRequestAndTheStream) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("token"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("s3cret-token\n");
    }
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

}  // namespace
