/*
 * Keeps the service manager told of the run, with every message going through notify, which sends
 * nothing once listens_ is false. Status is rate-limited: on_sentence sends at once when
 * kStatusSpacing has passed since last_status_, and otherwise arms the single-shot status_timer_
 * for the rest of the spacing, so a burst gives one line at its start and one at its end. The
 * watchdog timer is set up only when the manager asks for keep-alives; it starts in ready and
 * stops in stopping or after a failed send.
 */
#include "feed/cli/service_notice.h"

#include <algorithm>

#include "feed/cli/console.h"
#include "platform/service_manager.h"

namespace feed::cli {

using namespace std::chrono_literals;

std::string service_status(const core::Feeder& feeder) {
    std::string text = std::to_string(feeder.tally().sentences()) + " sentences sent, ";
    if (const std::optional<core::TcpNow> tcp = feeder.tcp_now()) {
        text += std::to_string(tcp->clients) + " TCP clients";
    } else {
        text += "no TCP server";
    }
    return text;
}

ServiceNotice::ServiceNotice(const Options& options, const core::Feeder& feeder, QObject* parent)
    : QObject(parent),
      options_(options),
      feeder_(feeder),
      listens_(platform::service_manager_listens()) {
    // Without a listening manager neither timer is connected or armed.
    if (!listens_) {
        return;
    }
    status_timer_.setSingleShot(true);
    connect(&status_timer_, &QTimer::timeout, this, &ServiceNotice::send_status);
    connect(&feeder_, &core::Feeder::sentence_sent, this, &ServiceNotice::on_sentence);
    if (const auto interval = platform::service_watchdog_interval()) {
        // Half the interval, as sd_watchdog_enabled(3) advises: one late tick is not a hang.
        watchdog_.setInterval(
            std::max(std::chrono::duration_cast<std::chrono::milliseconds>(*interval / 2), 1ms));
        watchdog_.setTimerType(Qt::PreciseTimer);
        connect(&watchdog_, &QTimer::timeout, this, [this] { notify("WATCHDOG=1"); });
    }
}

void ServiceNotice::ready() {
    if (!listens_) {
        return;
    }
    last_status_ = std::chrono::steady_clock::now();
    notify("READY=1\nSTATUS=" + service_status(feeder_));
    // The interval stays 0 when the manager asked for no watchdog, since setInterval was never
    // called.
    if (watchdog_.interval() > 0) {
        notify("WATCHDOG=1");
        watchdog_.start();
    }
}

void ServiceNotice::stopping() {
    if (!listens_) {
        return;
    }
    status_timer_.stop();
    watchdog_.stop();
    notify("STOPPING=1\nSTATUS=" + service_status(feeder_));
}

void ServiceNotice::reloading() {
    notify("RELOADING=1");
}

void ServiceNotice::reloaded() {
    last_status_ = std::chrono::steady_clock::now();
    notify("READY=1\nSTATUS=" + service_status(feeder_));
}

void ServiceNotice::on_sentence() {
    if (status_timer_.isActive()) {
        return;
    }
    const auto since = std::chrono::steady_clock::now() - last_status_;
    if (since >= kStatusSpacing) {
        send_status();
    } else {
        // The last sentence of a burst is told too, a little later.
        status_timer_.start(std::chrono::ceil<std::chrono::milliseconds>(kStatusSpacing - since));
    }
}

void ServiceNotice::send_status() {
    last_status_ = std::chrono::steady_clock::now();
    notify("STATUS=" + service_status(feeder_));
}

void ServiceNotice::notify(const std::string& state) {
    if (!listens_) {
        return;
    }
    if (const platform::SysError error = platform::notify_service_manager(state); error.failed()) {
        // Clearing listens_ and stopping both timers makes the warning below come once, and every
        // later call sends nothing.
        listens_ = false;
        status_timer_.stop();
        watchdog_.stop();
        tell(options_, "the service manager is not told of the run: " + platform::describe(error),
             core::Priority::Warning);
    }
}

}  // namespace feed::cli
