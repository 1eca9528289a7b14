// The control port's plain parts: what a PATCH body becomes, what the outputs' reports add up
// to, and the token comparison.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "feed/control/state_json.h"

namespace {

TEST(FeedState, PatchFieldsAndTheirTexts) {
    struct Row {
        const char* body;
        const char* x;  // the text kept for x, "" when x is not given
        std::optional<telegram::ReferenceFrame> frame;
        std::optional<std::int64_t> interval;
        std::optional<bool> running;
    };
    const Row rows[] = {
        {R"({"x":12.5})", "12.5", {}, {}, {}},
        {R"({"x":0.1})", "0.1", {}, {}, {}},
        {R"({"x":-1e19})", "-1e+19", {}, {}, {}},
        {R"({"x":"1e19 m"})", "1e19 m", {}, {}, {}},
        {R"({"x":"3,5 m"})", "3,5 m", {}, {}, {}},
        {R"({"frame":"Norte"})", "", telegram::ReferenceFrame::North, {}, {}},
        {R"({"interval_ms":1})", "", {}, 1, {}},
        {R"({"interval_ms":86400000})", "", {}, 86400000, {}},
        {R"({"running":false})", "", {}, {}, false},
        {R"({})", "", {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        const auto parsed = feed::control::parse_patch(row.body);
        ASSERT_TRUE(std::holds_alternative<feed::core::SettingsPatch>(parsed));
        const auto& patch = std::get<feed::core::SettingsPatch>(parsed);
        EXPECT_EQ(patch.x_text.value_or(""), row.x);
        EXPECT_EQ(patch.frame, row.frame);
        EXPECT_EQ(patch.interval ? std::optional(patch.interval->count()) : std::nullopt,
                  row.interval);
        EXPECT_EQ(patch.running, row.running);
        const feed::core::Settings after = feed::core::patched(feed::core::Settings{}, patch);
        EXPECT_EQ(after.x_text, patch.x_text.value_or("0"));
    }
}

// Bad input is answered with the field and why, in the words the feeder's tables give.
TEST(FeedState, PatchRefusalsNameTheFieldAndWhy) {
    struct Row {
        const char* body;
        const char* field;
        std::string reason;
    };
    const Row rows[] = {
        {R"({"x":"1e309"})", "x", "inf is outside -1e+19 to 1e+19"},
        {R"({"y":-2e19})", "y", "-2e+19 is outside -1e+19 to 1e+19"},
        {R"({"z":"-1.0000000000001e19"})", "z", "-1.0000000000001e+19 is outside -1e+19 to 1e+19"},
        {R"({"x":1,"y":"1e400"})", "y", "inf is outside -1e+19 to 1e+19"},
        {R"({"x":true})", "x", "a number or a text"},
        {R"({"frame":"sul"})", "frame", "one of proa, norte, este"},
        {R"({"frame":2})", "frame", "one of proa, norte, este"},
        {R"({"interval_ms":86400001})", "interval_ms", "an integer from 1 to 86400000"},
        {R"({"interval_ms":0.5})", "interval_ms", "an integer from 1 to 86400000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        const auto parsed = feed::control::parse_patch(row.body);
        ASSERT_TRUE(std::holds_alternative<feed::core::ApiError>(parsed));
        const auto& error = std::get<feed::core::ApiError>(parsed);
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.field, row.field);
        EXPECT_EQ(error.reason, row.reason);
    }
}

// A face offers the frames and the periods the feeder takes, from the state rather than its own
// copy: the web panel builds its buttons and its interval's bound from these.
TEST(FeedState, StateTellsTheFramesAndTheLongestPeriod) {
    const QJsonObject state = feed::control::state_json(feed::core::Settings{}, "fixed",
                                                        feed::core::Counters{}, std::nullopt, "");
    EXPECT_EQ(state["interval_ms_max"].toInteger(), telegram::kMaxPeriod.count());
    const QJsonArray frames = state["frames"].toArray();
    ASSERT_EQ(static_cast<std::size_t>(frames.size()), telegram::kFrames.size());
    for (std::size_t i = 0; i < telegram::kFrames.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject frame = frames[static_cast<qsizetype>(i)].toObject();
        EXPECT_EQ(frame["word"].toString().toStdString(), telegram::kFrames[i].word);
        EXPECT_EQ(frame["caption"].toString().toStdString(), telegram::kFrames[i].caption);
        // What the page sends back is what a PATCH takes.
        const auto patch = feed::control::parse_patch(QByteArray(R"({"frame":")") +
                                                      frame["word"].toString().toUtf8() + R"("})");
        ASSERT_TRUE(std::holds_alternative<feed::core::SettingsPatch>(patch));
        EXPECT_EQ(std::get<feed::core::SettingsPatch>(patch).frame, telegram::kFrames[i].frame);
    }
}

TEST(FeedState, CountersSumEachOutput) {
    feed::core::Counters counters;
    outlets::Delivery whole;
    whole.serial = outlets::SerialReport{"/dev/ttyS0", 40, 40, {}};
    whole.udp.push_back({"192.0.2.1:10110", {}});
    whole.out = outlets::StdoutReport{true, false, {}};
    outlets::Delivery short_one = whole;
    short_one.serial->taken = 10;
    short_one.udp[0].error = platform::SysError{"send", ECONNREFUSED, {}};
    short_one.out->written = false;
    counters.count(whole);
    counters.count(short_one);
    counters.count(whole);
    EXPECT_EQ(counters.sentences, 3u);
    ASSERT_TRUE(counters.serial);
    EXPECT_EQ(counters.serial->bytes_offered, 120u);
    EXPECT_EQ(counters.serial->bytes_taken, 90u);
    EXPECT_EQ(counters.serial->last_failure, "/dev/ttyS0 took 10 of 40 bytes");
    ASSERT_EQ(counters.udp.size(), 1u);
    EXPECT_EQ(counters.udp[0].sent, 2u);
    EXPECT_EQ(counters.udp[0].failed, 1u);
    EXPECT_NE(counters.udp[0].last_failure.find("send"), std::string::npos);
    EXPECT_EQ(counters.stdout_lines, 2u);
    EXPECT_EQ(counters.stdout_failures, 1u);
    const QJsonObject json = feed::control::counters_json(counters, feed::core::TcpNow{3, 7});
    EXPECT_EQ(json["class"].toString(), "COUNTERS");
    EXPECT_EQ(json["tcp"].toObject()["clients_total"].toInt(), 7);
    EXPECT_EQ(json["udp"].toArray()[0].toObject()["failed"].toInt(), 1);
}

TEST(FeedState, SameSecret) {
    struct Row {
        const char* given;
        const char* expected;
        bool same;
    };
    const Row rows[] = {{"abc", "abc", true},   {"abd", "abc", false}, {"ab", "abc", false},
                        {"abcd", "abc", false}, {"", "abc", false},    {"Abc", "abc", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.given) + " / " + row.expected);
        EXPECT_EQ(feed::control::same_secret(row.given, row.expected), row.same);
    }
}

}  // namespace
