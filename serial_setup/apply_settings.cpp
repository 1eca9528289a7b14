#include "serial_setup/apply_settings.h"

#include <chrono>
#include <thread>

#include "serial_setup/serial_settings.h"
#include "zcomm/zcomm.h"

namespace serial_setup {
namespace {

constexpr auto kSwitchPause = std::chrono::milliseconds(100);
const char* const kOpenFailed = "Não foi possível abrir conexão";
const char* const kSetFailed = "Não foi possível setar parâmetros";

void set_line(TZComm& comm) {
    comm.BaudRate = committedSettings.baudRate;
    comm.DataBits = static_cast<TDataBits>(committedSettings.dataBitsCode);
    comm.StopBits = static_cast<TStopBits>(committedSettings.stopBitsCode);
    comm.Parity = static_cast<TParity>(committedSettings.parity);
}

void fail(const WarnFunction& warn, const char* text, const std::string& detail) {
    warn(QString::fromUtf8(text), QString::fromStdString(detail));
    committedSettings.portIndex = 0;
}

void open_port(TZComm& comm, const QStringList& ports, const WarnFunction& warn) {
    if (comm.Connected() != 0) {
        comm.CloseConnection();
        // Gives the device time to settle before the next opening; blocks the UI thread so
        // no telegram goes out in between.
        std::this_thread::sleep_for(kSwitchPause);
    }
    const int index = committedSettings.portIndex;
    if (index == 0) {
        return;
    }
    if (index < 0 || index >= ports.size()) {
        fail(warn, kOpenFailed, "no port has index " + std::to_string(index));
        return;
    }
    comm.Port = "\\\\.\\" + ports[index].toStdString();
    set_line(comm);
    if (comm.OpenConnection() == 0) {
        fail(warn, kOpenFailed, comm.LastErrorText());
    }
}

void reapply_line(TZComm& comm, const WarnFunction& warn) {
    set_line(comm);
    if (comm.SetConnection() == 0) {
        const std::string why = comm.LastErrorText();
        comm.CloseConnection();
        fail(warn, kSetFailed, why);
    }
}

}  // namespace

void apply_settings_outcome(TZComm& comm, const QStringList& ports, const WarnFunction& warn) {
    if ((SettingsChange & PortChanged) != 0) {
        open_port(comm, ports, warn);
    } else if ((SettingsChange & LineChanged) != 0 && comm.Connected() != 0) {
        reapply_line(comm, warn);
    }
}

}  // namespace serial_setup
