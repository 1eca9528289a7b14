// The real quarvel-feed binary on the two paces rigs ask for: a plain NMEA log paced by its own
// epochs, and no pace at all. Arrival times are judged with tolerances drawn from the log's own
// gaps, never tight ones: the machine is shared.
#include <signal.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/feed_process.h"
#include "tests/support/lines.h"
#include "tests/support/loopback_client.h"
#include "tests/support/telegram_check.h"

namespace {

using namespace std::chrono_literals;
using test_support::FeedProcess;
using test_support::FeedRun;
using test_support::split_lines;

// "$BODY*HH" with the XOR of BODY.
std::string nmea(const std::string& body) {
    // The checksum is the XOR of every byte between "$" and "*", so it always fits in one byte.
    int sum = 0;
    for (const char c : body) {
        sum ^= static_cast<unsigned char>(c);
    }
    // Two hex digits and the terminator fit, because an XOR of bytes never exceeds 0xFF.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return "$" + body + "*" + hex;
}

// Returns the path as a std::string so it can be passed straight to the binary's arguments; the
// path is only usable while `dir` lives, since the temporary directory goes with it.
std::string write_file(const QTemporaryDir& dir, const char* name, const std::string& content) {
    const QString path = dir.path() + QLatin1Char('/') + QString::fromLatin1(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content.data(), static_cast<qint64>(content.size()));
    return path.toStdString();
}

// Reads the whole file as raw bytes, so CR LF and tabs come back exactly as written; a failed open
// is reported with the path, and the test carries on.
std::string read_file(const std::string& path) {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll().toStdString();
}

// "HHMMSS.ss" to hundredths since midnight.
int hundredths(const std::string& field) {
    // Takes hours from characters 0-1, minutes from 2-3, seconds from 4-5 and hundredths from 7-8,
    // skipping the dot at 6; "235958.50" gives ((23*60+59)*60+58)*100+50 = 8639850.
    return ((std::stoi(field.substr(0, 2)) * 60 + std::stoi(field.substr(2, 2))) * 60 +
            std::stoi(field.substr(4, 2))) *
               100 +
           std::stoi(field.substr(7, 2));
}

// The lines of a log of four epochs, each with the number of its epoch: sizes 6, 2, 4 and 3, gaps
// 0.5 s, 1 s and 0.5 s over midnight; lines without a time go with the epoch before them, and
// the one before any time with the first.
struct EpochLine {
    std::string sentence;
    // Index 0 to 3 by which the test groups the lines' arrival times.
    int epoch;
};
// Epoch times are 235958.00, 235958.50, 235959.50 and 000000.00, which gives the 500, 1000 and 500
// ms gaps listed in gaps_ms; the lines of each epoch are contiguous and in epoch order.
std::vector<EpochLine> epoch_log() {
    return {
        {nmea("GPGSV,3,1,12,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45"), 0},
        {nmea("GPGGA,235958.00,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,"), 0},
        {nmea("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"), 0},
        {nmea("GPGSV,3,2,12,16,56,077,43,18,38,139,44,22,09,201,37,24,41,054,48"), 0},
        {nmea("GPGSV,3,3,12,25,09,321,36,29,46,124,47,31,12,270,38,32,08,030,35"), 0},
        {nmea("GPRMC,235958.00,A,5321.6802,N,00630.3372,W,0.02,31.66,121226,,,A"), 0},
        {nmea("GPGGA,235958.50,5321.6803,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,"), 1},
        {nmea("GPRMC,235958.50,A,5321.6803,N,00630.3372,W,0.02,31.66,121226,,,A"), 1},
        {nmea("GPGGA,235959.50,5321.6804,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,"), 2},
        {nmea("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"), 2},
        {nmea("GPGST,235959.50,0.006,0.023,0.020,273.6,0.023,0.020,0.031"), 2},
        {nmea("GPZDA,235959.50,12,12,2026,00,00"), 2},
        {nmea("GPGLL,5321.6805,N,00630.3372,W,000000.00,A,A"), 3},
        {nmea("GPGGA,000000.00,5321.6805,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,"), 3},
        {nmea("GPTXT,01,01,02,ANTENNA OK"), 3},
    };
}

TEST(RigPace, PlainLogEpochsLeaveTogetherSpacedAsTheirTimes) {
    const std::vector<EpochLine> log = epoch_log();
    // Must match the epoch times in epoch_log; entry k is the gap before epoch k+1.
    const std::vector<double> gaps_ms = {500, 1000, 500};  // from one epoch to the next
    std::string content;
    for (const EpochLine& line : log) {
        content += line.sentence + "\r\n";
    }
    QTemporaryDir dir;
    const std::string path = write_file(dir, "field.nmea", content);
    FeedProcess feed(std::vector<std::string>{"--no-tcp", "--stdout", "--replay", path, "--epochs",
                                              "--interval", "86400000", "--summary"});
    // Each line's arrival, as the test reads it.
    std::vector<std::chrono::steady_clock::time_point> arrived;
    // Offset just past the last newline already counted, so each line is stamped once, on the pass
    // that first sees it.
    std::size_t seen = 0;
    // The loop stops on whichever comes first: every line seen, the process ended, or 30 s passed.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (arrived.size() < log.size() && std::chrono::steady_clock::now() < deadline &&
           !feed.ended()) {
        // Arrival stamps are only as fine as this poll, so lines that land within one pump share
        // nearly the same time.
        feed.pump(2ms);
        const std::string& out = feed.out();
        for (std::size_t lf = out.find('\n', seen); lf != std::string::npos;
             lf = out.find('\n', seen)) {
            // The stamp is the moment the test saw the line, not the moment the binary wrote it.
            arrived.push_back(std::chrono::steady_clock::now());
            seen = lf + 1;
        }
    }
    // Waiting for the exit first makes feed.out() complete before it is compared.
    ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
    // The log was written with CR LF, so this also checks that the line endings pass through
    // unchanged.
    EXPECT_EQ(feed.out(), content) << "every line, in order, unchanged";
    // The count can fall short only if the loop hit its deadline or the process ended early.
    ASSERT_EQ(arrived.size(), log.size());
    // A late epoch shortens the gap after it by its lateness, which the summary tells.
    const QRegularExpressionMatch told = QRegularExpression(R"(largest lateness ([0-9.]+) ms)")
                                             .match(QString::fromStdString(feed.err()));
    ASSERT_TRUE(told.hasMatch()) << feed.err();
    // The lateness is subtracted from each lower bound below, since a late epoch arrives closer to
    // the next one.
    const double late_ms = told.captured(1).toDouble();
    // Half the shortest gap: an epoch's lines closer than that are together, epochs further
    // apart than the gap less that are apart.
    const double tolerance_ms = *std::min_element(gaps_ms.begin(), gaps_ms.end()) / 2;
    // Converts any duration to fractional milliseconds, so sub-millisecond spreads are not rounded
    // away.
    const auto ms = [](auto span) {
        return std::chrono::duration<double, std::milli>(span).count();
    };
    for (int epoch = 0; epoch < 4; ++epoch) {
        SCOPED_TRACE("epoch " + std::to_string(epoch));
        // Arrivals of this epoch's lines, in log order; every epoch has at least one line, so
        // front() and back() are valid.
        std::vector<std::chrono::steady_clock::time_point> its;
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].epoch == epoch) {
                its.push_back(arrived[i]);
            }
        }
        EXPECT_LT(ms(its.back() - its.front()), tolerance_ms);
        // Epoch 0 has no earlier epoch to measure a gap from.
        if (epoch == 0) {
            continue;
        }
        // Because the log is grouped by epoch, the line just before this epoch's first line is the
        // last line of the previous epoch; index is at least 1 here.
        const auto first = std::find_if(log.begin(), log.end(),
                                        [epoch](const EpochLine& l) { return l.epoch == epoch; });
        const auto index = static_cast<std::size_t>(first - log.begin());
        const double gap = ms(arrived[index] - arrived[index - 1]);
        // For epoch 2 the gap is 1000 ms, so with a lateness of 30 ms the lower bound is 1000 -
        // 250 - 30 = 720 ms.
        EXPECT_GE(gap, gaps_ms[epoch - 1] - tolerance_ms - late_ms);
        // A bound for a loaded machine, not a measure of speed.
        EXPECT_LT(gap, gaps_ms[epoch - 1] + 10000);
    }
}

// Runs the binary to its end without a TCP server.
FeedRun run(const std::vector<std::string>& args, test_support::FeedSetup setup = {}) {
    // "--no-tcp" goes first, followed by the caller's arguments in their order.
    std::vector<std::string> all{"--no-tcp"};
    all.insert(all.end(), args.begin(), args.end());
    return test_support::run_feed(all, std::move(setup));
}

// Every row must fail with status 2, name its reason on standard error and write nothing to
// standard output.
TEST(RigPace, EpochsAreRefusedWhereTheLogCannotGiveThem) {
    QTemporaryDir dir;
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string log;  // written to DIR/log when not empty, and replayed
        const char* reason;
    };
    const std::string zda = nmea("GPZDA,235959.50,12,12,2026,00,00");
    const Row rows[] = {
        {"no log", {"--stdout", "--epochs"}, "", "--epochs: only with --replay"},
        {"a recording",
         {"--stdout", "--epochs"},
         "2026-12-12T14:05:09Z\t" + zda + "\n",
         "--epochs: the log keeps its own times"},
        {"no time in any sentence",
         {"--stdout", "--epochs"},
         nmea("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1") + "\n" +
             nmea("GPGGA,,,,,,0,00,99.99,,,,,,") + "\n",
         "--epochs: no sentence of the log carries a time"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = row.args;
        // The "no log" row passes no --replay at all, which is what it is refused for; the other
        // rows reuse one file name, written just before each run.
        if (!row.log.empty()) {
            args.push_back("--replay");
            args.push_back(write_file(dir, "log", row.log));
        }
        const FeedRun result = run(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(row.reason), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

TEST(RigPace, UnpacedRunsGiveTheSameBytesTwiceWithTheirVirtualTimes) {
    // 20000 sentences 100 ms apart: over half an hour at their pace.
    constexpr int kCount = 20000;
    QTemporaryDir dir;
    // Only the recording's file name differs between the two runs, so any difference in bytes
    // comes from the run itself.
    const auto args = [&dir](const char* record) {
        return std::vector<std::string>{
            "--stdout",     "--no-pace",
            "--start-time", "235959.50",
            "--interval",   "100",
            "--count",      "20000",
            "--step",       "0.01,0,0",
            "--seed",       "1",
            "--record",     dir.filePath(QString::fromLatin1(record)).toStdString()};
    };
    const FeedRun first = run(args("first.log"));
    const FeedRun second = run(args("second.log"));
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    // Same seed and a fixed start time, so standard output must be byte-identical.
    EXPECT_EQ(first.out, second.out);
    const std::string recorded = read_file(dir.filePath("first.log").toStdString());
    EXPECT_EQ(recorded, read_file(dir.filePath("second.log").toStdString()));

    const std::vector<std::string> lines = split_lines(first.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCount));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const test_support::TelegramCheck check = test_support::check_telegram(lines[i]);
        ASSERT_TRUE(check.ok) << check.why << ": " << lines[i];
        // Each with the time it would have had, wrapping at midnight, and its step.
        const int expected = static_cast<int>((8639950 + 10 * i) % 8640000);
        ASSERT_EQ(hundredths(check.fields[1]), expected) << lines[i];
        // The step grows by 0.01 per sentence and is printed with two decimals: i=5 gives "0.05"
        // and i=123 gives "1.23".
        ASSERT_EQ(check.fields[8], std::to_string(i / 100) + "." + (i % 100 < 10 ? "0" : "") +
                                       std::to_string(i % 100))
            << lines[i];
    }
    // The recording's stamps are the fixed clock's times, from the epoch's first day.
    const std::vector<std::string> stamps = split_lines(recorded);
    ASSERT_EQ(stamps.size(), static_cast<std::size_t>(kCount));
    // Each line: the stamp, a tab, the sentence as sent without its CR LF.
    const auto recorded_line = [&lines](std::size_t i, const char* stamp) {
        return std::string(stamp) + "\t" + lines[i].substr(0, lines[i].size() - 2) + "\n";
    };
    EXPECT_EQ(stamps[0], recorded_line(0, "1970-01-01T23:59:59.500000Z"));
    // Sentence 5 is the first after midnight, so its stamp falls on the next day.
    EXPECT_EQ(stamps[5], recorded_line(5, "1970-01-02T00:00:00.000000Z"));
    // i=19999: 8639950+199990 = 8839940, less 8640000 is 199940 hundredths, which is 00:33:19.40
    // on the second day.
    EXPECT_EQ(stamps[kCount - 1], recorded_line(kCount - 1, "1970-01-02T00:33:19.400000Z"));
}

TEST(RigPace, UnpacedReplayRecordsTheLogsOwnTimes) {
    QTemporaryDir dir;
    const std::string zda = nmea("GPZDA,140509.25,12,12,2026,00,00");
    const std::string gga = nmea("GPGGA,140510.00,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,,M,,");
    // An hour between the lines, which no pace would wait out in a test.
    const std::string log = "2026-12-12T14:05:09.250000Z\t" + zda + "\n" +
                            "2026-12-12T15:05:10.000000Z\t" + gga + "\n" +
                            "2026-12-12T15:05:10.000000Z\t" + zda + "\n";
    const std::string path = write_file(dir, "run.log", log);
    const std::string record = dir.filePath("again.log").toStdString();
    // Unpaced, the hour between the log's stamps is not waited out.
    const FeedRun result = run({"--stdout", "--no-pace", "--replay", path, "--record", record});
    ASSERT_EQ(result.status, 0) << result.err;
    // The log's LF endings leave the binary as CR LF.
    EXPECT_EQ(result.out, zda + "\r\n" + gga + "\r\n" + zda + "\r\n");
    // The recording reproduces the input byte for byte, stamps included, so it keeps the log's
    // times rather than the wall clock's.
    EXPECT_EQ(read_file(record), log);
}

TEST(RigPace, UnpacedIsRefusedWhereRealTimeIsThePoint) {
    QTemporaryDir dir;
    const std::string plain =
        write_file(dir, "plain.nmea", nmea("GPZDA,140509.25,12,12,2026,00,00") + "\n");
    const std::string timed =
        write_file(dir, "timed.log",
                   "2026-12-12T14:05:09Z\t" + nmea("GPZDA,140509.25,12,12,2026,00,00") + "\n");
    const std::string track = write_file(dir, "track.csv", "0,0,0\n1,1,1\n");
    // A fixed clock and a count, so that in each row built with `with` only the added option can
    // cause the refusal.
    const std::vector<std::string> fixed{"--stdout", "--no-pace", "--start-time",
                                         "120000",   "--count",   "3"};
    const auto with = [&fixed](std::vector<std::string> more) {
        std::vector<std::string> all = fixed;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* reason;
    };
    // The reasons end in ": ", so each is matched as a prefix of the binary's message and not as
    // the whole of it.
    const Row rows[] = {
        {"--align", with({"--align"}), "--no-pace and --align: "},
        {"--control", with({"--control", "127.0.0.1:0"}), "--no-pace and --control: "},
        {"jitter", with({"--fault", "jitter:5"}), "--no-pace and jitter: "},
        {"silence", with({"--fault", "silence:1/10"}), "--no-pace and silence: "},
        {"--duration", with({"--duration", "5"}), "--no-pace and --duration: "},
        {"--udp", with({"--udp", "127.0.0.1:9"}), "--no-pace and --udp: "},
        {"--track -", with({"--track", "-"}), "--no-pace and --track -: "},
        {"--speed",
         {"--stdout", "--no-pace", "--replay", timed, "--speed", "2"},
         "--no-pace and --speed: "},
        {"--retime",
         {"--stdout", "--no-pace", "--replay", timed, "--retime"},
         "--no-pace and --retime: "},
        {"no fixed clock",
         {"--stdout", "--no-pace", "--count", "3"},
         "--no-pace: needs a fixed clock"},
        {"no end", {"--stdout", "--no-pace", "--start-time", "120000"}, "--no-pace: needs an end"},
        {"a looped log without a count",
         {"--stdout", "--no-pace", "--replay", timed, "--loop"},
         "--no-pace: needs an end"},
        {"a plain log",
         {"--stdout", "--no-pace", "--replay", plain},
         "--no-pace: a plain log has no times of its own"},
        {"a looping track without a count",
         {"--stdout", "--no-pace", "--start-time", "120000", "--track", track},
         "--no-pace: a track of positions loops"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FeedRun result = run(row.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(row.reason), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// The time fields of a run's sentences, each checked, as hundredths since midnight.
std::vector<int> times_of(const std::string& out) {
    std::vector<int> times;
    for (const std::string& line : split_lines(out)) {
        const test_support::TelegramCheck check = test_support::check_telegram(line);
        EXPECT_TRUE(check.ok) << check.why << ": " << line;
        times.push_back(check.ok ? hundredths(check.fields[1]) : -1);
    }
    return times;
}

// 120000.00, 120000.01, ...: `n` sentences 10 ms apart.
std::vector<int> consecutive(int n) {
    std::vector<int> times;
    for (int i = 0; i < n; ++i) {
        times.push_back(12 * 360000 + i);
    }
    return times;
}

TEST(RigPace, UnpacedWaitsForASlowTcpClientAndASlowStdoutReader) {
    // Several megabytes: more than the kernel buffers of a stalled client hold.
    constexpr int kCount = 60000;
    FeedProcess feed(std::vector<std::string>{
        "--tcp", "127.0.0.1:0", "--wait-clients", "1", "--stdout", "--no-pace", "--start-time",
        "120000", "--interval", "10", "--count", std::to_string(kCount), "--summary"});
    const std::optional<test_support::FeedReady> ready = feed.wait_ready();
    ASSERT_TRUE(ready.has_value()) << feed.err();
    // A small window, and neither reader reads for a while: both fall behind at once.
    test_support::LoopbackClient client(ready->tcp_port, 4096);
    ASSERT_TRUE(client.ok());
    std::this_thread::sleep_for(500ms);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Drains the TCP client and pumps standard output in turns, while drain() returns true, for at
    // most 60 s.
    while (client.drain() && std::chrono::steady_clock::now() < deadline) {
        feed.pump(1ms);
    }
    ASSERT_EQ(feed.wait_exit(), 0) << feed.err();
    // Both readers must get every sentence in order, none skipped, which shows the unpaced run
    // waited for them.
    EXPECT_EQ(times_of(client.received()), consecutive(kCount));
    EXPECT_EQ(times_of(feed.out()), consecutive(kCount));
    // The summary must not report any dropped output.
    EXPECT_EQ(feed.err().find("dropped"), std::string::npos) << feed.err();
}

TEST(RigPace, UnpacedRunAnswersTheEndSignalsWhileSendingAndWhileWaiting) {
    struct Row {
        const char* name;
        test_support::FeedStdout out;
    };
    for (const Row& row :
         {Row{"sending", test_support::FeedStdout::Read},
          Row{"waiting for a reader that never reads", test_support::FeedStdout::Unread}}) {
        SCOPED_TRACE(row.name);
        // A count that the run will not reach in the test, so it ends only on the signal.
        FeedProcess feed(
            std::vector<std::string>{"--no-tcp", "--stdout", "--no-pace", "--start-time", "120000",
                                     "--count", "1000000000"},
            {.out = row.out});
        ASSERT_TRUE(feed.wait_ready().has_value()) << feed.err();
        if (row.out == test_support::FeedStdout::Read) {
            // A thousand lines read show that the run is sending when the signal arrives.
            ASSERT_TRUE(feed.wait_stdout_lines(1000));
        } else {
            // Gives the run time to stall on a reader that never reads before it is signalled.
            std::this_thread::sleep_for(200ms);
        }
        feed.signal(SIGTERM);
        // Both rows must end with status 0 on SIGTERM.
        EXPECT_EQ(feed.wait_exit(), 0) << feed.status_text() << "\n" << feed.err();
    }
}

}  // namespace
