// The TCP broadcast server: a listening socket on the UI thread and the list of
// the clients it has accepted. It never reads what clients send and never
// waits: each telegram costs one non-blocking send per client, and a client
// gets whole telegrams or none (the rest of one it took in part follows when
// its socket can take more).
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/readiness_engine.h"
#include "platform/socket_calls.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace net {

// A socket failure raised by the server: the text for the operator and the system's reason
// (the failing call and its errno; nothing failed when the error is the peer's, as for an
// uncleared client error without a call of ours behind it).
class ESocketError : public std::runtime_error {
  public:
    explicit ESocketError(const std::string& text, platform::SysError reason = {})
        : std::runtime_error(text), reason_(std::move(reason)) {}
    const platform::SysError& reason() const { return reason_; }

  private:
    platform::SysError reason_;
};

// Kinds of client error handed to OnClientError. On Linux they come from:
//   eeSend       - send() failed with anything but EAGAIN/EWOULDBLOCK;
//   eeReceive    - EPOLLERR with a pending SO_ERROR while the peer has not hung
//                  up (both directions still up);
//   eeConnect    - a freshly accepted socket already holds a pending SO_ERROR
//                  (typically reset by the peer while waiting to be accepted);
//   eeDisconnect - EPOLLERR with a pending SO_ERROR together with EPOLLHUP or
//                  EPOLLRDHUP: an abortive close such as a reset by the peer.
//                  The connection is closed right after the report, as for an
//                  orderly close: left open, a reset flood while no telegram is
//                  sent would eat every descriptor.
// eeGeneral and eeAccept are never reported.
enum TErrorEvent : int {
    eeGeneral = 0,
    eeSend = 1,
    eeReceive = 2,
    eeConnect = 3,
    eeDisconnect = 4,
    eeAccept = 5,
};

class TServerSocket;

// One accepted client connection. Owned by its TServerSocket; a pointer stays
// valid until the connection has been removed from the list.
class TCustomWinSocket {
  public:
    TCustomWinSocket(const TCustomWinSocket&) = delete;
    TCustomWinSocket& operator=(const TCustomWinSocket&) = delete;

    // Sends the text up to its NUL in one non-blocking send. Returns the bytes
    // taken now, 0 if the connection is closed, -1 when nothing was taken. A
    // text taken in part is not cut: its rest is kept and sent, before
    // anything else, as soon as the socket can take more. While such a rest
    // waits, a new text is refused whole (-1), so the peer never sees a line
    // begin in the middle of another. A failure other than would-block calls
    // OnClientError (eeSend), closes the connection and, if the handler left
    // the error number non-zero, raises ESocketError naming "send".
    int send_text(const char* text);
    // As send_text, for a byte range.
    int send_buf(const char* data, int length);
    // Closes the socket at once; the connection leaves the list after the
    // current Qt event has been handled.
    void close();
    // True until the connection has been closed.
    bool connected() const { return fd_.valid(); }
    // The socket's descriptor, -1 once closed.
    int handle() const { return fd_.get(); }
    // Bytes of a text taken in part that still wait to be sent.
    std::size_t tail_size() const { return tail_.size(); }

  private:
    friend class TServerSocket;
    TCustomWinSocket(TServerSocket& server, platform::UniqueFd fd)
        : server_(server), fd_(std::move(fd)) {}
    int fail_send(int number);

    TServerSocket& server_;
    platform::UniqueFd fd_;
    std::string tail_;
};

// Handler of client errors: it may change ErrorCode; left non-zero, the error
// is raised as ESocketError.
using TSocketErrorEvent = std::function<void(QObject* Sender, TCustomWinSocket* Socket,
                                             TErrorEvent ErrorEvent, int& ErrorCode)>;

// Listens on Address:Port (0.0.0.0 unless set; the system's longest backlog) and keeps the
// accepted clients, oldest first. Every call is for the UI thread. Accepting and noticing a
// client's close happen in Qt events between other events, never during a call. Clients never
// take the last kDescriptorReserve descriptors below the process's limit: a connection that
// would is accepted and closed. A client that shuts down its sending side is closed as for a
// full close: the feed is one-way, and a peer gone quiet is taken for one that has left.
class TServerSocket : public QObject {
    Q_OBJECT
  public:
    // The epoll set is made here; if that fails, starting raises the error.
    explicit TServerSocket(QObject* parent = nullptr);
    ~TServerSocket() override;

    // True while listening.
    bool Active() const { return listen_fd_.valid(); }
    // true: socket, bind, listen; on failure nothing is kept, Active stays
    // false and ESocketError is raised with the system's reason: "Can't create
    // new socket (socket: <system text>)", or the system error naming "bind",
    // "listen", ... false: closes every connection,
    // newest first, and removes it at once, then closes the listener.
    void setActive(bool active);

    // The port to listen on (0 lets the system choose); takes effect at the
    // next start.
    int Port() const { return port_; }
    void setPort(int port) { port_ = port; }
    // The address to listen on, 0.0.0.0 unless set; "::" takes IPv4 and IPv6. Takes effect at
    // the next start.
    const platform::IpAddress& Address() const { return address_; }
    void setAddress(const platform::IpAddress& address) { address_ = address; }
    // The port actually listened on, 0 when not active.
    std::uint16_t bound_port() const;

    // Number of listed connections, closed ones awaiting removal included.
    int active_connections() const { return static_cast<int>(connections_.size()); }
    // Number of listed connections still open.
    int connected_clients() const;
    // Connection i, 0 being the oldest; nullptr outside 0..active_connections()-1.
    TCustomWinSocket* connection(int i) const;

    // How many readiness dispatches have run (each is one wake-up of the UI
    // thread for the sockets).
    std::uint64_t dispatch_count() const;
    // Handles every socket event pending now, as the Qt loop would; the
    // errors it raises (ESocketError) reach the caller.
    void process_ready();

    // Descriptors kept free for the program itself. Measured beyond those it
    // holds after start-up: 4 for the open serial port, up to 4 more while a
    // dialog or message box loads its icons and plugins, 1 for the clock's
    // zone file; 64 leaves room for what a different desktop loads.
    static constexpr int kDescriptorReserve = 64;

    // Accepts that failed for a reason other than running out of descriptors (those meet the
    // reserve) or finding nothing pending, over the server's life, and the last such failure.
    std::uint64_t accept_failures() const { return accept_failures_; }
    const platform::SysError& last_accept_error() const { return last_accept_error_; }

    TSocketErrorEvent OnClientError;
    // Called once a client has been accepted and kept (it counts in connected_clients()).
    std::function<void(TCustomWinSocket* Socket)> OnClientConnect;
    // Called once a connection has been closed, by either side, before it leaves the list.
    std::function<void(TCustomWinSocket* Socket)> OnClientDisconnect;
    // Takes in a socket connected elsewhere (a connect of ours), to be served as an accepted
    // client is, whether or not the server listens; nullptr when it cannot be watched (it is
    // closed then).
    TCustomWinSocket* adopt(platform::UniqueFd fd);
    // Clients accepted and kept since the server was made.
    std::uint64_t accepted_count() const { return accepted_count_; }

  private:
    friend class TCustomWinSocket;

    void start();
    void stop();
    void on_listener_ready(std::uint32_t events);
    enum class Accepted { Kept, Refused, NoneLeft };
    Accepted accept_one(long first_reserved);
    bool drop_pending_connection();
    void on_client_ready(TCustomWinSocket* client, std::uint32_t events);
    void keep_tail(TCustomWinSocket& client, const char* rest, std::size_t size);
    void send_tail(TCustomWinSocket& client);
    bool watch_output(TCustomWinSocket& client, bool watch);
    void close_connection(TCustomWinSocket& client);
    void remove_closed();
    void report(TCustomWinSocket* client, TErrorEvent kind, int& code);
    void pause_listener(bool paused);

    int port_ = 0;
    platform::IpAddress address_ = platform::ipv4_any();
    std::uint64_t accepted_count_ = 0;
    platform::UniqueFd listen_fd_;
    platform::UniqueFd spare_fd_;
    std::uint64_t accept_failures_ = 0;
    platform::SysError last_accept_error_;
    bool listener_paused_ = false;
    bool removal_posted_ = false;
    platform::SysError engine_error_;
    std::unique_ptr<platform::ReadinessEngine> engine_;
    std::vector<std::unique_ptr<TCustomWinSocket>> connections_;
};

// Sends the NUL-terminated text once to every listed connection, oldest first, reading the
// count anew before each pass (a send may close the connection it went to); returns how many
// took all of it at once (a client that took part of it gets the rest later).
int write_to_every_client(TServerSocket& server, const char* text);

// The text of a system error raised by the server:
// "Windows socket error: <system text> (<number>), on API '<call>'".
std::string socket_error_text(int number, const char* call);

}  // namespace net
