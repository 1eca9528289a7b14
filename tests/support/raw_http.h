// A raw HTTP/1.1 client of the control port on one loopback connection, and the WebSocket frames
// a client sends: for tests that must say exactly what goes on the wire, hostile bytes included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/loopback_client.h"

namespace test_support {

// One answer read off a raw connection.
struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};

// It writes as much as the socket takes and reads the answers by their Content-Length.
class RawHttp {
  public:
    explicit RawHttp(std::uint16_t port) : socket_(port) {}
    void send(const std::string& bytes) { out_ += bytes; }
    // Moves bytes both ways; false once the server has closed the connection.
    bool pump();
    bool open() const { return open_; }
    std::size_t sent() const { return sent_; }
    bool all_sent() const { return out_.empty(); }
    // The next whole answer, taken off what came; nullopt while none is whole.
    std::optional<Answer> take();

  private:
    LoopbackClient socket_;
    std::string out_;
    std::size_t sent_ = 0;
    std::size_t used_ = 0;
    bool open_ = true;
};

// The handshake of a stream subscriber, Host 127.0.0.1.
inline constexpr const char* kStreamUpgrade =
    "GET /api/v1/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

// One WebSocket frame as a client sends it; payloads here are under 126 bytes.
std::string ws_frame(unsigned char opcode, const std::string& payload, bool masked);

// The code and reason of the first close frame in what a server sent after its 101 head; nullopt
// when none came whole.
struct WsClose {
    int code = 0;
    std::string reason;
};
std::optional<WsClose> ws_close_of(const std::string& received);

}  // namespace test_support
