// The files the options name: which reader each goes to, that standard input is left to the run,
// and that a file which cannot be used stops the start with its reason.
#include <gtest/gtest.h>

#include <string>

#include "feed/cli/named_inputs.h"
#include "tests/support/temp_tree.h"

namespace {

TEST(NamedInputs, EachFileGoesToItsReader) {
    test_support::TempTree tree;
    tree.file("plain.csv", "1,2,3\n4,5,6,este\n");
    tree.file("timed.csv", "t,x,y,z\n0,1,2,3\n1,4,5,6\n2,7,8,9\n");
    tree.file("bad.csv", "1,2\n");
    tree.file("run.log",
              "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76\n");
    const auto path = [&](const char* name) { return (tree.root() / name).string(); };
    struct Row {
        const char* name;
        std::optional<std::string> track;
        std::optional<std::string> replay;
        std::size_t rows;       // of a plain track
        bool timed;             // a timed track came out
        std::size_t log_lines;  // of a replay log, 0 without one
        std::string error;      // how the error starts, "" for none
    };
    const Row rows[] = {
        {"nothing named", {}, {}, 0, false, 0, ""},
        {"plain track", path("plain.csv"), {}, 2, false, 0, ""},
        {"timed track", path("timed.csv"), {}, 0, true, 0, ""},
        {"standard input, left to the run", "-", {}, 0, false, 0, ""},
        {"replay", {}, path("run.log"), 0, false, 1, ""},
        {"bad track row",
         path("bad.csv"),
         {},
         0,
         false,
         0,
         "--track '" + path("bad.csv") + "': line 1"},
        {"missing track",
         path("none.csv"),
         {},
         0,
         false,
         0,
         "--track '" + path("none.csv") + "': No such file"},
        {"missing log",
         {},
         path("none.log"),
         0,
         false,
         0,
         "--replay '" + path("none.log") + "': No such file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        feed::core::Options options;
        options.track = row.track;
        options.time.replay = row.replay;
        const feed::cli::NamedInputs named = feed::cli::read_named_inputs(options);
        EXPECT_TRUE(row.error.empty() ? named.error.empty() : named.error.starts_with(row.error))
            << named.error;
        EXPECT_EQ(named.rows.size(), row.rows);
        EXPECT_EQ(named.timed_track.has_value(), row.timed);
        EXPECT_EQ(named.replay ? named.replay->lines.size() : 0u, row.log_lines);
    }
}

}  // namespace
