// One run of the feeder: opens the outputs the options ask for, composes a sentence on every
// period with the panel's composer and hands it to the outputs, and ends on the count, the
// duration, the end of a track read from standard input, or SIGINT/SIGTERM.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "feed/fanout.h"
#include "feed/options.h"
#include "feed/position.h"
#include "net/server_socket.h"
#include "platform/port_map.h"
#include "zcomm/zcomm.h"

namespace feed {

class Feeder : public QObject {
    Q_OBJECT
  public:
    // `signal_fd`: the termination signals' descriptor (platform::open_termination_signals),
    // or -1 for none. `clock` gives the time of each sentence.
    Feeder(Options options, PositionSource source, int signal_fd,
           panel::Clock clock = panel::local_wall_clock, QObject* parent = nullptr);
    ~Feeder() override;

    // Opens every output and starts the period. "" on success, else the line that tells why
    // (the outputs opened so far are closed again).
    std::string start();
    // Closes the serial port and gives every TCP client end-of-file; harmless twice.
    void stop();

  signals:
    // The run is over: the count or duration is reached, the track ended, or a signal came.
    void finished();

  private:
    std::string open_serial();
    std::string open_tcp();
    std::string open_udp();
    void on_period();
    void finish();

    Options options_;
    PositionSource source_;
    panel::Clock clock_;
    Fanout fanout_;
    platform::PortMap port_map_;  // outlives serial_, which looks "\\.\COMn" up in it
    std::unique_ptr<TZComm> serial_;
    std::unique_ptr<net::TServerSocket> server_;
    std::vector<int> udp_fds_;
    int timer_fd_ = -1;
    int signal_fd_ = -1;
    std::unique_ptr<QSocketNotifier> timer_notifier_;
    std::unique_ptr<QSocketNotifier> signal_notifier_;
    QTimer duration_timer_;
    std::uint64_t periods_ = 0;  // periods begun, the first at start
    std::uint64_t sent_ = 0;
    bool finished_ = false;
};

}  // namespace feed
