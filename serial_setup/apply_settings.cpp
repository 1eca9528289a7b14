/*
 * Carries the outcome of the serial settings dialog over to the serial component. A port change
 * closes any open connection, pauses, and opens the chosen port with the committed line settings.
 * A line change alone re-applies those settings to the port already open. Every failure passes
 * through fail, which shows the warning and then resets committed.portIndex to 0, the index that
 * open_port treats as no port. Everything runs on the UI thread, which the pause blocks.
 */
#include "serial_setup/apply_settings.h"

#include <chrono>
#include <thread>

#include "outlets/serial_line.h"
#include "zcomm/zcomm.h"

namespace serial_setup {
namespace {

constexpr auto kSwitchPause = std::chrono::milliseconds(100);

// The settings' numeric codes become the component's enums by a plain cast.
outlets::SerialLine line_of(const SerialSettings& settings, std::string port) {
    return {std::move(port), settings.baudRate, static_cast<TParity>(settings.parity),
            static_cast<TDataBits>(settings.dataBitsCode),
            static_cast<TStopBits>(settings.stopBitsCode)};
}

// portIndex is reset only after the warning returns, that is, once the operator has dismissed it.
void fail(const WarnFunction& warn, const char* text, const std::string& detail,
          SerialSettings& committed) {
    warn(QString::fromUtf8(text), QString::fromStdString(detail));
    committed.portIndex = 0;
}

void open_port(TZComm& comm, const QStringList& ports, SerialSettings& committed,
               const WarnFunction& warn) {
    if (comm.Connected() != 0) {
        comm.CloseConnection();
        // Gives the device time to settle before the next opening; blocks the UI thread so
        // no telegram goes out in between.
        std::this_thread::sleep_for(kSwitchPause);
    }
    const int index = committed.portIndex;
    // Index 0 stands for no port: the port stays closed and nothing is reported.
    if (index == 0) {
        return;
    }
    if (index < 0 || index >= ports.size()) {
        fail(warn, outlets::kOpenFailedText, "no port has index " + std::to_string(index),
             committed);
        return;
    }
    const auto line = line_of(committed, outlets::com_port(ports[index].toStdString()));
    // open_line returning 0 is a failure, and its reason is the component's last error text.
    if (outlets::open_line(comm, line) == 0) {
        fail(warn, outlets::kOpenFailedText, comm.LastErrorText(), committed);
    }
}

void reapply_line(TZComm& comm, SerialSettings& committed, const WarnFunction& warn) {
    outlets::set_line(comm, line_of(committed, comm.Port));
    if (comm.SetConnection() == 0) {
        // The reason is taken before the port is closed, and the port is closed before the warning
        // waits for the operator.
        const std::string why = comm.LastErrorText();
        comm.CloseConnection();
        fail(warn, outlets::kSetFailedText, why, committed);
    }
}

}  // namespace

void apply_settings_outcome(TZComm& comm, const QStringList& ports, std::uint32_t change,
                            SerialSettings& committed, const WarnFunction& warn) {
    if ((change & PortChanged) != 0) {
        open_port(comm, ports, committed, warn);
    } else if ((change & LineChanged) != 0 && comm.Connected() != 0) {
        reapply_line(comm, committed, warn);
    }
}

}  // namespace serial_setup
