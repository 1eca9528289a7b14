/*
 * Describes a serial line once and applies it to a TZComm component. `is_com_name` and `com_port`
 * turn a COM name into the component's port text. `resolve_serial_port` chooses between that text,
 * a resolved device node and the given text as it stands. `open_serial_line` loads ZComm1's design
 * values, attaches the port map and opens through `open_line`, which sets Port and then the frame.
 * `drain_and_close` lets the output queue empty before it closes.
 */
#include "outlets/serial_line.h"

#include <chrono>
#include <thread>

#include "platform/device_node.h"
#include "telegram/ascii.h"
#include "zcomm/zcomm1_design.h"

namespace outlets {
// At least one digit must follow "COM": "COM" alone fails on size, "com12" passes, and "COM1A"
// fails because the search from index 3 finds 'A'.
bool is_com_name(std::string_view text) {
    if (text.size() < 4 || !telegram::ascii_iequal(text.substr(0, 3), "COM")) {
        return false;
    }
    return text.find_first_not_of("0123456789", 3) == std::string_view::npos;
}

std::string com_port(const std::string& name) {
    return std::string(platform::kDevicePrefix) + name;
}

std::string line_settings_text(const SerialLine& line) {
    // Indexed by the parity enum's numeric value; a value past the table prints '?'. The data-bit
    // enum prints as its value plus 4.
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    const auto parity = static_cast<std::size_t>(line.parity);
    // Any value that is neither stop1 nor stop1x5 prints as "2".
    const char* stop = line.stop_bits == stop1 ? "1" : line.stop_bits == stop1x5 ? "1.5" : "2";
    return std::to_string(line.baud) + " " + std::to_string(static_cast<int>(line.data_bits) + 4) +
           (parity < sizeof kParity ? kParity[parity] : '?') + stop;
}

void set_line(TZComm& comm, const SerialLine& line) {
    comm.BaudRate = line.baud;
    comm.Parity = line.parity;
    comm.DataBits = line.data_bits;
    comm.StopBits = line.stop_bits;
}

int open_line(TZComm& comm, const SerialLine& line) {
    comm.Port = line.port;
    set_line(comm, line);
    return comm.OpenConnection();
}

OpenedLine open_serial_line(const SerialLine& line, const platform::PortMap* ports) {
    auto comm = std::make_unique<TZComm>(nullptr);
    zcomm::load_zcomm1_design(*comm);
    comm->set_port_map(ports);
    // LastErrorText is read here, before the component is destroyed on return.
    if (open_line(*comm, line) == 0) {
        return {nullptr, std::string(kOpenFailedText) + ": " + comm->LastErrorText()};
    }
    return {std::move(comm), {}};
}

SerialTarget resolve_serial_port(const std::string& given) {
    // COM names skip node resolution. Another name falls back to the given text only while it fits
    // the component's Port, so that the component's own open refuses it. A longer one fails here
    // with the resolution's reason.
    if (is_com_name(given)) {
        return {com_port(given), {}};
    }
    const platform::PathResult node = platform::resolve_device_node(given);
    if (!node.error.failed()) {
        return {node.path, {}};
    }
    if (given.size() <= TZComm::kMaxPortLength) {
        return {given, {}};
    }
    return {{},
            std::string(kOpenFailedText) + ": " + given + ": " + platform::describe(node.error)};
}

void drain_and_close(TZComm& comm) {
    // Closing discards what the line has not sent yet; at 9600 baud a sentence needs some 70 ms
    // to leave. The bound is the component's own wait for one byte.
    const auto deadline = std::chrono::steady_clock::now() + TZComm::kWriteWait;
    // Polls every millisecond. At the deadline the port is closed even if bytes remain.
    while (comm.GetQCountOut() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    comm.CloseConnection();
}

}  // namespace outlets
