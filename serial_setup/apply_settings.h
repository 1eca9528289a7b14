// Brings the serial port in line with the dialog's outcome: close it, open another,
// or re-apply the line settings, and tell the operator when that fails.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "serial_setup/serial_settings.h"

class TZComm;

namespace serial_setup {

// Shows a warning to the operator and returns once it is dismissed (the window passes the
// "ERRO" box, ui::show_warning_box).
using WarnFunction = std::function<void(const QString& text, const QString& detail)>;

// Acts on the dialog's outcome once it has closed (`change`: SettingsChange, `committed`:
// committedSettings): with PortChanged, closes the open port (then pauses 100 ms, blocking) and
// opens the entry `portIndex` of `ports` (the items of ListBox_Avail) as "\\.\" + its text;
// otherwise, with LineChanged and the port open, re-applies the line settings. A failure closes
// the port, calls `warn` with the component's reason as the detail, and then sets
// committed.portIndex to 0. UI thread only.
void apply_settings_outcome(TZComm& comm, const QStringList& ports, std::uint32_t change,
                            SerialSettings& committed, const WarnFunction& warn);

}  // namespace serial_setup
