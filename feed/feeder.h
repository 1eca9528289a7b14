// One run of the feeder: opens the outlets the options ask for, composes a sentence on every
// period and hands it to them, and ends on the count, the duration, the end of a track read from
// standard input, or an end signal (SIGINT, SIGTERM, SIGHUP).
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

#include "feed/departures.h"
#include "feed/options.h"
#include "feed/position.h"
#include "feed/summary.h"
#include "outlets/faults.h"
#include "platform/port_map.h"
#include "platform/signal_watch.h"
#include "platform/unique_fd.h"

namespace feed {

class Feeder : public QObject {
    Q_OBJECT
  public:
    // `clock` gives the time of each sentence. The end signals must be blocked already
    // (platform::block_end_signals) for the feeder to see them.
    Feeder(Options options, PositionSource source,
           telegram::Clock clock = telegram::local_wall_clock, QObject* parent = nullptr);
    ~Feeder() override;

    // Opens every outlet and starts the period. "" on success, else the line that tells why
    // (the outlets opened so far are closed again).
    [[nodiscard]] std::string start();
    // Closes the serial port and gives every TCP client end-of-file; harmless twice.
    void stop();
    // What the run did so far; complete once it is stopped.
    RunCounters counters() const;

  signals:
    // The run is over: the count or duration is reached, the track ended, or a signal came.
    void finished();

  private:
    std::string open_serial();
    std::string open_tcp();
    std::string open_udp();
    std::string watch_end_signals();
    void on_period();
    void depart();
    void finish();

    Options options_;
    PositionSource source_;
    telegram::Clock clock_;
    outlets::FaultLayer outlets_;
    platform::PortMap port_map_;  // outlives serial_, which looks "\\.\COMn" up in it
    std::unique_ptr<TZComm> serial_;
    std::unique_ptr<net::TServerSocket> server_;
    std::unique_ptr<platform::SignalWatch> signals_;
    platform::UniqueFd timer_fd_;
    std::unique_ptr<QSocketNotifier> timer_notifier_;
    QTimer duration_timer_;
    Departures departures_;
    QTimer departure_timer_;
    struct Planned {
        std::uint64_t period = 0;
        Position position;
    };
    std::optional<Planned> planned_;  // composed when it leaves
    std::uint64_t periods_ = 0;       // periods begun, the first at start
    std::uint64_t sent_ = 0;
    bool finished_ = false;
};

}  // namespace feed
