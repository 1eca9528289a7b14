// A kind of output the feeder has never had joins its list as one class: it is delivered in its
// place, shaped by its kind's plan from its own stream, tallied, and told in the summary, the
// health lines and the log line, with nothing else taught about it.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "feed/core/faults.h"
#include "feed/core/summary.h"
#include "feed/core/tally.h"
#include "outlets/outlet.h"
#include "outlets/stdout_outlet.h"
#include "platform/unique_fd.h"
#include "telegram/telegram.h"
#include "tests/support/telegram_check.h"

namespace {

using namespace std::chrono_literals;
using feed::core::FaultKind;
using outlets::OutletKind;

// One end of a stream socket as an outlet: what a connection out to a listener would be.
class SocketOutlet : public outlets::Outlet {
  public:
    // The outlet does not close `fd`; the test's UniqueFd `ours` owns it.
    SocketOutlet(int fd, std::string name, OutletKind kind)
        : fd_(fd), name_(std::move(name)), kind_(kind) {}
    std::string name() const override { return name_; }
    OutletKind kind() const override { return kind_; }
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which the last
    // part of the test relies on. MSG_DONTWAIT keeps a full buffer from blocking. A short write
    // sets whole false, and zero bytes sets went false.
    outlets::Report send(const std::string& sentence) override {
        outlets::Report report;
        report.offered = true;
        report.bytes_offered = sentence.size();
        const ssize_t sent =
            ::send(fd_, sentence.data(), sentence.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            report.whole = false;
            // The "send" and errno pair is what the tally later describes as "pair: failing: ...".
            report.error = {"send", errno, {}};
            return report;
        }
        report.bytes_taken = static_cast<std::uint64_t>(sent);
        report.went = sent > 0;
        report.whole = report.bytes_taken == sentence.size();
        return report;
    }

  private:
    int fd_;
    std::string name_;
    OutletKind kind_;
};

// Everything waiting on a socket now.
std::string drain(int fd) {
    std::string got;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Each line keeps its '\n', so the pieces match composed sentences, line endings included.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at + 1));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// pread at offset 0 reads the whole in-memory file without moving the write position the stdout
// outlet uses. An fstat or read failure gives an empty string.
std::string file_text(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return {};
    }
    std::string data(static_cast<std::size_t>(status.st_size), '\0');
    const ssize_t got = ::pread(fd, data.data(), data.size(), 0);
    data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return data;
}

// Minute i % 60 and X i * 1.5 make each of the first sentences distinct.
std::string sentence_number(int i) {
    return telegram::compose_telegram_text({12, i % 60, 0, 0}, i * 1.5, -2, 3,
                                           telegram::ReferenceFrame::North);
}

// stdout is added first and "pair" second, so tally.outputs()[0] is stdout and [1] is pair. Only
// the UDP plan has a fault (checksum at chance 1), so pair is spoilt exactly when its kind is Udp,
// chosen by kind, not by name.
TEST(OutletList, AFurtherOutletIsDeliveredFaultedByItsKindTalliedAndTold) {
    struct Row {
        const char* name;
        OutletKind kind;      // the new outlet's, for its fault plan
        bool spoilt;          // the UDP plan spoils every checksum; no other plan has a fault
        const char* log_end;  // its place in the log line
    };
    const Row rows[] = {
        {"an outlet of the UDP kind follows the UDP plan", OutletKind::Udp, true, " | pair: sent"},
        {"one of the stdout kind follows the stdout plan", OutletKind::Stdout, false,
         " | pair: written"},
    };
    constexpr int kSentences = 5;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        platform::UniqueFd ours(pair[0]);
        auto theirs = std::make_unique<platform::UniqueFd>(pair[1]);
        // The stdout outlet writes into an in-memory file so file_text can read its bytes back.
        platform::UniqueFd captured(::memfd_create("captured", MFD_CLOEXEC));
        outlets::StdoutOutlet out(captured.get());

        feed::core::FaultLayer layer;
        layer.seed(7);
        layer.add(out);
        layer.add(std::make_unique<SocketOutlet>(ours.get(), "pair", row.kind));
        feed::core::FaultPlans plans;
        plans[static_cast<std::size_t>(OutletKind::Udp)].set(FaultKind::Checksum, 1.0);
        feed::core::Tally tally;
        // The tally learns outputs in the layer's order, so each delivery's results line up with
        // these indices.
        for (const auto& [name, kind] : layer.outputs()) {
            tally.add_output(name, kind);
        }

        std::string clean;
        for (int i = 0; i < kSentences; ++i) {
            clean += sentence_number(i);
            EXPECT_TRUE(
                tally.record(layer.deliver(sentence_number(i), i * 100ms, plans), 0).empty());
        }

        EXPECT_EQ(file_text(captured.get()), clean) << "the stdout plan has no fault";
        const std::string received = drain(theirs->get());
        // A spoilt checksum keeps the byte count, so the sizes match whether or not the row
        // spoils.
        ASSERT_EQ(received.size(), clean.size());
        const std::vector<std::string> got = lines_of(received);
        const std::vector<std::string> sent = lines_of(clean);
        ASSERT_EQ(got.size(), sent.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i] == sent[i], !row.spoilt) << got[i];
            EXPECT_EQ(test_support::check_telegram(got[i]).why.empty(), !row.spoilt) << got[i];
        }

        ASSERT_EQ(tally.outputs().size(), 2u);
        const feed::core::OutputTally& counted = tally.outputs()[1];
        EXPECT_EQ(counted.name, "pair");
        EXPECT_EQ(counted.sent, static_cast<std::uint64_t>(kSentences));
        EXPECT_EQ(counted.bytes_taken, received.size());
        // 5 for the UDP kind, 0 for the stdout kind.
        EXPECT_EQ(counted.of(FaultKind::Checksum),
                  static_cast<std::uint64_t>(row.spoilt ? kSentences : 0));
        const std::string last = sentence_number(kSentences - 1);
        const std::string log = feed::core::log_line(last, tally);
        // The verb follows the outlet's kind, so one socket is "sent" as UDP and "written" as
        // stdout.
        EXPECT_TRUE(log.ends_with(" | stdout: written" + std::string(row.log_end))) << log;

        feed::core::RunCounters run;
        run.composed = tally.sentences();
        run.outputs = tally.outputs();
        // For the UDP row the line reads "pair: 5 sent, N bytes taken; faults: checksum 5", where
        // N is received.size().
        const std::string summary = feed::core::summary_text(run);
        EXPECT_NE(
            summary.find("quarvel-feed: summary: pair: 5 sent, " + std::to_string(received.size()) +
                         " bytes taken; faults: " + (row.spoilt ? "checksum 5" : "none") + "\n"),
            std::string::npos)
            << summary;

        // The reader goes: the outlet fails once, told once, and the others go on.
        theirs.reset();
        // With the peer closed, pair's send fails with EPIPE. Exactly one change is reported,
        // while stdout's sent goes on to 6.
        const auto changes = tally.record(layer.deliver(sentence_number(9), 900ms, plans), 0);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].line(), "pair: failing: " + platform::describe({"send", EPIPE, {}}));
        EXPECT_EQ(tally.outputs()[0].sent, static_cast<std::uint64_t>(kSentences + 1));
        EXPECT_EQ(tally.outputs()[1].failed, 1u);
    }
}

}  // namespace
