// The "ERRO" box, kept apart from the rules that decide to show it, which need no widgets.
#include <QMessageBox>

#include "ui/warning_box.h"

namespace ui {

void show_warning_box(const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("ERRO"), text, QMessageBox::Ok);
    if (!detail.isEmpty()) {
        box.setDetailedText(detail);
    }
    box.exec();
}

}  // namespace ui
