#include "feed/serial_output.h"

#include "platform/device_node.h"
#include "platform/port_map.h"
#include "zcomm/zcomm.h"

namespace feed {
namespace {

// The component's Port holds at most this many characters.
constexpr std::size_t kMaxPortLength = 15;
// The text of the panel's box for a port that will not open.
constexpr const char* kOpenFailed = "Não foi possível abrir conexão: ";

bool is_com_name(const std::string& text) {
    if (text.size() < 4 || !platform::port_names_equal(text.substr(0, 3), "COM")) {
        return false;
    }
    return text.find_first_not_of("0123456789", 3) == std::string::npos;
}

}  // namespace

SerialTarget resolve_serial_port(const std::string& given) {
    if (is_com_name(given)) {
        return {"\\\\.\\" + given, {}};
    }
    const platform::PathResult node = platform::resolve_device_node(given);
    if (!node.error.failed()) {
        return {node.path, {}};
    }
    if (given.size() <= kMaxPortLength) {
        return {given, {}};
    }
    return {{}, kOpenFailed + given + ": " + platform::describe(node.error)};
}

std::string serial_open_failure(const TZComm& comm) {
    return kOpenFailed + comm.LastErrorText();
}

}  // namespace feed
