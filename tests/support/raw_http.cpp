/*
 * Implements the raw HTTP client and the WebSocket frame helpers on top of a LoopbackClient.
 * pump() sends what is still queued in out_ and reads what has arrived. take() cuts whole answers
 * out of the received bytes one at a time, moving used_ past each one. ws_frame builds one
 * complete frame. ws_close_of walks the server's frames after the handshake head until it finds a
 * close frame.
 */
#include "tests/support/raw_http.h"

#include <algorithm>
#include <cctype>

namespace test_support {

bool RawHttp::pump() {
    const std::size_t taken = socket_.send_without_blocking(out_);
    out_.erase(0, taken);
    sent_ += taken;
    // drain() runs on every call, before open_ is consulted, so bytes that arrive together with
    // the close are still kept.
    open_ = socket_.drain() && open_;
    return open_;
}

std::optional<Answer> RawHttp::take() {
    const std::string& in = socket_.received();
    const std::size_t end = in.find("\r\n\r\n", used_);
    // An incomplete head leaves used_ untouched, so a later call after pump() parses it again from
    // the same place.
    if (end == std::string::npos) {
        return std::nullopt;
    }
    Answer answer;
    answer.head = in.substr(used_, end + 4 - used_);
    std::string lower = answer.head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Header names are matched in lowercase, and a missing Content-Length means an empty body.
    // stoul skips the space: "Content-Length: 12" gives 12.
    const std::size_t length_at = lower.find("content-length:");
    const std::size_t length =
        length_at == std::string::npos ? 0 : std::stoul(lower.substr(length_at + 15));
    if (in.size() < end + 4 + length) {
        return std::nullopt;
    }
    // The status is the three characters after the first space: "HTTP/1.1 404 Not Found" gives
    // 404.
    answer.status = std::stoi(answer.head.substr(answer.head.find(' ') + 1, 3));
    answer.body = in.substr(end + 4, length);
    used_ = end + 4 + length;
    return answer;
}

std::string ws_frame(unsigned char opcode, const std::string& payload, bool masked) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    // FIN is always set, so each frame is one whole message. The payload length goes directly into
    // this byte next to the mask bit.
    frame += static_cast<char>((masked ? 0x80 : 0) | payload.size());
    constexpr char kKey[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked) {
        frame.append(kKey, 4);
    }
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // Masking XORs each payload byte with the key byte at the index modulo four.
        frame += masked ? static_cast<char>(payload[i] ^ kKey[i % 4]) : payload[i];
    }
    return frame;
}

std::optional<WsClose> ws_close_of(const std::string& received) {
    // Frames begin after the blank line that ends the handshake answer.
    std::size_t at = received.find("\r\n\r\n");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // A server's frames are unmasked.
    for (at += 4; at + 2 <= received.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(received[i]); };
        const int opcode = byte(at) & 0x0F;
        std::size_t length = byte(at + 1) & 0x7F;
        std::size_t head = 2;
        // Length 126 means a 16-bit length follows, and 127 a 64-bit one, both big-endian.
        if (length == 126) {
            if (at + 4 > received.size()) {
                return std::nullopt;
            }
            length = (std::size_t{byte(at + 2)} << 8) | byte(at + 3);
            head = 4;
        } else if (length == 127) {
            if (at + 10 > received.size()) {
                return std::nullopt;
            }
            length = 0;
            for (std::size_t i = 2; i < 10; ++i) {
                length = (length << 8) | byte(at + i);
            }
            head = 10;
        }
        // A frame not yet complete gives nullopt, as when no close has been seen.
        if (at + head + length > received.size()) {
            return std::nullopt;
        }
        if (opcode == 0x8) {
            WsClose close;
            // The close payload is a big-endian code, then the reason: 0x03 0xE8 gives 1000. An
            // empty payload gives a default WsClose.
            if (length >= 2) {
                close.code = (byte(at + head) << 8) | byte(at + head + 1);
                close.reason = received.substr(at + head + 2, length - 2);
            }
            return close;
        }
        at += head + length;
    }
    return std::nullopt;
}

}  // namespace test_support
