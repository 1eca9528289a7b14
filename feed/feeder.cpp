/*
 * Runs the feed: start opens the signal watch and the outlets, then a period timerfd whose
 * wake-ups drive on_period. on_period takes the next position, plans its departure through
 * Departures, and either departs at once or arms the single-shot departure timer. depart composes
 * the sentence when it leaves and hands it to the fault layer. finish ends the run once and emits
 * finished; stop releases descriptors and outlets, and the destructor calls it.
 */
#include "feed/feeder.h"

#include <chrono>
#include <cstdio>

#include "outlets/serial_line.h"
#include "outlets/telegram_log.h"
#include "platform/period_timer.h"

namespace feed {

Feeder::Feeder(Options options, PositionSource source, telegram::Clock clock, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      source_(std::move(source)),
      clock_(std::move(clock)),
      departures_(options_.interval, options_.faults.jitter, options_.faults.seed.value_or(0)) {
    // The departures and the fault layer get the same seed, 0 when none is given.
    outlets_.configure(options_.faults.plans, options_.faults.seed.value_or(0));
    departure_timer_.setSingleShot(true);
    departure_timer_.setTimerType(Qt::PreciseTimer);
    connect(&departure_timer_, &QTimer::timeout, this, &Feeder::depart);
    duration_timer_.setSingleShot(true);
    duration_timer_.setTimerType(Qt::PreciseTimer);
    connect(&duration_timer_, &QTimer::timeout, this, &Feeder::finish);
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
    // Read before the line is opened because open_serial_line is given its address; port_map_ is
    // declared before serial_, so it is destroyed after it.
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
    if (options_.tcp->port == 0) {
        // The system chose the port; whoever asked for that needs to learn it.
        Endpoint bound = *options_.tcp;
        bound.port = server_->bound_port();
        std::fprintf(stderr, "quarvel-feed: TCP on %s\n", endpoint_text(bound).c_str());
        std::fflush(stderr);
    }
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
    connect(signals_.get(), &platform::SignalWatch::received, this, &Feeder::finish);
    return {};
}

std::string Feeder::start() {
    // The order is fixed: signal watch, then serial, TCP and UDP. The first failure skips the
    // rest, and stop closes whatever was opened.
    for (auto open :
         {&Feeder::watch_end_signals, &Feeder::open_serial, &Feeder::open_tcp, &Feeder::open_udp}) {
        const std::string error = (this->*open)();
        if (!error.empty()) {
            stop();
            return error;
        }
    }
    if (options_.to_stdout) {
        outlets_.set_stdout(stdout);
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
    if (options_.duration) {
        duration_timer_.start(*options_.duration);
    }
    return {};
}

void Feeder::on_period() {
    // take_expirations gives the number of periods that ended since the last read; with 0, or
    // after finish, there is nothing to do.
    const std::uint64_t ended = platform::take_expirations(timer_fd_.get());
    if (ended == 0 || finished_) {
        return;
    }
    if (planned_) {
        // The process ran too late for the jittered departure: it leaves now, before the next.
        departure_timer_.stop();
        depart();
    }
    // One sentence per wake-up: periods missed while the process could not run are not made up
    // in a burst, but they count towards the duration.
    const std::uint64_t period = periods_ + ended - 1;
    periods_ += ended;
    // With interval 100 ms and duration 1 s, period 10 reaches 1000 ms, so the run ends after
    // periods 0 to 9, ten sentences.
    if (options_.duration &&
        std::chrono::milliseconds(options_.interval * period) >= *options_.duration) {
        finish();
        return;
    }
    const std::optional<Position> position = source_.next();
    if (!position) {
        finish();
        return;
    }
    // The position is taken now, but the sentence's time is read only when it departs.
    planned_ = Planned{period, *position};
    const auto wait = departures_.plan(period, std::chrono::steady_clock::now());
    if (wait.count() > 0) {
        // Rounded up so that the timer never fires before the planned moment.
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
    // Reset before sending so that a second call, from the timer or from on_period, finds nothing
    // planned.
    planned_.reset();
    departures_.departed(std::chrono::steady_clock::now());
    const Position& position = planned.position;
    const std::string sentence = telegram::compose_telegram_text(clock_(), position.x, position.y,
                                                                 position.z, position.frame);
    // The planned offset on the grid: period 6 at 100 ms is 600 ms, however far the jitter moved
    // the departure.
    const auto on_grid = options_.interval * static_cast<std::int64_t>(planned.period);
    outlets::log_delivery(sentence, outlets_.deliver(sentence, on_grid));
    ++sent_;
    // The count is checked after sending, so count N gives exactly N sentences.
    if ((options_.count && sent_ >= *options_.count) || source_.ended()) {
        finish();
    }
}

void Feeder::finish() {
    // finish can come from an end signal, the duration timer, on_period and depart; only the first
    // call acts.
    if (finished_) {
        return;
    }
    finished_ = true;
    timer_notifier_.reset();
    duration_timer_.stop();
    departure_timer_.stop();
    emit finished();
}

void Feeder::stop() {
    timer_notifier_.reset();
    timer_fd_.reset();
    signals_.reset();
    // The fault layer lets go of the outlets before the serial port and the server it points to
    // are closed and destroyed.
    outlets_.release();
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

}  // namespace feed
