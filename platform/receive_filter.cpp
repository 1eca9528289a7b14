// The receive rules of the device-control record, applied to bytes as they are read.
#include "platform/receive_filter.h"

namespace platform {

void ReceiveFilter::configure(bool marks, char error_char, bool discard_nul) {
    if (marks != marks_) {
        carry_ = 0;
    }
    marks_ = marks;
    error_char_ = static_cast<std::uint8_t>(error_char);
    discard_nul_ = discard_nul;
}

std::size_t ReceiveFilter::apply(std::uint8_t* data, std::size_t n) {
    std::size_t out = 0;
    auto emit = [&](std::uint8_t b) {
        if (!(discard_nul_ && b == 0)) {
            data[out++] = b;
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = data[i];
        if (!marks_) {
            emit(b);
        } else if (carry_ == 0) {
            if (b == 0xFF) {
                carry_ = 1;
            } else {
                emit(b);
            }
        } else if (carry_ == 1) {
            if (b == 0xFF) {
                carry_ = 0;
                emit(0xFF);
            } else if (b == 0x00) {
                carry_ = 2;
            } else {
                carry_ = 0;  // not a mark the driver makes: pass both through
                emit(0xFF);
                emit(b);
            }
        } else {
            carry_ = 0;
            emit(error_char_);
        }
    }
    return out;
}

}  // namespace platform
