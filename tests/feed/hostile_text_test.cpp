// Texts from files that reach standard error through the real binary: a hostile field, line or
// file name is shown bounded and escaped, whichever message carries it, so that it can neither
// flood the terminal or the journal nor drive the terminal with its escapes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/feed_process.h"
#include "tests/support/lines.h"

namespace {

using test_support::FeedRun;
using test_support::FeedSetup;
using test_support::run_feed;

// A message is a fixed text with a few quoted pieces of at most 80 characters each.
constexpr std::size_t kLongestLine = 400;

struct Hostile {
    const char* name;
    std::string text;
};

const std::vector<Hostile>& hostile_texts() {
    static const std::vector<Hostile> texts = {
        {"ESC", "\x1b[2J\x1b]0;owned\x1b\\x"},
        {"BEL", "ring\a\a\a"},
        {"NUL", std::string("a\0b", 3)},
        {"invalid UTF-8", "\xff\xfe\xc3("},
        {"C1 control in UTF-8",
         "\xc2\x9b"
         "31m"},
        {"10 MB", "\x1b" + std::string(10u << 20, 'Z')},
    };
    return texts;
}

// A name the file system takes: no NUL or "/", and an argument execve takes.
std::string as_file_name(const std::string& text) {
    std::string name;
    for (const char c : text) {
        if (c != '\0' && c != '/') {
            name += c;
        }
    }
    return name.substr(0, 100000);
}

struct Path {
    const char* name;
    bool file_name = false;  // the text names the file rather than being in it
    // The arguments of a run that reads `text` from a file in `dir`, with what it needs there.
    std::function<std::vector<std::string>(const std::string& dir, const std::string& text)> run;
    std::string input = {};  // standard input, before `text` and a line end
};

void write_file(const std::string& path, const std::string& content) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content.data(), static_cast<qint64>(content.size())),
              static_cast<qint64>(content.size()));
}

std::vector<std::string> with_file(const std::string& dir, const std::string& name,
                                   const std::string& content, std::vector<std::string> args) {
    write_file(dir + "/" + name, content);
    args.push_back(dir + "/" + name);
    return args;
}

const std::string kSentence =
    "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76";

const std::vector<Path>& paths() {
    static const std::vector<Path> all = {
        {"track row, a number", false,
         [](const std::string& dir, const std::string& text) {
             return with_file(dir, "track.csv", "1,2,3\n" + text + ",2,3\n",
                              {"--stdout", "--track"});
         }},
        {"track row, the frame", false,
         [](const std::string& dir, const std::string& text) {
             return with_file(dir, "track.csv", "1,2,3," + text + "\n", {"--stdout", "--track"});
         }},
        {"timed track, the time", false,
         [](const std::string& dir, const std::string& text) {
             return with_file(dir, "timed.csv", "t,x,y,z\n" + text + ",1,2,3\n",
                              {"--stdout", "--track"});
         }},
        {"timed track, the frame", false,
         [](const std::string& dir, const std::string& text) {
             return with_file(dir, "timed.csv", "t,x,y,z,frame\n0,1,2,3," + text + "\n",
                              {"--stdout", "--track"});
         }},
        {"replay log, the time", false,
         [](const std::string& dir, const std::string& text) {
             return with_file(dir, "run.log", text + "\t" + kSentence + "\n",
                              {"--stdout", "--replay"});
         }},
        {"options file, an option's name", false,
         [](const std::string& dir, const std::string& text) {
             return with_file(dir, "rig.conf", "stdout\n" + text + " 5\n", {"--options-file"});
         }},
        {"options file, a value", false,
         [](const std::string& dir, const std::string& text) {
             return with_file(dir, "rig.conf", "stdout\ninterval " + text + "\n",
                              {"--options-file"});
         }},
        {"options file, its name", true,
         [](const std::string& dir, const std::string& text) {
             return std::vector<std::string>{"--options-file", dir + "/" + as_file_name(text)};
         }},
        {"track file, its name", true,
         [](const std::string& dir, const std::string& text) {
             return std::vector<std::string>{"--stdout", "--track", dir + "/" + as_file_name(text)};
         }},
        {"replay log, its name", true,
         [](const std::string& dir, const std::string& text) {
             return std::vector<std::string>{"--stdout", "--replay",
                                             dir + "/" + as_file_name(text)};
         }},
        {"token file, its name", true,
         [](const std::string& dir, const std::string& text) {
             return std::vector<std::string>{"--control", "127.0.0.1:0", "--control-token",
                                             dir + "/" + as_file_name(text)};
         }},
        {"standard input row", false,
         [](const std::string&, const std::string&) {
             return std::vector<std::string>{"--stdout", "--track", "-"};
         },
         "1,2,3\n"},
    };
    return all;
}

bool printable_lines(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F &&
                             static_cast<unsigned char>(c) < 0x80);
    });
}

TEST(HostileText, EveryMessageShowsItBoundedAndEscaped) {
    for (const Path& path : paths()) {
        for (const Hostile& hostile : hostile_texts()) {
            SCOPED_TRACE(std::string(path.name) + ", " + hostile.name);
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            std::vector<std::string> args{"--no-tcp"};
            for (std::string& arg : path.run(dir.path().toStdString(), hostile.text)) {
                args.push_back(std::move(arg));
            }
            FeedSetup setup;
            if (!path.input.empty()) {
                setup.input = path.input + hostile.text + ",2,3\n";
            }
            const FeedRun run = run_feed(args, setup);
            ASSERT_EQ(run.status, 2) << run.status_text << "\n" << run.err.substr(0, 2000);
            EXPECT_TRUE(printable_lines(run.err)) << run.err.substr(0, 2000);
            for (const std::string& line : test_support::split_lines(run.err)) {
                EXPECT_LE(line.size(), kLongestLine) << line.substr(0, 2000);
            }
            // What was refused is shown, escaped: the message still says which text it was (a
            // line of an input over the readers' bound is refused by its length alone).
            const std::string used = path.file_name ? as_file_name(hostile.text) : hostile.text;
            const bool needs_escape =
                !printable_lines(used) || used.find('\n') != std::string::npos;
            const bool line_over_bound =
                used.size() > 4096 && run.err.find(": longer than 4096 bytes") != std::string::npos;
            if (needs_escape && !line_over_bound) {
                EXPECT_NE(run.err.find("\\x"), std::string::npos) << run.err.substr(0, 2000);
            }
        }
    }
}

}  // namespace
