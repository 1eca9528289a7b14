// The operator's "ERRO" box, apart from the apply rule so that the rule needs no widgets.
#include <QMessageBox>

#include "serial_setup/apply_settings.h"

namespace serial_setup {

void show_warning_box(const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("ERRO"), text, QMessageBox::Ok);
    if (!detail.isEmpty()) {
        box.setDetailedText(detail);
    }
    box.exec();
}

}  // namespace serial_setup
