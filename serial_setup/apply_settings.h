// Brings the serial port in line with the dialog's outcome: close it, open another,
// or re-apply the line settings, and tell the operator when that fails.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class TZComm;

namespace serial_setup {

// Shows a warning to the operator and returns once it is dismissed.
using WarnFunction = std::function<void(const QString& text, const QString& detail)>;

// A modal message box with no owner, caption "ERRO", the warning icon and one OK button;
// `detail`, when not empty, is its detailed text. Defined in quarvel_serial_setup_ui
// (warning_box.cpp), which a caller that relies on the default below links.
void show_warning_box(const QString& text, const QString& detail);

// Acts on SettingsChange and committedSettings after the dialog has closed: with
// PortChanged, closes the open port (then pauses 100 ms, blocking) and opens the entry
// `portIndex` of `ports` (the items of ListBox_Avail) as "\\.\" + its text; otherwise, with
// LineChanged and the port open, re-applies the line settings. A failure closes the port, calls
// `warn` with the component's reason as the detail, and then sets committedSettings.portIndex
// to 0. UI thread only.
void apply_settings_outcome(TZComm& comm, const QStringList& ports,
                            const WarnFunction& warn = show_warning_box);

}  // namespace serial_setup
