#include "feed/serial_output.h"

#include <system_error>

#include "platform/device_node.h"
#include "zcomm/zcomm.h"

namespace feed {
namespace {

// The component's Port holds at most this many characters.
constexpr std::size_t kMaxPortLength = 15;

bool is_com_name(const std::string& text) {
    if (text.size() < 4 || !platform::port_names_equal(text.substr(0, 3), "COM")) {
        return false;
    }
    return text.find_first_not_of("0123456789", 3) == std::string::npos;
}

}  // namespace

SerialTarget resolve_serial_port(const std::string& given,
                                 std::span<const platform::PortMapEntry> map) {
    std::string path = given;
    if (is_com_name(given)) {
        const auto mapped = platform::resolve_port_path(map, "\\\\.\\" + given);
        if (!mapped) {
            return {{}, given + " is not among the serial ports found at start-up"};
        }
        path = *mapped;
    }
    const platform::PathResult node = platform::resolve_device_node(path);
    if (node.error.failed()) {
        return {{}, path + ": " + std::generic_category().message(node.error.number)};
    }
    if (node.path.size() > kMaxPortLength) {
        return {{},
                node.path + ": the device path is longer than " + std::to_string(kMaxPortLength) +
                    " characters"};
    }
    return {node.path, {}};
}

std::string serial_open_failure(const TZComm& comm) {
    std::string detail = platform::port_access_problem(comm.Port);
    if (detail.empty()) {
        detail = comm.Port + ": busy, or it refuses these line settings";
    }
    return "Não foi possível abrir conexão: " + detail;
}

}  // namespace feed
