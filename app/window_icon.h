// The icon taskbars and window lists show for the panel: the packaged scalable icon, built into
// the binary so that a run from the build tree shows it too.
#pragma once

#include <QIcon>
#include <QString>

namespace app {

// The desktop entry the panel's windows belong to (its file name without ".desktop").
inline constexpr const char* kDesktopFileName = "io.github.quarvel.quarvel";

// The icon drawn from the SVG at `resource` in the usual sizes of title bars and taskbars; a null
// icon when the resource is missing or not a valid SVG. Drawn here rather than through Qt's
// image plugins, which are a separate package that may be missing.
QIcon window_icon(
    const QString& resource = QStringLiteral(":/icons/io.github.quarvel.quarvel.svg"));

}  // namespace app
