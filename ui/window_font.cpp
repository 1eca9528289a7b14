/*
 * Builds the windows' caption font from a fallback list of families, with a sans-serif style hint
 * for when none of them is installed.
 */
#include "ui/window_font.h"

#include <QStringList>

namespace ui {

QFont window_font(int pixel_size, Weight weight) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arimo"), QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixel_size);
    font.setBold(weight == Weight::Bold);
    return font;
}

}  // namespace ui
