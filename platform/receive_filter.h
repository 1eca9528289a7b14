// What the device-control record asks of received bytes that termios cannot do itself: error
// marks turned into the error character, NUL bytes dropped. Pure, so it is tested without a device.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// With error marking on, the driver sends a byte in error as 0xFF 0x00 byte and a real 0xFF as
// 0xFF 0xFF; those become `error_char` and 0xFF. With NUL discarding, zero bytes are dropped. A
// mark split across two reads is carried to the next one.
class ReceiveFilter {
  public:
    void configure(bool marks, char error_char, bool discard_nul);
    void reset() { carry_ = 0; }
    // Filters `data` in place and returns how many bytes remain.
    std::size_t apply(std::uint8_t* data, std::size_t n);

  private:
    bool marks_ = false;
    bool discard_nul_ = false;
    std::uint8_t error_char_ = 0;
    int carry_ = 0;  // 1 after 0xFF, 2 after 0xFF 0x00
};

}  // namespace platform
