// The fault layer: what each kind does to the bytes, judged by the checker that shares no code
// with it; how often it does it over many sentences; that a seed repeats a run and that one
// outlet's faults do not depend on the others; and resets and closes as real TCP clients see them.
#include "feed/core/faults.h"
#include "feed/core/tally.h"
#include "outlets/stdout_outlet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "outlets/tcp_server.h"
#include "platform/unique_fd.h"
#include "telegram/telegram.h"
#include "tests/support/loopback_client.h"
#include "tests/support/telegram_check.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using feed::core::FaultKind;
using test_support::check_telegram;

// Sentences of many lengths and characters, so that cuts and flips land everywhere.
std::string sentence_number(int i) {
    // The frame cycles through the enumerator values 1, 2 and 3. The time fields and the three
    // numbers vary with i across signs and magnitudes, so sentence lengths differ.
    const auto frame = static_cast<telegram::ReferenceFrame>(1 + i % 3);
    return telegram::compose_telegram_text({i % 24, i % 60, (7 * i) % 60, i % 1000}, i * 0.37 - 50,
                                           -i * 12.25, (i % 17) * 1e3, frame);
}

// Every other kind keeps the plan's default chance.
feed::core::FaultPlan only(FaultKind kind, double p) {
    feed::core::FaultPlan plan;
    plan.set(kind, p);
    return plan;
}

// Assumes the line ends in CR LF and drops those two bytes.
std::string without_crlf(const std::string& line) {
    return line.substr(0, line.size() - 2);
}

// What the independent checker sees of one kind's effect on a sentence, given the pieces that
// went out; the row asserts every piece's shape. Returns whether the fault is visible.
using Judge = std::function<bool(const std::string& clean, const feed::core::Shaped& shaped)>;

// Exactly one piece, byte-for-byte the clean sentence: what an unfaulted sentence looks like.
bool went_unchanged(const std::string& clean, const feed::core::Shaped& shaped) {
    return shaped.pieces.size() == 1 && shaped.pieces[0] == clean;
}

struct KindRow {
    const char* name;
    FaultKind kind;
    Judge judge;  // true: the fault shows, and shows as this kind should
};

// Each judge returns false when the sentence went unchanged, and true only when the fault shows in
// its expected shape. The EXPECTs inside check the details, so a wrong shape fails the test even
// when the judge returns true.
const KindRow kKinds[] = {
    {"checksum: framing kept, digits disagree with the body", FaultKind::Checksum,
     [](const std::string& clean, const feed::core::Shaped& shaped) {
         if (went_unchanged(clean, shaped)) {
             return false;
         }
         const std::string& line = shaped.pieces.at(0);
         const auto check = check_telegram(line);
         EXPECT_EQ(check.why, "checksum does not match the body") << line;
         EXPECT_EQ(line.size(), clean.size());
         // Everything up to the last '*' is identical, so only the two digits after it differ.
         EXPECT_EQ(line.substr(0, line.rfind('*')), clean.substr(0, clean.rfind('*')));
         return shaped.pieces.size() == 1;
     }},
    {"truncate: a strict prefix, cut before the last checksum digit, no CR LF", FaultKind::Truncate,
     [](const std::string& clean, const feed::core::Shaped& shaped) {
         if (went_unchanged(clean, shaped)) {
             return false;
         }
         const std::string& line = shaped.pieces.at(0);
         EXPECT_FALSE(line.empty());
         // Shorter than the line without CR LF. For a 40-byte line the limit is under 38, so at
         // most 37 bytes remain and the last checksum digit is always cut.
         EXPECT_LT(line.size(), clean.size() - 2) << line;
         EXPECT_TRUE(clean.starts_with(line)) << line;
         EXPECT_EQ(line.find('\r'), std::string::npos);
         EXPECT_EQ(line.find('\n'), std::string::npos);
         EXPECT_FALSE(check_telegram(line).ok);
         return shaped.pieces.size() == 1;
     }},
    {"garble: one bit of one body byte, still printable, checksum kept", FaultKind::Garble,
     [](const std::string& clean, const feed::core::Shaped& shaped) {
         if (went_unchanged(clean, shaped)) {
             return false;
         }
         const std::string& line = shaped.pieces.at(0);
         EXPECT_EQ(check_telegram(line).why, "checksum does not match the body") << line;
         EXPECT_EQ(line.size(), clean.size());
         int differing = 0;
         for (std::size_t i = 0; i < line.size(); ++i) {
             if (line[i] == clean[i]) {
                 continue;
             }
             ++differing;
             // XOR leaves set only the bits that differ; a popcount of 1 means a single bit
             // flipped.
             const unsigned flip = static_cast<unsigned char>(line[i] ^ clean[i]);
             EXPECT_EQ(std::popcount(flip), 1) << "byte " << i << " of " << line;
             // The flip is never on the leading '$' at index 0, nor on or after the '*'.
             EXPECT_GT(i, 0u);
             EXPECT_LT(i, clean.rfind('*'));
         }
         EXPECT_EQ(differing, 1) << line;
         return shaped.pieces.size() == 1;
     }},
    {"drop: nothing goes", FaultKind::Drop,
     [](const std::string& clean, const feed::core::Shaped& shaped) {
         // A drop leaves no pieces at all.
         EXPECT_TRUE(shaped.pieces.empty() || went_unchanged(clean, shaped));
         return shaped.pieces.empty();
     }},
    {"duplicate: the whole sentence twice", FaultKind::Duplicate,
     [](const std::string& clean, const feed::core::Shaped& shaped) {
         EXPECT_TRUE(shaped.pieces.size() == 2 || went_unchanged(clean, shaped));
         for (const std::string& piece : shaped.pieces) {
             EXPECT_TRUE(check_telegram(piece).ok) << piece;
             EXPECT_EQ(piece, clean);
         }
         return shaped.pieces.size() == 2;
     }},
    {"nocr: LF alone, the rest as it was", FaultKind::NoCr,
     [](const std::string& clean, const feed::core::Shaped& shaped) {
         if (went_unchanged(clean, shaped)) {
             return false;
         }
         const std::string& line = shaped.pieces.at(0);
         EXPECT_EQ(check_telegram(line).why, "not exactly *HH CR LF after the body") << line;
         EXPECT_EQ(line, without_crlf(clean) + "\n");
         return shaped.pieces.size() == 1;
     }},
    {"noise: printable bytes without $ before the intact sentence", FaultKind::Noise,
     [](const std::string& clean, const feed::core::Shaped& shaped) {
         if (went_unchanged(clean, shaped)) {
             return false;
         }
         // Noise comes as its own piece before the sentence, which goes out untouched.
         EXPECT_EQ(shaped.pieces.size(), 2u);
         const std::string& noise = shaped.pieces.at(0);
         EXPECT_FALSE(noise.empty());
         for (const char c : noise) {
             EXPECT_TRUE(c >= 0x20 && c <= 0x7E && c != '$') << static_cast<int>(c);
         }
         EXPECT_TRUE(check_telegram(shaped.pieces.at(1)).ok);
         EXPECT_EQ(shaped.pieces.at(1), clean);
         return true;
     }},
};

TEST(Faults, EachKindAtCertaintyDoesWhatItSaysToTheBytes) {
    for (const KindRow& row : kKinds) {
        SCOPED_TRACE(row.name);
        feed::core::FaultRandom random(1, "table");
        // One random stream serves all 500 sentences of a row, so each kind is judged over many
        // successive draws.
        for (int i = 0; i < 500; ++i) {
            const std::string clean = sentence_number(i);
            ASSERT_TRUE(check_telegram(clean).ok) << clean;
            const feed::core::Shaped shaped =
                feed::core::shape_sentence(clean, only(row.kind, 1.0), random, 0ms);
            ASSERT_TRUE(row.judge(clean, shaped)) << clean;
            for (std::size_t kind = 0; kind < feed::core::kFaultKinds; ++kind) {
                // Only the row's own kind is flagged as injected.
                EXPECT_EQ(shaped.injected[kind], kind == static_cast<std::size_t>(row.kind));
            }
        }
    }
}

// 10,000 sentences per kind, each fault with chance p = 0.1. The count of sentences the checker
// sees spoilt is binomial(n, p): mean 1000, standard deviation sqrt(n p (1 - p)) = 30. The seed is
// fixed, so the count is the same every run; the bound of 5 standard deviations (850 to 1150)
// only tells that the draws are honest, and a draw that ignored p (never, always, or p read as a
// percentage) lands far outside it.
TEST(Faults, TenThousandSentencesPerKindHitAtTheAskedRate) {
    constexpr int kSentences = 10000;
    constexpr double kChance = 0.1;
    const double mean = kSentences * kChance;
    const double bound = 5 * std::sqrt(kSentences * kChance * (1 - kChance));
    for (const KindRow& row : kKinds) {
        SCOPED_TRACE(row.name);
        // Each kind draws from a stream labelled by its name, so the kinds' counts come from
        // independent streams.
        feed::core::FaultRandom random(20240611, feed::core::fault_kind_name(row.kind));
        int seen = 0;
        int said = 0;
        for (int i = 0; i < kSentences; ++i) {
            const std::string clean = sentence_number(i);
            const feed::core::Shaped shaped =
                feed::core::shape_sentence(clean, only(row.kind, kChance), random, 0ms);
            const bool shows = row.judge(clean, shaped);
            // A sentence the judge does not see as faulted must be untouched: a fault is never
            // half-applied.
            if (!shows) {
                ASSERT_TRUE(went_unchanged(clean, shaped));
            }
            seen += shows ? 1 : 0;
            said += shaped.injected[static_cast<std::size_t>(row.kind)] ? 1 : 0;
        }
        EXPECT_NEAR(seen, mean, bound);
        // The layer's own flags must agree with what the independent checker saw.
        EXPECT_EQ(said, seen) << "the layer counts what it did";
    }
}

// A replay with --keep-bad sends lines whose digits are wrong or not hexadecimal at all; the
// checksum fault spoils them too, never by chance into a matching sum.
TEST(Faults, ChecksumFaultOnKeptBadLinesStillDisagrees) {
    struct Row {
        const char* name;
        std::string line;
        bool framed;  // false: no checksum to spoil, the line goes as it came
    };
    const Row rows[] = {
        {"digits that are not hexadecimal", "$GPZDA,1*ZZ\r\n", true},
        {"one digit off the scale", "$GPZDA,1*4g\r\n", true},
        {"hexadecimal but wrong", "$GPZDA,1*00\r\n", true},
        {"lower-case and right", "$GPZDA,140509.25,12,12,2026,00,00*6e\r\n", true},
        {"no checksum", "$GPZDA,1\r\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        feed::core::FaultRandom random(9, "kept");
        // Enough draws that a spoiling from the stated digits would land on the body's sum.
        for (int i = 0; i < 1000; ++i) {
            const feed::core::Shaped shaped =
                feed::core::shape_sentence(row.line, only(FaultKind::Checksum, 1.0), random, 0ms);
            ASSERT_EQ(shaped.pieces.size(), 1u);
            if (!row.framed) {
                ASSERT_EQ(shaped.pieces[0], row.line);
                continue;
            }
            const std::string& out = shaped.pieces[0];
            // Compares all but the last four bytes, the two digits and CR LF. For
            // "$GPZDA,1*ZZ\r\n" (13 bytes) that is "$GPZDA,1*", which must stay as it came.
            ASSERT_EQ(out.substr(0, out.size() - 4), row.line.substr(0, row.line.size() - 4));
            ASSERT_EQ(check_telegram(out).why, "checksum does not match the body") << out;
        }
    }
}

// The boundaries 0 and 1 must never be crossed by rounding, over 100000 draws each.
TEST(Faults, ChancesZeroAndOneAreNeverAndAlways) {
    feed::core::FaultRandom random(3, "edges");
    int hits = 0;
    for (int i = 0; i < 100000; ++i) {
        EXPECT_FALSE(random.chance(0.0));
        hits += random.chance(1.0) ? 1 : 0;
    }
    EXPECT_EQ(hits, 100000);
}

TEST(Faults, SilenceTakesTheEndOfEveryPeriodOnTheGrid) {
    struct Row {
        const char* name;
        std::chrono::milliseconds at;
        bool silent;
    };
    const Row rows[] = {
        {"start of the run", 0ms, false},
        {"just before the outage", 54999ms, false},
        {"outage begins", 55000ms, true},
        {"last moment of the outage", 59999ms, true},
        {"next period", 60000ms, false},
        {"second outage", 119000ms, true},
        {"far into the run", 3600000ms - 1ms, true},
    };
    // Silence{5s, 60s} mutes the last 5 s of each 60 s period, as the rows show. For example,
    // 3599999 ms is 59.999 s into its period, inside 55..60 s, so it is silent; 119000 ms is 59 s
    // into the second period.
    feed::core::FaultPlan plan;
    plan.silence = feed::core::Silence{5s, 60s};
    feed::core::FaultRandom random(5, "silence");
    const std::string clean = sentence_number(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const feed::core::Shaped shaped = feed::core::shape_sentence(clean, plan, random, row.at);
        EXPECT_EQ(shaped.pieces.empty(), row.silent);
        EXPECT_EQ(shaped.injected[static_cast<std::size_t>(FaultKind::Silence)], row.silent);
    }
}

// Standard output of a fault layer, captured in a file in memory (a regular file, so the
// outlet writes it in full).
class Captured {
  public:
    // fd_ is declared before outlet_, so the memory file exists when the outlet takes its
    // descriptor.
    Captured() : fd_(::memfd_create("captured", MFD_CLOEXEC)), outlet_(fd_.get()) {}
    outlets::StdoutOutlet* outlet() { return &outlet_; }
    // pread from offset 0 reads the whole file without moving the write position the outlet uses.
    // A failed stat or read gives an empty string.
    std::string text() const {
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0) {
            return {};
        }
        std::string data(static_cast<std::size_t>(status.st_size), '\0');
        const ssize_t got = ::pread(fd_.get(), data.data(), data.size(), 0);
        data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return data;
    }

  private:
    platform::UniqueFd fd_;
    outlets::StdoutOutlet outlet_;
};

// Each of the seven byte-level kinds at 0.05, copied by fill into every outlet kind's plan.
// Silence, reset and close are left out.
feed::core::FaultPlans every_byte_fault() {
    feed::core::FaultPlan plan;
    for (const FaultKind kind :
         {FaultKind::Checksum, FaultKind::Truncate, FaultKind::Garble, FaultKind::Drop,
          FaultKind::Duplicate, FaultKind::NoCr, FaultKind::Noise}) {
        plan.set(kind, 0.05);
    }
    feed::core::FaultPlans plans;
    plans.fill(plan);
    return plans;
}

// Dereferences the parse result directly; the literal is a fixed loopback address.
outlets::Endpoint loopback(std::uint16_t port) {
    return {*platform::parse_ip_address("127.0.0.1"), port};
}

// Runs 2000 sentences through a layer with standard output and, when asked, a UDP destination
// besides; returns what standard output got.
std::string run_to_stdout(std::uint64_t seed, bool with_udp) {
    Captured out;
    feed::core::FaultLayer layer;
    layer.seed(seed);
    // The socket is created even without UDP and then goes unused. Binding to port 0 and reading
    // getsockname gives the port the UDP outlet is pointed at.
    platform::UniqueFd sink(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (with_udp) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(sink.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::getsockname(sink.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
        platform::SysError error;
        auto udp = outlets::UdpOutlet::open(loopback(ntohs(address.sin_port)), 1, error);
        EXPECT_TRUE(udp) << platform::describe(error);
        // The UDP outlet is added before standard output. If the outlets shared one random stream,
        // its draws would come first and shift what standard output gets.
        layer.add(std::move(udp));
    }
    layer.add(*out.outlet());
    for (int i = 0; i < 2000; ++i) {
        // Each sentence is 1 ms later than the one before.
        layer.deliver(sentence_number(i), i * 1ms, every_byte_fault());
    }
    return out.text();
}

TEST(FaultLayer, TheSameSeedRepeatsTheBytesAndAnotherOutletChangesNothing) {
    const std::string first = run_to_stdout(42, false);
    EXPECT_EQ(run_to_stdout(42, false), first);
    EXPECT_EQ(run_to_stdout(42, true), first) << "a UDP destination drew from stdout's stream";
    // A different seed must change the bytes, or the seed would not be feeding the draws.
    EXPECT_NE(run_to_stdout(43, false), first) << "the seed is not used";
}

TEST(FaultLayer, CountersAddUpWithWhatWentOut) {
    Captured out;
    feed::core::FaultLayer layer;
    layer.seed(9);
    layer.add(*out.outlet());
    feed::core::Tally tally;
    for (const auto& [name, kind] : layer.outputs()) {
        tally.add_output(name, kind);
    }
    constexpr int kSentences = 3000;
    std::uint64_t clean_bytes = 0;
    for (int i = 0; i < kSentences; ++i) {
        const std::string sentence = sentence_number(i);
        clean_bytes += sentence.size();
        // Each delivery's takes go into the tally; the second argument is 0 in every call.
        tally.record(layer.deliver(sentence, i * 1ms, every_byte_fault()), 0);
    }
    ASSERT_EQ(tally.outputs().size(), 1u);
    const feed::core::OutputTally& stdout_counters = tally.outputs()[0];
    EXPECT_EQ(stdout_counters.name, "stdout");
    // Only drops keep a sentence from counting as sent.
    EXPECT_EQ(stdout_counters.sent, kSentences - stdout_counters.of(FaultKind::Drop));
    EXPECT_EQ(stdout_counters.bytes_taken, out.text().size());
    // Truncation, noise, duplication and the missing CR change the byte total, so it cannot equal
    // the clean sum.
    EXPECT_NE(stdout_counters.bytes_taken, clean_bytes);
    // Every "$" starts a sentence that went (noise has none), once or twice.
    const std::string text = out.text();
    // Truncation keeps the leading '$', garble never touches index 0, and noise holds no '$'. So
    // '$' counts the sentences sent, plus one extra for each duplicate.
    const auto dollars = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '$'));
    EXPECT_EQ(dollars, stdout_counters.sent + stdout_counters.of(FaultKind::Duplicate));
}

// What a client's next read says once the server is done with it: "eof", "reset", or another
// outcome named for the failure message.
std::string end_seen(int fd) {
    // Reads and discards anything still in flight until the connection ends or 5 s pass with
    // nothing.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) {
            return "nothing within the wait";
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0) {
            return "eof";
        }
        if (got < 0) {
            return errno == ECONNRESET ? "reset" : "error " + std::to_string(errno);
        }
    }
}

TEST(FaultLayer, ResetAndCloseReachRealClientsAsResetAndEndOfFile) {
    struct Row {
        const char* name;
        FaultKind kind;
        const char* seen;
    };
    const Row rows[] = {
        {"reset: SO_LINGER 0, the client reads ECONNRESET", FaultKind::Reset, "reset"},
        {"close: an orderly close, the client reads end-of-file", FaultKind::Close, "eof"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        outlets::OpenedServer server = outlets::open_tcp_server(loopback(0));
        ASSERT_TRUE(server.server) << server.error;
        // Two clients show the fault acts on every connection, not just one.
        test_support::LoopbackClient first(server.server->bound_port());
        test_support::LoopbackClient second(server.server->bound_port());
        ASSERT_TRUE(
            test_support::wait_until([&] { return server.server->connected_clients() == 2; }));
        feed::core::FaultPlans plans;
        // Only the TCP outlet kind has a plan; certainty 1.0 ends every connection.
        plans[static_cast<std::size_t>(feed::core::OutletKind::Tcp)].set(row.kind, 1.0);
        feed::core::FaultLayer layer;
        layer.seed(11);
        layer.add(std::make_unique<outlets::TcpOutlet>(server.server.get()));

        const std::vector<feed::core::Take> takes = layer.deliver(sentence_number(0), 0ms, plans);
        ASSERT_EQ(takes.size(), 1u);
        ASSERT_TRUE(takes[0].offered);
        // offered is true but reached is 0.
        EXPECT_EQ(takes[0].reached, 0) << "the connection ends in place of the sentence";
        EXPECT_EQ(end_seen(first.fd()), row.seen);
        EXPECT_EQ(end_seen(second.fd()), row.seen);
        // One fault counted per client.
        EXPECT_EQ(takes[0].faults[static_cast<std::size_t>(row.kind)], 2u);
        // The server must also release both connections.
        EXPECT_TRUE(
            test_support::wait_until([&] { return server.server->active_connections() == 0; }));
    }
}

TEST(FaultLayer, ConnectionFaultsDrawPerClientAndLeaveTheBytesAlone) {
    outlets::OpenedServer server = outlets::open_tcp_server(loopback(0));
    ASSERT_TRUE(server.server) << server.error;
    test_support::LoopbackClient client(server.server->bound_port());
    ASSERT_TRUE(test_support::wait_until([&] { return server.server->connected_clients() == 1; }));
    feed::core::FaultPlans plans;
    // A close chance of 0.2 is drawn per client per sentence.
    plans[static_cast<std::size_t>(feed::core::OutletKind::Tcp)].set(FaultKind::Close, 0.2);
    feed::core::FaultLayer layer;
    layer.seed(5);
    layer.add(std::make_unique<outlets::TcpOutlet>(server.server.get()));
    std::string sent;
    int sentences = 0;
    while (server.server->connected_clients() == 1 && sentences < 1000) {
        const std::string sentence = sentence_number(sentences++);
        // A sentence counts as sent only when the layer reports it reached the one client.
        if (layer.deliver(sentence, 0ms, plans).at(0).reached == 1) {
            sent += sentence;
        }
    }
    // The chance of 1000 misses at 0.8 each is about 1e-97, and the seed fixes the draws anyway.
    ASSERT_EQ(server.server->connected_clients(), 0) << "a chance of 0.2 never hit in 1000";
    ASSERT_TRUE(client.wait_for_close());
    // The close never cuts a sentence short: the client holds exactly the sentences reported
    // reached, each whole, in order.
    EXPECT_EQ(client.received(), sent) << "the client got each sentence whole until its close";
}

}  // namespace
