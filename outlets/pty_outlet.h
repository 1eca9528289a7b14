// A pseudo-terminal made for a serial reader, as an outlet: its far end is reached through a
// link of a fixed name, set up as the serial line would be. Nothing waits for a reader: while
// none holds the far end the sentences go nowhere, and what a reader left unread is thrown away
// so that the next one starts on fresh lines. A reader that reads slowly gets whole sentences
// or none, as a TCP client does.
#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "outlets/outlet.h"
#include "outlets/serial_line.h"
#include "platform/stream_watch.h"
#include "platform/unique_fd.h"

namespace outlets {

class PtyOutlet : public QObject, public Outlet {
    Q_OBJECT
  public:
    struct Opened {
        std::unique_ptr<PtyOutlet> outlet;  // null on failure
        std::string error;                  // why, on failure
        bool foreign = false;               // the link's path holds someone else's file
    };
    // A new pair with `line`'s settings, its far end linked at `link` and, with a group, made
    // readable and writable by that group's members.
    static Opened open(const std::string& link, const SerialLine& line,
                       const std::optional<std::string>& group);
    // Removes the link.
    ~PtyOutlet() override;

    std::string name() const override { return "serial " + std::string(kPtyPrefix) + link_; }
    std::string key() const override { return "serial"; }
    OutletKind kind() const override { return OutletKind::Serial; }
    // Connected 1 while a reader holds the far end, and then reached 1 when it took the sentence
    // (its rest, if it took part, follows as soon as it can). Dropped while the rest of an
    // earlier sentence still waits.
    Report send(const std::string& sentence) override;

    const std::string& far_end() const { return far_end_; }

  private:
    PtyOutlet(platform::UniqueFd master, std::string link, std::string far_end);
    void write_tail();

    platform::UniqueFd master_;
    std::string link_;
    std::string far_end_;
    platform::StreamWatch watch_;
    std::string tail_;  // the rest of a sentence the reader took in part
    bool held_ = false;
};

}  // namespace outlets
