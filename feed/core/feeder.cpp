#include "feed/core/feeder.h"

#include <unistd.h>
#include <cerrno>
#include <chrono>

#include <cstdio>

#include "outlets/serial_line.h"
#include "outlets/telegram_log.h"
#include "platform/deadline_timer.h"
#include "platform/period_timer.h"
#include "platform/record_file.h"

namespace feed::core {

Feeder::Feeder(Options options, PositionSource source, telegram::Clock clock, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      source_(std::move(source)),
      clock_(std::move(clock)),
      departures_(options_.interval, options_.faults.jitter, options_.faults.seed.value_or(0)) {
    outlets_.configure(options_.faults.plans, options_.faults.seed.value_or(0));
    departure_timer_.setSingleShot(true);
    departure_timer_.setTimerType(Qt::PreciseTimer);
    connect(&departure_timer_, &QTimer::timeout, this, &Feeder::depart);
    settings_ = Settings{options_.x_text, options_.y_text,   options_.z_text,
                         options_.frame,  options_.interval, true};
    drain_timer_.setSingleShot(true);
    connect(&drain_timer_, &QTimer::timeout, this, &Feeder::finish_now);
}

Feeder::~Feeder() {
    stop();
}

std::string Feeder::open_serial() {
    if (!options_.serial) {
        return {};
    }
    const std::string& given = options_.serial->port;
    const outlets::SerialTarget target = outlets::resolve_serial_port(given);
    if (!target.error.empty()) {
        return "--serial " + given + ": " + target.error;
    }
    port_map_ = platform::read_port_map(platform::system_port_map_sources());
    outlets::SerialLine line = *options_.serial;
    line.port = target.port;
    outlets::OpenedLine opened = outlets::open_serial_line(line, &port_map_);
    if (!opened.comm) {
        return "--serial " + given + ": " + opened.error;
    }
    serial_ = std::move(opened.comm);
    outlets_.set_serial(serial_.get());
    return {};
}

std::string Feeder::open_tcp() {
    if (!options_.tcp) {
        return {};
    }
    outlets::OpenedServer opened = outlets::open_tcp_server(*options_.tcp);
    if (!opened.server) {
        return "--tcp " + endpoint_text(*options_.tcp) + ": " + opened.error;
    }
    server_ = std::move(opened.server);
    outlets_.set_tcp(server_.get());
    return {};
}

std::string Feeder::open_udp() {
    for (const Endpoint& endpoint : options_.udp) {
        platform::SysError error;
        auto outlet = outlets::UdpOutlet::open(endpoint, options_.udp_ttl, error);
        if (!outlet) {
            return "--udp " + endpoint_text(endpoint) + ": " + platform::describe(error);
        }
        outlets_.add_udp(std::move(outlet));
    }
    return {};
}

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
    std::fflush(stdout);
    stdout_ = std::make_unique<outlets::StdoutOutlet>(STDOUT_FILENO);
    if (stdout_->setup_error().failed() && !options_.quiet) {
        // Written as a file is: a stalled reader may then hold the feed, but nothing is lost.
        std::fprintf(stderr, "quarvel-feed: standard output stays blocking: %s\n",
                     platform::describe(stdout_->setup_error()).c_str());
    }
    connect(stdout_.get(), &outlets::StdoutOutlet::write_failed, this, &Feeder::on_stdout_failed);
    outlets_.set_stdout(stdout_.get());
    return {};
}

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

std::string Feeder::open_duration() {
    if (!options_.duration) {
        return {};
    }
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

std::chrono::milliseconds Feeder::since_start() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started_at_);
}

std::string Feeder::start() {
    started_at_ = std::chrono::steady_clock::now();
    for (auto open :
         {&Feeder::watch_end_signals, &Feeder::open_record, &Feeder::open_serial, &Feeder::open_tcp,
          &Feeder::open_udp, &Feeder::open_stdout, &Feeder::open_track_input}) {
        const std::string error = (this->*open)();
        if (!error.empty()) {
            stop();
            return error;
        }
    }
    if (const std::optional<std::string> paced = start_own_pace()) {
        if (!paced->empty()) {
            stop();
            return *paced;
        }
        if (const std::string error = open_duration(); !error.empty()) {
            stop();
            return error;
        }
        return {};
    }
    departures_.start(std::chrono::steady_clock::now());
    const platform::FdResult timer = platform::open_period_timer(options_.interval);
    if (timer.error.failed()) {
        stop();
        return platform::describe(timer.error);
    }
    timer_fd_.reset(timer.fd);
    timer_notifier_ = std::make_unique<QSocketNotifier>(timer_fd_.get(), QSocketNotifier::Read);
    connect(timer_notifier_.get(), &QSocketNotifier::activated, this, &Feeder::on_period);
    if (const std::string error = open_duration(); !error.empty()) {
        stop();
        return error;
    }
    if (options_.wait_clients > 0 && server_) {
        waiting_for_clients_ = server_->connected_clients() < options_.wait_clients;
        server_->OnClientConnect = [this](net::TCustomWinSocket*) {
            if (waiting_for_clients_ && server_->connected_clients() >= options_.wait_clients) {
                waiting_for_clients_ = false;
                arm_period(true);
            }
        };
        if (waiting_for_clients_) {
            arm_period(false);
        }
    }
    return {};
}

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
    for (const inputs::TrackRow& row : rows) {
        source_.push(row);
    }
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

void Feeder::refuse_track(const std::string& problem) {
    refusal_ = "--track -: " + problem;
    finish_now();
}

void Feeder::on_period() {
    const std::uint64_t ended = platform::take_expirations(timer_fd_.get());
    if (ended == 0 || finished_ || held()) {
        return;
    }
    if (planned_) {
        // The process ran too late for the jittered departure: it leaves now, before the next.
        departure_timer_.stop();
        depart();
    }
    // One sentence per wake-up: periods missed while the process could not run are not made up
    // in a burst. A wake-up that finds the deadline passed too sends nothing: the duration is
    // kept on the same clock whatever the interval became on the way.
    const std::uint64_t period = periods_ + ended - 1;
    periods_ += ended;
    if (duration_fd_.valid() && platform::take_expirations(duration_fd_.get()) > 0) {
        finish();
        return;
    }
    compose_and_send(period, std::nullopt);
}

void Feeder::compose_and_send(std::uint64_t period, std::optional<std::int64_t> due_ns) {
    if (planned_) {
        // The process ran too late for the jittered departure: it leaves now, before the next.
        departure_timer_.stop();
        depart();
    }
    // The sentence's own time from the start: the fixed clock's steps, the grid's or the
    // period's, so that a timed track and the time field agree.
    std::chrono::nanoseconds elapsed = options_.interval * static_cast<std::int64_t>(period);
    telegram::LocalTime time{};
    if (options_.time.start_ms) {
        elapsed = options_.interval * static_cast<std::int64_t>(sent_);
        time = telegram::fixed_clock_time(*options_.time.start_ms, sent_, options_.interval);
    } else if (due_ns) {
        elapsed = std::chrono::nanoseconds(*due_ns - first_due_ns_.value_or(*due_ns));
        time = telegram::time_of_day_at(*due_ns, options_.time.base);
    } else {
        time = clock_();
    }
    const std::optional<Position> position =
        timed_track_ ? timed_track_->at(elapsed) : source_.next();
    if (track_input_ && !track_input_->enabled() && source_.waiting() < kTrackRowsWaiting) {
        track_input_->set_enabled(true);
    }
    if (!position) {
        // Standard input has not given its first row yet, or has ended.
        if (source_.ended()) {
            finish();
        }
        return;
    }
    const bool own_time = options_.time.start_ms.has_value() || due_ns.has_value();
    planned_ = Planned{period, *position,
                       own_time ? std::optional<telegram::LocalTime>(time) : std::nullopt, elapsed};
    const auto wait = departures_.plan(period, std::chrono::steady_clock::now());
    if (wait.count() > 0) {
        departure_timer_.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
        return;
    }
    depart();
}

void Feeder::depart() {
    if (!planned_ || finished_) {
        return;
    }
    const Planned planned = *planned_;
    planned_.reset();
    departures_.departed(std::chrono::steady_clock::now());
    const Position& position = planned.position;
    // Composed as it leaves, so that a jittered sentence's time field still tells the truth.
    const std::string sentence = telegram::compose_telegram_text(
        planned.time.value_or(clock_()), position.x, position.y, position.z, position.frame);
    const auto on_grid = std::chrono::duration_cast<std::chrono::milliseconds>(
        options_.interval * static_cast<std::int64_t>(planned.period));
    if (!send(sentence, on_grid)) {
        return;
    }
    ++sent_;
    const bool track_over = timed_track_
                                ? timed_track_->ended_at(planned.elapsed + options_.interval)
                                : source_.ended();
    if ((options_.count && sent_ >= *options_.count) || track_over) {
        finish();
    }
}

bool Feeder::send(const std::string& sentence, std::chrono::milliseconds since_start) {
    if (record_fd_ >= 0) {
        const std::int64_t departure = platform::clock_now_ns(platform::DeadlineClock::Wall);
        std::string line = telegram::iso8601_utc(departure);
        line += '\t';
        line.append(sentence, 0,
                    sentence.ends_with("\r\n") ? sentence.size() - 2 : sentence.size());
        line += '\n';
        if (const platform::SysError error = platform::write_whole_line(record_fd_, line);
            error.failed()) {
            if (error.number == EPIPE && record_fd_ == STDOUT_FILENO) {
                finish_now();  // the reader of standard output went away: an ordinary end
                return false;
            }
            fail("--record " + *options_.time.record + ": " + platform::describe(error));
            return false;
        }
    }
    const outlets::Delivery delivery = outlets_.deliver(sentence, since_start);
    outlets::log_delivery(sentence, delivery);
    if (!tell_health(delivery)) {
        return false;
    }
    if (delivery.out && delivery.out->dropped && stdout_->dropped() == 1 && !options_.quiet) {
        std::fprintf(stderr,
                     "quarvel-feed: standard output is not read; its sentences are dropped while "
                     "its queue is full\n");
    }
    emit sentence_sent(sentence, delivery);
    return true;
}

bool Feeder::tell_health(const outlets::Delivery& delivery) {
    if (delivery.out && delivery.out->error.number == EPIPE) {
        // `quarvel-feed --stdout | head -n 3`: the reader has what it wanted.
        finish_now();
        return false;
    }
    for (const outlets::HealthChange& change : health_.update(delivery)) {
        if (change.failing && options_.strict) {
            fail(change.line());
            return false;
        }
        if (!options_.quiet) {
            std::fprintf(stderr, "quarvel-feed: %s\n", change.line().c_str());
        }
    }
    std::fflush(stderr);
    return true;
}

void Feeder::on_stdout_failed(const platform::SysError& error) {
    if (error.number == EPIPE) {
        finish_now();
    }
}

std::vector<std::string> Feeder::start_lines() const {
    std::vector<std::string> lines;
    if (const auto tcp = tcp_bound()) {
        lines.push_back("TCP on " + endpoint_text(*tcp));
    }
    if (serial_) {
        std::string line = "serial " + options_.serial->port;
        if (serial_->Port != options_.serial->port) {
            line += " (" + serial_->Port + ")";
        }
        lines.push_back(line + " " + outlets::line_settings_text(*options_.serial));
    }
    for (const Endpoint& udp : options_.udp) {
        lines.push_back("UDP to " + endpoint_text(udp));
    }
    if (stdout_) {
        lines.push_back("stdout");
    }
    return lines;
}

bool Feeder::send_replayed(const std::string& sentence) {
    if (finished_) {
        return false;
    }
    std::string line = sentence;
    if (options_.time.retime) {
        const std::int64_t now = platform::clock_now_ns(platform::DeadlineClock::Wall);
        line = retime_sentence(sentence, telegram::time_of_day_at(now, options_.time.base));
    }
    line += "\r\n";
    if (!send(line, since_start())) {
        return false;
    }
    ++sent_;
    if (options_.count && sent_ >= *options_.count) {
        finish();
        return false;
    }
    return true;
}

void Feeder::on_grid_slot(std::int64_t due_ns) {
    if (finished_) {
        return;
    }
    if (!first_due_ns_) {
        first_due_ns_ = due_ns;
    }
    compose_and_send(periods_++, due_ns);
}

std::optional<std::string> Feeder::start_own_pace() {
    const auto failed = [this](const platform::SysError& error) {
        if (error.failed()) {
            fail(platform::describe(error));
        } else {
            finish();
        }
    };
    platform::SysError error;
    if (replay_log_) {
        ReplaySchedule schedule(*replay_log_, options_.time.speed, options_.interval,
                                options_.time.loop);
        replayer_ = std::make_unique<Replayer>(
            std::move(*replay_log_), std::move(schedule),
            [this](const std::string& line) { return send_replayed(line); }, failed);
        error = replayer_->start();
    } else if (options_.time.align) {
        grid_ = std::make_unique<WallGrid>(
            options_.interval, options_.time.phase, options_.time.base,
            [this](std::int64_t due_ns) { on_grid_slot(due_ns); }, failed);
        error = grid_->start();
    } else {
        return std::nullopt;
    }
    return platform::describe(error);
}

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

void Feeder::play_timed_track(TimedTrack track) {
    timed_track_ = std::move(track);
}

void Feeder::replay(inputs::ReplayLog log) {
    replay_log_ = std::move(log);
}

void Feeder::fail(std::string why) {
    if (failure_.empty()) {
        failure_ = std::move(why);
    }
    finish();
}

void Feeder::arm_period(bool at_once) {
    if (timer_fd_.get() < 0 || finished_) {
        return;
    }
    using std::chrono::nanoseconds;
    const nanoseconds period = settings_.interval;
    const platform::SysError error =
        held() ? platform::disarm_period_timer(timer_fd_.get())
               : platform::arm_period_timer(timer_fd_.get(), at_once ? nanoseconds(1) : period,
                                            period);
    if (error.failed()) {
        // The old grid goes on; the operator learns why the change did not take.
        std::fprintf(stderr, "quarvel-feed: %s\n", platform::describe(error).c_str());
    }
}

std::optional<ApiError> Feeder::apply(const SettingsPatch& patch) {
    if (patch.moves_position() && options_.track) {
        const char* field = patch.x_text ? "x" : patch.y_text ? "y" : patch.z_text ? "z" : "frame";
        return ApiError{409, field, "the position comes from --track"};
    }
    const Settings before = settings_;
    settings_ = patched(settings_, patch);
    if (patch.moves_position()) {
        const Position start{telegram::read_number(settings_.x_text),
                             telegram::read_number(settings_.y_text),
                             telegram::read_number(settings_.z_text), settings_.frame};
        source_ = PositionSource(start, options_.step);
    }
    const bool started = settings_.running && !before.running;
    if (started || settings_.running != before.running || settings_.interval != before.interval) {
        arm_period(started);
    }
    emit settings_changed();
    return std::nullopt;
}

std::string Feeder::send_single() {
    if (finished_) {
        return {};
    }
    const std::optional<Position> position = source_.next();
    if (!position) {
        return {};
    }
    const std::string sentence = telegram::compose_telegram_text(clock_(), position->x, position->y,
                                                                 position->z, position->frame);
    static_cast<void>(send(sentence, since_start()));  // a failed recording has ended the run
    return sentence;
}

std::string_view Feeder::position_kind() const {
    return options_.track ? "track" : options_.step ? "step" : "fixed";
}

std::optional<std::chrono::nanoseconds> Feeder::until_next_period() const {
    if (!timer_fd_.valid() || finished_ || held()) {
        return std::nullopt;
    }
    return platform::time_to_expiry(timer_fd_.get());
}

std::optional<TcpNow> Feeder::tcp_now() const {
    if (!server_) {
        return std::nullopt;
    }
    return TcpNow{server_->connected_clients(), server_->accepted_count()};
}

std::optional<Endpoint> Feeder::tcp_bound() const {
    if (!server_ || !options_.tcp) {
        return std::nullopt;
    }
    Endpoint bound = *options_.tcp;
    bound.port = server_->bound_port();
    return bound;
}

void Feeder::finish() {
    if (finished_) {
        return;
    }
    if (stdout_ && stdout_->queued() > 0) {
        finished_ = true;
        timer_notifier_.reset();
        duration_notifier_.reset();
        track_input_.reset();
        connect(stdout_.get(), &outlets::StdoutOutlet::drained, this, &Feeder::finish_now);
        drain_timer_.start(kStdoutDrainWait);
        return;
    }
    finish_now();
}

void Feeder::finish_now() {
    if (finished_ && !drain_timer_.isActive()) {
        return;
    }
    finished_ = true;
    drain_timer_.stop();
    timer_notifier_.reset();
    duration_notifier_.reset();
    track_input_.reset();
    if (stdout_ && stdout_->dropped() > 0 && !options_.quiet) {
        std::fprintf(stderr, "quarvel-feed: %llu sentences dropped for standard output\n",
                     static_cast<unsigned long long>(stdout_->dropped()));
    }
    if (replayer_) {
        replayer_->halt();
    }
    if (grid_) {
        grid_->halt();
    }
    departure_timer_.stop();
    emit finished();
}

void Feeder::stop() {
    timer_notifier_.reset();
    timer_fd_.reset();
    duration_notifier_.reset();
    duration_fd_.reset();
    track_input_.reset();
    replayer_.reset();
    grid_.reset();
    record_file_.reset();
    record_fd_ = -1;
    signals_.reset();
    outlets_.release();
    stdout_.reset();
    if (serial_) {
        outlets::drain_and_close(*serial_);
        serial_.reset();
    }
    if (server_) {
        server_->setActive(false);
        server_.reset();
    }
}

RunCounters Feeder::counters() const {
    RunCounters run;
    run.seed = options_.faults.seed.value_or(0);
    run.composed = sent_;
    run.jitter = departures_.jitter();
    run.largest_lateness = departures_.largest_lateness();
    run.outputs = outlets_.counters();
    return run;
}

}  // namespace feed::core
