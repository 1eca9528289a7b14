// One run of the feeder: opens the outlets the options ask for, composes a sentence on every
// period and hands it to them, and ends on the count, the duration, the end of a track read from
// standard input, a bad row in it, or an end signal (SIGINT, SIGTERM, SIGHUP).
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

#include "feed/core/departures.h"
#include "feed/core/faults.h"
#include "feed/core/position.h"
#include "feed/core/replay.h"
#include "feed/core/run_options.h"
#include "feed/core/state.h"
#include "feed/core/summary.h"
#include "feed/core/timed_track.h"
#include "feed/core/wall_grid.h"
#include "feed/inputs/track.h"
#include "outlets/outlet_health.h"
#include "outlets/outlets.h"
#include "platform/port_map.h"
#include "platform/signal_watch.h"
#include "platform/stream_watch.h"
#include "platform/unique_fd.h"

namespace feed::core {

// How long a normal end waits for standard output to take what is queued for it.
inline constexpr std::chrono::milliseconds kStdoutDrainWait{2000};

// Rows that may wait to be sent before standard input is read again.
inline constexpr std::size_t kTrackRowsWaiting = 1000;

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
    // How long until the period timer next sends; nullopt while nothing runs on it (stopped,
    // held, finished, or paced by a replay or the wall grid).
    std::optional<std::chrono::nanoseconds> until_next_period() const;
    // The TCP address actually listened on; nullopt without TCP.
    std::optional<Endpoint> tcp_bound() const;
    // After start(): one line per output as it was opened ("TCP on 0.0.0.0:4099", "serial
    // /dev/ttyUSB0 9600 8N1", "UDP to 127.0.0.1:5000", "stdout"), in delivery order but TCP first.
    std::vector<std::string> start_lines() const;

    // After finished(): 0, or 2 for a bad row on standard input, with its line in refusal().
    int exit_status() const { return refusal_.empty() ? 0 : 2; }
    const std::string& refusal() const { return refusal_; }
    // Before start(): take each position from a timed track at the sentence's time instead of
    // from the source.
    void play_timed_track(TimedTrack track);
    // Before start(): send the lines of a log instead of composed sentences.
    void replay(inputs::ReplayLog log);
    // Why the run ended early (a recording that could not be written, a timer that failed);
    // empty after an ordinary end.
    const std::string& failure() const { return failure_; }

  signals:
    // One sentence went to the outputs, and what each did with it.
    void sentence_sent(const std::string& sentence, const outlets::Delivery& delivery);
    // apply() changed the settings.
    void settings_changed();
    // The run is over: the count or duration is reached, the track ended or held a bad row, or
    // a signal came.
    void finished();

  private:
    std::string open_serial();
    std::string open_tcp();
    std::string open_udp();
    std::string watch_end_signals();
    std::string open_stdout();
    std::string open_track_input();
    std::string open_duration();
    void on_period();
    void read_track_input();
    void refuse_track(const std::string& problem);
    void depart();
    // The end of the count, the duration or the track: what waits for standard output may go
    // first, for a while.
    void finish();
    void arm_period(bool at_once);
    bool held() const { return !settings_.running || waiting_for_clients_; }
    // A signal or a bad row: at once.
    void finish_now();
    std::string open_record();
    // Starts a replay or the aligned grid instead of the period timer; nullopt when neither is
    // asked for, else "" or why it could not start.
    std::optional<std::string> start_own_pace();
    void on_grid_slot(std::int64_t due_ns);
    // Composes and sends the sentence of one period; `due_ns` is its grid time when aligned.
    void compose_and_send(std::uint64_t period, std::optional<std::int64_t> due_ns);
    bool send_replayed(const std::string& sentence);
    // Records the sentence (when asked for), then hands it to the outlets. False when the
    // recording failed and the run is over.
    bool send(const std::string& sentence, std::chrono::milliseconds since_start);
    // Time since start(), for what is sent off the period grid.
    std::chrono::milliseconds since_start() const;
    void fail(std::string why);
    // Tells each output's failure and recovery once (not with -q); with --strict a failure ends
    // the run. False when the run is over.
    bool tell_health(const outlets::Delivery& delivery);
    // A queued write to standard output failed after its send: EPIPE ends the run in order.
    void on_stdout_failed(const platform::SysError& error);

    Options options_;
    PositionSource source_;
    telegram::Clock clock_;
    FaultLayer outlets_;
    platform::PortMap port_map_;  // outlives serial_, which looks "\\.\COMn" up in it
    std::unique_ptr<TZComm> serial_;
    std::unique_ptr<net::TServerSocket> server_;
    std::unique_ptr<platform::SignalWatch> signals_;
    platform::UniqueFd timer_fd_;
    std::unique_ptr<QSocketNotifier> timer_notifier_;
    std::unique_ptr<outlets::StdoutOutlet> stdout_;
    std::unique_ptr<platform::StreamWatch> track_input_;
    inputs::TrackLines track_lines_;
    platform::UniqueFd duration_fd_;
    std::unique_ptr<QSocketNotifier> duration_notifier_;
    QTimer drain_timer_;
    std::string refusal_;
    Departures departures_;
    QTimer departure_timer_;
    // A sentence planned for a jittered departure; composed when it leaves.
    struct Planned {
        std::uint64_t period = 0;
        Position position;
        std::optional<telegram::LocalTime> time;  // its time when the clock is the grid's
        std::chrono::nanoseconds elapsed{0};
    };
    std::optional<Planned> planned_;
    std::uint64_t periods_ = 0;  // periods begun, the first at start
    std::chrono::steady_clock::time_point started_at_;
    std::uint64_t sent_ = 0;
    bool finished_ = false;
    Settings settings_;
    bool waiting_for_clients_ = false;
    std::optional<TimedTrack> timed_track_;
    std::optional<inputs::ReplayLog> replay_log_;
    std::unique_ptr<Replayer> replayer_;
    std::unique_ptr<WallGrid> grid_;
    std::optional<std::int64_t> first_due_ns_;
    platform::UniqueFd record_file_;
    int record_fd_ = -1;  // record_file_, or standard output
    std::string failure_;
    outlets::OutletHealth health_;
};

}  // namespace feed::core
