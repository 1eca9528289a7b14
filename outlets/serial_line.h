// The serial line a sentence goes out on, described once: the panel's ZComm1 and the feeder's
// line are set up from the same description, with the component values of ZComm1's design, so
// both behave alike on the wire (no software flow control: an XOFF from the far side never
// holds the output).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/port_map.h"
#include "zcomm/zcomm.h"

namespace outlets {

// The first words of the operator's message for a port that will not open.
inline constexpr const char* kOpenFailedText = "Não foi possível abrir conexão";
// ... and for a line that will not take its settings.
inline constexpr const char* kSetFailedText = "Não foi possível setar parâmetros";

// A port given as "pty:PATH": a pseudo-terminal made for the reader, its far end linked at PATH.
inline constexpr std::string_view kPtyPrefix = "pty:";

struct SerialLine {
    std::string port;  // the component's Port: a device path or "\\.\COMn"
    std::int32_t baud = 9600;
    TParity parity = no_parity;
    TDataBits data_bits = databits8;
    TStopBits stop_bits = stop1;
    bool operator==(const SerialLine&) const = default;
};

// "COMn" (any case): a name of the port map rather than a path.
bool is_com_name(std::string_view text);

// "COMn" (any case) as the component names it: "\\.\COMn".
std::string com_port(const std::string& name);

// "9600 8N1": the rate, then data bits, parity (N, O, E, M, S) and stop bits (1, 1.5, 2), as
// serial terminals write them.
std::string line_settings_text(const SerialLine& line);

// Gives `comm` the line's rate and character frame (not its Port).
void set_line(TZComm& comm, const SerialLine& line);

// Sets Port and the line on `comm` and opens it; 0 when it will not open (LastErrorText says why).
[[nodiscard]] int open_line(TZComm& comm, const SerialLine& line);

struct OpenedLine {
    std::unique_ptr<TZComm> comm;  // null on failure
    std::string error;             // the operator's message and the reason, on failure
};

// A component with ZComm1's design values, opened on `line`; `ports` resolves "\\.\COMn" and
// must outlive the component. The failure reads as the panel's "ERRO" box: its text, ": ", its
// details.
OpenedLine open_serial_line(const SerialLine& line, const platform::PortMap* ports);

// Where a feeder's --serial name leads: "COMn" (any case) to "\\.\COMn"; any other text is a
// path, resolved to the device node it leads to so that a long link still fits the component's
// Port. A path that leads nowhere and would fit goes to the component as it is, so that the
// refusal reads as the panel's does.
struct SerialTarget {
    std::string port;   // the component's Port; empty on failure
    std::string error;  // why there is none
};
SerialTarget resolve_serial_port(const std::string& given);

// Lets the last sentence leave the line (at most one write wait), then closes the port.
void drain_and_close(TZComm& comm);

}  // namespace outlets
