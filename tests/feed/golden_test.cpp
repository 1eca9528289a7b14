// Golden files of what a user of quarvel-feed sees today: for each run of the table, its exit
// status, standard error, standard output and, with the control port, the answers to a scripted
// list of requests, compared with tests/feed/golden/NAME.txt. With QUARVEL_GOLDEN_UPDATE=1 the
// run writes its file instead. The runs use fixed clocks and seeds, so that only what truly
// varies from run to run is replaced by a placeholder (see `normalised`).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/feed_process.h"
#include "tests/support/lines.h"
#include "tests/support/telegram_check.h"

namespace {

using namespace std::chrono_literals;
using test_support::split_lines;

// One request to the control port, on a connection of its own.
struct Request {
    std::string method;
    std::string path;
    std::string body{};
    std::vector<std::string> headers{};  // "Name: value", besides Host and Content-Length
    // Whole lines standard output holds once the answer's sentence went out: the next request
    // waits for them, so that no answer depends on how fast the feeder wrote.
    std::size_t then_stdout_lines = 0;
};

struct Fixture {
    std::string name;  // in the run's directory
    std::string content;
};

// Where the time fields of a run's sentences come from.
enum class TimeFields {
    Fixed,      // --start-time, or a replayed log's own
    WallClock,  // a retimed replay, Single: they carry the time of the run
};

struct GoldenCase {
    const char* name;
    // "DIR/" in an argument stands for the run's own temporary directory.
    std::vector<std::string> args;
    std::vector<Fixture> files{};
    std::string input{};
    // With a control port: the requests, sent once the ready line and the first sentence are out;
    // then the run is ended by SIGTERM.
    std::vector<Request> http{};
    TimeFields time_fields = TimeFields::Fixed;
};

constexpr const char* kDir = "DIR";

// --- Fixtures ---

const Fixture kTrack{"track.csv",
                     "\xEF\xBB\xBF# a leg, then two turns\n0,0,5\n\n10,10,5,este\n"
                     "20.5,-3,5,norte\n"};
const Fixture kTimedTrack{"timed.csv", "t,x,y,z,frame\n0,0,0,0\n0.2,10,0,0,este\n0.3,10,10,0\n"};
const Fixture kMixedLog{"mixed.nmea",
                        "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76\r\n"
                        "!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C\r\n"
                        "# a comment, then a blank line\n"
                        "\n"
                        "$PXTQSSB,140509.00,B31,A,ExD,C,H,F,0.00,0.00,0.00,8.42,N,,*1D\r\n"};
const Fixture kTimedLog{"run.log",
                        "# a recording\n"
                        "2026-12-12T14:05:09.000000Z\t$PXTQSSB,140509.00,B31,A,ExD,C,H,F,0.00,0.00,"
                        "0.00,8.42,N,,*1D\n"
                        "2026-12-12T14:05:09.040000Z\t$GPZDA,140509.25,12,12,2026,00,00*6E\n"
                        "2026-12-12T14:05:09.040000Z\t$PXTQSSB,140509.04,B31,A,ExD,C,N,F,-3.00,"
                        "12.50,40.00,8.42,N,,*33\n"};
const Fixture kToken{"token", "s3cret-token\n"};
// A receiver's plain log: two epochs two seconds apart across midnight.
const Fixture kFieldLog{"field.nmea",
                        "$GPGGA,235959.00,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*4E\n"
                        "$GPGSV,1,1,04,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*7A\n"
                        "$GPRMC,235959.00,A,5321.6802,N,00630.3372,W,0.02,31.66,121226,,,A*70\n"
                        "$GPGGA,000001.00,5321.6803,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*4F\n"
                        "$GPRMC,000001.00,A,5321.6803,N,00630.3372,W,0.02,31.66,131226,,,A*70\n"};

// --- The table ---

// A run of the control port: stdout shows every sentence, the period is a day so that only the
// first sentence and those asked for go out.
std::vector<std::string> control_run(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--no-tcp",   "--stdout", "--control",    "127.0.0.1:0",
                                  "--interval", "86400000", "--start-time", "120000",
                                  "--seed",     "1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

Request get_state() {
    return {"GET", "/api/v1/state"};
}

Request patch_state(std::string body) {
    return {"PATCH", "/api/v1/state", std::move(body), {"Content-Type: application/json"}};
}

std::vector<GoldenCase> golden_cases() {
    const std::vector<std::string> fixed{"--no-tcp", "--stdout", "--start-time",
                                         "120000",   "--seed",   "1"};
    auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    return {
        // What it tells about itself.
        {"help", {"--help"}},
        {"version", {"--version"}},

        // Options refused, each kind once: status 2, one line, then the hint.
        {"refused_unknown_option", {"--bogus"}},
        {"refused_number_out_of_range", {"--interval", "0"}},
        {"refused_number_with_text", {"--count", "12x"}},
        {"refused_frame", {"--frame", "oeste"}},
        {"refused_missing_value", {"--no-tcp", "--stdout", "--interval"}},
        {"refused_forgotten_value", {"--interval", "--count", "1"}},
        {"refused_tcp_and_no_tcp", {"--tcp", "127.0.0.1:0", "--no-tcp"}},
        {"refused_replay_and_track",
         {"--no-tcp", "--stdout", "--replay", "DIR/mixed.nmea", "--track", "DIR/track.csv"},
         {kMixedLog, kTrack}},
        {"refused_record_and_stdout", {"--no-tcp", "--stdout", "--record", "-"}},
        {"refused_quiet_and_verbose", {"--no-tcp", "--stdout", "-q", "-v"}},
        {"refused_no_output", {"--no-tcp"}},
        {"refused_line_without_serial", {"--no-tcp", "--stdout", "--baud", "4800"}},
        {"refused_fault_kind", {"--no-tcp", "--stdout", "--fault", "bogus"}},
        {"refused_fault_chance", {"--no-tcp", "--stdout", "--fault", "checksum:1.5"}},
        {"refused_fault_reset_on_serial", {"--no-tcp", "--stdout", "--fault", "serial/reset:0.1"}},
        {"refused_fault_for_absent_output", {"--no-tcp", "--stdout", "--fault", "udp/drop:0.1"}},
        {"refused_tcp_endpoint", {"--tcp", "1.2.3.4:99999"}},
        {"refused_udp_endpoint", {"--no-tcp", "--udp", "300.1.1.1:9"}},
        {"refused_control_beyond_loopback", {"--no-tcp", "--control", "0.0.0.0:0"}},
        {"options_file_bad_line",
         {"--options-file", "DIR/rig.conf"},
         {{"rig.conf", "# a rig\ninterval 500\n\nno-tcp\nstdout\nbogus-option 3\n"}}},

        // Input files refused by their line.
        {"track_bad_row",
         {"--no-tcp", "--stdout", "--track", "DIR/track.csv"},
         {{"track.csv",
           "1,2,3\n4,\x01"
           "five\t,6\n"}}},
        {"track_stdin_bad_row",
         with(fixed, {"--track", "-", "--interval", "10"}),
         {},
         "1,2,3\n7,8\n"},
        {"timed_track_going_back",
         {"--no-tcp", "--stdout", "--track", "DIR/timed.csv"},
         {{"timed.csv", "t,x,y,z\n0,0,0,0\n1,1,1,1\n0.5,2,2,2\n"}}},
        {"replay_bad_checksum",
         {"--no-tcp", "--stdout", "--replay", "DIR/bad.nmea"},
         {{"bad.nmea",
           "$GPZDA,140509.25,12,12,2026,00,00*6E\n$GPZDA,140509.25,12,12,2026,00,00*6E\n"
           "$GPZDA,140509.25,12,12,2026,00,00*6F\n"}}},
        {"replay_line_too_long",
         {"--no-tcp", "--stdout", "--replay", "DIR/long.nmea"},
         {{"long.nmea", "$GPTXT," + std::string(80, 'a') + "*00\n"}}},
        {"replay_time_going_back",
         {"--no-tcp", "--stdout", "--replay", "DIR/back.log"},
         {{"back.log",
           "2026-12-12T14:05:09.000000Z\t$GPZDA,140509.25,12,12,2026,00,00*6E\n"
           "2026-12-12T14:05:08.000000Z\t$GPZDA,140509.25,12,12,2026,00,00*6E\n"}}},

        // Runs that end by themselves.
        {"fixed_position_over_midnight",
         {"--no-tcp", "--stdout", "--count", "3", "--interval", "10", "--start-time", "235959.98",
          "-x", "12.5", "-y", "-3", "-z", "40", "--frame", "norte", "--seed", "1"}},
        {"step_from_the_panels_reading",
         with(fixed, {"--count", "4", "--interval", "10", "-x", "1.5abc", "-y", "  7", "-z", "2,5",
                      "--frame", "este", "--step", "0.1,-0.25,1"})},
        {"track_file_loops",
         with(fixed, {"--count", "5", "--interval", "10", "--track", "DIR/track.csv"}),
         {kTrack}},
        {"track_from_stdin",
         with(fixed, {"--interval", "10", "--track", "-"}),
         {},
         "1,1,1\n2,2,2,norte\n\n# a comment\n3,3,3\n"},
        {"timed_track",
         with(fixed, {"--interval", "100", "--track", "DIR/timed.csv"}),
         {kTimedTrack}},
        {"timed_track_loops",
         with(fixed, {"--interval", "100", "--track", "DIR/timed.csv", "--loop", "--count", "6"}),
         {kTimedTrack}},
        {"replay_plain_loops",
         {"--no-tcp", "--stdout", "--replay", "DIR/mixed.nmea", "--interval", "10", "--loop",
          "--count", "5", "--seed", "1"},
         {kMixedLog}},
        {"replay_plain_retimed",
         {"--no-tcp", "--stdout", "--replay", "DIR/mixed.nmea", "--interval", "10", "--retime",
          "--utc", "--seed", "1"},
         {kMixedLog},
         {},
         {},
         TimeFields::WallClock},
        {"replay_timed",
         {"--no-tcp", "--stdout", "--replay", "DIR/run.log", "--speed", "2", "--seed", "1"},
         {kTimedLog}},
        {"replay_timed_retimed",
         {"--no-tcp", "--stdout", "--replay", "DIR/run.log", "--retime", "--seed", "1"},
         {kTimedLog},
         {},
         {},
         TimeFields::WallClock},
        {"replay_keep_bad",
         {"--no-tcp", "--stdout", "--replay", "DIR/bad.nmea", "--keep-bad", "--interval", "10",
          "--seed", "1"},
         {{"bad.nmea",
           "$GPZDA,140509.25,12,12,2026,00,00*6F\n$GPZDA,140509.25,12,12,2026,00,00\n"}}},
        {"record_to_stdout",
         {"--no-tcp", "--record", "-", "--count", "3", "--interval", "10", "--start-time", "120000",
          "--seed", "1"}},
        {"record_unwritable", with(fixed, {"--record", "/nonexistent/dir/run.log"})},
        {"replay_epochs",
         {"--no-tcp", "--stdout", "--replay", "DIR/field.nmea", "--epochs", "--speed", "100",
          "--seed", "1"},
         {kFieldLog}},
        {"unpaced_over_midnight",
         {"--no-tcp", "--record", "-", "--no-pace", "--start-time", "235959.5", "--interval", "250",
          "--count", "4", "--seed", "1"}},
        {"refused_unpaced_without_an_end",
         {"--no-tcp", "--stdout", "--no-pace", "--start-time", "120000"}},
        {"summary_with_faults",
         {"--no-tcp",   "--stdout",     "--start-time", "120000",           "--count",
          "20",         "--interval",   "10",           "--seed",           "42",
          "--fault",    "checksum:0.2", "--fault",      "truncate:0.1",     "--fault",
          "garble:0.1", "--fault",      "drop:0.1",     "--fault",          "duplicate:0.1",
          "--fault",    "nocr:0.1",     "--fault",      "stdout/noise:0.2", "--summary"}},
        {"quiet", with(fixed, {"--count", "2", "--interval", "10", "-q"})},
        {"verbose", with(fixed, {"--count", "2", "--interval", "10", "-v"})},
        {"tcp_on_a_port_the_system_chose",
         {"--tcp", "127.0.0.1:0", "--stdout", "--count", "2", "--interval", "10", "--start-time",
          "120000", "--seed", "5", "--summary"}},
        {"quiet_still_names_a_chosen_port",
         {"--tcp", "127.0.0.1:0", "--stdout", "--count", "1", "--start-time", "120000", "--seed",
          "5", "-q"}},
        {"options_file_then_command_line",
         {"--options-file", "DIR/rig.conf", "--count", "3"},
         {{"rig.conf",
           "no-tcp\nstdout\n--count 2\ninterval 20\nstart-time 120000\nseed 9\n"
           "x   7.25  \n# the command line has the last word\n"}}},
        // Values quoted as in sh, name=value, and a track found beside the file wherever the
        // feeder starts.
        {"options_file_quoted_beside_its_track",
         {"--options-file", "DIR/rig.conf"},
         {kTrack,
          {"rig.conf",
           "track track.csv\nno-tcp\nstdout\nstart-time=120000\ninterval '20'\n"
           "count \"3\" # each row once\n"}}},
        {"refused_help_all", {"--help-all"}},
        {"serial_port_missing", {"--no-tcp", "--stdout", "--serial", "/dev/qv-none"}},

        // The control port.
        {"control_state", control_run(), {}, {}, {get_state()}},
        {"control_patch_fields",
         control_run(),
         {},
         {},
         {patch_state(R"({"x":12.5,"y":" -3,7 m","z":"40","frame":"norte"})"),
          patch_state(R"({"frame":"ESTE"})"), patch_state(R"({"interval_ms":3600000})"),
          patch_state(R"({"running":false})"), patch_state(R"({"running":true})"), get_state()}},
        {"control_patch_refused",
         control_run(),
         {},
         {},
         {patch_state(R"({"x":)"), patch_state("[1]"), patch_state(R"({"x":true})"),
          patch_state(R"({"frame":1})"), patch_state(R"({"w":1})"),
          patch_state(R"({"frame":"sur"})"), patch_state(R"({"interval_ms":0})"),
          patch_state(R"({"interval_ms":86400001})"), patch_state(R"({"interval_ms":2.5})"),
          patch_state(R"({"running":"yes"})"), patch_state(R"({"x":5,"frame":"sur"})"),
          get_state()}},
        {"control_paths_and_methods",
         control_run(),
         {},
         {},
         {{"GET", "/api/v2/state"},
          {"GET", "/nowhere"},
          {"DELETE", "/api/v1/state"},
          {"POST", "/api/v1/state"},
          {"GET", "/api/v1/single"},
          {"GET", "/api/v1/stream"}}},
        {"control_token",
         control_run({"--control-token", "DIR/token"}),
         {kToken},
         {},
         {get_state(),
          {"GET", "/api/v1/state", {}, {"Authorization: Bearer s3cret-tokeN"}},
          {"GET", "/api/v1/state", {}, {"Authorization: Bearer s3cret"}},
          {"PATCH", "/api/v1/state", R"({"x":1})", {}},
          {"POST", "/api/v1/single"},
          {"PATCH",
           "/api/v1/state",
           R"({"x":1})",
           {"Authorization: Bearer s3cret-token", "Content-Type: application/json"}}}},
        {"control_single",
         control_run({"--step", "1,0,0"}),
         {},
         {},
         {{.method = "POST", .path = "/api/v1/single", .then_stdout_lines = 2},
          {.method = "POST", .path = "/api/v1/single", .then_stdout_lines = 3},
          get_state()},
         TimeFields::WallClock},
        {"control_single_under_replay",
         {"--no-tcp", "--stdout", "--control", "127.0.0.1:0", "--replay", "DIR/mixed.nmea",
          "--interval", "86400000", "--seed", "1"},
         {kMixedLog},
         {},
         {{.method = "POST", .path = "/api/v1/single"}}},
        {"control_position_from_track",
         control_run({"--track", "DIR/track.csv"}),
         {kTrack},
         {},
         {patch_state(R"({"x":1})"), patch_state(R"({"frame":"norte"})"),
          patch_state(R"({"interval_ms":1000000})")}},
    };
}

// --- Reading and writing the text of a run ---

// The bytes as readable lines: CR as \r, a tab as \t, other control bytes and a UTF-8 byte-order
// mark as \xNN and a backslash doubled, so that a missing CR or a stray byte shows; other UTF-8
// text stays as it is. Blanks that end a line are \x20, which no editor strips. A last line
// without LF is followed by a line saying so.
std::string shown(const std::string& bytes, const std::string& prefix = {}) {
    std::string text;
    for (const std::string& line : split_lines(bytes)) {
        text += prefix;
        const bool whole = line.ends_with('\n');
        const std::size_t size = line.size() - (whole ? 1 : 0);
        const std::size_t trailing_blanks = line.find_last_not_of(' ', size - 1) + 1;
        static const std::string kByteOrderMark = "\xEF\xBB\xBF";
        for (std::size_t i = 0; i < size; ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            if (line.compare(i, kByteOrderMark.size(), kByteOrderMark) == 0) {
                text += "\\xEF\\xBB\\xBF";
                i += kByteOrderMark.size() - 1;
            } else if (c == '\\') {
                text += "\\\\";
            } else if (c == '\r') {
                text += "\\r";
            } else if (c == '\t') {
                text += "\\t";
            } else if (c < 0x20 || c == 0x7F || i >= trailing_blanks) {
                static const char kHex[] = "0123456789ABCDEF";
                text += "\\x";
                text += kHex[c >> 4];
                text += kHex[c & 15];
            } else {
                text += static_cast<char>(c);
            }
        }
        text += whole ? "\n" : "\n\\ no LF at the end\n";
    }
    return text;
}

// A command line as a user would type it.
std::string command_line(const std::vector<std::string>& args) {
    std::string text = "quarvel-feed";
    for (const std::string& arg : args) {
        const bool plain =
            !arg.empty() && arg.find_first_of(" \t'\"\\$`*?[]{}()<>|&;#~") == std::string::npos;
        text += " " + (plain ? arg : "'" + arg + "'");
    }
    return text + "\n";
}

// The JSON body one member a line: only line breaks and indentation are added, outside strings,
// so every byte the server wrote is still there in its order.
std::string laid_out_json(const std::string& body) {
    std::string text;
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    const auto new_line = [&] {
        text += "\n" + std::string(static_cast<std::size_t>(depth) * 2, ' ');
    };
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
            text += c;
            in_string = escaped || c != '"';
            escaped = !escaped && c == '\\';
            continue;
        }
        if (c == '"') {
            in_string = true;
            text += c;
        } else if (c == '{' || c == '[') {
            text += c;
            if (i + 1 < body.size() && (body[i + 1] == '}' || body[i + 1] == ']')) {
                text += body[++i];
            } else {
                ++depth;
                new_line();
            }
        } else if (c == '}' || c == ']') {
            --depth;
            new_line();
            text += c;
        } else if (c == ',') {
            text += c;
            new_line();
        } else {
            text += c;
        }
    }
    return text + "\n";
}

// One request on a fresh loopback connection; the answer as it came, up to the end of its body
// (Content-Length), or what came before the connection closed or the wait ran out.
std::string exchange(std::uint16_t port, const Request& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return {};
    }
    std::string text = request.method + " " + request.path +
                       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const std::string& header : request.headers) {
        text += header + "\r\n";
    }
    if (!request.body.empty()) {
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    }
    text += "\r\n" + request.body;
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + test_support::kFeedWait;
    for (;;) {
        const std::size_t head_end = answer.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            static const QRegularExpression kLength("\r\ncontent-length: *([0-9]+)\r\n",
                                                    QRegularExpression::CaseInsensitiveOption);
            const QRegularExpressionMatch length =
                kLength.match(QString::fromStdString(answer.substr(0, head_end + 2)));
            if (length.hasMatch() && answer.size() >= head_end + 4 + length.captured(1).toULong()) {
                break;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[65536];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A request and its answer as a section of the golden file.
std::string http_section(const Request& request, const std::string& answer) {
    std::string text = "== http " + request.method + " " + request.path + "\n";
    for (const std::string& header : request.headers) {
        text += "> " + header + "\n";
    }
    if (!request.body.empty()) {
        // The bodies of the table never end in LF: the marker for that would only be noise.
        text += ">\n" + shown(request.body + "\n", "> ");
    }
    const std::size_t head_end = answer.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        return text + "(no whole answer)\n" + shown(answer);
    }
    // The head's lines end in CR LF, as HTTP has them; only the body's bytes are shown as they are.
    std::string head = answer.substr(0, head_end + 2);
    replace_all(head, "\r\n", "\n");
    text += shown(head, "< ") + "<\n";
    const std::string body = answer.substr(head_end + 4);
    const bool json =
        answer.substr(0, head_end).find("Content-Type: application/json") != std::string::npos;
    return text + (json ? shown(laid_out_json(body)) : shown(body));
}

// Hides the time field and checksum of each $PXTQSSB sentence whose checksum is right: they
// come from the wall clock. A wrong checksum is left as it is, so that the comparison fails.
void hide_wall_clock_sentences(std::string& text) {
    const std::string start = "$PXTQSSB,";
    for (std::size_t at = text.find(start); at != std::string::npos;
         at = text.find(start, at + 1)) {
        const std::size_t star = text.find('*', at);
        if (star == std::string::npos || star + 3 > text.size()) {
            break;
        }
        if (test_support::check_telegram(text.substr(at, star + 3 - at) + "\r\n").ok) {
            text.replace(star + 1, 2, "cs");
            text.replace(at + start.size(), 9, "hhmmss.ss");
        }
    }
    // Standard sentences a replay retimes: their UTC time (its decimals kept as they are), ZDA's
    // date, and so their checksum.
    static const QRegularExpression kStandard(
        R"((\$[A-Z][A-Z0-9](?:GGA|RMC|GNS|ZDA|GST|GBS),)\d{6}(\.\d+)?([^*\r\n]*)\*[0-9A-F]{2})");
    static const QRegularExpression kZdaDate(R"((ZDA,hhmmss[.s]*,)\d\d,\d\d,\d{4},)");
    QString shown = QString::fromStdString(text);
    QString masked;
    qsizetype from = 0;
    for (const QRegularExpressionMatch& match : kStandard.globalMatch(shown)) {
        masked += shown.mid(from, match.capturedStart() - from);
        masked += match.captured(1) + "hhmmss" +
                  QString(match.capturedLength(2), QLatin1Char('s'))
                      .replace(0, 1, ".")
                      .left(match.capturedLength(2)) +
                  match.captured(3) + "*cs";
        from = match.capturedEnd();
    }
    masked += shown.mid(from);
    text = masked.replace(kZdaDate, R"(\1DD,MM,YYYY,)").toStdString();
}

struct RunPlaces {
    std::string dir;
    std::vector<std::uint16_t> ports;
};

// Replaces only what varies from run to run, each for its reason:
// - the temporary directory's path (a new one per run) by DIR;
// - a port the system chose (--tcp 127.0.0.1:0, --control 127.0.0.1:0) by PORT;
// - the UTC departure stamp of a recorded line, from the wall clock;
// - the largest lateness the summary measured, which the machine's load decides;
// - the control port's run id (random per process) and the wall-clock time of its last sentence;
// - with TimeFields::WallClock, the time field (and so the checksum) of each sentence.
std::string normalised(std::string text, const RunPlaces& places, TimeFields time_fields) {
    replace_all(text, places.dir, kDir);
    for (const std::uint16_t port : places.ports) {
        static const std::string kLoopback = "127.0.0.1:";
        const std::string taken = kLoopback + std::to_string(port);
        for (std::size_t at = text.find(taken); at != std::string::npos;
             at = text.find(taken, at + 1)) {
            const std::size_t end = at + taken.size();
            if (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))) {
                text.replace(at + kLoopback.size(), taken.size() - kLoopback.size(), "PORT");
            }
        }
    }
    // The text is already shown: the tab after the stamp reads \t.
    static const QRegularExpression kRecordStamp(
        R"((^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z\\t)");
    static const QRegularExpression kLateness(R"(largest lateness [0-9.]+ ms)");
    // The client's port, which the system chose.
    static const QRegularExpression kPeer(R"(control: 127\.0\.0\.1:[0-9]+ set )");
    static const QRegularExpression kRunId(R"(("run_id": ?")[0-9a-f]{32}")");
    static const QRegularExpression kSentenceTime(
        R"(("last_sentence_time": ?")\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")");
    text = QString::fromStdString(text)
               .replace(kRunId, R"(\1RUN_ID")")
               .replace(kSentenceTime, R"(\1YYYY-MM-DDThh:mm:ss.sssZ")")
               .replace(kRecordStamp, R"(\1YYYY-MM-DDThh:mm:ss.ssssssZ\t)")
               .replace(kLateness, "largest lateness N ms")
               .replace(kPeer, "control: 127.0.0.1:PEER set ")
               .toStdString();
    if (time_fields == TimeFields::WallClock) {
        hide_wall_clock_sentences(text);
    }
    return text;
}

// --- The run ---

std::string write_fixture(const std::string& dir, const Fixture& fixture) {
    std::ofstream(dir + "/" + fixture.name, std::ios::binary) << fixture.content;
    // The owner's alone, as a token file must be; the other inputs do not mind.
    std::filesystem::permissions(dir + "/" + fixture.name, std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write);
    return "== file " + fixture.name + "\n" + shown(fixture.content);
}

// Runs one case and answers the text of its golden file.
std::string run_case(const GoldenCase& golden) {
    QTemporaryDir temporary;
    const std::string dir = temporary.path().toStdString();
    std::string text =
        "# What quarvel-feed does today; QUARVEL_GOLDEN_UPDATE=1 writes this file anew.\n"
        "== command\n" +
        command_line(golden.args);
    for (const Fixture& fixture : golden.files) {
        text += write_fixture(dir, fixture);
    }
    if (!golden.input.empty()) {
        text += "== stdin\n" + shown(golden.input);
    }
    std::vector<std::string> args = golden.args;
    for (std::string& arg : args) {
        if (arg.starts_with("DIR/")) {
            arg = dir + arg.substr(3);
        }
    }
    // TZ fixes local time fields; an empty QT_LOGGING_RULES keeps the developer's own rules out.
    test_support::FeedProcess feed(
        args, {.env = {{"TZ", "UTC"}, {"QT_LOGGING_RULES", ""}}, .input = golden.input});
    RunPlaces places{dir, {}};
    std::string exchanges;
    if (!golden.http.empty()) {
        const auto ready = feed.wait_ready();
        if (ready) {
            places.ports = {ready->tcp_port, ready->control_port};
        }
        feed.wait_stdout_lines(1);
        for (const Request& request : golden.http) {
            const std::string answer = ready ? exchange(ready->control_port, request) : "";
            exchanges += http_section(request, answer);
            if (request.then_stdout_lines > 0) {
                feed.wait_stdout_lines(request.then_stdout_lines);
            }
        }
        feed.signal(SIGTERM);
    } else if (const auto ready = feed.wait_ready(); ready) {
        places.ports = {ready->tcp_port, ready->control_port};
    }
    feed.wait_exit();
    std::erase(places.ports, 0);
    // What the run wrote, and only that, is normalised: the fixtures are shown as written.
    return text + normalised(exchanges + "== status\n" + feed.status_text() + "\n" + "== stderr\n" +
                                 shown(feed.err()) + "== stdout\n" + shown(feed.out()),
                             places, golden.time_fields);
}

// --- Comparing ---

std::string golden_path(const GoldenCase& golden) {
    return std::string(QUARVEL_GOLDEN_DIR) + "/" + golden.name + ".txt";
}

bool updating() {
    const char* update = std::getenv("QUARVEL_GOLDEN_UPDATE");
    return update != nullptr && std::string(update) == "1";
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Where the run and the file first part: a little of what they share before, then their lines
// from there as long as they keep differing (at most six).
std::string first_difference(const std::string& expected, const std::string& actual) {
    const std::vector<std::string> want = text_lines(expected);
    const std::vector<std::string> got = text_lines(actual);
    std::size_t first = 0;
    while (first < want.size() && first < got.size() && want[first] == got[first]) {
        ++first;
    }
    std::size_t end = first;
    while (end < first + 6 && (end < want.size() || end < got.size()) &&
           (end >= want.size() || end >= got.size() || want[end] != got[end])) {
        ++end;
    }
    std::ostringstream text;
    text << "first difference at line " << first + 1 << " (- golden file, + this run):\n";
    for (std::size_t i = first >= 3 ? first - 3 : 0; i < first; ++i) {
        text << "  " << want[i] << "\n";
    }
    for (std::size_t i = first; i < std::min(want.size(), end); ++i) {
        text << "- " << want[i] << "\n";
    }
    for (std::size_t i = first; i < std::min(got.size(), end); ++i) {
        text << "+ " << got[i] << "\n";
    }
    return text.str();
}

void PrintTo(const GoldenCase& golden, std::ostream* out) {
    *out << golden.name;
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, RunIsAsItsFileSays) {
    const GoldenCase& golden = GetParam();
    const std::string actual = run_case(golden);
    const std::string path = golden_path(golden);
    if (updating()) {
        std::ofstream(path, std::ios::binary) << actual;
        std::cout << "wrote " << path << "\n";
        return;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.good()) << path << " is missing; QUARVEL_GOLDEN_UPDATE=1 writes it";
    const std::string expected((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    if (actual != expected) {
        ADD_FAILURE() << path << " no longer holds; " << first_difference(expected, actual)
                      << "If the change is meant, QUARVEL_GOLDEN_UPDATE=1 writes the file anew.";
    }
}

INSTANTIATE_TEST_SUITE_P(Today, Golden, ::testing::ValuesIn(golden_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
