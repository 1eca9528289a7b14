// One place a sentence can go, as both programs see it: its name for the reader, its kind, and
// what it did with each sentence. A new kind of output is one more class behind this; whoever
// delivers, counts or reports reads only what is here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys_error.h"

namespace outlets {

// What an outlet is, as a fault plan on the command line names it.
enum class OutletKind : std::size_t { Serial, Tcp, Udp, Stdout };
inline constexpr std::size_t kOutletKinds = 4;

// "serial", "tcp", "udp", "stdout": the prefixes of the command line.
std::string_view outlet_kind_name(OutletKind kind);

// What one outlet did with one sentence.
struct Report {
    bool offered = false;             // it was open and was handed the sentence
    bool went = false;                // the sentence went (serial: some of it; TCP: to the server)
    bool whole = true;                // all of it went to every receiver that could take it
    bool dropped = false;             // lost to a full queue: its reader is slow, not broken
    platform::SysError error;         // why it did not go whole, when a call said
    std::uint64_t bytes_offered = 0;  // once per receiver
    std::uint64_t bytes_taken = 0;
    int connected = 0;  // receivers connected as the sentence went (TCP's clients)
    int reached = 0;    // those that took it whole
};

// How a receiver's connection is ended on purpose.
enum class Ending { Reset, Close };

class Outlet {
  public:
    virtual ~Outlet() = default;

    // As the reader sees it: "serial /dev/ttyUSB0", "tcp", "udp 127.0.0.1:5000", "stdout".
    virtual std::string name() const = 0;
    // The same outlet in the next run, whatever device it got this time ("serial"): what must
    // repeat from run to run, a seeded fault's stream, is keyed on it.
    virtual std::string key() const { return name(); }
    virtual OutletKind kind() const = 0;
    // A closed outlet is handed nothing and says so (offered false); a failure is its own and
    // never keeps the sentence from the outlets after it.
    virtual Report send(const std::string& sentence) = 0;
    // True while a receiver still waits for part of an earlier sentence: a sentence sent now
    // would be dropped for it. Outlets that cannot tell (a datagram) never are.
    virtual bool backlogged() const { return false; }
    // Asks `choose` once for each receiver connected now, in order, and ends its connection as
    // told; answers how each ended (a reset the system would not arm is an orderly close).
    // Outlets without connections ask nothing.
    virtual std::vector<Ending> end_connections(
        const std::function<std::optional<Ending>()>& /*choose*/) {
        return {};
    }
};

}  // namespace outlets
