// The scrape's text as written, where the binary cannot easily show it: names that need the
// format's escapes, two outputs of one name, the histogram's buckets from the tally's counts.
#include <gtest/gtest.h>

#include <string>

#include "feed/control/metrics.h"

namespace {

using namespace std::chrono_literals;
using feed::core::OutletKind;

// The table checks that label_value escapes only backslash, double quote and line feed. A
// backslash doubles, a quote gains a backslash, and a line feed becomes the two characters
// backslash and n. Tab and carriage return pass through unchanged, and the empty string stays
// empty.
TEST(Metrics, LabelValuesEscapeBackslashQuoteAndLineFeed) {
    struct Row {
        const char* text;
        const char* escaped;
    };
    const Row rows[] = {
        {"tcp", "tcp"},
        {"serial /dev/ttyUSB0", "serial /dev/ttyUSB0"},
        {R"(serial C:\ports\a)", R"(serial C:\\ports\\a)"},
        {R"(a "quoted" name)", R"(a \"quoted\" name)"},
        {"two\nlines", R"(two\nlines)"},
        {"tab\tand carriage return\r", "tab\tand carriage return\r"},
        {"", ""},
    };
    for (const Row& row : rows) {
        // Streaming row.text names the input that failed, so a failing row can be told from the
        // others.
        EXPECT_EQ(feed::control::label_value(row.text), row.escaped) << row.text;
    }
}

TEST(Metrics, EachOutputOnceWithItsCountsAndTheBucketsAddUp) {
    feed::core::Tally tally;
    tally.add_output("serial /tmp/a\"b\\c", OutletKind::Serial);
    tally.add_output("tcp", OutletKind::Tcp);
    tally.add_output("udp 127.0.0.1:5000", OutletKind::Udp);
    tally.add_output("udp 127.0.0.1:5000", OutletKind::Udp);
    feed::core::Take whole;
    whole.offered = whole.went = true;
    // Each output takes 40 bytes per record, so two records give the 80 bytes expected for an
    // output.
    whole.bytes_offered = whole.bytes_taken = 40;
    feed::core::Take dropped = whole;
    dropped.faults[static_cast<std::size_t>(feed::core::FaultKind::Drop)] = 1;
    // The Takes go to the outputs in the order they were added, so the dropped fourth one shows as
    // drop 1 on "#2" only, and drop 0 on the first udp output. Two record calls give the composed
    // total of 2.
    tally.record({whole, whole, whole, dropped}, 0);
    tally.record({whole, whole, whole, whole}, 0);

    feed::core::LatenessHistogram lateness;
    // In seconds these are 0.0001, 0.0001, 0.002 and 2. Two fall within 0.0005, three within
    // 0.0025 and still three within 1, and +Inf holds all four. They sum to 2.0022.
    for (const std::chrono::microseconds late : {100us, 100us, 2000us, 2000000us}) {
        lateness.add(late);
    }
    // The 3 of TcpNow appears as the tcp output's client count.
    const std::string text = feed::control::metrics_text(tally, lateness, feed::core::TcpNow{3, 9});
    const char* const expected[] = {
        "quarvel_feed_sentences_composed_total 2\n",
        "quarvel_feed_output_sentences_total{output=\"serial /tmp/a\\\"b\\\\c\"} 2\n",
        "quarvel_feed_output_bytes_total{output=\"udp 127.0.0.1:5000\"} 80\n",
        "quarvel_feed_output_faults_total{output=\"udp 127.0.0.1:5000 #2\",kind=\"drop\"} 1\n",
        "quarvel_feed_output_faults_total{output=\"udp 127.0.0.1:5000\",kind=\"drop\"} 0\n",
        "quarvel_feed_output_clients{output=\"tcp\"} 3\n",
        "quarvel_feed_lateness_seconds_bucket{le=\"0.0005\"} 2\n",
        "quarvel_feed_lateness_seconds_bucket{le=\"0.0025\"} 3\n",
        "quarvel_feed_lateness_seconds_bucket{le=\"1\"} 3\n",
        "quarvel_feed_lateness_seconds_bucket{le=\"+Inf\"} 4\n",
        "quarvel_feed_lateness_seconds_count 4\n",
    };
    // Each line is found as a substring, so neither the lines' order nor any other lines are
    // checked.
    for (const char* line : expected) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
    }
    // The leading line feed makes the match start a line. The value is compared as a number, so
    // its decimal form is left open.
    const std::string sum = "\nquarvel_feed_lateness_seconds_sum ";
    ASSERT_NE(text.find(sum), std::string::npos) << text;
    EXPECT_NEAR(std::stod(text.substr(text.find(sum) + sum.size())), 2.0022, 1e-9);
    // No clients without a TCP server.
    const std::string without = feed::control::metrics_text(tally, lateness, std::nullopt);
    EXPECT_EQ(without.find("quarvel_feed_output_clients"), std::string::npos) << without;
}

}  // namespace
