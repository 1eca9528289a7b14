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

#include "feed/feed_state.h"
#include "feed/options.h"
#include "feed/position.h"
#include "outlets/outlets.h"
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

    // Live control, all on the event loop's thread, so a change lands between two sentences.
    // The settings the next sentence is composed from.
    const Settings& settings() const { return settings_; }
    // Applies every field of `patch` at once; a changed interval starts the period grid anew
    // from now, a start sends at once. Refused (409) when the position comes from a track.
    std::optional<ApiError> apply(const SettingsPatch& patch);
    // Sends one sentence now, as the panel's "Single"; "" when a track has ended.
    std::string send_single();
    // "fixed", "step" or "track": where the sentences' position comes from.
    std::string_view position_kind() const;
    // The TCP server's clients now and in all; nullopt without TCP.
    std::optional<TcpNow> tcp_now() const;
    // The TCP address actually listened on; nullopt without TCP.
    std::optional<Endpoint> tcp_bound() const;

  signals:
    // One sentence went to the outputs, and what each did with it.
    void sentence_sent(const std::string& sentence, const outlets::Delivery& delivery);
    // apply() changed the settings.
    void settings_changed();
    // The run is over: the count or duration is reached, the track ended, or a signal came.
    void finished();

  private:
    std::string open_serial();
    std::string open_tcp();
    std::string open_udp();
    std::string watch_end_signals();
    void on_period();
    void finish();
    void send(const std::string& sentence);
    void arm_period(bool at_once);
    bool held() const { return !settings_.running || waiting_for_clients_; }

    Options options_;
    PositionSource source_;
    telegram::Clock clock_;
    outlets::Outlets outlets_;
    platform::PortMap port_map_;  // outlives serial_, which looks "\\.\COMn" up in it
    std::unique_ptr<TZComm> serial_;
    std::unique_ptr<net::TServerSocket> server_;
    std::unique_ptr<platform::SignalWatch> signals_;
    platform::UniqueFd timer_fd_;
    std::unique_ptr<QSocketNotifier> timer_notifier_;
    QTimer duration_timer_;
    std::uint64_t periods_ = 0;  // periods begun, the first at start
    std::uint64_t sent_ = 0;
    bool finished_ = false;
    Settings settings_;
    bool waiting_for_clients_ = false;
};

}  // namespace feed
