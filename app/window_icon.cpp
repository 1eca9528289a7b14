/*
 * Renders the scalable icon into one pixmap for each of eight sizes and collects them in one icon,
 * so that each size is drawn at its own resolution.
 */
#include "app/window_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace app {

QIcon window_icon(const QString& resource) {
    QSvgRenderer renderer(resource);
    if (!renderer.isValid()) {
        return {};
    }
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        // The pixmap is cleared first, because its contents start undefined and the SVG need not
        // cover every pixel.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace app
