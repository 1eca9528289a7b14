// The TCP broadcast server: a listening socket on the UI thread and the list of
// the clients it has accepted. It never reads what clients send and never
// waits: each telegram costs one non-blocking send per client.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/readiness_engine.h"
#include "platform/socket_calls.h"

namespace net {

// A socket failure raised by the server.
class ESocketError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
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
    // taken (maybe fewer than given), 0 if the connection is closed, -1 on
    // failure. A failure other than would-block calls OnClientError (eeSend),
    // closes the connection and, if the handler left the error number
    // non-zero, raises ESocketError naming "send".
    int send_text(const char* text);
    // As send_text, for a byte range.
    int send_buf(const char* data, int length);
    // Closes the socket at once; the connection leaves the list after the
    // current Qt event has been handled.
    void close();
    // True until the connection has been closed.
    bool connected() const { return fd_ >= 0; }
    // The socket's descriptor, -1 once closed.
    int handle() const { return fd_; }

  private:
    friend class TServerSocket;
    TCustomWinSocket(TServerSocket& server, int fd) : server_(server), fd_(fd) {}

    TServerSocket& server_;
    int fd_;
};

// Handler of client errors: it may change ErrorCode; left non-zero, the error
// is raised as ESocketError.
using TSocketErrorEvent = std::function<void(QObject* Sender, TCustomWinSocket* Socket,
                                             TErrorEvent ErrorEvent, int& ErrorCode)>;

// Listens on Address:Port (0.0.0.0 unless set; the system's longest backlog) and keeps the
// accepted clients, oldest first. Every call is for the UI thread. Accepting and noticing a
// client's close happen in Qt events between other events, never during a call. Clients never
// take the last descriptor_reserve() descriptors below the process's limit: a connection that
// would is accepted and closed.
class TServerSocket : public QObject {
    Q_OBJECT
  public:
    // The epoll set is made here; if that fails, starting raises the error.
    explicit TServerSocket(QObject* parent = nullptr);
    ~TServerSocket() override;

    // True while listening.
    bool Active() const { return listen_fd_ >= 0; }
    // true: socket, bind, listen; on failure nothing is kept, Active stays
    // false and ESocketError is raised ("Can't create new socket" or the system
    // error naming "bind", "listen", ...). false: closes every connection,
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
    // At most this many connections are accepted per wake-up, so that a storm
    // of connections cannot keep the timer and the window waiting.
    static constexpr int kAcceptsPerWake = 64;
    int descriptor_reserve() const { return descriptor_reserve_; }
    void set_descriptor_reserve(int reserve) { descriptor_reserve_ = reserve; }

    TSocketErrorEvent OnClientError;
    // Called once a client has been accepted and kept (it counts in connected_clients()).
    std::function<void(TCustomWinSocket* Socket)> OnClientConnect;
    // Clients accepted and kept since the server was made.
    std::uint64_t accepted_count() const { return accepted_count_; }

  private:
    friend class TCustomWinSocket;

    void start();
    void stop();
    void on_listener_ready(std::uint32_t events);
    enum class Accepted { Kept, Refused, NoneLeft };
    Accepted accept_one(long first_reserved);
    void drop_pending_connection();
    void on_client_ready(TCustomWinSocket* client, std::uint32_t events);
    void close_connection(TCustomWinSocket& client);
    void remove_closed();
    void report(TCustomWinSocket* client, TErrorEvent kind, int& code);
    void pause_listener(bool paused);

    int port_ = 0;
    int descriptor_reserve_ = kDescriptorReserve;
    platform::IpAddress address_ = platform::ipv4_any();
    std::uint64_t accepted_count_ = 0;
    int listen_fd_ = -1;
    int spare_fd_ = -1;
    bool listener_paused_ = false;
    bool removal_posted_ = false;
    platform::SysError engine_error_;
    std::unique_ptr<platform::ReadinessEngine> engine_;
    std::vector<std::unique_ptr<TCustomWinSocket>> connections_;
};

// Sends the NUL-terminated text once to every listed connection, oldest first, reading the
// count anew before each pass (a send may close the connection it went to); returns how many
// took all of it.
int write_to_every_client(TServerSocket& server, const char* text);

// The text of a system error raised by the server:
// "Windows socket error: <system text> (<number>), on API '<call>'".
std::string socket_error_text(int number, const char* call);

}  // namespace net
