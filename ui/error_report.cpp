/*
 * Shows errors to the operator in modal critical boxes: report_current_exception rethrows the
 * exception in flight to sort it by type, and run_guarded sends anything a handler throws there.
 */
#include "ui/error_report.h"

#include <QApplication>
#include <QMessageBox>

namespace ui {

void show_error_report(const QString& message, const QString& detail) {
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                    QMessageBox::Ok, QApplication::activeWindow());
    if (!detail.isEmpty()) {
        box.setDetailedText(detail);
    }
    box.exec();
}

void report_current_exception() {
    try {
        throw;
    } catch (const std::exception& error) {
        // A cross-cast, since DetailedError is a mixin beside std::exception rather than a
        // subclass of it.
        const auto* detailed = dynamic_cast<const DetailedError*>(&error);
        show_error_report(
            QString::fromUtf8(error.what()),
            detailed != nullptr ? QString::fromStdString(detailed->detail()) : QString());
    } catch (...) {
        show_error_report(QStringLiteral("Unknown exception"));
    }
}

void run_guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        report_current_exception();
    }
}

}  // namespace ui
