// The control port's limits against slow and hostile clients: a stream subscriber that does not
// read or that sends, idle, half-sent and trickled requests, bodies at and past 64 KiB, a flood of
// requests, the caps on connections and subscribers, junk, Connection: close and HTTP/1.0, and
// the fan-out of one message to many subscribers. Each case runs beside a TCP client of the same
// feeder, which must get every sentence whole and in order meanwhile. An in-process ControlServer
// on loopback, so that its queue for a subscriber can be watched and its idle timeout made short;
// raw sockets and QWebSocket as its clients.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feed/control/control_server.h"
#include "feed/core/feeder.h"
#include "feed/core/position.h"
#include "platform/ip_address.h"
#include "tests/support/loopback_client.h"
#include "tests/support/raw_http.h"
#include "tests/support/telegram_check.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using test_support::Answer;
using test_support::LoopbackClient;
using test_support::RawHttp;
using test_support::wait_until;
using test_support::ws_frame;

constexpr test_support::Wait kLong{30s};
// Loopback's socket buffers take megabytes before the server's own queue grows, so the changes
// that fill them come in small bursts, often: a burst is queued whole before the loop writes it,
// and a large one would overflow the queue of the subscriber that reads as well.
constexpr test_support::Wait kFillingTheBuffers{90s, 1ms};

outlets::Endpoint loopback() {
    return outlets::Endpoint{*platform::parse_ip_address("127.0.0.1"), 0};
}

std::uint16_t port_of(const std::string& url) {
    // "http://127.0.0.1:PORT/"
    const std::size_t colon = url.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

// A feeder on loopback whose X grows by one each sentence, with its control port; every sentence
// it sends is kept, to hold against what a TCP client received.
class Rig {
  public:
    Rig(feed::control::ControlLimits limits, std::chrono::milliseconds interval)
        : feeder_(options(interval), feed::core::make_position_source(options(interval), {})),
          control_(feeder_, "", limits) {
        QObject::connect(&feeder_, &feed::core::Feeder::sentence_sent,
                         [this](const std::string& sentence) { sent_.push_back(sentence); });
        error_ = feeder_.start();
        if (error_.empty()) {
            error_ = control_.listen_on(loopback());
        }
    }
    const std::string& error() const { return error_; }
    std::uint16_t tcp_port() const { return feeder_.tcp_bound()->port; }
    std::uint16_t control_port() const { return port_of(control_.url()); }
    feed::control::ControlServer& control() { return control_; }
    const std::vector<std::string>& sent() const { return sent_; }
    void stop_sending() {
        feed::core::StatePatch patch;
        patch.running = false;
        feeder_.apply(patch);
    }
    void move_x(const std::string& text) {
        feed::core::StatePatch patch;
        patch.x_text = text;
        feeder_.apply(patch);
    }
    // A change that changes nothing: one more state message to every subscriber.
    void touch() {
        feed::core::StatePatch patch;
        patch.running = true;
        feeder_.apply(patch);
    }

  private:
    static feed::core::Options options(std::chrono::milliseconds interval) {
        feed::core::Options o;
        o.tcp = loopback();
        o.interval = interval;
        o.step = feed::core::Step{100, 0, 0};
        return o;
    }

    feed::core::Feeder feeder_;
    feed::control::ControlServer control_;
    std::vector<std::string> sent_;
    std::string error_;
};

// A TCP client of the feed that reads all the time.
class SentenceWatch {
  public:
    explicit SentenceWatch(const Rig& rig) : rig_(rig), client_(rig.tcp_port()) {}
    void read() { client_.drain(); }
    std::size_t lines() const {
        return static_cast<std::size_t>(
            std::count(client_.received().begin(), client_.received().end(), '\n'));
    }
    // Stops the feeder, waits for the last sentence, and says what went wrong: "" when the client
    // got whole sentences, each one the feeder sent, in order, none missing, up to the last.
    std::string verdict(Rig& rig) {
        rig.stop_sending();
        const std::string& all = client_.received();
        wait_until(
            [&] {
                client_.drain();
                return !rig_.sent().empty() && all.ends_with(rig_.sent().back());
            },
            kLong);
        std::vector<std::string> got;
        for (std::size_t begin = 0, end; (end = all.find("\r\n", begin)) != std::string::npos;
             begin = end + 2) {
            got.push_back(all.substr(begin, end + 2 - begin));
        }
        if (got.empty()) {
            return "no sentence came";
        }
        const auto& sent = rig_.sent();
        const auto first = std::find(sent.begin(), sent.end(), got.front());
        if (first == sent.end()) {
            return "a line the feeder never sent: " + got.front();
        }
        for (std::size_t i = 0; i < got.size(); ++i) {
            const auto check = test_support::check_telegram(got[i]);
            if (!check.ok) {
                return "line " + std::to_string(i) + " " + check.why + ": " + got[i];
            }
            const auto index = static_cast<std::size_t>(first - sent.begin()) + i;
            if (index >= sent.size() || sent[index] != got[i]) {
                return "line " + std::to_string(i) + " is not the next sentence: " + got[i];
            }
        }
        if (static_cast<std::size_t>(first - sent.begin()) + got.size() != sent.size()) {
            return "the last sentences did not come";
        }
        return {};
    }

  private:
    const Rig& rig_;
    LoopbackClient client_;
};

std::string request(const std::string& method, const std::string& path, const std::string& body) {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json" +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// `size` bytes of a JSON object that sets X to 1: the rest is blanks.
std::string padded_patch(std::size_t size) {
    std::string body = R"({"x":1})";
    body.resize(size, ' ');
    return body;
}

std::string chunked(const std::string& method, const std::string& path, const std::string& body,
                    std::size_t chunk) {
    std::string out = method + " " + path +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::string part = body.substr(at, chunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// A QWebSocket subscriber that reads every message.
struct Reader {
    explicit Reader(std::uint16_t port) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            ++messages;
            texts.push_back(text);
        });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/stream").arg(port)));
    }
    QWebSocket socket;
    int messages = 0;
    std::vector<QString> texts;
    bool closed = false;
};

constexpr const char* kUpgrade = test_support::kStreamUpgrade;

TEST(ControlLimits, SubscriberThatDoesNotReadIsClosedWithABoundedQueue) {
    feed::control::ControlLimits limits;
    limits.stream_backlog = 16 * 1024;
    Rig rig(limits, 2ms);
    ASSERT_EQ(rig.error(), "");
    SentenceWatch feed(rig);
    Reader reader(rig.control_port());
    ASSERT_TRUE(wait_until([&] { return reader.messages > 0; }, kLong));
    // Upgrades, then never reads: a small receive buffer fills at once.
    LoopbackClient stalled(rig.control_port(), 2048);
    ASSERT_EQ(stalled.send_without_blocking(kUpgrade), std::string(kUpgrade).size());
    ASSERT_TRUE(wait_until(
        [&] {
            feed.read();
            return rig.control().subscribers() == 2;
        },
        kLong));
    const std::size_t lines_before = feed.lines();
    // Every message is far below this: a state with its counters is under 1 KiB.
    constexpr qint64 kLargestMessage = 2048;
    qint64 largest_queue = 0;
    const bool closed = wait_until(
        [&] {
            feed.read();
            for (int i = 0; i < 5; ++i) {
                rig.touch();
            }
            for (const QWebSocket* subscriber : rig.control().findChildren<QWebSocket*>()) {
                largest_queue = std::max(largest_queue, subscriber->bytesToWrite());
            }
            return rig.control().subscribers() == 1;
        },
        kFillingTheBuffers);
    EXPECT_TRUE(closed) << "queued for it: " << largest_queue << " bytes";
    EXPECT_LE(largest_queue, limits.stream_backlog + kLargestMessage);
    EXPECT_TRUE(stalled.wait_for_close(10s)) << "the server dropped it but did not close it";
    // The reading subscriber stays and goes on getting messages.
    const int read_before = reader.messages;
    EXPECT_TRUE(wait_until([&] { return reader.messages > read_before + 10; }, kLong));
    EXPECT_FALSE(reader.closed);
    EXPECT_GT(feed.lines(), lines_before);
    EXPECT_EQ(feed.verdict(rig), "");
}

TEST(ControlLimits, IdleAndHalfSentRequestsAreClosed) {
    feed::control::ControlLimits limits;
    limits.idle = 300ms;
    Rig rig(limits, 20ms);
    ASSERT_EQ(rig.error(), "");
    SentenceWatch feed(rig);
    struct Row {
        const char* what;
        std::string sends;
        int answered;  // the status of the answer that comes first; 0 for none
    };
    const Row rows[] = {
        {"connected, sends nothing", "", 0},
        {"half a request line", "GET /api/v1/sta", 0},
        {"headers without their end", "GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0},
        {"half a body", "PATCH /api/v1/state HTTP/1.1\r\nContent-Length: 20\r\n\r\n{\"x\":", 0},
        {"silent after an answer", request("GET", "/api/v1/state", ""), 200},
    };
    std::vector<std::unique_ptr<RawHttp>> peers;
    for (const Row& row : rows) {
        peers.push_back(std::make_unique<RawHttp>(rig.control_port()));
        peers.back()->send(row.sends);
    }
    // A subscriber is past the HTTP limits: it is not idle however long nothing is asked.
    Reader reader(rig.control_port());
    const auto since = std::chrono::steady_clock::now();
    wait_until(
        [&] {
            feed.read();
            bool any_open = false;
            for (auto& peer : peers) {
                any_open = peer->pump() || any_open;
            }
            return !any_open && std::chrono::steady_clock::now() - since > 4 * limits.idle;
        },
        kLong);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_FALSE(peers[i]->open());
        const std::optional<Answer> answer = peers[i]->take();
        EXPECT_EQ(answer ? answer->status : 0, rows[i].answered);
    }
    EXPECT_FALSE(reader.closed);
    EXPECT_EQ(rig.control().subscribers(), 1U);
    EXPECT_GT(reader.messages, 4);
    EXPECT_EQ(feed.verdict(rig), "");
}

TEST(ControlLimits, BodiesUpTo64KiBAreTakenAndLargerOnesRefused) {
    Rig rig({}, 20ms);
    ASSERT_EQ(rig.error(), "");
    SentenceWatch feed(rig);
    constexpr std::size_t k64KiB = 64 * 1024;
    struct Row {
        const char* what;
        std::string sends;
        int status;  // 0: refused, by 413 or by a close without an answer
    };
    const std::string big_name = "GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\n\r\n";
    const std::string big_header =
        "GET /api/v1/state HTTP/1.1\r\nX-Pad: " + std::string(100 * 1024, 'a') + "\r\n\r\n";
    const Row rows[] = {
        {"exactly 64 KiB", request("PATCH", "/api/v1/state", padded_patch(k64KiB)), 200},
        {"exactly 64 KiB of bad JSON", request("PATCH", "/api/v1/state", std::string(k64KiB, '[')),
         400},
        {"64 KiB and one byte", request("PATCH", "/api/v1/state", padded_patch(k64KiB + 1)), 413},
        {"64 KiB in chunks", chunked("PATCH", "/api/v1/state", padded_patch(k64KiB), 4096), 200},
        {"64 KiB and one byte in chunks",
         chunked("PATCH", "/api/v1/state", padded_patch(k64KiB + 1), 4096), 413},
        {"a body with a GET", request("GET", "/api/v1/state", padded_patch(k64KiB + 1)), 413},
        {"a request line of 100 KiB", big_name, 0},
        {"a header block of 100 KiB", big_header, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RawHttp peer(rig.control_port());
        peer.send(row.sends);
        std::optional<Answer> answer;
        ASSERT_TRUE(wait_until(
            [&] {
                feed.read();
                const bool open = peer.pump();
                answer = peer.take();
                return answer || !open;
            },
            kLong));
        if (row.status == 0) {
            EXPECT_TRUE(!answer || answer->status == 413) << answer->head;
            // Cut off before a request exists: the reason cannot blame the body alone.
            if (answer) {
                EXPECT_NE(answer->body.find("request over 80 KiB"), std::string::npos)
                    << answer->body;
            }
            EXPECT_TRUE(wait_until([&] { return !peer.pump(); }, kLong));
        } else {
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, row.status) << answer->head;
        }
    }
    EXPECT_EQ(feed.verdict(rig), "");
}

TEST(ControlLimits, HugeUploadIsCutOffEarly) {
    Rig rig({}, 20ms);
    ASSERT_EQ(rig.error(), "");
    SentenceWatch feed(rig);
    // Past both sockets' buffers: a server that took all it was sent would hold this much.
    constexpr std::size_t kEnough = 256U << 20;
    const std::string block(1 << 20, '1');
    struct Row {
        const char* what;
        std::string head;
    };
    const Row rows[] = {
        {"a declared gigabyte",
         "PATCH /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000000\r\n\r\n"},
        {"endless chunks",
         "PATCH /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RawHttp peer(rig.control_port());
        peer.send(row.head);
        const bool chunks = row.head.find("chunked") != std::string::npos;
        ASSERT_TRUE(wait_until(
            [&] {
                feed.read();
                if (peer.all_sent() && peer.sent() < kEnough) {
                    peer.send(chunks ? "100000\r\n" + block + "\r\n" : block);
                }
                return !peer.pump() || peer.sent() >= kEnough;
            },
            kLong));
        EXPECT_FALSE(peer.open()) << "still open after " << peer.sent() << " bytes";
        // What the two sockets' buffers hold on loopback, and far below kEnough.
        EXPECT_LT(peer.sent(), 32U << 20);
        if (const std::optional<Answer> answer = peer.take()) {
            EXPECT_EQ(answer->status, 413) << answer->head;
            EXPECT_NE(answer->body.find("request over 80 KiB"), std::string::npos) << answer->body;
        }
    }
    EXPECT_EQ(feed.verdict(rig), "");
}

// Writing to subscribers must not make a sentence late: a change due just before a sentence is
// told right after that sentence has gone to the TCP clients, ahead of the sentence's own
// message. Here every change counts as just before one while the feed runs.
TEST(ControlLimits, AChangeJustBeforeASentenceIsToldRightAfterIt) {
    feed::control::ControlLimits limits;
    limits.quiet_before_sentence = std::chrono::hours(1);
    Rig rig(limits, 200ms);
    ASSERT_EQ(rig.error(), "");
    LoopbackClient tcp(rig.tcp_port());
    std::vector<QJsonObject> messages;
    QWebSocket subscriber;
    QObject::connect(&subscriber, &QWebSocket::textMessageReceived, [&](const QString& text) {
        messages.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    subscriber.open(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/stream").arg(rig.control_port())));
    const auto has = [&](std::size_t from, const char* kind) {
        for (std::size_t i = from; i < messages.size(); ++i) {
            if (messages[i]["class"].toString() == kind) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(wait_until([&] { return has(0, "SENTENCE"); }, kLong));

    const std::size_t before = messages.size();
    rig.move_x("777");
    ASSERT_TRUE(wait_until([&] { return has(before, "STATE"); }, kLong));
    tcp.drain();
    EXPECT_NE(tcp.received().find(",777.00,"), std::string::npos)
        << "the change was told before the sentence that carries it went out";
    ASSERT_TRUE(wait_until([&] { return has(before, "SENTENCE"); }, kLong));
    std::vector<QString> kinds;
    for (std::size_t i = before; i < messages.size(); ++i) {
        kinds.push_back(messages[i]["class"].toString());
    }
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[0], "STATE");
    EXPECT_EQ(messages[before]["x"].toObject()["text"].toString(), "777");
    EXPECT_EQ(kinds[1], "SENTENCE");
    EXPECT_TRUE(messages[before + 1]["sentence"].toString().contains(",777.00,"))
        << messages[before + 1]["sentence"].toString().toStdString();

    // Nothing to wait for on a stopped feed: the change is told at once.
    rig.stop_sending();
    const std::size_t stopped = messages.size();
    rig.move_x("555");
    ASSERT_TRUE(wait_until(
        [&] {
            return std::any_of(
                messages.begin() + static_cast<std::ptrdiff_t>(stopped), messages.end(),
                [](const QJsonObject& m) { return m["x"].toObject()["text"].toString() == "555"; });
        },
        kLong));
}

TEST(ControlLimits, FloodOfRequestsLeavesEverySentence) {
    Rig rig({}, 10ms);
    ASSERT_EQ(rig.error(), "");
    SentenceWatch feed(rig);
    Reader reader(rig.control_port());
    // Keep-alive connections, each asking again as soon as it is answered.
    const std::string asks[] = {request("PATCH", "/api/v1/state", R"({"running":true})"),
                                request("GET", "/api/v1/state", ""), request("GET", "/", ""),
                                request("GET", "/api/v2/nothing", "")};
    const int expected[] = {200, 200, 200, 404};
    struct Peer {
        std::unique_ptr<RawHttp> http;
        std::size_t kind;
        int answered = 0;
        int wrong = 0;
    };
    std::vector<Peer> peers;
    for (std::size_t i = 0; i < 8; ++i) {
        peers.push_back({std::make_unique<RawHttp>(rig.control_port()), i % std::size(asks)});
        peers.back().http->send(asks[peers.back().kind]);
    }
    const std::size_t first_sentences = rig.sent().size();
    const bool flooded = wait_until(
        [&] {
            for (Peer& peer : peers) {
                peer.http->pump();
                while (const std::optional<Answer> answer = peer.http->take()) {
                    ++peer.answered;
                    peer.wrong += answer->status != expected[peer.kind];
                    peer.http->send(asks[peer.kind]);
                }
                feed.read();
            }
            return rig.sent().size() > first_sentences + 100;
        },
        kLong);
    EXPECT_TRUE(flooded);
    for (const Peer& peer : peers) {
        SCOPED_TRACE(asks[peer.kind].substr(0, asks[peer.kind].find('\r')));
        EXPECT_TRUE(peer.http->open());
        EXPECT_GT(peer.answered, 10);
        EXPECT_EQ(peer.wrong, 0);
    }
    EXPECT_FALSE(reader.closed);
    EXPECT_EQ(feed.verdict(rig), "");
}

// Qt's warnings while it lives: the control port turns clients away in its own words, and Qt
// has nothing to say about any of them.
class QtWarnings {
  public:
    QtWarnings() {
        instance_ = this;
        previous_ = qInstallMessageHandler(&QtWarnings::handle);
    }
    ~QtWarnings() {
        qInstallMessageHandler(previous_);
        instance_ = nullptr;
    }
    std::string text() const {
        std::string all;
        for (const std::string& one : seen_) {
            all += one + "\n";
        }
        return all;
    }

  private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtDebugMsg || type == QtInfoMsg) {
            if (instance_->previous_) {
                instance_->previous_(type, context, text);
            }
            return;
        }
        instance_->seen_.push_back(text.toStdString());
    }

    static inline QtWarnings* instance_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    std::vector<std::string> seen_;
};

// The server's queue for each of its subscribers, the largest.
qint64 largest_queue(feed::control::ControlServer& control) {
    qint64 largest = 0;
    for (const QWebSocket* subscriber : control.findChildren<QWebSocket*>()) {
        largest = std::max(largest, subscriber->bytesToWrite());
    }
    return largest;
}

TEST(ControlLimits, ASubscriberThatSendsIsClosedAsReadOnly) {
    QtWarnings warnings;
    feed::control::ControlLimits limits;
    Rig rig(limits, 10ms);
    ASSERT_EQ(rig.error(), "");
    SentenceWatch feed(rig);
    Reader reader(rig.control_port());
    ASSERT_TRUE(wait_until([&] { return reader.messages > 0; }, kLong));
    struct Row {
        const char* what;
        std::string frame;
        bool reads;  // reads what the server sends, its pongs and its close included
    };
    const Row rows[] = {
        {"pings, their pongs read", ws_frame(0x9, "", true), true},
        {"pings, their pongs never read", ws_frame(0x9, "ping", true), false},
        {"text frames", ws_frame(0x1, R"({"x":1})", true), true},
        {"unmasked binary frames", ws_frame(0x2, "data", false), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LoopbackClient attacker(rig.control_port(), row.reads ? 0 : 2048);
        ASSERT_EQ(attacker.send_without_blocking(kUpgrade), std::string(kUpgrade).size());
        ASSERT_TRUE(wait_until(
            [&] {
                feed.read();
                return rig.control().subscribers() == 2;
            },
            kLong));
        // Far more than it takes, and bounded whatever the server does: 64 MiB or 10 s.
        constexpr std::size_t kEnough = 64U << 20;
        const auto since = std::chrono::steady_clock::now();
        std::string out;
        std::size_t sent = 0;
        qint64 queued = 0;
        wait_until(
            [&] {
                feed.read();
                if (row.reads) {
                    attacker.drain();
                }
                while (out.size() < 4096) {
                    out += row.frame;  // whole frames only: a cut one would be a protocol error
                }
                const std::size_t taken = attacker.send_without_blocking(out);
                out.erase(0, taken);
                sent += taken;
                queued = std::max(queued, largest_queue(rig.control()));
                return rig.control().subscribers() == 1 || sent > kEnough ||
                       std::chrono::steady_clock::now() - since > 10s;
            },
            kLong);
        EXPECT_EQ(rig.control().subscribers(), 1U) << "still subscribed after " << sent << " bytes";
        // Its pongs count in its queue: a state and the sentences are far below 2 KiB each.
        EXPECT_LE(queued, limits.stream_backlog + 2048);
        EXPECT_TRUE(wait_until([&] { return !attacker.drain(); }, kLong))
            << "the server dropped it but did not close it";
        if (row.reads) {
            // The close: 1008 (0x03F0), then why.
            const std::string& got = attacker.received();
            const std::size_t why = got.find("the stream is read-only");
            ASSERT_NE(why, std::string::npos);
            EXPECT_EQ(got.substr(why - 2, 2), std::string("\x03\xf0", 2));
        }
        EXPECT_FALSE(reader.closed);
    }

    // A client's keep-alive pings (python3-websockets sends one every 20 s) and a pong of its own
    // stay within what a subscriber may send.
    LoopbackClient steady(rig.control_port());
    ASSERT_EQ(steady.send_without_blocking(kUpgrade), std::string(kUpgrade).size());
    int pings = 0;
    auto last = std::chrono::steady_clock::now() - 1s;
    wait_until(
        [&] {
            feed.read();
            steady.drain();
            if (rig.control().subscribers() == 2 &&
                std::chrono::steady_clock::now() - last >= 100ms) {
                steady.send_without_blocking(ws_frame(0x9, "keep", true));
                last = std::chrono::steady_clock::now();
                ++pings;
            }
            return pings == 10;
        },
        kLong);
    steady.send_without_blocking(ws_frame(0xA, "", true));
    const std::string pong = ws_frame(0xA, "keep", false);
    ASSERT_TRUE(wait_until(
        [&] {
            feed.read();
            steady.drain();
            std::size_t pongs = 0;
            for (std::size_t at = 0; (at = steady.received().find(pong, at)) != std::string::npos;
                 at += pong.size()) {
                ++pongs;
            }
            return pongs == 10;
        },
        kLong));
    EXPECT_EQ(rig.control().subscribers(), 2U);
    EXPECT_FALSE(reader.closed);
    EXPECT_EQ(warnings.text(), "");
    EXPECT_EQ(feed.verdict(rig), "");
}

TEST(ControlLimits, SubscribersBeyondTheCapAreClosedWithAReason) {
    QtWarnings warnings;
    feed::control::ControlLimits limits;
    limits.max_subscribers = 2;
    Rig rig(limits, 20ms);
    ASSERT_EQ(rig.error(), "");
    SentenceWatch feed(rig);
    auto first = std::make_unique<Reader>(rig.control_port());
    Reader second(rig.control_port());
    ASSERT_TRUE(wait_until(
        [&] {
            feed.read();
            return first->messages > 0 && second.messages > 0;
        },
        kLong));
    Reader third(rig.control_port());
    ASSERT_TRUE(wait_until(
        [&] {
            feed.read();
            return third.closed;
        },
        kLong));
    EXPECT_EQ(static_cast<int>(third.socket.closeCode()), 4503);
    EXPECT_EQ(third.socket.closeReason(), "at most 2 stream subscribers at once");
    EXPECT_EQ(third.messages, 0);
    EXPECT_EQ(rig.control().subscribers(), 2U);

    // A place freed is a place taken.
    first.reset();
    ASSERT_TRUE(wait_until(
        [&] {
            feed.read();
            return rig.control().subscribers() == 1;
        },
        kLong));
    Reader fourth(rig.control_port());
    const int before = second.messages;
    EXPECT_TRUE(wait_until(
        [&] {
            feed.read();
            return fourth.messages > 3 && second.messages > before + 3;
        },
        kLong));
    EXPECT_FALSE(fourth.closed);
    EXPECT_FALSE(second.closed);
    EXPECT_EQ(warnings.text(), "");
    EXPECT_EQ(feed.verdict(rig), "");
}

TEST(ControlLimits, ConnectionsBeyondTheCapAreAnswered503) {
    QtWarnings warnings;
    feed::control::ControlLimits limits;
    limits.max_connections = 3;
    Rig rig(limits, 20ms);
    ASSERT_EQ(rig.error(), "");
    SentenceWatch feed(rig);
    std::vector<std::unique_ptr<RawHttp>> held;
    for (int i = 0; i < limits.max_connections; ++i) {
        held.push_back(std::make_unique<RawHttp>(rig.control_port()));
    }
    ASSERT_TRUE(wait_until(
        [&] {
            feed.read();
            return rig.control().connections() == limits.max_connections;
        },
        kLong));
    const auto ask = [&](RawHttp& peer) {
        peer.send(request("GET", "/api/v1/state", ""));
        std::optional<Answer> answer;
        wait_until(
            [&] {
                feed.read();
                const bool open = peer.pump();
                answer = peer.take();
                return answer || !open;
            },
            kLong);
        return answer;
    };
    RawHttp over(rig.control_port());
    const std::optional<Answer> refused = ask(over);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_NE(refused->head.find("Retry-After: 1\r\n"), std::string::npos) << refused->head;
    EXPECT_NE(refused->body.find("at most 3 control connections at once"), std::string::npos)
        << refused->body;
    EXPECT_TRUE(wait_until([&] { return !over.pump(); }, kLong));
    for (auto& peer : held) {
        EXPECT_TRUE(peer->pump()) << "a connection within the cap was closed";
    }

    held.pop_back();
    ASSERT_TRUE(wait_until(
        [&] {
            feed.read();
            return rig.control().connections() == limits.max_connections - 1;
        },
        kLong));
    RawHttp taken(rig.control_port());
    const std::optional<Answer> answer = ask(taken);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(warnings.text(), "");
    EXPECT_EQ(feed.verdict(rig), "");
}

// Every way a connection ends gives its place back: a cap that counted the ended ones would
// fill for good.
TEST(ControlLimits, EveryConnectionThatEndsGivesItsPlaceBack) {
    feed::control::ControlLimits limits;
    limits.max_connections = 4;
    limits.idle = 300ms;
    Rig rig(limits, 20ms);
    ASSERT_EQ(rig.error(), "");
    SentenceWatch feed(rig);
    const std::string upgrade_head =
        "GET /api/v1/stream HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    const std::string rows[] = {
        "",  // idle
        "HELLO\r\n\r\n",
        "GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
        upgrade_head + "Host: evil.example\r\n\r\n",
        upgrade_head + "Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
        "PATCH /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n" +
            std::string(90 * 1024, ' '),
    };
    // Each kind, more times than the cap holds, a cap's worth at a time.
    for (int round = 0; round < 3; ++round) {
        for (const std::string& row : rows) {
            std::vector<std::unique_ptr<RawHttp>> peers;
            for (int i = 0; i < limits.max_connections; ++i) {
                peers.push_back(std::make_unique<RawHttp>(rig.control_port()));
                peers.back()->send(row);
            }
            ASSERT_TRUE(wait_until(
                [&] {
                    feed.read();
                    bool any_open = false;
                    for (auto& peer : peers) {
                        any_open = peer->pump() || any_open;
                    }
                    return !any_open && rig.control().connections() == 0;
                },
                kLong))
                << row.substr(0, row.find('\r')) << ": " << rig.control().connections()
                << " still counted";
            for (auto& peer : peers) {
                const std::optional<Answer> answer = peer->take();
                EXPECT_TRUE(row.empty() || (answer && answer->status != 503))
                    << row.substr(0, row.find('\r'));
            }
        }
    }
    RawHttp last(rig.control_port());
    last.send(request("GET", "/api/v1/state", ""));
    std::optional<Answer> answer;
    ASSERT_TRUE(wait_until(
        [&] {
            feed.read();
            last.pump();
            answer = last.take();
            return answer.has_value();
        },
        kLong));
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(feed.verdict(rig), "");
}

TEST(ControlLimits, ARequestMustComeWholeWithinItsDeadline) {
    QtWarnings warnings;
    feed::control::ControlLimits limits;
    limits.idle = 2s;  // never reached: a byte comes every 50 ms
    limits.request_deadline = 500ms;
    Rig rig(limits, 20ms);
    ASSERT_EQ(rig.error(), "");
    SentenceWatch feed(rig);
    struct Row {
        const char* what;
        std::string first;    // sent at once
        bool answered;        // `first` is a whole request, and is answered before the trickle
        std::string trickle;  // a byte every 50 ms: whole, it would take seconds
    };
    const Row rows[] = {
        {"a request line", "", false, request("GET", "/api/v1/state", "")},
        {"headers", "GET /api/v1/state HTTP/1.1\r\n", false,
         "Host: 127.0.0.1\r\nX-Slow: " + std::string(40, 'a') + "\r\n\r\n"},
        {"a body", "", false, request("PATCH", "/api/v1/state", padded_patch(120))},
        {"the next request after an answer", request("GET", "/api/v1/state", ""), true,
         request("GET", "/api/v1/state", "")},
    };
    struct Peer {
        std::unique_ptr<RawHttp> http;
        std::size_t trickled = 0;
        std::vector<Answer> answers;
    };
    std::vector<Peer> peers;
    for (const Row& row : rows) {
        peers.push_back({std::make_unique<RawHttp>(rig.control_port()), 0, {}});
        peers.back().http->send(row.first);
    }
    auto last = std::chrono::steady_clock::now();
    wait_until(
        [&] {
            feed.read();
            const bool tick = std::chrono::steady_clock::now() - last >= 50ms;
            if (tick) {
                last = std::chrono::steady_clock::now();
            }
            bool any_open = false;
            for (std::size_t i = 0; i < peers.size(); ++i) {
                Peer& peer = peers[i];
                if (tick && peer.trickled < rows[i].trickle.size() &&
                    (!rows[i].answered || !peer.answers.empty())) {
                    peer.http->send(rows[i].trickle.substr(peer.trickled++, 1));
                }
                any_open = peer.http->pump() || any_open;
                while (std::optional<Answer> answer = peer.http->take()) {
                    peer.answers.push_back(*answer);
                }
            }
            return !any_open;
        },
        kLong);
    for (std::size_t i = 0; i < peers.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        const Peer& peer = peers[i];
        EXPECT_FALSE(peer.http->open());
        EXPECT_LT(peer.trickled, rows[i].trickle.size()) << "the whole request went through";
        ASSERT_FALSE(peer.answers.empty());
        EXPECT_EQ(peer.answers.back().status, 408) << peer.answers.back().head;
        EXPECT_NE(peer.answers.back().body.find("within 500 ms of its first byte"),
                  std::string::npos)
            << peer.answers.back().body;
        EXPECT_EQ(peer.answers.size(), rows[i].answered ? 2U : 1U);
    }
    EXPECT_EQ(warnings.text(), "");
    EXPECT_EQ(feed.verdict(rig), "");
}

TEST(ControlLimits, ConnectionCloseAndHttp10EndTheConnectionAfterTheAnswer) {
    QtWarnings warnings;
    feed::control::ControlLimits limits;
    limits.idle = 60s;  // only the answer may end a connection here
    Rig rig(limits, 20ms);
    ASSERT_EQ(rig.error(), "");
    SentenceWatch feed(rig);
    const std::string state_close =
        "GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    struct Row {
        const char* what;
        std::string sends;
        bool ends;
    };
    const Row rows[] = {
        {"HTTP/1.1", request("GET", "/api/v1/state", ""), false},
        {"Connection: close", state_close, true},
        {"close among other tokens",
         "GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: TE, Close\r\n\r\n", true},
        {"the page", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", true},
        {"a refusal", "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
         true},
        {"HTTP/1.0", "GET /api/v1/state HTTP/1.0\r\n\r\n", true},
        {"HTTP/1.0 with keep-alive", "GET /api/v1/state HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         false},
        {"a request behind a closing one", state_close + request("GET", "/api/v1/state", ""), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RawHttp peer(rig.control_port());
        peer.send(row.sends);
        std::optional<Answer> answer;
        ASSERT_TRUE(wait_until(
            [&] {
                feed.read();
                peer.pump();
                answer = peer.take();
                return answer.has_value();
            },
            kLong));
        EXPECT_LT(answer->status, 500) << answer->head;
        if (row.ends) {
            EXPECT_NE(answer->head.find("Connection: close\r\n"), std::string::npos)
                << answer->head;
            EXPECT_TRUE(wait_until(
                [&] {
                    feed.read();
                    return !peer.pump();
                },
                {5s}))
                << "still open after its answer";
            EXPECT_FALSE(peer.take()) << "a request after the closing one was answered";
        } else {
            EXPECT_EQ(answer->head.find("Connection: close"), std::string::npos) << answer->head;
            peer.send(row.sends);
            EXPECT_TRUE(wait_until(
                [&] {
                    feed.read();
                    peer.pump();
                    return peer.take().has_value();
                },
                kLong));
            EXPECT_TRUE(peer.open());
        }
    }
    EXPECT_EQ(warnings.text(), "");
    EXPECT_EQ(feed.verdict(rig), "");
}

TEST(ControlLimits, WhatIsNotHttpIsAnsweredThenClosed) {
    QtWarnings warnings;
    Rig rig({}, 20ms);
    ASSERT_EQ(rig.error(), "");
    SentenceWatch feed(rig);
    struct Row {
        const char* what;
        std::string sends;
        int status;
    };
    const Row rows[] = {
        {"a word", "HELLO\r\n\r\n", 400},
        {"a TLS hello", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11), 400},
        {"HTTP/0.9", "GET /\r\n", 400},
        {"a line of NULs", std::string(64, '\0'), 400},
        {"an unknown method", "BREW /pot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 501},
        {"a tunnel", "CONNECT 127.0.0.1:4099 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 501},
        {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 505},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RawHttp peer(rig.control_port());
        peer.send(row.sends);
        std::optional<Answer> answer;
        wait_until(
            [&] {
                feed.read();
                const bool open = peer.pump();
                answer = peer.take();
                return answer || !open;
            },
            kLong);
        ASSERT_TRUE(answer) << "closed without an answer";
        EXPECT_EQ(answer->status, row.status) << answer->head;
        const QJsonObject error =
            QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object();
        EXPECT_EQ(error["class"].toString(), "ERROR") << answer->body;
        EXPECT_FALSE(error["error"].toObject()["reason"].toString().isEmpty()) << answer->body;
        EXPECT_TRUE(wait_until([&] { return !peer.pump(); }, kLong));
    }
    EXPECT_EQ(warnings.text(), "");
    EXPECT_EQ(feed.verdict(rig), "");
}

TEST(ControlLimits, ARequestAnsweredEarlyIsNeverCarriedOut) {
    QtWarnings warnings;
    feed::control::ControlLimits limits;
    limits.request_deadline = 500ms;
    Rig rig(limits, 20ms);
    ASSERT_EQ(rig.error(), "");
    SentenceWatch feed(rig);
    // X counts up from 0 by one each sentence: it never meets this.
    const std::string patch = R"({"x":-4242.5})";
    const std::string head = "PATCH /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                             std::to_string(patch.size()) + "\r\n";
    struct Row {
        const char* what;
        std::string first;
        bool answered;     // `first` is answered before `then` is sent
        std::string then;  // completes the request
        int status;
    };
    const Row rows[] = {
        // The second part runs over the limit and completes the request in the same read.
        {"headers that run over the limit as they end",
         head + "X-Pad: " + std::string(60 * 1024, 'a'), false,
         std::string(21 * 1024, 'a') + "\r\n\r\n" + patch, 413},
        {"the rest after the deadline", head, true, "\r\n" + patch, 408},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RawHttp peer(rig.control_port());
        peer.send(row.first);
        std::optional<Answer> answer;
        const auto answered = [&] {
            feed.read();
            peer.pump();
            answer = answer ? answer : peer.take();
            return answer.has_value();
        };
        if (row.answered) {
            ASSERT_TRUE(wait_until(answered, kLong));
        } else {
            // Read by the server before the rest comes: a few sentences' time.
            const std::size_t sent = rig.sent().size();
            wait_until(
                [&] {
                    answered();
                    return peer.all_sent() && rig.sent().size() > sent + 5;
                },
                kLong);
        }
        peer.send(row.then);
        ASSERT_TRUE(wait_until(answered, kLong));
        EXPECT_EQ(answer->status, row.status) << answer->head;
        const std::size_t sent = rig.sent().size();
        wait_until(
            [&] {
                feed.read();
                peer.pump();
                return rig.sent().size() > sent + 10;
            },
            kLong);
        EXPECT_FALSE(peer.take()) << "answered twice";
        for (const std::string& sentence : rig.sent()) {
            ASSERT_EQ(sentence.find(",-4242.50,"), std::string::npos) << sentence;
        }
    }
    EXPECT_EQ(warnings.text(), "");
    EXPECT_EQ(feed.verdict(rig), "");
}

TEST(ControlLimits, AMessageForManySubscribersIsWrittenOverSeveralWakeUps) {
    feed::control::ControlLimits limits;
    limits.fanout_bytes_per_wakeup = 1;  // one message per wake-up
    limits.quiet_before_sentence = std::chrono::microseconds(0);
    Rig rig(limits, 200ms);
    ASSERT_EQ(rig.error(), "");
    SentenceWatch feed(rig);
    std::vector<std::unique_ptr<Reader>> readers;
    for (int i = 0; i < 8; ++i) {
        readers.push_back(std::make_unique<Reader>(rig.control_port()));
    }
    ASSERT_TRUE(wait_until(
        [&] {
            feed.read();
            return std::all_of(readers.begin(), readers.end(),
                               [](const auto& r) { return r->messages > 0; }) &&
                   largest_queue(rig.control()) == 0;
        },
        kLong));
    const qint64 state_size = readers.front()->texts.front().size();
    // Three changes in one wake-up: one message each is written now, the rest later.
    rig.move_x("1001");
    rig.move_x("1002");
    rig.move_x("1003");
    qint64 written = 0;
    for (const QWebSocket* subscriber : rig.control().findChildren<QWebSocket*>()) {
        written += subscriber->bytesToWrite();
    }
    EXPECT_LE(written, 3 * (state_size + 64)) << "a state is " << state_size << " bytes";
    // Every subscriber gets every change, in order.
    const auto changes = [](const Reader& reader) {
        std::vector<QString> seen;
        for (const QString& text : reader.texts) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message["class"].toString() == "STATE") {
                const QString x = message["x"].toObject()["text"].toString();
                if (x.startsWith("100")) {
                    seen.push_back(x);
                }
            }
        }
        return seen;
    };
    const std::vector<QString> all = {"1001", "1002", "1003"};
    EXPECT_TRUE(wait_until(
        [&] {
            feed.read();
            return std::all_of(readers.begin(), readers.end(),
                               [&](const auto& r) { return changes(*r).size() == all.size(); });
        },
        kLong));
    for (const auto& reader : readers) {
        EXPECT_EQ(changes(*reader), all);
    }
    EXPECT_EQ(feed.verdict(rig), "");
}

}  // namespace

namespace {

// The text messages a server sent after its 101 head, each whole frame's payload; a server's
// frames are unmasked and whole here (Qt sends each message as one frame).
std::vector<std::string> ws_texts(const std::string& received) {
    std::vector<std::string> texts;
    std::size_t at = received.find("\r\n\r\n");
    if (at == std::string::npos) {
        return texts;
    }
    at += 4;
    while (at + 2 <= received.size()) {
        const auto opcode = static_cast<unsigned char>(received[at]) & 0x0fU;
        std::uint64_t length = static_cast<unsigned char>(received[at + 1]) & 0x7fU;
        std::size_t head = 2;
        const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (at + head + extra > received.size()) {
            break;
        }
        if (extra > 0) {
            length = 0;
            for (std::size_t i = 0; i < extra; ++i) {
                length = (length << 8) | static_cast<unsigned char>(received[at + 2 + i]);
            }
            head += extra;
        }
        if (at + head + length > received.size()) {
            break;
        }
        if (opcode == 0x1) {
            texts.push_back(received.substr(at + head, length));
        }
        at += head + length;
    }
    return texts;
}

}  // namespace

// At a period of a millisecond, a subscriber that reads, but slowly, is kept and told how many
// sentences it missed; one that reads nothing is still cut off once it has taken nothing for a
// while, although nothing but sentences, which are skipped, would go into its queue.
TEST(ControlLimits, ALaggingSubscriberIsToldWhatItSkippedAndOneThatNeverReadsIsCutOff) {
    QtWarnings warnings;
    feed::control::ControlLimits limits;
    limits.coalesce_backlog = 16 * 1024;
    limits.stalled_for = 2s;
    Rig rig(limits, 1ms);
    ASSERT_EQ(rig.error(), "");
    SentenceWatch feed(rig);
    LoopbackClient slow(rig.control_port(), 2048);
    ASSERT_EQ(slow.send_without_blocking(kUpgrade), std::string(kUpgrade).size());
    ASSERT_TRUE(wait_until(
        [&] {
            feed.read();
            return rig.control().subscribers() == 1;
        },
        kLong));
    // It reads nothing until its queue is past the point where sentences are skipped (state
    // messages fill the kernel's buffers, which hold a great deal, faster than the sentences
    // would), then a piece at a time through its backlog while the sentences alone go on.
    std::string got;
    auto last_read = std::chrono::steady_clock::now();
    bool filled = false;
    const auto queue_of = [&](const LoopbackClient& client) {
        qint64 queued = 0;
        for (const QWebSocket* subscriber : rig.control().findChildren<QWebSocket*>()) {
            if (subscriber->peerPort() == client.local_port()) {
                queued = subscriber->bytesToWrite();
            }
        }
        return queued;
    };
    int skipping = 0;
    std::size_t looked = 0;
    const bool skipped = wait_until(
        [&] {
            feed.read();
            filled = filled || queue_of(slow) > limits.coalesce_backlog;
            if (!filled) {
                rig.touch();
            }
            if (filled && std::chrono::steady_clock::now() - last_read >= 20ms) {
                last_read = std::chrono::steady_clock::now();
                char buffer[32 * 1024];
                const ssize_t n = ::recv(slow.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
                got.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
                // The messages are unmasked JSON on the wire: a look at the new bytes will do.
                for (std::size_t at; (at = got.find("{\"skipped\":", looked)) != std::string::npos;
                     looked = at + 1) {
                    ++skipping;
                }
            }
            return skipping >= 3 || rig.control().subscribers() == 0;
        },
        kFillingTheBuffers);
    ASSERT_TRUE(skipped) << "no sentence told of skipped ones";
    EXPECT_EQ(rig.control().subscribers(), 1U) << "the slow reader was cut off";
    // Each sentence's count is the last one's, plus one, plus those skipped between them.
    std::optional<qint64> previous;
    for (const std::string& text : ws_texts(got)) {
        const QJsonObject message =
            QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
        if (message["class"].toString() != "SENTENCE") {
            continue;
        }
        const qint64 count = message["counters"].toObject()["sentences"].toInteger();
        if (previous) {
            EXPECT_EQ(count, *previous + 1 + message["skipped"].toInteger(0)) << text;
        }
        previous = count;
    }

    // Upgrades, then never reads: once its queue is past the point where sentences are skipped,
    // nothing more is queued for it, and only the time it takes nothing can end it.
    LoopbackClient stalled(rig.control_port(), 2048);
    ASSERT_EQ(stalled.send_without_blocking(kUpgrade), std::string(kUpgrade).size());
    ASSERT_TRUE(wait_until(
        [&] {
            feed.read();
            slow.drain();
            return rig.control().subscribers() == 2;
        },
        kLong));
    const auto queue_of_stalled = [&] { return queue_of(stalled); };
    ASSERT_TRUE(wait_until(
        [&] {
            feed.read();
            slow.drain();
            rig.touch();
            return queue_of_stalled() > limits.coalesce_backlog || rig.control().subscribers() < 2;
        },
        kFillingTheBuffers));
    EXPECT_TRUE(wait_until(
        [&] {
            feed.read();
            slow.drain();
            return rig.control().subscribers() == 1;
        },
        kLong))
        << "queued for it: " << queue_of_stalled();
    EXPECT_TRUE(stalled.wait_for_close(10s));
    EXPECT_TRUE(slow.drain()) << "the slow reader went with it";
    EXPECT_EQ(warnings.text(), "");
    EXPECT_EQ(feed.verdict(rig), "");
}
