/*
 * Runs one feed from start to end. start() opens each requested output in a fixed order and then
 * starts the pace. The pace calls on_departure for every departure, which works out the sentence's
 * elapsed time and time of day into planned_, then either departs at once or waits on
 * departure_timer_ for the jitter. depart() takes a replayed line or composes one from the current
 * position, and send() records it, delivers it through outlets_ with the state's fault plans and
 * tallies what each output did. finish() may wait for a backlog or a stdout queue before
 * finish_now() emits finished(); stop() tears down what was opened, and reopen() swaps output
 * groups on a reload while tally_ stays aligned with outlets_.
 */
#include "feed/core/feeder.h"

#include <unistd.h>
#include <cerrno>
#include <chrono>

#include <cstdio>

#include "feed/core/fault_text.h"
#include "feed/core/listen_failure.h"
#include "feed/core/stderr_lines.h"
#include "outlets/serial_line.h"
#include "outlets/telegram_log.h"
#include "platform/deadline_timer.h"
#include "platform/period_timer.h"
#include "platform/record_file.h"
#include "telegram/quote_text.h"

namespace feed::core {

// Outlets and departures share one seed, and a missing seed counts as 0, so a run without one
// still repeats its faults and jitter exactly.
Feeder::Feeder(Options options, PositionSource source, telegram::Clock clock, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      state_(first_state(options_)),
      source_(std::move(source)),
      clock_(std::move(clock)),
      departures_(state_.faults.seed.value_or(0)) {
    // Seeded before any outlet is added or any sentence goes, because each outlet's stream is
    // seeded at its first sentence.
    outlets_.seed(state_.faults.seed.value_or(0));
    // The unpaced option takes precedence over the grid pace, and the grid pace over the period
    // pace. Only the unpaced pace gets outputs_ready(), so it moves on only while no outlet holds
    // back part of a sentence.
    if (options_.time.unpaced) {
        pace_ = std::make_unique<UnpacedPace>(state_, std::nullopt, false, outputs_ready(),
                                              departure_handler(), end_handler());
    } else if (state_.pace == PaceKind::Grid) {
        pace_ = std::make_unique<GridPace>(state_, options_.time.base, departure_handler(),
                                           end_handler());
    } else {
        pace_ = std::make_unique<PeriodPace>(state_, departure_handler(), end_handler());
    }
    // Single shot: each jittered departure arms it once, and depart() clears planned_ so that a
    // late firing sends nothing.
    departure_timer_.setSingleShot(true);
    departure_timer_.setTimerType(Qt::PreciseTimer);
    connect(&departure_timer_, &QTimer::timeout, this, &Feeder::depart);
    // Caps how long finish() waits for a queue or backlog to empty before the run ends regardless.
    drain_timer_.setSingleShot(true);
    connect(&drain_timer_, &QTimer::timeout, this, &Feeder::finish_now);
    // Polled every millisecond only during an unpaced finish, so the run ends as soon as the last
    // backlog is written.
    backlog_timer_.setInterval(1);
    connect(&backlog_timer_, &QTimer::timeout, this, [this] {
        if (!outlets_.backlogged()) {
            finish_now();
        }
    });
}

// Closes what is still open even when finish_now() has already run, because finishing leaves the
// outputs open.
Feeder::~Feeder() {
    stop();
}

// Returns the error text to show, or an empty string both on success and when no serial line was
// asked for.
std::string Feeder::open_serial() {
    if (!options_.serial) {
        return {};
    }
    const std::string& given = options_.serial->port;
    // A port name with the pty prefix makes a pseudo-terminal instead of opening a device.
    if (given.starts_with(outlets::kPtyPrefix)) {
        return open_pty();
    }
    const outlets::SerialTarget target = outlets::resolve_serial_port(given);
    // The error names the port as given, not as resolved.
    if (!target.error.empty()) {
        return "--serial " + given + ": " + target.error;
    }
    port_map_ = platform::read_port_map(platform::system_port_map_sources());
    // The copy carries the resolved port, while options_ keeps the given name, so serial_line()
    // can show both.
    outlets::SerialLine line = *options_.serial;
    line.port = target.port;
    outlets::OpenedLine opened = outlets::open_serial_line(line, &port_map_);
    if (!opened.comm) {
        return "--serial " + given + ": " + opened.error;
    }
    serial_ = std::move(opened.comm);
    // The outlet writes through serial_, so it is made after serial_ and registered only by
    // reference. close_serial() and stop() remove it before the line goes.
    serial_outlet_ = std::make_unique<outlets::SerialOutlet>(serial_.get());
    add_outlet(*serial_outlet_);
    return {};
}

// Only reached from open_serial(), where options_.serial is known to be set.
std::string Feeder::open_pty() {
    const std::string& given = options_.serial->port;
    outlets::PtyOutlet::Opened opened = outlets::PtyOutlet::open(
        given.substr(outlets::kPtyPrefix.size()), *options_.serial, options_.pty_group);
    if (!opened.outlet) {
        const std::string why = "--serial " + telegram::quote_text(given) + ": " + opened.error;
        // A path held by someone else's file is remembered in refusal_ as well as returned.
        // reopen_serial() restores refusal_ afterwards, so only a start is refused this way.
        if (opened.foreign) {
            refusal_ = why;
        }
        return why;
    }
    pty_ = std::move(opened.outlet);
    add_outlet(*pty_);
    return {};
}

// The listen error is worded by listen_failure with the asked port.
std::string Feeder::open_tcp() {
    if (!options_.tcp) {
        return {};
    }
    outlets::OpenedServer opened = outlets::open_tcp_server(*options_.tcp);
    if (!opened.server) {
        return "--tcp " + endpoint_text(*options_.tcp) + ": " +
               listen_failure(opened.reason, options_.tcp->port);
    }
    server_ = std::move(opened.server);
    tcp_outlet_ = std::make_unique<outlets::TcpOutlet>(server_.get());
    add_outlet(*tcp_outlet_);
    return {};
}

// Never fails: each link is added and started, and its failures are told later through link_down.
std::string Feeder::open_tcp_connect() {
    for (const outlets::ConnectTarget& target : options_.tcp_connect) {
        add_connection(target);
    }
    return {};
}

// The lambdas keep the raw pointer, which stays valid because the connection outlives them.
// connects_ owns the outlet, and Qt drops a connection when its sender is destroyed.
void Feeder::add_connection(const outlets::ConnectTarget& target) {
    auto outlet = std::make_unique<outlets::TcpConnectOutlet>(target);
    outlets::TcpConnectOutlet* raw = outlet.get();
    connect(raw, &outlets::TcpConnectOutlet::link_down, this,
            [this, raw](const platform::SysError& why) {
                tell_link(raw->name() + ": failing: " + platform::describe(why) +
                              "; connecting again, every 100 ms at first, up to every 5 s",
                          true);
            });
    connect(raw, &outlets::TcpConnectOutlet::link_up, this,
            [this, raw](std::uint64_t failed, bool was_down) {
                // A reconnection is told only after a failure. The count reads, for example, "
                // after 1 failed attempt" or " after 3 failed attempts", and nothing is added when
                // the count is 0.
                if (was_down) {
                    tell_link(
                        raw->name() + ": connected again" +
                            (failed > 0 ? " after " + std::to_string(failed) +
                                              (failed == 1 ? " failed attempt" : " failed attempts")
                                        : std::string()),
                        false);
                }
                // Told on every link_up, because a connected link counts as one client towards
                // wait_clients.
                update_waiting();
            });
    add_outlet(*outlet);
    connects_.push_back(std::move(outlet));
    // Started only once it is registered and owned, so anything it signals finds it in place.
    raw->start();
}

// Under strict, a failing link ends the run as a failure. Otherwise it is a warning, and a
// recovery is information, unless quiet is set.
void Feeder::tell_link(const std::string& line, bool failing) {
    if (failing && options_.strict) {
        fail(line);
        return;
    }
    if (!options_.quiet) {
        say(failing ? Priority::Warning : Priority::Info, line);
    }
}

// Listening clients plus one for each connected outbound link. For example, 2 accepted clients and
// 1 of 3 links up give 3.
int Feeder::connected_clients() const {
    int clients = server_ ? server_->connected_clients() : 0;
    for (const auto& outlet : connects_) {
        clients += outlet->connected() ? 1 : 0;
    }
    return clients;
}

// Acts only while waiting. Once enough clients are counted, waiting ends and update_hold()
// rechecks held(). A later disconnect does not set waiting again.
void Feeder::update_waiting() {
    if (waiting_for_clients_ && connected_clients() >= options_.wait_clients) {
        waiting_for_clients_ = false;
        update_hold();
    }
}

// Opens in the given order, and the first failure returns. start() then calls stop(), which also
// drops the destinations opened before it.
std::string Feeder::open_udp() {
    for (const Endpoint& endpoint : options_.udp) {
        platform::SysError error;
        auto outlet = outlets::UdpOutlet::open(endpoint, options_.udp_ttl, error);
        if (!outlet) {
            return "--udp " + endpoint_text(endpoint) + ": " + platform::describe(error);
        }
        add_outlet(*outlet);
        udp_.push_back({endpoint, std::move(outlet)});
    }
    return {};
}

// An end signal ends the run at once through finish_now(), without the drain that finish() allows.
std::string Feeder::watch_end_signals() {
    platform::SysError error;
    signals_ = platform::SignalWatch::create(error);
    if (!signals_) {
        return platform::describe(error);
    }
    connect(signals_.get(), &platform::SignalWatch::received, this, &Feeder::finish_now);
    return {};
}

std::string Feeder::open_stdout() {
    if (!options_.to_stdout) {
        return {};
    }
    // Flushed first: the outlet writes to the descriptor directly, and text still buffered in
    // stdio must come before the sentences.
    std::fflush(stdout);
    stdout_ = std::make_unique<outlets::StdoutOutlet>(STDOUT_FILENO);
    if (stdout_->setup_error().failed() && !options_.quiet) {
        // Written as a file is: a stalled reader may then hold the feed, but nothing is lost.
        say(Priority::Warning,
            "standard output stays blocking: " + platform::describe(stdout_->setup_error()));
    }
    connect(stdout_.get(), &outlets::StdoutOutlet::write_failed, this, &Feeder::on_stdout_failed);
    add_outlet(*stdout_);
    return {};
}

// Only "-" reads the track from standard input here.
std::string Feeder::open_track_input() {
    if (!options_.track || *options_.track != "-") {
        return {};
    }
    track_input_ = std::make_unique<platform::StreamWatch>(STDIN_FILENO,
                                                           platform::StreamWatch::Direction::Read);
    if (track_input_->error().failed()) {
        return "--track -: " + platform::describe(track_input_->error());
    }
    connect(track_input_.get(), &platform::StreamWatch::ready, this, &Feeder::read_track_input);
    track_input_->set_enabled(true);
    return {};
}

// The deadline is a descriptor watched by a notifier. Each wake-up takes its expirations, and it
// ends the run through finish() only if there were any.
std::string Feeder::open_duration() {
    if (!options_.duration) {
        return {};
    }
    // start() opens this after the pace has started.
    const platform::FdResult deadline = platform::open_deadline_timer(*options_.duration);
    if (deadline.error.failed()) {
        return platform::describe(deadline.error);
    }
    duration_fd_.reset(deadline.fd);
    duration_notifier_ =
        std::make_unique<QSocketNotifier>(duration_fd_.get(), QSocketNotifier::Read);
    connect(duration_notifier_.get(), &QSocketNotifier::activated, this, [this] {
        if (platform::take_expirations(duration_fd_.get()) > 0) {
            finish();
        }
    });
    return {};
}

// Time since start() on the steady clock. Only send_single() uses it; departures use their planned
// elapsed time.
std::chrono::milliseconds Feeder::since_start() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started_at_);
}

// started_at_ is set before anything opens, so since_start() counts from the call. The openers run
// in this order, and the first error stops everything opened so far and is returned.
std::string Feeder::start() {
    started_at_ = std::chrono::steady_clock::now();
    for (auto open : {&Feeder::watch_end_signals, &Feeder::open_record, &Feeder::open_serial,
                      &Feeder::open_tcp, &Feeder::open_tcp_connect, &Feeder::open_udp,
                      &Feeder::open_stdout, &Feeder::open_track_input}) {
        const std::string error = (this->*open)();
        if (!error.empty()) {
            stop();
            return error;
        }
    }
    // Only asked for when wait_clients is positive. Accepted TCP clients and link_up both call
    // update_waiting().
    if (options_.wait_clients > 0) {
        waiting_for_clients_ = connected_clients() < options_.wait_clients;
        if (server_) {
            server_->OnClientConnect = [this](net::TCustomWinSocket*) { update_waiting(); };
        }
    }
    // Remembered so that update_hold() acts only when held() changes.
    pace_held_ = held();
    if (const platform::SysError error = pace_->start(pace_held_); error.failed()) {
        stop();
        return platform::describe(error);
    }
    // Opened after the pace starts, so the duration counts from there.
    if (const std::string error = open_duration(); !error.empty()) {
        stop();
        return error;
    }
    return {};
}

// Reads one chunk of standard input at most the length of a track line. would_block means nothing
// was there, a negative count is a read error, and 0 is the end of input, which lets track_lines_
// finish a last unterminated line.
void Feeder::read_track_input() {
    char buffer[inputs::kTrackLineLimit];
    std::vector<inputs::TrackRow> rows;
    const platform::TransferResult got = track_input_->read(buffer, sizeof buffer);
    if (got.would_block) {
        return;
    }
    if (got.moved < 0) {
        refuse_track(platform::describe(got.error));
        return;
    }
    const std::string problem =
        got.moved == 0
            ? track_lines_.finish(rows)
            : track_lines_.add(std::string_view(buffer, static_cast<std::size_t>(got.moved)), rows);
    if (!problem.empty()) {
        refuse_track(problem);
        return;
    }
    // Rows are queued on the source, and departures take them one per sentence.
    for (const inputs::TrackRow& row : rows) {
        source_.push(row);
    }
    // At end of input the watch is dropped and the source closed. The run finishes here only if no
    // queued row is left; otherwise depart() finishes it when the queue runs out.
    if (got.moved == 0) {
        track_input_.reset();
        source_.close_input();
        if (source_.ended()) {
            finish();
        }
        return;
    }
    // A fast writer is held back by its pipe rather than gathered here without end.
    track_input_->set_enabled(source_.waiting() < kTrackRowsWaiting);
}

// A bad track line ends the run at once, with the reason kept in refusal_.
void Feeder::refuse_track(const std::string& problem) {
    refusal_ = "--track -: " + problem;
    finish_now();
}

// Returns false once the run has finished, telling the pace to stop calling, and true while it
// goes on.
bool Feeder::on_departure(const Departure& departure) {
    if (finished_) {
        return false;
    }
    // A wake-up that finds the deadline passed too sends nothing: the duration is kept on its
    // own clock whatever the pace did on the way.
    if (duration_fd_.valid() && platform::take_expirations(duration_fd_.get()) > 0) {
        finish();
        return false;
    }
    // A planned sentence still here means the previous jittered timer has not fired yet. It goes
    // first, so sentences never leave out of order.
    if (planned_) {
        // The process ran too late for the jittered departure: it leaves now, before the next.
        departure_timer_.stop();
        depart();
        if (finished_) {
            return false;
        }
    }
    // The sentence's own time from the first: the fixed clock's steps, the grid's points or the
    // pace's due times, so that a timed track, the faults' silences and the time field agree
    // whatever the interval was on the way.
    Planned planned;
    planned.line = departure.line;
    planned.index = departure.index;
    // With a fixed clock, each sentence is one interval after the last one sent and the first is
    // at 0. For example, an interval of 1000 ms after a sentence at 2000 ms gives 3000 ms, and the
    // time field is start_ms plus 3000.
    if (state_.start_ms) {
        planned.elapsed =
            fixed_elapsed_ ? *fixed_elapsed_ + state_.interval : std::chrono::nanoseconds(0);
        planned.time = telegram::time_of_day_from_ms(
            *state_.start_ms +
            std::chrono::duration_cast<std::chrono::milliseconds>(planned.elapsed).count());
    } else if (departure.wall_ns) {
        first_point_ns_ = first_point_ns_.value_or(*departure.wall_ns);
        planned.elapsed = std::chrono::nanoseconds(*departure.wall_ns - *first_point_ns_);
        planned.time = telegram::time_of_day_at(*departure.wall_ns, options_.time.base);
    } else {
        first_due_ = first_due_.value_or(departure.due);
        planned.elapsed = departure.due - *first_due_;
    }
    // Unpaced stamps count in nanoseconds from start_ms: 1000 ms plus 250 ms elapsed gives
    // 1250000000. Without a fixed clock the wall point is used, and when that is missing send()
    // reads the wall clock.
    if (options_.time.unpaced) {
        // The fixed clock's times count from the epoch's first day: a run has no date of its own.
        planned.stamp_ns = state_.start_ms
                               ? std::optional(*state_.start_ms * telegram::kNanosPerMilli +
                                               planned.elapsed.count())
                               : departure.wall_ns;
    }
    planned_ = planned;
    // departures_ decides how long to wait from the due time, the pace's now and the jitter. The
    // wait is rounded up to whole milliseconds, so 1.2 ms becomes 2 ms and the timer never fires
    // early.
    const std::chrono::nanoseconds wait =
        departures_.plan(departure.due, pace_->now(), state_.faults.jitter);
    if (wait.count() > 0) {
        departure_timer_.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
        return true;
    }
    depart();
    return !finished_;
}

namespace {

// A replayed line's position, where it is one of the composer's sentences: read back from its
// fields, there being no position of the feeder's behind it.
std::optional<Position> read_back(const std::string& sentence) {
    const std::optional<telegram::SentPosition> sent = telegram::read_sent_position(sentence);
    if (!sent) {
        return std::nullopt;
    }
    return Position{sent->x, sent->y, sent->z, sent->frame};
}

}  // namespace

// Called by on_departure or by departure_timer_. Without a planned sentence, as after a hold or a
// second call, it does nothing.
void Feeder::depart() {
    if (!planned_ || finished_) {
        return;
    }
    // Copied and cleared before sending, so anything called during send() sees no pending
    // departure.
    const Planned planned = *planned_;
    planned_.reset();
    std::string sentence;
    std::optional<Position> carried;
    if (planned.line) {
        sentence = planned.line->sentence;
        // Retiming puts the current wall clock into the line's time. The log's lines are kept
        // without CR LF, which is appended after.
        if (options_.time.retime) {
            const std::int64_t now = platform::clock_now_ns(platform::DeadlineClock::Wall);
            sentence = retime_sentence(sentence, now, options_.time.base);
        }
        sentence += "\r\n";
        carried = read_back(sentence);
    } else {
        // Read as it leaves, so that a change made before then is in it whole.
        const std::optional<Position> position =
            timed_track_ ? timed_track_->at(planned.elapsed) : source_.next();
        // Standard input, paused once kTrackRowsWaiting rows were queued, is read again once a row
        // has been taken below that.
        if (track_input_ && !track_input_->enabled() && source_.waiting() < kTrackRowsWaiting) {
            track_input_->set_enabled(true);
        }
        // Nothing is sent and sent_ is not counted, so this departure is simply skipped.
        if (!position) {
            // Standard input has not given its first row yet, or has ended.
            if (source_.ended()) {
                finish();
            }
            return;
        }
        // Composed as it leaves, so that a jittered sentence's time field still tells the truth.
        // The wall clock is read only when it is the sentence's: each reading looks at the zone.
        sentence =
            telegram::compose_telegram_text(planned.time ? *planned.time : clock_(), position->x,
                                            position->y, position->z, position->frame);
        carried = position;
    }
    // Told before send(), so the departure counts even if the send then ends the run.
    departures_.departed(pace_->now());
    // Told with the sentence, so set before it goes.
    last_position_ = carried;
    // Index 0 starts a pass, so each loop of the log adds one. sent is the index plus one, and a
    // log time is given only for timed logs.
    if (planned.line && state_.replay) {
        ReplayProgress& progress = *state_.replay;
        progress.pass += planned.index == 0 ? 1 : 0;
        progress.sent = planned.index + 1;
        progress.file_line = planned.line->line;
        progress.log_time_ns =
            state_.pace == PaceKind::TimedLog ? std::optional(planned.line->time_ns) : std::nullopt;
    }
    // False means the run is ending: the sentence is not counted, and fixed_elapsed_ does not
    // move.
    if (!send(sentence, std::chrono::duration_cast<std::chrono::milliseconds>(planned.elapsed),
              planned.stamp_ns)) {
        return;
    }
    ++sent_;
    // Advanced only for a sentence that went, since the next fixed time is built on it.
    if (state_.start_ms) {
        fixed_elapsed_ = planned.elapsed;
    }
    // A timed track is over when nothing lies one interval ahead; another source is over when it
    // has ended. Replayed lines never end the run here: the pace's end handler does.
    const bool track_over =
        !planned.line && (timed_track_ ? timed_track_->ended_at(planned.elapsed + state_.interval)
                                       : source_.ended());
    // With a count of 3, the third sentence sent finishes the run.
    if ((options_.count && sent_ >= *options_.count) || track_over) {
        finish();
    }
}

// Returns false when the sentence has ended the run, and true when it went on to every output.
bool Feeder::send(const std::string& sentence, std::chrono::milliseconds since_start,
                  std::optional<std::int64_t> stamp_ns) {
    // The record line is the departure time in ISO 8601 UTC, a tab, the sentence without its CR
    // LF, and LF. It uses the planned stamp when there is one, and the wall clock otherwise.
    if (record_fd_ >= 0) {
        const std::int64_t departure =
            stamp_ns.value_or(platform::clock_now_ns(platform::DeadlineClock::Wall));
        std::string line = telegram::iso8601_utc(departure);
        line += '\t';
        line.append(sentence, 0,
                    sentence.ends_with("\r\n") ? sentence.size() - 2 : sentence.size());
        line += '\n';
        if (const platform::SysError error = platform::write_whole_line(record_fd_, line);
            error.failed()) {
            // A closed pipe on a record to standard output ends the run normally. Any other write
            // error is a failure that names the record path.
            if (error.number == EPIPE && record_fd_ == STDOUT_FILENO) {
                finish_now();  // the reader of standard output went away: an ordinary end
                return false;
            }
            fail("--record " + *options_.time.record + ": " + platform::describe(error));
            return false;
        }
    }
    // Every outlet gets its own shaped bytes. The tally keeps one entry per outlet, in the same
    // order, and returns the health changes this sentence caused.
    const std::vector<HealthChange> changes =
        tally_.record(outlets_.deliver(sentence, since_start, state_.faults.plans),
                      platform::clock_now_ns(platform::DeadlineClock::Wall));
    // The log line is built only when debug logging is on.
    if (outlets::telegram_log().isDebugEnabled()) {
        qCDebug(outlets::telegram_log).noquote()
            << QString::fromStdString(log_line(sentence, tally_));
    }
    // Only the first stdout output is checked. A closed reader there ends the run before health is
    // told.
    const OutputTally* out = tally_.first(OutletKind::Stdout);
    if (out != nullptr && out->last.error.number == EPIPE) {
        // `quarvel-feed --stdout | head -n 3`: the reader has what it wanted.
        finish_now();
        return false;
    }
    // False only under strict, after fail() has ended the run.
    if (!tell_health(changes)) {
        return false;
    }
    // A dropped count of exactly 1 means this is the first drop, so the warning is given once per
    // run.
    if (out != nullptr && out->last.dropped && stdout_->dropped() == 1 && !options_.quiet) {
        say(Priority::Warning,
            "standard output is not read; its sentences are dropped while its queue is full");
    }
    // Emitted only for a sentence that was recorded and delivered without ending the run.
    emit sentence_sent(sentence);
    return true;
}

// Tells each change in turn. Under strict, the first failing change ends the run, and the changes
// after it go untold.
bool Feeder::tell_health(const std::vector<HealthChange>& changes) {
    for (const HealthChange& change : changes) {
        if (change.failing && options_.strict) {
            fail(change.line());
            return false;
        }
        if (!options_.quiet) {
            say(change.failing ? Priority::Warning : Priority::Info, change.line());
        }
    }
    return true;
}

// Only a closed pipe ends the run here; other write errors are not acted on by this handler.
void Feeder::on_stdout_failed(const platform::SysError& error) {
    if (error.number == EPIPE) {
        finish_now();
    }
}

// The order is TCP listening, serial, outbound TCP, UDP, then stdout. TCP shows the bound port
// rather than the asked one.
std::vector<std::string> Feeder::start_lines() const {
    std::vector<std::string> lines;
    if (const auto tcp = tcp_bound()) {
        lines.push_back("TCP on " + endpoint_text(*tcp));
    }
    if (const std::string serial = serial_line(); !serial.empty()) {
        lines.push_back(serial);
    }
    for (const outlets::ConnectTarget& target : options_.tcp_connect) {
        lines.push_back("TCP to " + outlets::connect_target_text(target));
    }
    for (const Endpoint& udp : options_.udp) {
        lines.push_back("UDP to " + endpoint_text(udp));
    }
    if (stdout_) {
        lines.push_back("stdout");
    }
    return lines;
}

// A pty shows the given name with its far end after an arrow. A device shows the resolved port in
// parentheses when it differs from the given name. Without either it is empty.
std::string Feeder::serial_line() const {
    if (pty_) {
        return "serial " + options_.serial->port + " -> " + pty_->far_end() + " " +
               outlets::line_settings_text(*options_.serial);
    }
    if (serial_) {
        std::string line = "serial " + options_.serial->port;
        if (serial_->Port != options_.serial->port) {
            line += " (" + serial_->Port + ")";
        }
        return line + " " + outlets::line_settings_text(*options_.serial);
    }
    return {};
}

// outlets_ and tally_ grow together, so a tally entry's index matches the outlet's place in
// delivery order.
void Feeder::add_outlet(Outlet& outlet) {
    outlets_.add(outlet);
    tally_.add_output(outlet.name(), outlet.kind());
}

// The place outlets_ gives back is the index of the tally entry to retire. An outlet not found
// retires nothing.
void Feeder::remove_outlet(const Outlet& outlet) {
    if (const std::optional<std::size_t> place = outlets_.remove(outlet)) {
        tally_.retire_output(*place);
    }
}

// Only the groups flagged as changed are reopened, and each one adds what it did, refused or kept
// to the result.
Reopened Feeder::reopen(const Options& next, const OutputGroups& groups) {
    Reopened told;
    if (groups.serial) {
        reopen_serial(next, told);
    }
    if (groups.udp) {
        reopen_udp(next, told);
    }
    if (groups.tcp_connect) {
        reopen_connections(next, told);
    }
    return told;
}

void Feeder::close_serial() {
    close_serial(serial_, serial_outlet_, pty_);
}

// Outlets are removed first, while the comm they write through still exists. The comm is closed
// last, after draining.
void Feeder::close_serial(std::unique_ptr<TZComm>& comm,
                          std::unique_ptr<outlets::SerialOutlet>& outlet,
                          std::unique_ptr<outlets::PtyOutlet>& pty) {
    if (pty) {
        remove_outlet(*pty);
        pty.reset();
    }
    if (outlet) {
        remove_outlet(*outlet);
        outlet.reset();
    }
    if (comm) {
        // Bounded by the line's own wait for a byte: the sentence on the wire goes out whole.
        outlets::drain_and_close(*comm);
        comm.reset();
    }
}

// The old line's description is taken before anything changes, for the "closed" message.
void Feeder::reopen_serial(const Options& next, Reopened& told) {
    const std::optional<outlets::SerialLine> was = options_.serial;
    const std::optional<std::string> was_group = options_.pty_group;
    const std::string closed = serial_line();
    // A device is opened once: at another speed it is let go of first. Another device opens
    // beside the one in use, which goes on until the new one is open.
    const bool same_device = was && next.serial && was->port == next.serial->port;
    // The same port cannot be open twice, so it is closed before reopening. The moved-out pointers
    // below are then empty.
    if (same_device) {
        close_serial();
    }
    std::unique_ptr<TZComm> old_comm = std::move(serial_);
    std::unique_ptr<outlets::SerialOutlet> old_outlet = std::move(serial_outlet_);
    std::unique_ptr<outlets::PtyOutlet> old_pty = std::move(pty_);
    options_.serial = next.serial;
    options_.pty_group = next.pty_group;
    // A path that holds someone else's file refuses a start, not a reload.
    const std::string refusal = refusal_;
    const std::string error = open_serial();
    refusal_ = refusal;
    // The new line is in use before the old one closes, so a different device is never left
    // without a line in between.
    if (error.empty()) {
        close_serial(old_comm, old_outlet, old_pty);
        if (!closed.empty()) {
            told.done.push_back(closed + " closed");
        }
        if (const std::string opened = serial_line(); !opened.empty()) {
            told.done.push_back(opened + " opened");
        }
        return;
    }
    // On failure, the old settings come back into options_.
    told.kept.serial = true;
    options_.serial = was;
    options_.pty_group = was_group;
    // A different device was never closed, so the old line, outlet and pty are put back untouched.
    if (!same_device) {
        serial_ = std::move(old_comm);
        serial_outlet_ = std::move(old_outlet);
        pty_ = std::move(old_pty);
        told.refused.push_back(error + "; the serial line stays as it was");
        return;
    }
    // The same device was already closed, so it is reopened with the old settings. If that fails
    // too, the serial line stays closed.
    if (const std::string again = open_serial(); !again.empty()) {
        told.refused.push_back(error + "; the serial line could not be opened again either, " +
                               "and is closed: " + again);
    } else {
        told.refused.push_back(error + "; the serial line stays as it was");
    }
    // Restored once more, because the second open_serial() may also have set it.
    refusal_ = refusal;
}

// Each asked endpoint claims at most one unclaimed open destination with an equal endpoint. For
// example, old [A, A] and next [A, B] keep the first A, open B and close the second A.
void Feeder::reopen_udp(const Options& next, Reopened& told) {
    // A new TTL is a new socket for every destination.
    const bool every = next.udp_ttl != options_.udp_ttl;
    std::vector<bool> kept(udp_.size(), false);
    std::vector<UdpDestination> opened;
    for (const Endpoint& endpoint : next.udp) {
        bool open = false;
        // A changed TTL skips the matching, so every destination is opened anew.
        for (std::size_t i = 0; i < udp_.size() && !every && !open; ++i) {
            open = !kept[i] && udp_[i].endpoint == endpoint;
            kept[i] = kept[i] || open;
        }
        if (open) {
            continue;
        }
        platform::SysError error;
        auto outlet = outlets::UdpOutlet::open(endpoint, next.udp_ttl, error);
        // Nothing has been closed yet, so one failure leaves every destination as it was. The
        // sockets opened so far are freed with `opened`.
        if (!outlet) {
            told.refused.push_back("--udp " + endpoint_text(endpoint) + ": " +
                                   platform::describe(error) +
                                   "; the UDP destinations stay as they were");
            told.kept.udp = true;
            return;
        }
        opened.push_back({endpoint, std::move(outlet)});
    }
    // Destinations left unclaimed are removed from outlets_ and the tally before their outlet is
    // freed. The emptied entries are then erased, so the kept ones keep their order.
    for (std::size_t i = 0; i < udp_.size(); ++i) {
        if (!kept[i]) {
            told.done.push_back("UDP to " + endpoint_text(udp_[i].endpoint) + " closed");
            remove_outlet(*udp_[i].outlet);
            udp_[i].outlet.reset();
        }
    }
    std::erase_if(udp_, [](const UdpDestination& d) { return !d.outlet; });
    // New destinations are appended after the kept ones, in the order they were asked.
    for (UdpDestination& destination : opened) {
        told.done.push_back("UDP to " + endpoint_text(destination.endpoint) + " opened");
        add_outlet(*destination.outlet);
        udp_.push_back(std::move(destination));
    }
    // Stored only after a full success, so a refused reload keeps the previous options.
    options_.udp = next.udp;
    options_.udp_ttl = next.udp_ttl;
}

// Uses the same one-to-one matching as reopen_udp(). A new link cannot fail here, so this reload
// is never refused.
void Feeder::reopen_connections(const Options& next, Reopened& told) {
    std::vector<bool> kept(connects_.size(), false);
    std::vector<outlets::ConnectTarget> fresh;
    for (const outlets::ConnectTarget& target : next.tcp_connect) {
        bool open = false;
        for (std::size_t i = 0; i < connects_.size() && !open; ++i) {
            open = !kept[i] && connects_[i]->target() == target;
            kept[i] = kept[i] || open;
        }
        if (!open) {
            fresh.push_back(target);
        }
    }
    for (std::size_t i = 0; i < connects_.size(); ++i) {
        if (!kept[i]) {
            told.done.push_back("TCP to " + outlets::connect_target_text(connects_[i]->target()) +
                                " closed");
            remove_outlet(*connects_[i]);
            connects_[i].reset();
        }
    }
    std::erase_if(connects_, [](const auto& outlet) { return !outlet; });
    for (const outlets::ConnectTarget& target : fresh) {
        told.done.push_back("TCP to " + outlets::connect_target_text(target) + " opened");
        add_connection(target);
    }
    options_.tcp_connect = next.tcp_connect;
    // Rechecked because the new links may reach wait_clients.
    update_waiting();
}

// "-" records to standard output. That descriptor is not put in record_file_, so stop() does not
// close it.
std::string Feeder::open_record() {
    if (!options_.time.record) {
        return {};
    }
    if (*options_.time.record == "-") {
        record_fd_ = fileno(stdout);
        return {};
    }
    const platform::FdResult opened = platform::open_record_file(*options_.time.record);
    if (opened.error.failed()) {
        return "--record " + *options_.time.record + ": " + platform::describe(opened.error);
    }
    record_file_.reset(opened.fd);
    record_fd_ = opened.fd;
    return {};
}

// depart() takes positions from the timed track rather than the source from then on.
void Feeder::play_timed_track(TimedTrack track) {
    timed_track_ = std::move(track);
}

// Replaces the pace made by the constructor, so the pace that start() starts is the replay's.
// Skipped lines are counted only when skipping bad lines was asked for.
void Feeder::replay(inputs::ReplayLog log) {
    state_.pace = log.kind == inputs::LogKind::Timed ? PaceKind::TimedLog : PaceKind::PlainLog;
    if (options_.time.skip_bad) {
        state_.skipped_lines = log.skipped;
    }
    ReplayProgress progress;
    progress.lines = log.lines.size();
    progress.loop = options_.time.loop;
    progress.epochs = options_.time.epochs;
    state_.replay = progress;
    if (options_.time.unpaced) {
        pace_ = std::make_unique<UnpacedPace>(state_, std::move(log), options_.time.loop,
                                              outputs_ready(), departure_handler(), end_handler());
        return;
    }
    // The schedule uses the state's speed, loop and epochs as they are at this call.
    ReplaySchedule schedule(log, state_.speed, options_.time.loop, options_.time.epochs);
    pace_ = std::make_unique<ReplayPace>(state_, std::move(log), std::move(schedule),
                                         departure_handler(), end_handler());
}

// Ready only while no outlet holds part of an earlier sentence.
UnpacedPace::Ready Feeder::outputs_ready() {
    return [this] { return !outlets_.backlogged(); };
}

Pace::OnDeparture Feeder::departure_handler() {
    return [this](const Departure& departure) { return on_departure(departure); };
}

// A pace that ends with an error fails the run. A pace that ends cleanly finishes it, with any
// drain that finish() allows.
Pace::OnEnd Feeder::end_handler() {
    return [this](const platform::SysError& error) {
        if (error.failed()) {
            fail(platform::describe(error));
        } else {
            finish();
        }
    };
}

// Only the first failure is kept as the reason, and later ones still finish the run.
void Feeder::fail(std::string why) {
    if (failure_.empty()) {
        failure_ = std::move(why);
    }
    finish();
}

// Acts only when held() differs from the value last given to the pace. A hold drops a pending
// jittered sentence, and the next departure after resume composes afresh.
void Feeder::update_hold() {
    if (finished_ || held() == pace_held_) {
        return;
    }
    pace_held_ = held();
    if (pace_held_) {
        pace_->hold();
        // A jittered sentence not yet gone waits for no one: it is composed when it leaves.
        departure_timer_.stop();
        planned_.reset();
        return;
    }
    // A pace that cannot resume fails the run.
    if (const platform::SysError error = pace_->resume(); error.failed()) {
        fail(platform::describe(error));
    }
}

// Position fields are fixed by a replay and then by a track, in that order. The interval is
// decided by the pace, and running is always changeable.
std::optional<std::string> Feeder::fixed_because(Field field) const {
    const bool replayed = state_.pace == PaceKind::TimedLog || state_.pace == PaceKind::PlainLog;
    switch (field) {
        case Field::X:
        case Field::Y:
        case Field::Z:
        case Field::Frame:
            if (replayed) {
                return "the sentences come from --replay";
            }
            if (options_.track) {
                return "the position comes from --track";
            }
            return std::nullopt;
        case Field::Interval:
            return pace_->period_refusal(state_.interval);
        case Field::Running:
            return std::nullopt;
    }
    return std::nullopt;
}

// Only fields with a reason are marked unchangeable, and each one carries its reason.
Changeability Feeder::changeable() const {
    Changeability all;
    for (const Field field : kFields) {
        if (const std::optional<std::string> why = fixed_because(field)) {
            all[static_cast<std::size_t>(field)] = Changeable{false, *why};
        }
    }
    // A replay sends its log's lines and nothing composed among them.
    if (state_.pace == PaceKind::TimedLog || state_.pace == PaceKind::PlainLog) {
        all.single = Changeable{false, "a replay sends only its log's lines"};
    }
    return all;
}

namespace {

// The departures move within the jitter around a grid point: past half the period they would
// overtake each other.
std::optional<std::string> jitter_refusal(std::optional<std::chrono::milliseconds> jitter,
                                          std::chrono::milliseconds period) {
    // The jitter must stay under half the period. For example, with a period of 1000 ms, 499 ms
    // passes and 500 ms is refused; without a jitter nothing is refused.
    if (jitter && 2 * *jitter >= period) {
        return "the jitter (" + std::to_string(jitter->count()) +
               " ms) must stay under half the period";
    }
    return std::nullopt;
}

}  // namespace

// Checks everything before changing anything, so a refused patch leaves the state untouched. Fault
// texts are read against the patch's interval when it has one, and the current interval otherwise.
std::optional<ApiError> Feeder::apply(const StatePatch& given) {
    StatePatch patch = given;
    if (patch.fault_texts) {
        auto read = read_faults(*patch.fault_texts, patch.interval.value_or(state_.interval));
        if (auto* refused = std::get_if<ApiError>(&read)) {
            return std::move(*refused);
        }
        patch.faults = std::get<StatePatch::Faults>(std::move(read));
        patch.fault_texts.reset();
    }
    for (const Field field : kFields) {
        if (!patch.has(field)) {
            continue;
        }
        std::optional<std::string> why = fixed_because(field);
        // A new interval must suit the pace and the jitter. The jitter checked is the patch's own
        // when the patch has faults, and the current one otherwise.
        if (!why && field == Field::Interval) {
            why = pace_->period_refusal(*patch.interval);
            if (!why) {
                why = jitter_refusal(patch.faults ? patch.faults->jitter : state_.faults.jitter,
                                     *patch.interval);
            }
        }
        if (why) {
            return ApiError{409, std::string(field_name(field)), *why};
        }
    }
    // New faults without a new interval are checked against the current interval.
    if (patch.faults && !patch.interval) {
        if (std::optional<std::string> why =
                jitter_refusal(patch.faults->jitter, state_.interval)) {
            return ApiError{409, std::string(kFaultsName), *why};
        }
    }
    const State before = state_;
    state_ = patched(state_, patch);
    // Moving the position restarts the source from the new fields with the configured step, so the
    // position queued before is dropped.
    if (patch.moves_position()) {
        const Position start{telegram::read_number(state_.x_text),
                             telegram::read_number(state_.y_text),
                             telegram::read_number(state_.z_text), state_.frame};
        source_ = PositionSource(start, options_.step);
    }
    // The pace is told only when the interval really changed, and if it cannot follow, the run
    // fails.
    if (state_.interval != before.interval) {
        if (const platform::SysError error = pace_->period_changed(); error.failed()) {
            fail(platform::describe(error));
        }
    }
    // A patch may change whether the run is held, so update_hold() is called after it.
    update_hold();
    emit state_changed();
    return std::nullopt;
}

// Sends one composed sentence outside the pace. It is refused once the run is over, during a
// replay, or when the source has nothing left. sent_ is not counted, so the count limit ignores
// it.
std::variant<std::string, ApiError> Feeder::send_single() {
    if (finished_) {
        return ApiError{409, "", "the run is over"};
    }
    if (const Changeable single = changeable().single; !single.can) {
        return ApiError{409, "", single.why};
    }
    const std::optional<Position> position = source_.next();
    if (!position) {
        return ApiError{409, "", "the run is over"};
    }
    const std::string sentence = telegram::compose_telegram_text(clock_(), position->x, position->y,
                                                                 position->z, position->frame);
    last_position_ = position;
    // The sentence is returned even if sending it ended the run.
    static_cast<void>(send(sentence, since_start()));  // a failed recording has ended the run
    return sentence;
}

// A bad fault text gives error 400, naming the quoted text and the reason it was refused.
std::variant<StatePatch::Faults, ApiError> Feeder::read_faults(
    const std::vector<std::string>& texts, std::chrono::milliseconds period) const {
    auto read = read_fault_texts(texts, output_kinds(options_), period);
    if (const auto* problem = std::get_if<FaultTextProblem>(&read)) {
        return ApiError{400, std::string(kFaultsName),
                        telegram::quote_text(problem->text) + ": " + problem->why};
    }
    return std::get<StatePatch::Faults>(std::move(read));
}

// A track takes precedence over a step, and fixed is the rest.
std::string_view Feeder::position_kind() const {
    return options_.track ? "track" : options_.step ? "step" : "fixed";
}

// No next departure once the run has finished.
std::optional<std::chrono::nanoseconds> Feeder::until_next_departure() const {
    if (finished_) {
        return std::nullopt;
    }
    return pace_->until_next();
}

// Only available while a TCP server is listening.
std::optional<TcpNow> Feeder::tcp_now() const {
    if (!server_) {
        return std::nullopt;
    }
    return TcpNow{server_->connected_clients(), server_->accepted_count()};
}

// The asked endpoint with the server's bound port put in place of the asked port.
std::optional<Endpoint> Feeder::tcp_bound() const {
    if (!server_ || !options_.tcp) {
        return std::nullopt;
    }
    Endpoint bound = *options_.tcp;
    bound.port = server_->bound_port();
    return bound;
}

// Ends the run, but when sentences are still waiting it marks the run finished and halts the pace
// first. Unpaced runs poll the backlog, and stdout waits for its drained signal. Both wait at most
// kStdoutDrainWait.
void Feeder::finish() {
    if (finished_) {
        return;
    }
    if (options_.time.unpaced && outlets_.backlogged()) {
        finished_ = true;
        pace_->halt();
        duration_notifier_.reset();
        track_input_.reset();
        drain_timer_.start(kStdoutDrainWait);
        backlog_timer_.start();
        return;
    }
    if (stdout_ && stdout_->queued() > 0) {
        finished_ = true;
        pace_->halt();
        duration_notifier_.reset();
        track_input_.reset();
        connect(stdout_.get(), &outlets::StdoutOutlet::drained, this, &Feeder::finish_now);
        drain_timer_.start(kStdoutDrainWait);
        return;
    }
    finish_now();
}

// Once finished, further calls return unless a drain wait is running, which lets the drained
// signal, the backlog poll or an end signal complete a deferred finish. Outputs stay open until
// stop().
void Feeder::finish_now() {
    if (finished_ && !drain_timer_.isActive()) {
        return;
    }
    finished_ = true;
    drain_timer_.stop();
    backlog_timer_.stop();
    pace_->halt();
    duration_notifier_.reset();
    track_input_.reset();
    // The total number of sentences dropped for stdout is told once, at the end.
    if (stdout_ && stdout_->dropped() > 0 && !options_.quiet) {
        say(Priority::Warning,
            std::to_string(stdout_->dropped()) + " sentences dropped for standard output");
    }
    departure_timer_.stop();
    emit finished();
}

// Safe to call more than once, as start() and the destructor both do. outlets_ lets go before the
// outlets it refers to are freed, and the serial outlet is freed before its line is drained and
// closed.
void Feeder::stop() {
    pace_->halt();
    departure_timer_.stop();
    duration_notifier_.reset();
    duration_fd_.reset();
    track_input_.reset();
    record_file_.reset();
    record_fd_ = -1;
    signals_.reset();
    outlets_.release();
    stdout_.reset();
    pty_.reset();
    serial_outlet_.reset();
    tcp_outlet_.reset();
    udp_.clear();
    connects_.clear();
    if (serial_) {
        outlets::drain_and_close(*serial_);
        serial_.reset();
    }
    if (server_) {
        server_->setActive(false);
        server_.reset();
    }
}

// Retired outputs come first and the current ones after, so outlets removed by a reload still show
// their counts.
RunCounters Feeder::counters() const {
    RunCounters run;
    run.seed = state_.faults.seed.value_or(0);
    run.composed = tally_.sentences();
    run.jitter = state_.faults.jitter;
    run.largest_lateness = departures_.largest_lateness();
    run.outputs = tally_.retired();
    run.outputs.insert(run.outputs.end(), tally_.outputs().begin(), tally_.outputs().end());
    run.skipped_lines = state_.skipped_lines;
    return run;
}

}  // namespace feed::core
