// The control port's JSON: what a PATCH body becomes, and what the outputs' reports add up to.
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
        {R"({"x":-1e21})", "-1e+21", {}, {}, {}},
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

}  // namespace
