// The real quarvel-feed's core as a user meets it: a change the control port answers 200 is
// done on every pace, one it cannot do is refused with 409 and told in the state beforehand,
// --wait-clients holds a replay as it holds the period, a replay sends no composed sentence, the
// summary's lateness leaves the wait out, a replay that cannot keep up still answers the control
// port and ends on SIGTERM, and the summary and the state count the same sentences. Real parts
// only: the binary, QNetworkAccessManager and loopback TCP clients.
#include <signal.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <string>

#include "telegram/telegram.h"
#include "tests/support/feed_process.h"
#include "tests/support/lines.h"
#include "tests/support/loopback_client.h"
#include "tests/support/telegram_check.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using test_support::LoopbackClient;
using test_support::wait_until;
using Clock = std::chrono::steady_clock;

// The bound for waits that should end well before it; tests that expect a wait to run out use
// their own shorter spans.
constexpr test_support::Wait kLong{20s};

// A run of the binary with its addresses from the ready line.
class Feed {
  public:
    // Blocks until the binary's ready line. If it never comes, tcp_port stays 0 and base stays
    // empty, which every test asserts against before sending anything.
    explicit Feed(const QStringList& args) : process_(args) {
        if (const auto ready = process_.wait_ready()) {
            tcp_port = ready->tcp_port;
            base = QString::fromStdString(ready->control_url);
        }
    }
    const std::string& err() { return process_.err(); }
    // Lets the process end through its own SIGTERM handling, which the tests expect to finish with
    // exit status 0.
    void terminate() { process_.signal(SIGTERM); }
    // The exit status once it ended by itself within the wait.
    std::optional<int> wait_exit(std::chrono::milliseconds wait) {
        return process_.wait_exit(wait);
    }

    // Stays 0 until the ready line gives the port of the --tcp listener, which is asked for as
    // port 0.
    std::uint16_t tcp_port = 0;
    QString base;  // "http://127.0.0.1:PORT/"

  private:
    test_support::FeedProcess process_;
};

// The HTTP status and the body as a JSON object. A body that is not a JSON object leaves json
// empty, so lookups in it read as undefined.
struct Reply {
    int status = 0;
    QJsonObject json;
};

Reply request(const QString& base, const QByteArray& method, const QString& path,
              const QByteArray& body = {}) {
    // A fresh manager for each request; wait_until keeps the event loop turning until the reply
    // finishes.
    QNetworkAccessManager manager;
    QNetworkRequest req(QUrl(base + path.mid(1)));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = manager.sendCustomRequest(req, method, body);
    wait_until([&] { return reply->isFinished(); }, kLong);
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.json = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return result;
}

// Lets `span` pass with the event loop running.
void let_pass(std::chrono::milliseconds span) {
    // The predicate is never true, so the wait always runs out its whole span while Qt events go
    // on being served.
    wait_until([] { return false; }, {span});
}

// Drains what is pending, then counts newlines across everything received since the client
// connected. The result is a running total, not the lines since the last call.
std::size_t lines(LoopbackClient& client) {
    client.drain();
    return static_cast<std::size_t>(
        std::count(client.received().begin(), client.received().end(), '\n'));
}

// A log of `count` sentences whose X tells their place, `gap_ms` apart when given, else plain.
QString write_log(const QTemporaryDir& dir, int count, std::optional<int> gap_ms,
                  const char* name = "run.log") {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < count; ++i) {
        // X is the line's index i, so the order of the lines a client receives can be read back
        // from their X fields.
        std::string sentence =
            telegram::compose_telegram_text({12, 0, 0, 0}, i, 0, 0, telegram::ReferenceFrame::Bow);
        // Strips the CR LF the composer ends with; the log line ends in a plain newline instead.
        sentence.resize(sentence.size() - 2);
        const std::string line =
            (gap_ms ? std::to_string(1000 + i * *gap_ms / 1000.0) + "\t" : std::string()) +
            sentence + "\n";
        file.write(line.data(), static_cast<qint64>(line.size()));
    }
    return path;
}

// The X of each line a client received, in order.
std::vector<std::string> xs(const std::string& received) {
    std::vector<std::string> result;
    for (const std::string& line : test_support::split_lines(received)) {
        const auto check = test_support::check_telegram(line);
        EXPECT_TRUE(check.ok) << check.why << ": " << line;
        // Field 8 holds X; a line that fails the check is kept whole so the mismatch shows in the
        // comparison.
        result.push_back(check.ok ? check.fields.at(8) : line);
    }
    return result;
}

// For each pace, a 200 to running false must stop the sentences at once, and running true must
// start them again. The 2000-line logs keep a replay under way while the requests arrive.
TEST(FeedPace, RunningFalseHoldsEveryPaceAndTrueResumesIt) {
    QTemporaryDir dir;
    struct Row {
        const char* name;
        QStringList args;
    };
    const Row rows[] = {
        {"period", {"--interval", "20"}},
        {"aligned grid", {"--interval", "20", "--align"}},
        {"timed log", {"--replay", write_log(dir, 2000, 20, "timed.log")}},
        {"plain log",
         {"--replay", write_log(dir, 2000, std::nullopt, "plain.log"), "--interval", "20"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Port 0 for both listeners lets the system choose; the ready line tells which ports were
        // given.
        Feed feed(QStringList{"--tcp", "127.0.0.1:0", "--control", "0"} + row.args);
        ASSERT_FALSE(feed.base.isEmpty());
        LoopbackClient client(feed.tcp_port);
        // Three lines show the pace is running before it is held.
        ASSERT_TRUE(wait_until([&] { return lines(client) >= 3; }, kLong));
        const Reply held = request(feed.base, "PATCH", "/api/v1/state", R"({"running":false})");
        ASSERT_EQ(held.status, 200);
        EXPECT_FALSE(held.json["running"].toBool());
        // What was under way has arrived by the time a later request is answered.
        request(feed.base, "GET", "/api/v1/state");
        const std::size_t before = lines(client);
        // 400 ms without a new line counts as held; a wait that succeeds means a sentence went out
        // after the 200.
        EXPECT_FALSE(wait_until([&] { return lines(client) > before; }, {400ms}))
            << "sentences went on after 200 for running false";
        ASSERT_EQ(request(feed.base, "PATCH", "/api/v1/state", R"({"running":true})").status, 200);
        // Resuming must bring at least three lines beyond the count taken while held.
        EXPECT_TRUE(wait_until([&] { return lines(client) > before + 2; }, kLong));
    }
}

// Each row's PATCH must be refused with 409 naming the field. When told is true, the state's
// changeable entry already says can is false, with the same reason word for word. When it is
// false, the field can change in general and only this value breaks a rule, e.g. 30 ms is not over
// the 30 ms phase.
TEST(FeedPace, AFieldThatCannotChangeIsToldAndRefusedWith409) {
    QTemporaryDir dir;
    struct Row {
        const char* name;
        QStringList args;
        const char* body;
        const char* field;
        const char* why;  // a part of the reason given by the refusal
        bool told;        // the state tells it beforehand: the field, not its value, is refused
    };
    const Row rows[] = {
        {"interval of a timed log",
         {"--replay", write_log(dir, 50, 100, "timed.log")},
         R"({"interval_ms":500})",
         "interval_ms",
         "the log's own times set the pace",
         true},
        {"a position under a replay",
         {"--replay", write_log(dir, 50, std::nullopt, "plain.log")},
         R"({"x":3})",
         "x",
         "the sentences come from --replay",
         true},
        {"the frame under a replay",
         {"--replay", write_log(dir, 50, std::nullopt, "plain2.log")},
         R"({"frame":"norte"})",
         "frame",
         "the sentences come from --replay",
         true},
        {"an aligned interval not over the phase",
         {"--align", "--interval", "100", "--phase", "30"},
         R"({"interval_ms":30})",
         "interval_ms",
         "the phase (30 ms) must stay under the period",
         false},
        {"an interval not over twice the jitter",
         {"--interval", "100", "--fault", "jitter:20"},
         R"({"interval_ms":40})",
         "interval_ms",
         "the jitter (20 ms) must stay under half the period",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Feed feed(QStringList{"--tcp", "127.0.0.1:0", "--control", "0"} + row.args);
        ASSERT_FALSE(feed.base.isEmpty());
        const Reply state = request(feed.base, "GET", "/api/v1/state");
        // changeable maps each field to whether it can change now and, when it cannot, why.
        const QJsonObject told = state.json["changeable"].toObject()[row.field].toObject();
        EXPECT_EQ(told["can"].toBool(), !row.told);
        EXPECT_EQ(told["why"].toString().contains(row.why), row.told)
            << told["why"].toString().toStdString();
        // running stays changeable under every setup in the table.
        EXPECT_TRUE(state.json["changeable"].toObject()["running"].toObject()["can"].toBool());
        const Reply refused = request(feed.base, "PATCH", "/api/v1/state", row.body);
        EXPECT_EQ(refused.status, 409);
        EXPECT_EQ(refused.json["error"].toObject()["field"].toString(), row.field);
        EXPECT_TRUE(refused.json["error"].toObject()["reason"].toString().contains(row.why))
            << refused.json["error"].toObject()["reason"].toString().toStdString();
        if (row.told) {
            EXPECT_EQ(refused.json["error"].toObject()["reason"].toString(),
                      told["why"].toString());
        }
        // The refused PATCH must leave interval, position and frame as they were.
        const Reply after = request(feed.base, "GET", "/api/v1/state");
        EXPECT_EQ(after.json["interval_ms"], state.json["interval_ms"]);
        EXPECT_EQ(after.json["x"], state.json["x"]);
        EXPECT_EQ(after.json["frame"], state.json["frame"]);
    }
}

// A replay sends its log's lines and nothing else: POST single is refused as the state told
// beforehand, and no composed sentence turns up among the log's. The composing paces send it.
TEST(FeedPace, ASingleSentenceIsRefusedUnderAReplayAsTheStateTells) {
    QTemporaryDir dir;
    struct Row {
        const char* name;
        QStringList args;
        bool replayed;
    };
    const Row rows[] = {
        {"period", {"--interval", "20"}, false},
        {"aligned grid", {"--interval", "20", "--align"}, false},
        // Long enough to outlast the test's requests on a loaded machine.
        {"timed log", {"--replay", write_log(dir, 500, 20, "timed.log")}, true},
        {"plain log",
         {"--replay", write_log(dir, 500, std::nullopt, "plain.log"), "--interval", "20"},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Feed feed(QStringList{"--tcp", "127.0.0.1:0", "--control", "0", "--wait-clients", "1"} +
                  row.args);
        ASSERT_FALSE(feed.base.isEmpty());
        const QJsonObject told = request(feed.base, "GET", "/api/v1/state")
                                     .json["changeable"]
                                     .toObject()["single"]
                                     .toObject();
        // The state tells beforehand what the POST will get: can is false only under a replay.
        EXPECT_EQ(told["can"].toBool(), !row.replayed);
        LoopbackClient client(feed.tcp_port);
        ASSERT_TRUE(wait_until([&] { return lines(client) >= 2; }, kLong));
        const Reply single = request(feed.base, "POST", "/api/v1/single");
        if (!row.replayed) {
            EXPECT_EQ(single.status, 200);
            const std::string sentence = single.json["sentence"].toString().toStdString();
            EXPECT_TRUE(test_support::check_telegram(sentence).ok) << sentence;
            // Under a composing pace the single sentence reaches the TCP client as well as coming
            // back in the reply.
            EXPECT_TRUE(wait_until(
                [&] {
                    lines(client);
                    return client.received().find(sentence) != std::string::npos;
                },
                kLong));
            continue;
        }
        EXPECT_EQ(single.status, 409);
        const QJsonObject error = single.json["error"].toObject();
        // No single field is to blame: the request as a whole is refused.
        EXPECT_TRUE(error["field"].isNull());
        EXPECT_EQ(error["reason"].toString(), "a replay sends only its log's lines");
        EXPECT_EQ(error["reason"], told["why"]);
        // The log's lines reach the client in their order, with nothing among them.
        const std::size_t refused_at = lines(client);
        // Ten more lines after the refusal give a composed sentence time to turn up among them if
        // one had been sent.
        ASSERT_TRUE(wait_until([&] { return lines(client) >= refused_at + 10; }, kLong));
        // Only whole lines up to the last newline are checked, since a read can end in the middle
        // of a line.
        const std::size_t whole = client.received().rfind('\n') + 1;
        const std::vector<std::string> got = xs(client.received().substr(0, whole));
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], std::to_string(i) + ".00") << "line " << i + 1;
        }
    }
}

// With no client, the replay must not send even its first line. Once a client connects it gets all
// 20 lines from X 0 on, for a timed and a plain log alike.
TEST(FeedPace, WaitClientsHoldsAReplayFromItsFirstLine) {
    QTemporaryDir dir;
    struct Row {
        const char* name;
        QStringList args;
    };
    const Row rows[] = {
        {"timed log", {"--replay", write_log(dir, 20, 10, "timed.log")}},
        {"plain log",
         {"--replay", write_log(dir, 20, std::nullopt, "plain.log"), "--interval", "10"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Feed feed(QStringList{"--tcp", "127.0.0.1:0", "--control", "0", "--wait-clients", "1"} +
                  row.args);
        ASSERT_FALSE(feed.base.isEmpty());
        // Late by more than the whole log would take.
        EXPECT_FALSE(wait_until(
            [&] {
                // The state's sentence count must stay 0 for 500 ms, longer than the 20 lines at
                // 10 ms apart would need.
                return request(feed.base, "GET", "/api/v1/state")
                           .json["counters"]
                           .toObject()["sentences"]
                           .toInt() > 0;
            },
            {500ms}))
            << "the replay did not wait for its client";
        LoopbackClient client(feed.tcp_port);
        ASSERT_TRUE(wait_until([&] { return lines(client) >= 20; }, kLong));
        std::vector<std::string> expected;
        for (int i = 0; i < 20; ++i) {
            // format_fixed2 writes X as write_log composed it, e.g. 3 as "3.00".
            expected.push_back(telegram::format_fixed2(i));
        }
        EXPECT_EQ(xs(client.received()), expected);
    }
}

// Five sentences 50 ms apart, with a client that comes a second late. The summary's largest
// lateness must stay under 500 ms, so the time spent waiting for the client is not counted as
// lateness.
TEST(FeedPace, SummaryLatenessLeavesOutTheWaitForClients) {
    Feed feed({"--tcp", "127.0.0.1:0", "--control", "0", "--wait-clients", "1", "--interval", "50",
               "--count", "5", "--summary", "--seed", "1"});
    ASSERT_NE(feed.tcp_port, 0);
    // The client comes a second late; no sentence was due before it.
    let_pass(1000ms);
    LoopbackClient client(feed.tcp_port);
    // --count 5 lets the run end by itself, with status 0, once its five sentences are composed.
    ASSERT_EQ(feed.wait_exit(kLong.timeout), 0) << feed.err();
    const std::string& err = feed.err();
    const auto lateness = QRegularExpression(QStringLiteral("largest lateness ([0-9.]+) ms"))
                              .match(QString::fromStdString(err));
    ASSERT_TRUE(lateness.hasMatch()) << err;
    EXPECT_LT(lateness.captured(1).toDouble(), 500) << err;
    EXPECT_NE(err.find("5 sentences composed"), std::string::npos) << err;
}

// 5000 lines at one instant, replayed with --loop, --interval 1 and --speed 100, keep the replay
// behind. After 300 ms of this the control port must still answer 200, and SIGTERM must end the
// run with status 0.
TEST(FeedPace, AReplayThatCannotKeepUpStillAnswersAndEnds) {
    // Thousands of lines at one instant, again and again every 10 us: never caught up.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("burst.log"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 5000; ++i) {
            file.write("2026-12-12T14:05:09.000000Z\t$GPZDA,140509.25,12,12,2026,00,00*6E\n");
        }
    }
    Feed feed({"--tcp", "127.0.0.1:0", "--control", "0", "--replay", path, "--loop", "--interval",
               "1", "--speed", "100"});
    ASSERT_FALSE(feed.base.isEmpty());
    let_pass(300ms);
    EXPECT_EQ(request(feed.base, "GET", "/api/v1/state").status, 200);
    feed.terminate();
    EXPECT_EQ(feed.wait_exit(10s), 0) << "SIGTERM not honoured";
}

// One sentence from the period and two from POST single must be counted alike by the state's
// counters and by the summary printed on SIGTERM.
TEST(FeedTally, TheSummaryAndTheStateCountTheSameSentences) {
    // A period of 86400000 ms, one day, so during the test only the first sentence comes from the
    // pace and the rest are left to the POSTs.
    Feed feed({"--tcp", "127.0.0.1:0", "--control", "0", "--interval", "86400000", "--stdout",
               "--summary", "--seed", "3"});
    ASSERT_FALSE(feed.base.isEmpty());
    const auto sentences = [&] {
        return request(feed.base, "GET", "/api/v1/state")
            .json["counters"]
            .toObject()["sentences"]
            .toInt();
    };
    // Waits for that first periodic sentence before adding the two singles, so the total comes to
    // exactly 3.
    ASSERT_TRUE(wait_until([&] { return sentences() == 1; }, kLong));
    ASSERT_EQ(request(feed.base, "POST", "/api/v1/single").status, 200);
    ASSERT_EQ(request(feed.base, "POST", "/api/v1/single").status, 200);
    const QJsonObject counters =
        request(feed.base, "GET", "/api/v1/state").json["counters"].toObject();
    EXPECT_EQ(counters["sentences"].toInt(), 3);
    // The stdout output wrote one line per sentence, singles included.
    EXPECT_EQ(counters["stdout"].toObject()["lines"].toInt(), 3);
    feed.terminate();
    ASSERT_EQ(feed.wait_exit(kLong.timeout), 0);
    const std::string& err = feed.err();
    // The summary goes to standard error and is read once the process has exited.
    EXPECT_NE(err.find("summary: seed 3, 3 sentences composed"), std::string::npos) << err;
    EXPECT_NE(err.find("summary: stdout: 3 sent, "), std::string::npos) << err;
    EXPECT_NE(err.find("summary: tcp: 3 sent"), std::string::npos) << err;
}

}  // namespace
