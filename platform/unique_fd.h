// A descriptor that closes itself: every path out of a function that opened one gives it back,
// and a moved-from owner closes nothing.
#pragma once

#include <utility>

namespace platform {

// Closes `fd` if it is valid; EINTR is not retried (Linux has closed it by then).
void close_descriptor(int fd);

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    // Closes the one held, if any, and holds `fd`.
    void reset(int fd = -1) { close_descriptor(std::exchange(fd_, fd)); }

  private:
    int fd_ = -1;
};

}  // namespace platform
