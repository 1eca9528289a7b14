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
#include <variant>
#include <vector>

#include "feed/core/departures.h"
#include "feed/core/faults.h"
#include "feed/core/pace.h"
#include "feed/core/position.h"
#include "feed/core/reload.h"
#include "feed/core/replay.h"
#include "feed/core/run_options.h"
#include "feed/core/state.h"
#include "feed/core/summary.h"
#include "feed/core/tally.h"
#include "feed/core/timed_track.h"
#include "feed/inputs/track.h"
#include "outlets/outlets.h"
#include "outlets/pty_outlet.h"
#include "outlets/stdout_outlet.h"
#include "outlets/tcp_connect_outlet.h"
#include "platform/port_map.h"
#include "platform/signal_watch.h"
#include "platform/stream_watch.h"
#include "platform/unique_fd.h"

namespace feed::core {

// How long a normal end waits for standard output (without a pace: every output) to take what is
// queued for it.
inline constexpr std::chrono::milliseconds kStdoutDrainWait{2000};

// Rows that may wait to be sent before standard input is read again.
inline constexpr std::size_t kTrackRowsWaiting = 1000;

// What a reload did to the outputs.
struct Reopened {
    // "UDP to 127.0.0.1:5001 closed", "UDP to 127.0.0.1:5002 opened", in that order.
    std::vector<std::string> done;
    // A group that could not open as asked, with the option, why, and what became of it.
    std::vector<std::string> refused;
    // The groups left as they were, for the next reload to try again.
    OutputGroups kept;
};

class Feeder : public QObject {
    Q_OBJECT
  public:
    // `clock` gives the time of each sentence. The end signals must be blocked already
    // (platform::block_end_signals) for the feeder to see them.
    Feeder(Options options, PositionSource source,
           telegram::Clock clock = telegram::local_wall_clock, QObject* parent = nullptr);
    ~Feeder() override;

    // Opens every outlet and starts the pace. "" on success, else the line that tells why
    // (the outlets opened so far are closed again).
    [[nodiscard]] std::string start();
    // Closes the serial port and gives every TCP client end-of-file; harmless twice.
    void stop();
    // What the run did so far; complete once it is stopped.
    RunCounters counters() const;

    // Live control, all on the event loop's thread, so a change lands between two sentences.
    // What the feed does now.
    const State& state() const { return state_; }
    // Applies every field of `patch` at once, or none: fault texts --fault would refuse are
    // refused with 400 and its words; a field that cannot change now (see changeable()), or a
    // value the pace cannot take, with 409 and why. A new
    // interval reaches the pace, the fixed clock, a timed track's time and the jitter from the
    // next departure on; new fault plans the next sentence; running false holds the pace, true
    // resumes it.
    std::optional<ApiError> apply(const StatePatch& patch);
    // For a reload: the outputs of `groups` as `next` gives them, each group alone. What did not
    // change goes on untouched, its clients and counts with it; a group that fails to open as
    // asked stays as it was. What a closed output did stays in the run's summary.
    Reopened reopen(const Options& next, const OutputGroups& groups);
    // Whether each field can change now, and why not; and whether a single sentence can go.
    Changeability changeable() const;
    // Sends one sentence now, as the panel's "Single". Refused with 409 and why when the run is
    // over (a track has ended) or the sentences come from a replayed log.
    std::variant<std::string, ApiError> send_single();
    // "fixed", "step" or "track": where the sentences' position comes from.
    std::string_view position_kind() const;
    // The TCP server's clients now and in all; nullopt without TCP.
    std::optional<TcpNow> tcp_now() const;
    // How long until the pace next sends; nullopt while nothing is armed (held, finished).
    std::optional<std::chrono::nanoseconds> until_next_departure() const;
    // What each output did with the sentences so far.
    const Tally& tally() const { return tally_; }
    // The position the last sentence sent carries, as the feeder held it (the frame's order of X
    // and Y aside); for a replayed line, what its fields say when it is a sentence of the
    // composer's, else nullopt.
    const std::optional<Position>& last_position() const { return last_position_; }
    // The faults `texts` give (--fault's words, as the command line reads them against this run's
    // outputs and `period`), or why not (400).
    std::variant<StatePatch::Faults, ApiError> read_faults(const std::vector<std::string>& texts,
                                                           std::chrono::milliseconds period) const;
    // How late the departures left, so far.
    const LatenessHistogram& lateness() const { return departures_.lateness(); }
    // The TCP address actually listened on; nullopt without TCP.
    std::optional<Endpoint> tcp_bound() const;
    // After start(): one line per output as it was opened ("TCP on 0.0.0.0:4099", "serial
    // /dev/ttyUSB0 9600 8N1", "UDP to 127.0.0.1:5000", "stdout"), in delivery order but TCP first.
    std::vector<std::string> start_lines() const;

    // After finished(): 0, or 2 for a bad row on standard input, with its line in refusal(); after
    // a failed start(), 2 when a path given holds someone else's file.
    int exit_status() const { return refusal_.empty() ? 0 : 2; }
    const std::string& refusal() const { return refusal_; }
    // Before start(): take each position from a timed track at the sentence's time instead of
    // from the source.
    void play_timed_track(TimedTrack track);
    // Before start(): send the lines of a log instead of composed sentences, on its own pace.
    void replay(inputs::ReplayLog log);
    // Why the run ended early (a recording that could not be written, a timer that failed);
    // empty after an ordinary end.
    const std::string& failure() const { return failure_; }

  signals:
    // One sentence went to the outputs; the tally holds what each did with it.
    void sentence_sent(const std::string& sentence);
    // apply() changed the state.
    void state_changed();
    // The run is over: the count or duration is reached, the track ended or held a bad row, or
    // a signal came.
    void finished();

  private:
    std::string open_serial();
    std::string open_pty();
    std::string open_tcp();
    std::string open_tcp_connect();
    void add_connection(const outlets::ConnectTarget& target);
    // Into the delivery order and the tally.
    void add_outlet(Outlet& outlet);
    // Out of both: the tally keeps what it did apart.
    void remove_outlet(const Outlet& outlet);
    void close_serial();
    void close_serial(std::unique_ptr<TZComm>& comm, std::unique_ptr<outlets::SerialOutlet>& outlet,
                      std::unique_ptr<outlets::PtyOutlet>& pty);
    void reopen_serial(const Options& next, Reopened& told);
    void reopen_udp(const Options& next, Reopened& told);
    void reopen_connections(const Options& next, Reopened& told);
    // The serial line's start line, "" without one.
    std::string serial_line() const;
    // A connection out that failed or came back: told once each (not with -q); with --strict a
    // failure ends the run.
    void tell_link(const std::string& line, bool failing);
    // The server's clients and the connections out that are up, for --wait-clients.
    int connected_clients() const;
    // Lets the first sentence go once --wait-clients has its clients.
    void update_waiting();
    std::string open_udp();
    std::string watch_end_signals();
    std::string open_stdout();
    std::string open_track_input();
    std::string open_duration();
    std::string open_record();
    void read_track_input();
    void refuse_track(const std::string& problem);
    // The pace's departure: planned, and sent at once or when the jitter says.
    bool on_departure(const Departure& departure);
    Pace::OnDeparture departure_handler();
    // The log is used up, or the pace's timer failed.
    Pace::OnEnd end_handler();
    // No pace: every output has taken what it was given.
    UnpacedPace::Ready outputs_ready();
    void depart();
    // Holds the pace while the feed is stopped or waits for its clients, and resumes it after.
    void update_hold();
    bool held() const { return !state_.running || waiting_for_clients_; }
    // Why `field` cannot change now; nullopt when it can.
    std::optional<std::string> fixed_because(Field field) const;
    // The end of the count, the duration or the track: what waits for standard output may go
    // first, for a while.
    void finish();
    // A signal or a bad row: at once.
    void finish_now();
    // Records the sentence (when asked for), then hands it to the outlets and tallies what they
    // did. False when the recording failed and the run is over.
    // `stamp_ns` is the recording's time when it is not the wall clock's now.
    bool send(const std::string& sentence, std::chrono::milliseconds since_start,
              std::optional<std::int64_t> stamp_ns = std::nullopt);
    // Time since start(), for what is sent off the pace.
    std::chrono::milliseconds since_start() const;
    void fail(std::string why);
    // Tells each output's failure and recovery once (not with -q); with --strict a failure ends
    // the run. False when the run is over.
    bool tell_health(const std::vector<HealthChange>& changes);
    // A queued write to standard output failed after its send: EPIPE ends the run in order.
    void on_stdout_failed(const platform::SysError& error);

    // What the run was given. What it does now is state_: the fields the state holds are read
    // there, never here.
    Options options_;
    State state_;
    PositionSource source_;
    telegram::Clock clock_;
    FaultLayer outlets_;
    Tally tally_;
    platform::PortMap port_map_;  // outlives serial_, which looks "\\.\COMn" up in it
    std::unique_ptr<TZComm> serial_;
    std::unique_ptr<outlets::SerialOutlet> serial_outlet_;
    std::unique_ptr<outlets::PtyOutlet> pty_;
    std::unique_ptr<outlets::TcpOutlet> tcp_outlet_;
    struct UdpDestination {
        Endpoint endpoint;
        std::unique_ptr<outlets::UdpOutlet> outlet;
    };
    std::vector<UdpDestination> udp_;
    std::vector<std::unique_ptr<outlets::TcpConnectOutlet>> connects_;
    std::unique_ptr<net::TServerSocket> server_;
    std::unique_ptr<platform::SignalWatch> signals_;
    std::unique_ptr<outlets::StdoutOutlet> stdout_;
    std::unique_ptr<platform::StreamWatch> track_input_;
    inputs::TrackLines track_lines_;
    platform::UniqueFd duration_fd_;
    std::unique_ptr<QSocketNotifier> duration_notifier_;
    QTimer drain_timer_;
    // Without a pace, the end waits (up to kStdoutDrainWait) for every output to take all it holds.
    QTimer backlog_timer_;
    std::string refusal_;
    std::unique_ptr<Pace> pace_;
    bool pace_held_ = false;
    Departures departures_;
    QTimer departure_timer_;
    // A departure planned for later by the jitter; composed when it leaves.
    struct Planned {
        std::chrono::nanoseconds elapsed{0};      // the sentence's own time from the first
        std::optional<telegram::LocalTime> time;  // its time, when not the wall clock's now
        const inputs::LogLine* line = nullptr;    // a replayed line, kept by the pace
        std::size_t index = 0;                    // its place among the log's lines
        std::optional<std::int64_t> stamp_ns;     // --record's time without a pace
    };
    std::optional<Planned> planned_;
    // Where the sentences' own time starts: the first departure's due time, or grid point.
    std::optional<std::chrono::nanoseconds> first_due_;
    std::optional<std::int64_t> first_point_ns_;
    // The fixed clock's time of the last sentence sent, from its start.
    std::optional<std::chrono::nanoseconds> fixed_elapsed_;
    std::chrono::steady_clock::time_point started_at_;
    std::uint64_t sent_ = 0;  // departures sent, for --count
    std::optional<Position> last_position_;
    bool finished_ = false;
    bool waiting_for_clients_ = false;
    std::optional<TimedTrack> timed_track_;
    platform::UniqueFd record_file_;
    int record_fd_ = -1;  // record_file_, or standard output
    std::string failure_;
};

}  // namespace feed::core
