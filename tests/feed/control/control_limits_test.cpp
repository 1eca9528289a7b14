// The control port's limits against slow and hostile clients: a stream subscriber that does not
// read, idle and half-sent requests, bodies at and past 64 KiB, and a flood of requests. Each
// case runs beside a TCP client of the same feeder, which must get every sentence whole and in
// order meanwhile. An in-process ControlServer on loopback, so that its queue for a subscriber can
// be watched and its idle timeout made short; raw sockets and QWebSocket as its clients.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "feed/control/control_server.h"
#include "feed/core/feeder.h"
#include "feed/core/position.h"
#include "platform/ip_address.h"
#include "tests/support/loopback_client.h"
#include "tests/support/telegram_check.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using test_support::LoopbackClient;
using test_support::wait_until;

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

// One answer read off a raw connection.
struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};

// A raw HTTP/1.1 client on one connection: it writes as much as the socket takes and reads the
// answers by their Content-Length.
class RawHttp {
  public:
    explicit RawHttp(std::uint16_t port) : socket_(port) {}
    void send(const std::string& bytes) { out_ += bytes; }
    // Moves bytes both ways; false once the server has closed the connection.
    bool pump() {
        const std::size_t taken = socket_.send_without_blocking(out_);
        out_.erase(0, taken);
        sent_ += taken;
        open_ = socket_.drain() && open_;
        return open_;
    }
    bool open() const { return open_; }
    std::size_t sent() const { return sent_; }
    bool all_sent() const { return out_.empty(); }
    // The next whole answer, taken off what came; nullopt while none is whole.
    std::optional<Answer> take() {
        const std::string& in = socket_.received();
        const std::size_t end = in.find("\r\n\r\n", used_);
        if (end == std::string::npos) {
            return std::nullopt;
        }
        Answer answer;
        answer.head = in.substr(used_, end + 4 - used_);
        std::string lower = answer.head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::size_t length_at = lower.find("content-length:");
        const std::size_t length =
            length_at == std::string::npos ? 0 : std::stoul(lower.substr(length_at + 15));
        if (in.size() < end + 4 + length) {
            return std::nullopt;
        }
        answer.status = std::stoi(answer.head.substr(answer.head.find(' ') + 1, 3));
        answer.body = in.substr(end + 4, length);
        used_ = end + 4 + length;
        return answer;
    }

  private:
    LoopbackClient socket_;
    std::string out_;
    std::size_t sent_ = 0;
    std::size_t used_ = 0;
    bool open_ = true;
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
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this] { ++messages; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/stream").arg(port)));
    }
    QWebSocket socket;
    int messages = 0;
    bool closed = false;
};

constexpr const char* kUpgrade =
    "GET /api/v1/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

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

}  // namespace
