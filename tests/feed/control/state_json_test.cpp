// The control port's JSON: what a PATCH body becomes, what the outputs' reports add up to, and how
// the faults, the pace and a sentence's position are told.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include "feed/control/state_json.h"

namespace {

// parse_patch sets a StatePatch field only for a key the body has. A number for x keeps a text
// form, so 0.1 stays 0.1 and -1e19 becomes -1e+19, and a string is kept as written, units or comma
// included. The capitalized Norte is taken as the North frame.
TEST(FeedState, PatchFieldsAndTheirTexts) {
    struct Row {
        const char* body;
        const char* x;  // the text kept for x, "" when x is not given
        std::optional<telegram::ReferenceFrame> frame;
        std::optional<std::int64_t> interval;
        std::optional<bool> running;
    };
    // interval_ms 1 and 86400000 are the two ends of the accepted range, the same ends the refusal
    // text in the next test quotes.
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
        ASSERT_TRUE(std::holds_alternative<feed::core::StatePatch>(parsed));
        const auto& patch = std::get<feed::core::StatePatch>(parsed);
        EXPECT_EQ(patch.x_text.value_or(""), row.x);
        EXPECT_EQ(patch.frame, row.frame);
        // interval is a duration and its count is compared; an absent interval is nullopt on both
        // sides.
        EXPECT_EQ(patch.interval ? std::optional(patch.interval->count()) : std::nullopt,
                  row.interval);
        EXPECT_EQ(patch.running, row.running);
        // Applied to a default State, the patch's text replaces x_text; without one, x_text stays
        // at the default, which the check expects to be "0".
        const feed::core::State after = feed::core::patched(feed::core::State{}, patch);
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
    // The bound applies to the value a text parses to: 1e309 and 1e400 overflow and are reported
    // as inf, and a text just past -1e19 is refused and echoed in e+ form. With two fields, the
    // one at fault is named. A frame given as a number gets the same word list as an unknown word,
    // and 0.5 is refused as interval_ms like 86400001.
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
        // Every refusal here is a 400 that names the field apart from the reason.
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.field, row.field);
        EXPECT_EQ(error.reason, row.reason);
    }
}

// A coordinate text is kept and sent with every state: it is held to what a sentence's coordinate
// field can carry, in characters whatever their encoding, and refused beyond it saying the bound.
TEST(FeedState, CoordinateTextsAreBoundedByTheLongestField) {
    // The bound is 24 characters, the length of the longest coordinate text a sentence carries,
    // which the reason quotes.
    const std::string reason =
        "a text of at most 24 characters, as long as the longest coordinate a sentence carries "
        "(-10000000000000000000.00)";
    const auto repeat = [](const std::string& piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) {
            out += piece;
        }
        return out;
    };
    struct Row {
        const char* what;
        std::string text;
        bool taken;
    };
    // Length is counted in characters, not bytes: 24 two-byte letters (48 bytes) and 24 four-byte
    // letters (96 bytes) are taken, and 25 of either are refused. The 60,000-byte row is under the
    // 64 KiB body limit of the routes, and still gets the text bound's reason.
    const Row rows[] = {
        {"the longest coordinate", "-10000000000000000000.00", true},
        {"one character more", "-10000000000000000000.000", false},
        {"24 blanks and letters", repeat("a ", 12), true},
        {"24 two-byte letters", repeat("\xc3\xa9", 24), true},
        {"25 two-byte letters", repeat("\xc3\xa9", 25), false},
        {"24 letters beyond the first plane", repeat("\xf0\x9f\x98\x80", 24), true},
        {"25 letters beyond the first plane", repeat("\xf0\x9f\x98\x80", 25), false},
        {"10,000 characters", std::string(10000, '7'), false},
        {"60 KB", std::string(60000, '1'), false},
    };
    // Each row is tried on x, y and z, and a refusal must name the field that was given.
    for (const char* field : {"x", "y", "z"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(field) + ": " + row.what);
            // Qt's JSON writer builds the body, so the row's UTF-8 text is escaped and encoded as
            // a client would send it.
            const QJsonObject body{{field, QString::fromStdString(row.text)}};
            const auto parsed =
                feed::control::parse_patch(QJsonDocument(body).toJson(QJsonDocument::Compact));
            if (row.taken) {
                ASSERT_TRUE(std::holds_alternative<feed::core::StatePatch>(parsed));
                const auto& patch = std::get<feed::core::StatePatch>(parsed);
                // Picks the patch member that belongs to the field under test.
                const auto& text = std::string(field) == "x"   ? patch.x_text
                                   : std::string(field) == "y" ? patch.y_text
                                                               : patch.z_text;
                EXPECT_EQ(text.value_or(""), row.text);
            } else {
                ASSERT_TRUE(std::holds_alternative<feed::core::ApiError>(parsed));
                const auto& error = std::get<feed::core::ApiError>(parsed);
                EXPECT_EQ(error.status, 400);
                EXPECT_EQ(error.field, field);
                EXPECT_EQ(error.reason, reason);
            }
        }
    }
}

// A face offers the frames and the periods the feeder takes, from the state rather than its own
// copy: the web panel builds its buttons and its interval's bound from these.
TEST(FeedState, StateTellsTheFramesAndTheLongestPeriod) {
    const QJsonObject state =
        feed::control::state_json(feed::core::State{}, "fixed", feed::core::Changeability{},
                                  feed::core::Tally{}, std::nullopt, "");
    // interval_ms_max must equal telegram::kMaxPeriod, and frames must list kFrames in their
    // order, each with its word and caption.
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
        ASSERT_TRUE(std::holds_alternative<feed::core::StatePatch>(patch));
        EXPECT_EQ(std::get<feed::core::StatePatch>(patch).frame, telegram::kFrames[i].frame);
    }
}

// A replay that leaves its bad lines out counts them per kind in the state; otherwise there is
// nothing to count, and the field says so rather than a row of zeros.
TEST(FeedState, SkippedLinesArePerKindOnlyWhenBadLinesAreLeftOut) {
    feed::core::State state;
    const auto json_of = [](const feed::core::State& s) {
        return feed::control::state_json(s, "replay", feed::core::Changeability{},
                                         feed::core::Tally{}, std::nullopt, "");
    };
    // A default State has no skipped_lines, so the field is JSON null rather than an object.
    EXPECT_TRUE(json_of(state)["skipped_lines"].isNull());
    // BadLineCounts is built by position: checksum, length, framing and junk, in the order the key
    // checks below read them.
    state.skipped_lines = feed::inputs::BadLineCounts{3, 0, 1, 7};
    const QJsonObject skipped = json_of(state)["skipped_lines"].toObject();
    // With counting on, all four kinds are told, a zero like length's included.
    EXPECT_EQ(skipped.size(), 4);
    EXPECT_EQ(skipped["checksum"].toInteger(), 3);
    EXPECT_EQ(skipped["length"].toInteger(), 0);
    EXPECT_EQ(skipped["framing"].toInteger(), 1);
    EXPECT_EQ(skipped["junk"].toInteger(), 7);
}

TEST(FeedState, CountersTellEachOutputOnceASentenceWent) {
    feed::core::Tally tally;
    tally.add_output("serial /dev/ttyS0", feed::core::OutletKind::Serial);
    tally.add_output("udp 192.0.2.1:10110", feed::core::OutletKind::Udp);
    tally.add_output("stdout", feed::core::OutletKind::Stdout);
    // Before any sentence is recorded, sentences is 0, serial and stdout are left out, udp is an
    // empty list, and tcp is absent because no TcpNow is given.
    const QJsonObject before = feed::control::counters_json(tally, std::nullopt);
    EXPECT_EQ(before["sentences"].toInt(), 0);
    EXPECT_FALSE(before.contains("serial"));
    EXPECT_FALSE(before.contains("stdout"));
    EXPECT_TRUE(before["udp"].toArray().isEmpty());
    EXPECT_FALSE(before.contains("tcp"));
    // Three takes are built from one: whole went with 40 of 40 bytes; short_one went but took only
    // 10 and is not whole; refused did not go, took nothing and carries a send error with
    // ECONNREFUSED.
    feed::core::Take whole;
    whole.offered = whole.went = true;
    whole.bytes_offered = whole.bytes_taken = 40;
    feed::core::Take short_one = whole;
    short_one.whole = false;
    short_one.bytes_taken = 10;
    feed::core::Take refused = short_one;
    refused.went = false;
    refused.bytes_taken = 0;
    refused.error = platform::SysError{"send", ECONNREFUSED, {}};
    // Each record gives one Take per output, in the order add_output was called: serial, udp,
    // stdout; the second argument is a time, 0 here.
    tally.record({whole, whole, whole}, 0);
    tally.record({short_one, refused, refused}, 0);
    tally.record({whole, whole, whole}, 0);
    const QJsonObject json = feed::control::counters_json(tally, feed::core::TcpNow{3, 7});
    EXPECT_EQ(json["class"].toString(), "COUNTERS");
    EXPECT_EQ(json["sentences"].toInt(), 3);
    const QJsonObject serial = json["serial"].toObject();
    // 120 is three offers of 40; 90 is 40 + 10 + 40, since the short write counts only the bytes
    // taken.
    EXPECT_EQ(serial["bytes_offered"].toInt(), 120);
    EXPECT_EQ(serial["bytes_taken"].toInt(), 90);
    // A short take is the serial line's failure, told with the device name (the kind word
    // stripped) and both byte counts.
    EXPECT_EQ(serial["last_failure"].toString(), "/dev/ttyS0 took 10 of 40 bytes");
    EXPECT_EQ(json["tcp"].toObject()["clients"].toInt(), 3);
    EXPECT_EQ(json["tcp"].toObject()["clients_total"].toInt(), 7);
    ASSERT_EQ(json["udp"].toArray().size(), 1);
    const QJsonObject udp = json["udp"].toArray()[0].toObject();
    EXPECT_EQ(udp["destination"].toString(), "192.0.2.1:10110");
    // The two whole takes count as sent and the refused one as failed; the destination is the
    // output's name without its kind word.
    EXPECT_EQ(udp["sent"].toInt(), 2);
    EXPECT_EQ(udp["failed"].toInt(), 1);
    EXPECT_TRUE(udp["last_failure"].toString().contains("send"));
    // stdout follows the same three records: two lines went, and the refused take in the second
    // record is its one failure.
    EXPECT_EQ(json["stdout"].toObject()["lines"].toInt(), 2);
    EXPECT_EQ(json["stdout"].toObject()["failed"].toInt(), 1);
}

TEST(FeedState, CountersTellEachReaderConnectedTo) {
    feed::core::Tally tally;
    tally.add_output("tcp", feed::core::OutletKind::Tcp);
    tally.add_output("tcp-connect logger.lab:10110", feed::core::OutletKind::Tcp);
    tally.add_output("tcp-connect [::1]:4100", feed::core::OutletKind::Tcp);
    // Before any record, the list is empty even though connecting outputs were added, as udp's
    // list was above.
    EXPECT_TRUE(
        feed::control::counters_json(tally, std::nullopt)["tcp_connect"].toArray().isEmpty());
    // up is a take whose link is connected and which reached one reader; down has neither.
    feed::core::Take up;
    up.offered = up.went = true;
    up.connected = up.reached = 1;
    feed::core::Take down = up;
    down.connected = down.reached = 0;
    // Positions follow add_output: the server gets down, the first connecting output gets up, the
    // second gets down.
    tally.record({down, up, down}, 0);
    tally.record({down, up, down}, 0);
    const QJsonArray readers =
        feed::control::counters_json(tally, feed::core::TcpNow{0, 0})["tcp_connect"].toArray();
    ASSERT_EQ(readers.size(), 2) << "the server's clients are not a reader connected to";
    // reached adds the takes' counts, 1 + 1 = 2; connected is true, as each of its takes was; no
    // take carried an error, so last_failure is null.
    EXPECT_EQ(readers[0].toObject(), (QJsonObject{{"reader", "logger.lab:10110"},
                                                  {"connected", true},
                                                  {"reached", 2},
                                                  {"last_failure", QJsonValue::Null}}));
    // The reader is the name after tcp-connect, with the brackets of an IPv6 literal kept.
    EXPECT_EQ(readers[1].toObject()["reader"].toString(), "[::1]:4100");
    EXPECT_FALSE(readers[1].toObject()["connected"].toBool());
    EXPECT_EQ(readers[1].toObject()["reached"].toInt(), 0);
}

TEST(FeedState, ChangeableTellsEachFieldAndWhyNot) {
    feed::core::Changeability changeable;
    // Changeability is indexed by Field cast to size_t; each entry pairs whether the field can
    // change with why it cannot.
    changeable[static_cast<std::size_t>(feed::core::Field::Interval)] = {false, "not now"};
    const QJsonObject json = feed::control::changeable_json(changeable);
    // QJsonObject keeps its keys sorted, so keys() lists them alphabetically, single among the
    // fields.
    EXPECT_EQ(json.keys(),
              (QStringList{"frame", "interval_ms", "running", "single", "x", "y", "z"}));
    // A field that can change has why set to null, not to an empty text.
    EXPECT_EQ(json["x"].toObject(), (QJsonObject{{"can", true}, {"why", QJsonValue::Null}}));
    EXPECT_EQ(json["interval_ms"].toObject(), (QJsonObject{{"can", false}, {"why", "not now"}}));
    EXPECT_EQ(json["single"].toObject(), (QJsonObject{{"can", true}, {"why", QJsonValue::Null}}));
    // single is a member of its own, outside the indexed entries, and is told the same way.
    changeable.single = {false, "replayed"};
    EXPECT_EQ(feed::control::changeable_json(changeable)["single"].toObject(),
              (QJsonObject{{"can", false}, {"why", "replayed"}}));
}

// The faults come as texts, every one of the run at once, for the core to read as --fault reads
// them; the list and each text are bounded, the words are the core's.
TEST(FeedState, PatchFaultsAreBoundedTexts) {
    // A JSON string of exactly kMaxFaultText characters between its quotes.
    const QByteArray longest =
        "\"" + QByteArray(static_cast<qsizetype>(feed::control::kMaxFaultText), 'x') + "\"";
    QByteArray many = "[";
    // The <= gives kMaxFaultTexts + 1 entries, one past the list's bound.
    for (std::size_t i = 0; i <= feed::control::kMaxFaultTexts; ++i) {
        many += i == 0 ? "\"drop\"" : ",\"drop\"";
    }
    many += "]";
    struct Row {
        const char* what;
        QByteArray faults;
        std::optional<std::vector<std::string>> texts;  // nullopt: refused
    };
    // The too-long text replaces the closing quote with one more x, then closes again, for
    // kMaxFaultText + 1 characters. A text, a number in the list and an object are all refused as
    // not being a list of texts.
    const Row rows[] = {
        {"two", R"(["drop:0.5","udp/checksum"])",
         std::vector<std::string>{"drop:0.5", "udp/checksum"}},
        {"none: every fault off", "[]", std::vector<std::string>{}},
        {"a text at its longest", "[" + longest + "]",
         std::vector<std::string>{std::string(feed::control::kMaxFaultText, 'x')}},
        {"a text too long", "[" + longest.left(longest.size() - 1) + "x\"]", std::nullopt},
        {"one text, not a list", R"("drop")", std::nullopt},
        {"a number in the list", R"(["drop",1])", std::nullopt},
        {"an object", R"({"drop":1})", std::nullopt},
        {"a list too long", many, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The faults value is spliced in raw, so each row's text goes to the parser as written.
        const auto parsed = feed::control::parse_patch(R"({"faults":)" + row.faults + "}");
        if (row.texts) {
            ASSERT_TRUE(std::holds_alternative<feed::core::StatePatch>(parsed));
            EXPECT_EQ(std::get<feed::core::StatePatch>(parsed).fault_texts, row.texts);
            // Every accepted row gives a non-empty patch, the empty list too, so a faults key
            // alone is a change to apply.
            EXPECT_FALSE(std::get<feed::core::StatePatch>(parsed).empty());
        } else {
            ASSERT_TRUE(std::holds_alternative<feed::core::ApiError>(parsed));
            const auto& error = std::get<feed::core::ApiError>(parsed);
            EXPECT_EQ(error.status, 400);
            EXPECT_EQ(error.field, "faults");
            // Every refusal, whatever its shape, gets the same field and the same reason, which
            // quotes both bounds.
            EXPECT_EQ(error.reason,
                      "a list of at most 64 texts of at most 80 characters, each as --fault takes "
                      "it");
        }
    }
}

// Turns an ISO time with milliseconds into nanoseconds since the epoch (milliseconds times
// 1,000,000), the unit the times given to record are in.
std::int64_t ns_at(const char* utc) {
    return QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODateWithMs).toMSecsSinceEpoch() *
           1'000'000;
}

// Each output with its counts, its clients, its last failure's reason and time, and its last
// recovery; the times to the millisecond, as a sentence's.
TEST(FeedState, OutputsTellTheirLastFailureAndRecovery) {
    feed::core::Tally tally;
    tally.add_output("tcp", feed::core::OutletKind::Tcp);
    tally.add_output("tcp-connect logger.lab:10110", feed::core::OutletKind::Tcp);
    tally.add_output("udp 127.0.0.1:9", feed::core::OutletKind::Udp);
    // served went whole with its link up, one reader reached and no bytes; sent adds 40 bytes
    // offered and taken; refused keeps the offer, takes nothing and carries a send error.
    feed::core::Take served;
    served.offered = served.went = served.whole = true;
    served.connected = served.reached = 1;
    feed::core::Take sent = served;
    sent.bytes_offered = sent.bytes_taken = 40;
    feed::core::Take refused = sent;
    refused.went = refused.whole = false;
    refused.bytes_taken = 0;
    refused.error = platform::SysError{"send", ECONNREFUSED, {}};
    tally.record({served, served, refused}, ns_at("2026-12-13T19:23:56.123Z"));
    // Told to the millisecond it began in.
    tally.record({served, served, refused}, ns_at("2026-12-13T19:23:57.123Z") + 999'999);
    feed::core::Take down = served;
    down.connected = down.reached = 0;
    feed::core::Take noisy = served;
    noisy.faults[static_cast<std::size_t>(feed::core::FaultKind::Noise)] = 1;
    noisy.faults[static_cast<std::size_t>(feed::core::FaultKind::Reset)] = 2;
    // The third record recovers udp with a whole send, gives the server a take with one noise
    // fault and two resets, and has the connecting output's link down.
    tally.record({noisy, down, sent}, ns_at("2026-12-13T19:23:58.5Z"));
    const QJsonArray outputs = feed::control::outputs_json(tally, feed::core::TcpNow{2, 5});
    ASSERT_EQ(outputs.size(), 3);
    const QJsonObject udp = outputs[2].toObject();
    EXPECT_EQ(udp["name"].toString(), "udp 127.0.0.1:9");
    EXPECT_EQ(udp["kind"].toString(), "udp");
    // sent 1 and failed 2 count the three udp takes; bytes_offered 120 is three offers of 40, and
    // bytes_taken 40 is the one that went.
    EXPECT_EQ(udp["sent"].toInt(), 1);
    EXPECT_EQ(udp["failed"].toInt(), 2);
    EXPECT_EQ(udp["bytes_offered"].toInt(), 120);
    EXPECT_EQ(udp["bytes_taken"].toInt(), 40);
    // failing is back to 0 after the success, and recovery.after 2 counts the failures in a row
    // that it ended; the second failure's time lost its extra 999,999 ns to the millisecond.
    EXPECT_EQ(udp["failing"].toInt(), 0);
    // failure keeps the latest failure, told as the SysError's call name followed by the text for
    // its error number.
    EXPECT_EQ(udp["failure"].toObject(), (QJsonObject{{"reason", "send: Connection refused"},
                                                      {"time", "2026-12-13T19:23:57.123Z"}}));
    EXPECT_EQ(udp["recovery"].toObject(),
              (QJsonObject{{"time", "2026-12-13T19:23:58.500Z"}, {"after", 2}}));
    // Only tcp outputs carry clients; udp leaves the key out, and an output with no faults gives
    // an empty object.
    EXPECT_FALSE(udp.contains("clients"));
    EXPECT_EQ(udp["faults"].toObject(), QJsonObject());
    const QJsonObject server = outputs[0].toObject();
    EXPECT_EQ(server["kind"].toString(), "tcp");
    // The server's clients come from TcpNow's first number, 2, and not from its takes, which each
    // had one link.
    EXPECT_EQ(server["clients"].toInt(), 2);
    // Faults come from the takes' per-kind arrays, named in lower case, with kinds at zero left
    // out.
    EXPECT_EQ(server["faults"].toObject(), (QJsonObject{{"noise", 1}, {"reset", 2}}));
    EXPECT_TRUE(server["failure"].isNull());
    EXPECT_TRUE(server["recovery"].isNull());
    // 0 although its earlier takes were up, because its latest take was down.
    EXPECT_EQ(outputs[1].toObject()["clients"].toInt(), 0) << "the reader's link is down";
    // Failing now: counted, and no recovery yet.
    tally.record({served, served, refused}, ns_at("2026-12-13T19:23:59Z"));
    const QJsonObject failing = feed::control::outputs_json(tally, std::nullopt)[2].toObject();
    // One new failure gives failing 1; failure moves to the new time while recovery keeps the
    // earlier one.
    EXPECT_EQ(failing["failing"].toInt(), 1);
    EXPECT_EQ(failing["failure"].toObject()["time"].toString(), "2026-12-13T19:23:59.000Z");
    EXPECT_EQ(failing["recovery"].toObject()["time"].toString(), "2026-12-13T19:23:58.500Z");
    // A sentence's counters carry them, so that a page keeps them without asking.
    EXPECT_EQ(feed::control::counters_json(tally, std::nullopt)["outputs"].toArray().size(), 3);
}

TEST(FeedState, SeedAndFaultsInForceForTheRunsOutputs) {
    feed::core::Tally tally;
    tally.add_output("tcp", feed::core::OutletKind::Tcp);
    tally.add_output("udp 127.0.0.1:9", feed::core::OutletKind::Udp);
    feed::core::State state;
    // The largest unsigned 64-bit value, to check that the seed is told in full as a decimal
    // string.
    state.faults.seed = 18446744073709551615u;
    const auto json_of = [&tally](const feed::core::State& s) {
        return feed::control::state_json(s, "fixed", feed::core::Changeability{}, tally,
                                         std::nullopt, "");
    };
    EXPECT_TRUE(json_of(state)["seed"].isNull()) << "a seed no fault draws from is no news";
    EXPECT_EQ(json_of(state)["faults"].toArray(), QJsonArray());
    // plans is indexed by OutletKind; set puts a fault kind and its value in that kind's plan.
    state.faults.plans[static_cast<std::size_t>(feed::core::OutletKind::Udp)].set(
        feed::core::FaultKind::Drop, 0.5);
    // Absent from the run, the serial line's plan is not told.
    state.faults.plans[static_cast<std::size_t>(feed::core::OutletKind::Serial)].set(
        feed::core::FaultKind::Noise, 1);
    // Jitter belongs to no output and is told after the outputs' faults.
    state.faults.jitter = std::chrono::milliseconds(20);
    const QJsonObject json = json_of(state);
    EXPECT_EQ(json["seed"].toString(), "18446744073709551615");
    // Faults are told as kind/fault:value for the outputs in the run, then jitter in milliseconds;
    // the serial plan is left out because the tally has no serial output.
    EXPECT_EQ(json["faults"].toArray(), (QJsonArray{"udp/drop:0.5", "jitter:20"}));
}

TEST(FeedState, PaceTellsWhatTimesTheSentences) {
    feed::core::State period;
    // Every row starts from this 250 ms interval, so the rows show when interval_ms is told and
    // when it is left out.
    period.interval = std::chrono::milliseconds(250);
    feed::core::State grid = period;
    grid.pace = feed::core::PaceKind::Grid;
    grid.phase = std::chrono::milliseconds(40);
    feed::core::State timed = period;
    timed.pace = feed::core::PaceKind::TimedLog;
    timed.speed = 2.5;
    // ReplayProgress is built by position: lines, loop, epochs, line, file line, log time, pass,
    // as the progress objects below read them.
    timed.replay =
        feed::core::ReplayProgress{10, true, false, 4, 7, ns_at("2026-12-12T14:05:09.1Z"), 3};
    feed::core::State plain = period;
    plain.pace = feed::core::PaceKind::PlainLog;
    plain.replay = feed::core::ReplayProgress{5, false, false, 0, 0, std::nullopt, 0};
    feed::core::State epochs = plain;
    epochs.replay->epochs = true;
    struct Row {
        const char* what;
        const feed::core::State& state;
        QJsonObject pace;
    };
    // interval_ms is told only where the interval times the sentences: a period, the grid, and a
    // plain log spaced by it. A timed log or one spaced by its epochs leaves it out; speed
    // defaults to 1, and a log time not yet known is null.
    const Row rows[] = {
        {"a period", period, {{"kind", "interval"}, {"interval_ms", 250}}},
        {"the wall clock's grid",
         grid,
         {{"kind", "align"}, {"interval_ms", 250}, {"phase_ms", 40}}},
        {"a timed log, looping, on its fourth line of the third pass",
         timed,
         {{"kind", "replay"},
          {"gaps", "log"},
          {"speed", 2.5},
          {"loop", true},
          {"progress", QJsonObject{{"line", 4},
                                   {"lines", 10},
                                   {"file_line", 7},
                                   {"pass", 3},
                                   {"log_time", "2026-12-12T14:05:09.100Z"}}}}},
        {"a plain log before its first line",
         plain,
         {{"kind", "replay"},
          {"gaps", "interval"},
          {"interval_ms", 250},
          {"speed", 1},
          {"loop", false},
          {"progress", QJsonObject{{"line", 0},
                                   {"lines", 5},
                                   {"file_line", 0},
                                   {"pass", 0},
                                   {"log_time", QJsonValue::Null}}}}},
        {"a plain log by its epochs",
         epochs,
         {{"kind", "replay"},
          {"gaps", "epochs"},
          {"speed", 1},
          {"loop", false},
          {"progress", QJsonObject{{"line", 0},
                                   {"lines", 5},
                                   {"file_line", 0},
                                   {"pass", 0},
                                   {"log_time", QJsonValue::Null}}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // pace_json alone and the pace field of state_json must agree, so the state embeds the
        // same object.
        EXPECT_EQ(feed::control::pace_json(row.state), row.pace);
        EXPECT_EQ(feed::control::state_json(row.state, "fixed", feed::core::Changeability{},
                                            feed::core::Tally{}, std::nullopt, "")["pace"]
                      .toObject(),
                  row.pace);
    }
}

// The position beside a sentence is the feeder's, X before Y, even where the frame prints Y
// first; a replay's progress goes with each of its sentences.
TEST(FeedState, SentenceCarriesItsPosition) {
    const std::string sentence = telegram::compose_telegram_text({14, 5, 9, 0}, 12.5, -3, 40,
                                                                 telegram::ReferenceFrame::North);
    // Confirms the sentence really puts -3 before 12.5, so the x and y check below proves the JSON
    // does not copy the sentence's order.
    ASSERT_NE(sentence.find(",-3.00,12.50,40.00,"), std::string::npos);
    const feed::core::Position position{12.5, -3, 40, telegram::ReferenceFrame::North};
    const QJsonObject json =
        feed::control::sentence_json(sentence, "2026-12-13T19:23:56.123Z", feed::core::Tally{},
                                     std::nullopt, position, std::nullopt);
    EXPECT_EQ(json["position"].toObject(),
              (QJsonObject{{"x", 12.5}, {"y", -3}, {"z", 40}, {"frame", "norte"}}));
    EXPECT_FALSE(json.contains("replay"));
    const QJsonObject replayed = feed::control::sentence_json(
        "$GPZDA,140509.25,12,12,2026,00,00*6E\r\n", "2026-12-13T19:23:56.123Z", feed::core::Tally{},
        std::nullopt, std::nullopt,
        feed::core::ReplayProgress{9, false, false, 2, 2, std::nullopt, 1});
    // With no position the field is null rather than absent, while replay appears only when
    // progress is given.
    EXPECT_TRUE(replayed["position"].isNull());
    // line and lines come from the progress passed, its fourth value and its first.
    EXPECT_EQ(replayed["replay"].toObject()["line"].toInt(), 2);
    EXPECT_EQ(replayed["replay"].toObject()["lines"].toInt(), 9);
}

}  // namespace
