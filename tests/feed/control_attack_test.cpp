// Attacks on the control port of the real quarvel-feed, each on a run of its own, on loopback,
// beside a watchdog client of the feed that must see every sentence whole, in order (X one more
// each), none missing, and sentences coming all along; the binary's standard error must stay
// free of what Qt has to say. Each row holds the attack until the watchdog has seen a second's
// sentences go by, so that a feed stalled by it fails the wait, not a clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/feed_process.h"
#include "tests/support/loopback_client.h"
#include "tests/support/raw_http.h"
#include "tests/support/step_watchdog.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using test_support::Answer;
using test_support::LoopbackClient;
using test_support::RawHttp;
using test_support::StepWatchdog;
using test_support::wait_until;
using test_support::ws_close_of;
using test_support::ws_frame;

constexpr test_support::Wait kLong{30s};
// Sentences the watchdog must see go by while an attack lasts: a second's worth at 20 ms.
constexpr std::size_t kDuring = 50;
// The binary's own caps and deadline.
constexpr int kMaxConnections = 64;
constexpr int kMaxSubscribers = 32;

const std::string kStateAsk = "GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A run of the binary, X one more each sentence.
class Feed {
  public:
    Feed()
        : process_(std::vector<std::string>{"--tcp", "127.0.0.1:0", "--control", "0", "--interval",
                                            "20", "--step", "1,0,0"}) {
        if (const auto ready = process_.wait_ready()) {
            tcp_port = ready->tcp_port;
            control_port = ready->control_port;
        }
    }
    bool ready() const { return tcp_port != 0 && control_port != 0; }
    // What the binary wrote to standard error after its ready line, so far.
    std::string after_ready() {
        const std::string& err = process_.err();
        return err.substr(err.find('\n', err.find("ready:")) + 1);
    }
    std::uint16_t tcp_port = 0;
    std::uint16_t control_port = 0;

  private:
    test_support::FeedProcess process_;
};

// What an attack works with: the control port, and waits that keep the watchdog reading.
class Field {
  public:
    Field(std::uint16_t control_port, StepWatchdog& watchdog)
        : port(control_port), watchdog_(watchdog) {}
    // Does `step` until `done` holds and the watchdog has seen kDuring sentences since the call.
    bool hold(const std::function<void()>& step, const std::function<bool()>& done) {
        const std::size_t from = watchdog_.lines();
        return wait_until(
            [&] {
                watchdog_.read();
                step();
                return done() && watchdog_.lines() >= from + kDuring;
            },
            kLong);
    }
    bool until(const std::function<bool()>& done) {
        return wait_until(
            [&] {
                watchdog_.read();
                return done();
            },
            kLong);
    }
    const std::uint16_t port;

  private:
    StepWatchdog& watchdog_;
};

// A subscriber made on a raw connection: it has its 101 once `upgraded` is true.
struct Subscriber {
    Subscriber(std::uint16_t port, int receive_buffer) : socket(port, receive_buffer) {
        socket.send_without_blocking(test_support::kStreamUpgrade);
    }
    // Reads until its head has come; true once it has.
    bool upgraded() {
        if (!head.empty()) {
            return true;
        }
        socket.drain();
        const std::size_t end = socket.received().find("\r\n\r\n");
        if (end != std::string::npos) {
            head = socket.received().substr(0, end);
        }
        return !head.empty();
    }
    LoopbackClient socket;
    std::string head;
};

// Pings, the pongs never read, from one subscriber after another: each is closed, however little
// room it leaves for the pongs Qt answers with.
void ping_flood(Field& field) {
    const std::string pings = [] {
        std::string many;
        for (int i = 0; i < 400; ++i) {
            many += ws_frame(0x9, "ping", true);
        }
        return many;
    }();
    std::unique_ptr<Subscriber> attacker;
    int closed = 0;
    std::string refused;
    EXPECT_TRUE(field.hold(
        [&] {
            if (!attacker) {
                attacker = std::make_unique<Subscriber>(field.port, 2048);
                return;
            }
            if (!attacker->upgraded()) {
                return;
            }
            if (!attacker->head.starts_with("HTTP/1.1 101 ")) {
                refused = attacker->head;
                attacker.reset();
            } else if (attacker->socket.ended_unread()) {
                ++closed;
                attacker.reset();
            } else {
                attacker->socket.send_without_blocking(pings);
            }
        },
        [&] { return closed >= 2 || !refused.empty(); }))
        << closed << " closed";
    EXPECT_EQ(refused, "");
}

// Text frames from two subscribers at once, each read to its close: 1008, and why.
void frame_flood(Field& field) {
    const std::string frames = [] {
        std::string many;
        for (int i = 0; i < 200; ++i) {
            many += ws_frame(0x1, R"({"x":1})", true);
        }
        return many;
    }();
    std::unique_ptr<Subscriber> attackers[2];
    std::vector<std::string> closes;
    EXPECT_TRUE(field.hold(
        [&] {
            for (auto& attacker : attackers) {
                if (!attacker) {
                    attacker = std::make_unique<Subscriber>(field.port, 0);
                } else if (attacker->upgraded() && !attacker->socket.drain()) {
                    const auto close = ws_close_of(attacker->socket.received());
                    closes.push_back(attacker->head.substr(0, 12) + " " +
                                     (close ? std::to_string(close->code) + " " + close->reason
                                            : "closed without a close frame"));
                    attacker.reset();
                } else if (attacker->upgraded()) {
                    attacker->socket.send_without_blocking(frames);
                }
            }
        },
        [&] { return closes.size() >= 2; }));
    for (const std::string& close : closes) {
        EXPECT_EQ(close,
                  "HTTP/1.1 101 1008 the stream is read-only: it takes nothing but pong and close");
    }
}

// Connections that each send a request one byte a second: every byte would put off the idle
// close, and the request would take most of a minute.
void trickle(Field& field) {
    constexpr int kTricklers = 60;
    struct Trickler {
        std::unique_ptr<RawHttp> http;
        std::size_t sent = 0;
        std::chrono::steady_clock::time_point last{};
    };
    std::vector<Trickler> tricklers(kTricklers);
    for (Trickler& trickler : tricklers) {
        trickler.http = std::make_unique<RawHttp>(field.port);
    }
    EXPECT_TRUE(field.hold(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            for (Trickler& trickler : tricklers) {
                if (now - trickler.last >= 1s && trickler.sent < kStateAsk.size()) {
                    trickler.http->send(kStateAsk.substr(trickler.sent++, 1));
                    trickler.last = now;
                }
                trickler.http->pump();
            }
        },
        [&] {
            return std::none_of(tricklers.begin(), tricklers.end(),
                                [](const Trickler& t) { return t.http->open(); });
        }))
        << "a trickling connection is still open";
    for (Trickler& trickler : tricklers) {
        EXPECT_LT(trickler.sent, kStateAsk.size()) << "a whole request went through";
        const std::optional<Answer> answer = trickler.http->take();
        ASSERT_TRUE(answer) << "closed without an answer";
        EXPECT_EQ(answer->status, 408) << answer->head;
        EXPECT_NE(answer->body.find("within 10 s of its first byte"), std::string::npos)
            << answer->body;
        EXPECT_FALSE(trickler.http->take()) << "answered twice";
    }
}

// The cap's worth of connections asking as fast as they are answered; those beyond it are
// answered 503 and closed, and those within go on being answered.
void connection_cap(Field& field) {
    std::vector<std::unique_ptr<RawHttp>> held;
    std::vector<int> answered(kMaxConnections, 0);
    std::vector<int> wrong(kMaxConnections, 0);
    for (int i = 0; i < kMaxConnections; ++i) {
        held.push_back(std::make_unique<RawHttp>(field.port));
        held.back()->send(kStateAsk);
    }
    const auto ask_again = [&] {
        for (std::size_t i = 0; i < held.size(); ++i) {
            held[i]->pump();
            while (const std::optional<Answer> answer = held[i]->take()) {
                ++answered[i];
                wrong[i] += answer->status != 200;
                held[i]->send(kStateAsk);
            }
        }
    };
    // Each is in once it was answered: those beyond come after.
    ASSERT_TRUE(field.until([&] {
        ask_again();
        return std::all_of(answered.begin(), answered.end(), [](int n) { return n > 0; });
    }));
    constexpr int kBeyond = 8;
    std::vector<std::unique_ptr<RawHttp>> beyond;
    for (int i = 0; i < kBeyond; ++i) {
        beyond.push_back(std::make_unique<RawHttp>(field.port));
        beyond.back()->send(kStateAsk);
    }
    const std::vector<int> before = answered;
    EXPECT_TRUE(field.hold(
        [&] {
            ask_again();
            for (auto& peer : beyond) {
                peer->pump();
            }
        },
        [&] {
            for (std::size_t i = 0; i < answered.size(); ++i) {
                if (answered[i] < before[i] + 3) {
                    return false;
                }
            }
            return std::none_of(beyond.begin(), beyond.end(),
                                [](const auto& peer) { return peer->open(); });
        }));
    for (auto& peer : beyond) {
        const std::optional<Answer> answer = peer->take();
        ASSERT_TRUE(answer) << "closed without an answer";
        EXPECT_EQ(answer->status, 503) << answer->head;
        EXPECT_NE(answer->body.find("at most 64 control connections at once"), std::string::npos)
            << answer->body;
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_TRUE(held[i]->open()) << "a connection within the cap was closed";
        EXPECT_EQ(wrong[i], 0);
    }
}

// Subscribers that read, the cap's worth and two more: those beyond get their 101, then a close
// with 4503 and why; those within go on getting the stream.
void subscriber_cap(Field& field) {
    std::vector<std::unique_ptr<Subscriber>> within;
    for (int i = 0; i < kMaxSubscribers; ++i) {
        within.push_back(std::make_unique<Subscriber>(field.port, 0));
    }
    // Each is in once its first message came after its head.
    const auto in = [](Subscriber& s) {
        return s.upgraded() && s.socket.received().size() > s.head.size() + 4;
    };
    ASSERT_TRUE(field.until([&] {
        return std::all_of(within.begin(), within.end(), [&](const auto& s) { return in(*s); });
    }));
    std::vector<std::size_t> had;
    for (const auto& s : within) {
        had.push_back(s->socket.received().size());
    }
    std::unique_ptr<Subscriber> beyond[2] = {std::make_unique<Subscriber>(field.port, 0),
                                             std::make_unique<Subscriber>(field.port, 0)};
    std::vector<bool> ended(2, false);
    EXPECT_TRUE(field.hold(
        [&] {
            for (const auto& s : within) {
                s->socket.drain();
            }
            for (std::size_t i = 0; i < 2; ++i) {
                ended[i] = ended[i] || (beyond[i]->upgraded() && !beyond[i]->socket.drain());
            }
        },
        [&] { return ended[0] && ended[1]; }));
    for (const auto& s : beyond) {
        EXPECT_TRUE(s->head.starts_with("HTTP/1.1 101 ")) << s->head;
        const auto close = ws_close_of(s->socket.received());
        ASSERT_TRUE(close) << "closed without a close frame";
        EXPECT_EQ(close->code, 4503);
        EXPECT_EQ(close->reason, "at most 32 stream subscribers at once");
    }
    for (std::size_t i = 0; i < within.size(); ++i) {
        EXPECT_TRUE(within[i]->socket.drain()) << "a subscriber within the cap was closed";
        EXPECT_GT(within[i]->socket.received().size(), had[i]) << "its stream stopped";
    }
}

// Requests over the size limits that would move X far off its steps: answered 413 (or cut off),
// and never carried out, which the watchdog would see as a sentence out of order.
void refused_413(Field& field) {
    const std::string patch = R"({"x":-4242.5})";
    const std::string head = "PATCH /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string body = patch + std::string(100 * 1024, ' ');
    struct Row {
        const char* what;
        std::string sends;
    };
    const Row rows[] = {
        {"87 KB of headers", head + "X-Pad: " + std::string(87 * 1024, 'a') +
                                 "\r\nContent-Length: " + std::to_string(patch.size()) +
                                 "\r\n\r\n" + patch},
        {"a body of 100 KB",
         head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RawHttp peer(field.port);
        peer.send(row.sends);
        ASSERT_TRUE(field.hold([&] { peer.pump(); }, [&] { return !peer.open(); }));
        // The answer may be lost to a reset when the close finds bytes the server never read.
        if (const std::optional<Answer> answer = peer.take()) {
            EXPECT_EQ(answer->status, 413) << answer->head;
        }
        EXPECT_FALSE(peer.take()) << "answered twice";
    }
}

// A request that asks for the connection to end, with another behind it: one answer, then the
// end, before a connection made earlier and left silent is closed as idle.
void connection_close(Field& field) {
    struct Row {
        const char* what;
        std::string sends;
    };
    const Row rows[] = {
        {"Connection: close",
         "GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"},
        {"HTTP/1.0", "GET /api/v1/state HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LoopbackClient idle(field.port);
        RawHttp peer(field.port);
        peer.send(row.sends + kStateAsk);
        ASSERT_TRUE(field.until([&] { return !peer.pump(); }));
        EXPECT_TRUE(idle.drain()) << "closed as idle, not for what it asked";
        const std::optional<Answer> answer = peer.take();
        ASSERT_TRUE(answer) << "closed without an answer";
        EXPECT_EQ(answer->status, 200) << answer->head;
        EXPECT_NE(answer->head.find("Connection: close\r\n"), std::string::npos) << answer->head;
        EXPECT_FALSE(peer.take()) << "the request behind it was answered";
    }
}

// First lines that are not HTTP: 400 in our words, then the end.
void junk(Field& field) {
    struct Row {
        const char* what;
        std::string sends;
    };
    const Row rows[] = {
        {"a word", "HELLO\r\n\r\n"},
        {"a TLS hello", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11)},
        {"a line of NULs", std::string(64, '\0')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RawHttp peer(field.port);
        peer.send(row.sends);
        ASSERT_TRUE(field.until([&] { return !peer.pump(); }));
        const std::optional<Answer> answer = peer.take();
        ASSERT_TRUE(answer) << "closed without an answer";
        EXPECT_EQ(answer->status, 400) << answer->head;
        EXPECT_NE(answer->body.find("{\"class\":\"ERROR\""), std::string::npos) << answer->body;
    }
}

TEST(ControlAttacks, TheFeedHoldsUnderEachAttack) {
    struct Row {
        const char* what;
        void (*attack)(Field&);
    };
    const Row rows[] = {
        {"ping flood, pongs never read", ping_flood},
        {"frame flood from two subscribers", frame_flood},
        {"trickling connections", trickle},
        {"connections beyond the cap", connection_cap},
        {"subscribers beyond the cap", subscriber_cap},
        {"requests over the limits", refused_413},
        {"Connection: close and HTTP/1.0", connection_close},
        {"junk for a request line", junk},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Feed feed;
        ASSERT_TRUE(feed.ready()) << feed.after_ready();
        StepWatchdog watchdog(feed.tcp_port);
        ASSERT_TRUE(wait_until(
            [&] {
                watchdog.read();
                return watchdog.lines() > 0;
            },
            kLong));
        Field field(feed.control_port, watchdog);
        row.attack(field);
        // A short attack too leaves the feed running a while after it, for what it set off.
        EXPECT_TRUE(field.hold([] {}, [] { return true; })) << "the sentences stopped";
        EXPECT_EQ(watchdog.verdict(kDuring), "");
        EXPECT_EQ(feed.after_ready(), "");
    }
}

}  // namespace
