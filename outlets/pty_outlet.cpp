#include "outlets/pty_outlet.h"

#include <termios.h>

#include "platform/pseudo_terminal.h"
#include "platform/termios2_ioctl.h"
#include "platform/termios_translation.h"
#include "zcomm/device_control.h"
#include "zcomm/zcomm1_design.h"

namespace outlets {
namespace {

// The line's settings on the far end, translated as the serial component translates its own.
platform::SysError set_far_line(int master, const SerialLine& line) {
    platform::TermiosImage image;
    if (platform::SysError error = platform::read_termios2(master, image); error.failed()) {
        return error;
    }
    TZComm comm(nullptr);
    zcomm::load_zcomm1_design(comm);
    set_line(comm, line);
    const platform::Translation translation = platform::translate(
        zcomm::device_control(comm, platform::dcb_from_termios(image, platform::Dcb{})), image);
    if (!translation.refused.empty()) {
        return {"SetCommState", 0,
                std::string(translation.setting) + ": " + std::string(translation.refused)};
    }
    platform::TermiosImage image_for_readers = translation.image;
    // A read waits for a byte, as on a serial device a reader opens: with the component's own
    // VMIN 0 a reader such as cat would take the first quiet moment for the end of the line.
    image_for_readers.cc[VMIN] = 1;
    return platform::write_termios2(master, image_for_readers);
}

}  // namespace

PtyOutlet::Opened PtyOutlet::open(const std::string& link, const SerialLine& line,
                                  const std::optional<std::string>& group) {
    platform::PseudoTerminal pty = platform::open_pseudo_terminal();
    if (pty.error.failed()) {
        return {nullptr, std::string(kOpenFailedText) + ": " + platform::describe(pty.error)};
    }
    if (const platform::SysError error = set_far_line(pty.master.get(), line); error.failed()) {
        return {nullptr, std::string(kSetFailedText) + ": " + platform::describe(error)};
    }
    if (group) {
        if (const platform::SysError error = platform::give_far_end_to_group(pty.far_end, *group);
            error.failed()) {
            return {nullptr, "--pty-group " + *group + ": " + platform::describe(error)};
        }
    }
    if (const platform::LinkResult placed = platform::place_far_end_link(link, pty.far_end);
        placed.error.failed()) {
        return {nullptr, platform::describe(placed.error), placed.foreign};
    }
    return {std::unique_ptr<PtyOutlet>(new PtyOutlet(std::move(pty.master), link, pty.far_end)),
            {}};
}

PtyOutlet::PtyOutlet(platform::UniqueFd master, std::string link, std::string far_end)
    : master_(std::move(master)),
      link_(std::move(link)),
      far_end_(std::move(far_end)),
      watch_(master_.get(), platform::StreamWatch::Direction::Write) {
    connect(&watch_, &platform::StreamWatch::ready, this, &PtyOutlet::write_tail);
}

PtyOutlet::~PtyOutlet() {
    platform::remove_far_end_link(link_, far_end_);
}

Report PtyOutlet::send(const std::string& sentence) {
    Report report;
    report.offered = true;
    report.went = true;
    if (!platform::far_end_held(master_.get())) {
        if (held_) {
            // The reader left: what it did not read is no one's now, and would reach the next
            // reader stale.
            held_ = false;
            tail_.clear();
            watch_.set_enabled(false);
            report.error = platform::discard_far_end_input(far_end_);
            report.whole = !report.error.failed();
        }
        return report;
    }
    held_ = true;
    report.connected = 1;
    report.bytes_offered = sentence.size();
    if (!tail_.empty()) {
        write_tail();
    }
    if (!tail_.empty()) {
        report.went = false;
        report.whole = false;
        report.dropped = true;
        return report;
    }
    const platform::TransferResult written = watch_.write(sentence.data(), sentence.size());
    if (!written.would_block && written.moved < 0) {
        report.went = false;
        report.whole = false;
        report.error = written.error;
        return report;
    }
    const auto moved =
        written.would_block ? std::size_t{0} : static_cast<std::size_t>(written.moved);
    if (moved == 0) {
        // Not one byte of it went: it is lost whole, and the line stays clean.
        report.went = false;
        report.whole = false;
        report.dropped = true;
        return report;
    }
    if (moved < sentence.size()) {
        tail_.assign(sentence, moved);
        watch_.set_enabled(true);
    }
    report.reached = 1;
    report.bytes_taken = sentence.size();
    return report;
}

void PtyOutlet::write_tail() {
    while (!tail_.empty()) {
        const platform::TransferResult written = watch_.write(tail_.data(), tail_.size());
        if (written.would_block) {
            watch_.set_enabled(true);
            return;
        }
        if (written.moved <= 0) {
            // The reader went away meanwhile; the next sentence finds out and cleans up.
            tail_.clear();
            break;
        }
        tail_.erase(0, static_cast<std::size_t>(written.moved));
    }
    watch_.set_enabled(false);
}

}  // namespace outlets
