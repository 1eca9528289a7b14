// Each pace of the feeder against each field a change may carry, in process on the Qt loop with
// real timers: the change takes effect in the sentences that follow (their time field and their
// position, not only how many come), or is refused with 409 and the reason the state gives for
// that field. Holding really stops every pace, and resuming goes on from the next line or point
// without a burst. Times are only bounded from below where the machine's load could stretch
// them; an upper bound is a wide one and guards against the old interval only.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "feed/core/feeder.h"
#include "feed/core/position.h"
#include "feed/inputs/replay_log.h"
#include "feed/inputs/timed_track.h"
#include "telegram/time_field.h"
#include "tests/support/telegram_check.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using feed::core::Field;
using feed::core::StatePatch;
using test_support::wait_until;
using Clock = std::chrono::steady_clock;

constexpr test_support::Wait kLong{20s};
constexpr std::chrono::milliseconds kDay{86400000};
constexpr std::int64_t kNoon = 12 * 3600 * 1000;

struct Seen {
    std::string sentence;
    std::vector<std::string> fields;
    Clock::time_point at;
};

// From the time field `earlier` to `later`, across midnight too.
std::int64_t ms_between(std::int64_t earlier, std::int64_t later) {
    return ((later - earlier) % telegram::kMillisPerDay + telegram::kMillisPerDay) %
           telegram::kMillisPerDay;
}

// "HHMMSS.ss" to milliseconds since midnight.
std::int64_t field_ms(const std::string& field) {
    if (field.size() != 9) {
        ADD_FAILURE() << "not a time field: " << field;
        return -1;
    }
    const int h = std::stoi(field.substr(0, 2));
    const int m = std::stoi(field.substr(2, 2));
    const int s = std::stoi(field.substr(4, 2));
    const int cs = std::stoi(field.substr(7, 2));
    return ((h * 60 + m) * 60 + s) * 1000LL + cs * 10;
}

// The sentence with X = `x`, for a log whose lines tell where they were in it.
std::string numbered_sentence(int x) {
    std::string text =
        telegram::compose_telegram_text({12, 0, 0, 0}, x, 0, 0, telegram::ReferenceFrame::Bow);
    text.resize(text.size() - 2);
    return text;
}

// A log of `lines` numbered sentences, `gap_ms` apart when timed.
std::string log_text(int lines, std::optional<int> gap_ms) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        if (gap_ms) {
            text += std::to_string(1000 + i * *gap_ms / 1000.0) + "\t";
        }
        text += numbered_sentence(i) + "\n";
    }
    return text;
}

// What a row starts from, besides the options every row shares.
struct Setup {
    std::function<void(feed::core::Options&)> options;
    std::string log;    // a replayed log; "" for none
    std::string track;  // a timed track; "" for none
};

// One feeder on its pace, every sentence it sends kept with the moment it left.
class PacedRun {
  public:
    explicit PacedRun(const Setup& setup)
        : feeder_(options(setup), source(setup), telegram::wall_clock(telegram::TimeBase::Utc)) {
        if (!setup.log.empty()) {
            feed::inputs::ReplayLog log =
                feed::inputs::parse_replay_log(setup.log, feed::inputs::BadLines::Refuse);
            EXPECT_EQ(log.error, "");
            feeder_.replay(std::move(log));
        }
        if (!setup.track.empty()) {
            feed::inputs::TimedTrackResult track = feed::inputs::parse_timed_track(setup.track);
            EXPECT_EQ(track.error, "");
            feeder_.play_timed_track(feed::core::TimedTrack(
                std::move(track.rows), telegram::ReferenceFrame::Bow, feed::core::TrackEnd::Stop));
        }
        QObject::connect(&feeder_, &feed::core::Feeder::sentence_sent,
                         [this](const std::string& sentence) {
                             const auto check = test_support::check_telegram(sentence);
                             EXPECT_TRUE(check.ok) << check.why << ": " << sentence;
                             seen_.push_back({sentence, check.fields, Clock::now()});
                         });
        error_ = feeder_.start();
    }

    const std::string& error() const { return error_; }
    feed::core::Feeder& feeder() { return feeder_; }
    const std::vector<Seen>& seen() const { return seen_; }
    std::size_t count() const { return seen_.size(); }
    // Waits for the sentence numbered `index` (0 the first) and answers it.
    const Seen* wait_for(std::size_t index) {
        if (!wait_until([&] { return seen_.size() > index; }, kLong)) {
            ADD_FAILURE() << "sentence " << index << " did not come; " << seen_.size() << " did";
            return nullptr;
        }
        return &seen_[index];
    }

  private:
    static feed::core::Options options(const Setup& setup) {
        feed::core::Options o;
        o.tcp.reset();
        o.interval = kDay;
        o.time.base = telegram::TimeBase::Utc;
        o.faults.seed = 7;
        if (!setup.track.empty()) {
            o.track = "timed.csv";
        }
        if (!setup.log.empty()) {
            o.time.replay = "run.log";
        }
        if (setup.options) {
            setup.options(o);
        }
        return o;
    }
    static feed::core::PositionSource source(const Setup& setup) {
        return feed::core::make_position_source(options(setup), {});
    }

    feed::core::Feeder feeder_;
    std::vector<Seen> seen_;
    std::string error_;
};

StatePatch interval_patch(std::chrono::milliseconds interval) {
    StatePatch patch;
    patch.interval = interval;
    return patch;
}
StatePatch x_patch(const char* x) {
    StatePatch patch;
    patch.x_text = x;
    return patch;
}
StatePatch frame_patch(telegram::ReferenceFrame frame) {
    StatePatch patch;
    patch.frame = frame;
    return patch;
}
StatePatch running_patch(bool running) {
    StatePatch patch;
    patch.running = running;
    return patch;
}

// The change is refused with 409, for the reason the state gives for the field, and nothing of it
// took.
void expect_refused(PacedRun& run, const StatePatch& patch, Field field, const char* because) {
    const feed::core::State before = run.feeder().state();
    const std::optional<feed::core::ApiError> refused = run.feeder().apply(patch);
    ASSERT_TRUE(refused) << feed::core::field_name(field) << " was taken";
    EXPECT_EQ(refused->status, 409);
    EXPECT_EQ(refused->field, feed::core::field_name(field));
    EXPECT_NE(refused->reason.find(because), std::string::npos) << refused->reason;
    const feed::core::Changeable told = run.feeder().changeable()[static_cast<std::size_t>(field)];
    EXPECT_FALSE(told.can);
    EXPECT_EQ(told.why, refused->reason);
    EXPECT_EQ(run.feeder().state().x_text, before.x_text);
    EXPECT_EQ(run.feeder().state().frame, before.frame);
    EXPECT_EQ(run.feeder().state().interval, before.interval);
}

// The change takes, and the state says it could.
void expect_taken(PacedRun& run, const StatePatch& patch, Field field) {
    EXPECT_TRUE(run.feeder().changeable()[static_cast<std::size_t>(field)].can);
    const std::optional<feed::core::ApiError> refused = run.feeder().apply(patch);
    EXPECT_FALSE(refused) << (refused ? refused->reason : "");
}

// What a row expects of each field. A refusal names a part of its reason; nullptr: it takes.
struct Row {
    const char* name;
    Setup setup;
    const char* position_refused;
    const char* interval_refused;
    std::chrono::milliseconds interval;  // the new interval, when taken
    std::chrono::milliseconds hold;      // how long a held feed is watched for a sentence
    // Checks the sentences from `from` on, sent once the new interval took; `changed` is the
    // moment just before the change.
    std::function<void(PacedRun&, std::size_t from, Clock::time_point changed)> after_interval;
    // Checks the sentences from `from` on, sent after a resume at `resumed`; `last` is the last
    // one before the hold.
    std::function<void(PacedRun&, const Seen& last, std::size_t from, Clock::time_point resumed)>
        after_resume;
};

// A timed track whose X is 100 times its t, longer than a day: the position tells the track's
// time to the 10 ms.
const char* const kRisingTrack = "t,x,y,z\n0,0,0,0\n100000,10000000,0,0\n";

// The track's time of a sentence from its X, against its time field from the first's.
void expect_track_time_agrees(const PacedRun& run, std::size_t from) {
    const Seen& first = run.seen().front();
    for (std::size_t i = from; i < run.count(); ++i) {
        const Seen& s = run.seen()[i];
        const double track_ms = std::stod(s.fields.at(8)) * 10;
        const auto field =
            static_cast<double>(ms_between(field_ms(first.fields.at(1)), field_ms(s.fields.at(1))));
        // The time field is read as the sentence leaves, the track's at its due time: apart by
        // how late it left, bounded widely for a loaded machine. A track left on the old
        // interval (a day) is off by hours.
        EXPECT_NEAR(track_ms, field, 2000) << s.sentence;
    }
}

std::vector<Row> rows() {
    const auto fixed_clock = [](feed::core::Options& o) { o.time.start_ms = kNoon; };
    const auto every_step_is = [](std::chrono::milliseconds step) {
        return [step](PacedRun& run, std::size_t from, Clock::time_point) {
            // The fixed clock: sentence i carries noon plus i steps, the first step included.
            for (std::size_t i = std::max<std::size_t>(from, 1); i < run.count(); ++i) {
                EXPECT_EQ(ms_between(field_ms(run.seen()[i - 1].fields.at(1)),
                                     field_ms(run.seen()[i].fields.at(1))),
                          step.count())
                    << "sentence " << i;
            }
        };
    };
    const auto on_grid_of = [](std::chrono::milliseconds period) {
        return [period](PacedRun& run, std::size_t from, Clock::time_point) {
            for (std::size_t i = from; i < run.count(); ++i) {
                EXPECT_EQ(field_ms(run.seen()[i].fields.at(1)) % period.count(), 0)
                    << run.seen()[i].sentence;
            }
        };
    };
    const auto nothing_more = [](PacedRun&, std::size_t, Clock::time_point) {};
    const auto resumes_with_next_line = [](std::chrono::milliseconds gap) {
        return [gap](PacedRun& run, const Seen& last, std::size_t from, Clock::time_point resumed) {
            // The next line of the log, then its followers at their gaps: none skipped, none
            // made up in a burst.
            for (std::size_t i = from; i < run.count() && i < from + 3; ++i) {
                const Seen& s = run.seen()[i];
                EXPECT_EQ(std::stod(s.fields.at(8)),
                          std::stod(last.fields.at(8)) + static_cast<double>(i - from + 1))
                    << s.sentence;
                EXPECT_GE(s.at - resumed, gap * static_cast<std::int64_t>(i - from)) << s.sentence;
            }
        };
    };
    return {
        {"period",
         {},
         nullptr,
         nullptr,
         20ms,
         300ms,
         nothing_more,
         [](PacedRun&, const Seen&, std::size_t, Clock::time_point) {}},
        {"fixed clock",
         {fixed_clock, "", ""},
         nullptr,
         nullptr,
         20ms,
         300ms,
         every_step_is(20ms),
         [](PacedRun& run, const Seen& last, std::size_t from, Clock::time_point) {
             EXPECT_EQ(
                 ms_between(field_ms(last.fields.at(1)), field_ms(run.seen()[from].fields.at(1))),
                 20);
         }},
        {"timed track",
         {nullptr, "", kRisingTrack},
         "the position comes from --track",
         nullptr,
         20ms,
         300ms,
         [](PacedRun& run, std::size_t from, Clock::time_point) {
             expect_track_time_agrees(run, from);
         },
         [](PacedRun& run, const Seen&, std::size_t from, Clock::time_point) {
             expect_track_time_agrees(run, from);
         }},
        {"timed track on the fixed clock",
         {fixed_clock, "", kRisingTrack},
         "the position comes from --track",
         nullptr,
         20ms,
         300ms,
         [](PacedRun& run, std::size_t from, Clock::time_point) {
             // Sentence i is 20 ms of the track further on than the one before, exactly.
             for (std::size_t i = std::max<std::size_t>(from, 1); i < run.count(); ++i) {
                 EXPECT_DOUBLE_EQ(std::stod(run.seen()[i].fields.at(8)), static_cast<double>(i) * 2)
                     << "sentence " << i;
             }
         },
         [](PacedRun& run, const Seen& last, std::size_t from, Clock::time_point) {
             EXPECT_DOUBLE_EQ(std::stod(run.seen()[from].fields.at(8)),
                              std::stod(last.fields.at(8)) + 2.0);
         }},
        {"jitter",
         {[](feed::core::Options& o) { o.faults.jitter = 200ms; }, "", ""},
         nullptr,
         nullptr,
         1000ms,
         1500ms,
         [](PacedRun& run, std::size_t from, Clock::time_point changed) {
             // Due a new period after the change, and 0 to 400 ms after that: never before, and
             // nowhere near the period after (where a grid left on the old interval would send).
             ASSERT_LT(from, run.count());
             const auto late = run.seen()[from].at - changed;
             EXPECT_GE(late, 1000ms);
             EXPECT_LT(late, 1900ms);
         },
         [](PacedRun&, const Seen&, std::size_t, Clock::time_point) {}},
        {"aligned grid",
         {[](feed::core::Options& o) { o.time.align = true; }, "", ""},
         nullptr,
         nullptr,
         30ms,
         300ms,
         on_grid_of(30ms),
         [](PacedRun& run, const Seen& last, std::size_t from, Clock::time_point) {
             // The next point of the grid after the hold: later, and on the grid.
             const std::int64_t after =
                 ms_between(field_ms(last.fields.at(1)), field_ms(run.seen()[from].fields.at(1)));
             EXPECT_GT(after, 0);
             EXPECT_LT(after, 60000);
             EXPECT_EQ(field_ms(run.seen()[from].fields.at(1)) % 30, 0);
         }},
        {"replayed timed log",
         {nullptr, log_text(400, 50), ""},
         "the sentences come from --replay",
         "the log's own times set the pace",
         50ms,
         300ms,
         nothing_more,
         resumes_with_next_line(50ms)},
        {"replayed plain log",
         {nullptr, log_text(400, std::nullopt), ""},
         "the sentences come from --replay",
         nullptr,
         20ms,
         300ms,
         [](PacedRun& run, std::size_t, Clock::time_point) {
             // The log's lines in order from its first, none skipped by the new gap.
             for (std::size_t i = 0; i < run.count(); ++i) {
                 EXPECT_DOUBLE_EQ(std::stod(run.seen()[i].fields.at(8)), static_cast<double>(i));
             }
         },
         resumes_with_next_line(20ms)},
    };
}

// One row through every field; a row that fails stops here, the others still run.
void run_row(const Row& row) {
    PacedRun run(row.setup);
    ASSERT_EQ(run.error(), "");

    // The first sentence leaves at the start, except on the grid, whose first point a day's
    // period puts at midnight.
    if (row.name != std::string("aligned grid")) {
        ASSERT_TRUE(run.wait_for(0));
    }
    // interval_ms first: the run starts on a day's interval (or a log's own times), so that
    // only a new interval that took can bring the sentences below.
    std::size_t from = run.count();
    if (row.interval_refused != nullptr) {
        expect_refused(run, interval_patch(20ms), Field::Interval, row.interval_refused);
    } else {
        const auto changed = Clock::now();
        expect_taken(run, interval_patch(row.interval), Field::Interval);
        EXPECT_EQ(run.feeder().state().interval, row.interval);
        from = std::max<std::size_t>(run.count(), 1);
        ASSERT_TRUE(run.wait_for(from + 3));
        row.after_interval(run, from, changed);
    }

    // x and frame: in the next sentence composed, or refused.
    if (row.position_refused != nullptr) {
        expect_refused(run, x_patch("7"), Field::X, row.position_refused);
        expect_refused(run, frame_patch(telegram::ReferenceFrame::North), Field::Frame,
                       row.position_refused);
    } else {
        expect_taken(run, x_patch("7"), Field::X);
        const Seen* moved = run.wait_for(run.count());
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->fields.at(8), "7.00") << moved->sentence;
        EXPECT_EQ(moved->fields.at(6), "H") << moved->sentence;
        expect_taken(run, frame_patch(telegram::ReferenceFrame::North), Field::Frame);
        const Seen* turned = run.wait_for(run.count());
        ASSERT_TRUE(turned);
        EXPECT_EQ(turned->fields.at(6), "N") << turned->sentence;
    }

    // running false holds the pace: nothing comes; true resumes it.
    ASSERT_TRUE(run.wait_for(0));
    expect_taken(run, running_patch(false), Field::Running);
    EXPECT_FALSE(run.feeder().state().running);
    const std::size_t held = run.count();
    EXPECT_FALSE(wait_until([&] { return run.count() > held; }, {row.hold})) << "a held feed sent";
    const Seen last = run.seen().back();
    const auto resumed = Clock::now();
    expect_taken(run, running_patch(true), Field::Running);
    ASSERT_TRUE(run.wait_for(held + 2));
    row.after_resume(run, last, held, resumed);
}

TEST(Pace, EachFieldTakesEffectOrIsRefusedWithWhy) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        run_row(row);
    }
}

}  // namespace
