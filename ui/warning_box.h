// The operator's "ERRO" box, shared by every window that must tell of a failure.
#pragma once

#include <QString>

namespace ui {

// A modal message box with no owner, caption "ERRO", the warning icon and one OK button;
// `detail`, when not empty, is its detailed text. Returns once it is dismissed. UI thread only.
void show_warning_box(const QString& text, const QString& detail);

}  // namespace ui
