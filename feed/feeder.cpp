#include "feed/feeder.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "feed/serial_output.h"
#include "platform/period_timer.h"
#include "platform/termination_signals.h"
#include "platform/udp_sender.h"

namespace feed {

Feeder::Feeder(Options options, PositionSource source, int signal_fd, panel::Clock clock,
               QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      source_(std::move(source)),
      clock_(std::move(clock)),
      signal_fd_(signal_fd) {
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
    const SerialLine& line = *options_.serial;
    const SerialTarget target = resolve_serial_port(line.port);
    if (!target.error.empty()) {
        return "--serial " + line.port + ": " + target.error;
    }
    port_map_ = platform::read_port_map(platform::system_port_map_sources());
    serial_ = std::make_unique<TZComm>(nullptr);
    serial_->set_port_map(&port_map_);
    serial_->Port = target.port;
    serial_->BaudRate = line.baud;
    serial_->Parity = line.parity;
    serial_->DataBits = line.data_bits;
    serial_->StopBits = line.stop_bits;
    if (serial_->OpenConnection() == 0) {
        const std::string why = serial_open_failure(*serial_);
        serial_.reset();
        return "--serial " + line.port + ": " + why;
    }
    TZComm* comm = serial_.get();
    fanout_.attach(Channel::Serial, [comm](const std::string& sentence) {
        comm->WriteComm(sentence.data(), static_cast<std::int32_t>(sentence.size()));
    });
    return {};
}

std::string Feeder::open_tcp() {
    if (!options_.tcp) {
        return {};
    }
    server_ = std::make_unique<net::TServerSocket>();
    // As the panel: no error of a client ever reaches the user or stops the feed.
    server_->OnClientError = [](QObject*, net::TCustomWinSocket* socket, net::TErrorEvent kind,
                                int& code) {
        if (kind == net::eeConnect) {
            socket->close();
        }
        code = 0;
    };
    server_->setAddress(options_.tcp->address);
    server_->setPort(options_.tcp->port);
    try {
        server_->setActive(true);
    } catch (const net::ESocketError& error) {
        server_.reset();
        return "--tcp " + endpoint_text(*options_.tcp) + ": " + error.what();
    }
    if (options_.tcp->port == 0) {
        // The system chose the port; whoever asked for that needs to learn it.
        Endpoint bound = *options_.tcp;
        bound.port = server_->bound_port();
        std::fprintf(stderr, "quarvel-feed: TCP on %s\n", endpoint_text(bound).c_str());
        std::fflush(stderr);
    }
    net::TServerSocket* server = server_.get();
    fanout_.attach(Channel::Tcp, [server](const std::string& sentence) {
        net::write_to_every_client(*server, sentence.c_str());
    });
    return {};
}

std::string Feeder::open_udp() {
    for (const Endpoint& endpoint : options_.udp) {
        const platform::FdResult opened =
            platform::open_udp_sender(endpoint.address, endpoint.port, options_.udp_ttl);
        if (opened.error.failed()) {
            return "--udp " + endpoint_text(endpoint) + ": " + platform::describe(opened.error);
        }
        udp_fds_.push_back(opened.fd);
        const int fd = opened.fd;
        // A datagram nobody takes is lost, as on the wire; the next one is tried afresh.
        fanout_.attach(Channel::Udp, [fd](const std::string& sentence) {
            platform::send_datagram(fd, sentence.data(), sentence.size());
        });
    }
    return {};
}

std::string Feeder::start() {
    for (auto open : {&Feeder::open_serial, &Feeder::open_tcp, &Feeder::open_udp}) {
        const std::string error = (this->*open)();
        if (!error.empty()) {
            stop();
            return error;
        }
    }
    if (options_.to_stdout) {
        fanout_.attach(Channel::Stdout, [](const std::string& sentence) {
            std::fwrite(sentence.data(), 1, sentence.size(), stdout);
            std::fflush(stdout);
        });
    }
    if (signal_fd_ >= 0) {
        signal_notifier_ = std::make_unique<QSocketNotifier>(signal_fd_, QSocketNotifier::Read);
        connect(signal_notifier_.get(), &QSocketNotifier::activated, this, [this] {
            if (platform::take_termination_signal(signal_fd_) != 0) {
                finish();
            }
        });
    }
    const platform::FdResult timer = platform::open_period_timer(options_.interval);
    if (timer.error.failed()) {
        stop();
        return platform::describe(timer.error);
    }
    timer_fd_ = timer.fd;
    timer_notifier_ = std::make_unique<QSocketNotifier>(timer_fd_, QSocketNotifier::Read);
    connect(timer_notifier_.get(), &QSocketNotifier::activated, this, &Feeder::on_period);
    if (options_.duration) {
        duration_timer_.start(*options_.duration);
    }
    return {};
}

void Feeder::on_period() {
    const std::uint64_t ended = platform::take_expirations(timer_fd_);
    if (ended == 0 || finished_) {
        return;
    }
    // One sentence per wake-up: periods missed while the process could not run are not made up
    // in a burst, but they count towards the duration.
    const std::uint64_t period = periods_ + ended - 1;
    periods_ += ended;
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
    fanout_.send(panel::compose_telegram_text(clock_(), position->x, position->y, position->z,
                                              position->frame));
    ++sent_;
    if ((options_.count && sent_ >= *options_.count) || source_.ended()) {
        finish();
    }
}

void Feeder::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    timer_notifier_.reset();
    duration_timer_.stop();
    emit finished();
}

void Feeder::stop() {
    timer_notifier_.reset();
    signal_notifier_.reset();
    platform::close_descriptor(timer_fd_);
    timer_fd_ = -1;
    if (serial_) {
        // Closing discards what the line has not sent yet; at 9600 baud the last sentence
        // needs some 70 ms to leave. The bound is the component's own wait for one byte.
        const auto deadline = std::chrono::steady_clock::now() + TZComm::kWriteWait;
        while (serial_->GetQCountOut() > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        serial_->CloseConnection();
        serial_.reset();
    }
    if (server_) {
        server_->setActive(false);
        server_.reset();
    }
    for (int fd : udp_fds_) {
        platform::close_descriptor(fd);
    }
    udp_fds_.clear();
    fanout_ = Fanout();
}

}  // namespace feed
