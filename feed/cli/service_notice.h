// What the service manager is told of a run: that it is ready, how it goes (at most once a
// second, however fast the sentences go), that it is alive (the watchdog's keep-alive, from the
// event loop, so a loop that hangs stops it) and that it stops. Nothing is sent, and no timer
// runs, when no manager listens.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <string>

#include "feed/cli/options.h"
#include "feed/core/feeder.h"

namespace feed::cli {

// The least time between two status lines.
inline constexpr std::chrono::milliseconds kStatusSpacing{1000};

// "STATUS=" text: "12 sentences sent, 2 TCP clients" ("..., no TCP server" without one).
std::string service_status(const core::Feeder& feeder);

class ServiceNotice : public QObject {
    Q_OBJECT
  public:
    ServiceNotice(const Options& options, const core::Feeder& feeder, QObject* parent = nullptr);

    // Once every output and the control port are open, before the first wait on the event loop.
    void ready();
    // At the end, before the outputs close.
    void stopping();
    // Around a reload of the options: the manager shows the unit reloading until it is told
    // ready again.
    void reloading();
    void reloaded();

  private:
    void on_sentence();
    void send_status();
    // Sends `state`; a manager that cannot be reached is told of once, then left alone.
    void notify(const std::string& state);

    const Options& options_;
    const core::Feeder& feeder_;
    bool listens_ = false;
    QTimer status_timer_;  // the status held back by the spacing
    QTimer watchdog_;
    std::chrono::steady_clock::time_point last_status_{};
};

}  // namespace feed::cli
