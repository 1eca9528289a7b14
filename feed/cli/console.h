// What the program says on the terminal: its answer to --help and --version, a refusal, the
// lines that tell a run has started, and how the run ended. Every line on standard error starts
// with "quarvel-feed: ", after its priority under the journal (core/stderr_lines.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "feed/cli/options.h"
#include "feed/core/feeder.h"
#include "feed/core/stderr_lines.h"

namespace feed::cli {

// The exit statuses other than 0.
inline constexpr int kRunFailure = 1;
inline constexpr int kBadOptions = 2;

// For an action other than Run: the help or the version on standard output (status 0), or the
// refusal and the hint to --help on standard error (kBadOptions). The exit status.
int answer(const ParseResult& parsed, const char* version);

// Sends Qt's lines (the -v sentence log, its warnings) the feeder's own way, and under the journal
// gives every line on standard error its priority. First thing in main, before any line.
void take_stderr_lines();

// Says why on standard error, as an error, and gives `status` back.
int refuse(int status, const std::string& why);
// Says `line` on standard error, unless -q.
void tell(const Options& options, const std::string& line,
          core::Priority priority = core::Priority::Info);

// "ready: serial PORT, tcp ADDR:PORT, tcp-connect HOST:PORT, udp HOST:PORT, stdout, control URL,
// seed N": what is open, with the addresses actually bound; the seed when a fault is asked for.
std::string ready_line(const Options& options, const std::optional<Endpoint>& tcp_bound,
                       const std::optional<std::string>& control_url);

// The lines that tell a run has started, in order: each output as opened (`opened`, as
// core::Feeder::start_lines gives them), the seed when a fault is asked for, the ready line. -q
// leaves the ready line, and the TCP line when the system chose the port: nobody could reach it
// otherwise.
std::vector<std::string> start_lines(const Options& options, const std::vector<std::string>& opened,
                                     const std::optional<Endpoint>& tcp_bound,
                                     const std::optional<std::string>& control_url);
// Says them, before any sentence can go.
void tell_started(const Options& options, const core::Feeder& feeder,
                  const std::optional<std::string>& control_url);

// The first bad line of each kind a replayed log left out (--skip-bad), one line per kind, unless
// -q.
void tell_skipped(const Options& options, const inputs::ReplayLog& log);

// The end of a run that started: the summary when asked for, then why it failed or the row it
// refused. The exit status; `status` (the event loop's) after an ordinary end.
int tell_end(const Options& options, const core::Feeder& feeder, int status);

}  // namespace feed::cli
