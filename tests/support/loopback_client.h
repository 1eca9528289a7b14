// Real TCP peers on loopback for the server's tests: clients, and a listener that holds a port.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace test_support {

using namespace std::chrono_literals;

// Runs the Qt event loop for a number of passes, each handling what is pending: for a test that
// shows that something does NOT happen however often the loop runs.
void run_loop_passes(int passes);

// How a client connects. Wait blocks until the handshake is done, which takes
// long when the server's queue is full and the kernel drops the request: the
// thread that accepts must use NoWait, which only starts the handshake.
enum class Connect { Wait, NoWait };

// One client connection, then non-blocking reads.
class LoopbackClient {
  public:
    // Connects to 127.0.0.1:port. receive_buffer > 0 shrinks SO_RCVBUF first.
    explicit LoopbackClient(std::uint16_t port, int receive_buffer = 0,
                            Connect how = Connect::Wait);
    LoopbackClient(std::uint16_t port, Connect how) : LoopbackClient(port, 0, how) {}
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    int fd() const { return fd_; }
    // With Connect::NoWait: the handshake has been started (or done).
    bool ok() const { return fd_ >= 0; }
    // The handshake is done, looked at without waiting (the kernel completes it
    // before the server accepts, while the server's queue has room).
    bool established() const;
    std::uint16_t local_port() const;
    // The server has closed or reset the connection, looked at without reading what it sent.
    bool ended_unread() const;

    // Reads whatever has arrived, appending it to received(); returns false
    // once the server has closed the connection (EOF or reset).
    bool drain();
    // Waits (poll, no Qt loop) until received() holds at least size bytes.
    bool wait_for_bytes(std::size_t size, std::chrono::milliseconds timeout = 5s);
    // Waits until the server closes the connection (EOF or reset).
    bool wait_for_close(std::chrono::milliseconds timeout = 5s);
    const std::string& received() const { return received_; }

    // Sends as much as the socket takes without blocking; returns the bytes taken.
    std::size_t send_without_blocking(const std::string& data);
    // Moves the client's descriptor to the lowest free number at or above
    // `lowest`, so that it stays clear of a lowered RLIMIT_NOFILE.
    void renumber_from(int lowest);
    // Abortive close: SO_LINGER 0, so the server sees a reset.
    void reset();
    // Orderly close.
    void close();
    // Half-close: no more data from this side.
    void shutdown_write();

  private:
    int fd_ = -1;
    bool closed_by_server_ = false;
    std::string received_;
};

// Another program's listener on a TCP port of every IPv4 address, so that the port is taken.
class PortHolder {
  public:
    // Listens on `port`; 0 takes any free one. SO_REUSEADDR only so that connections of an
    // earlier run that linger cannot stop the test itself. ok() tells whether it listens.
    explicit PortHolder(std::uint16_t port = 0);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool ok() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Text of a test line, distinct per sequence number: "line 000042\r\n".
std::string numbered_line(int sequence);

}  // namespace test_support
