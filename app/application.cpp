#include "app/application.h"

#include <QSocketNotifier>
#include <QWidget>

#include "panel/error_report.h"
#include "platform/instance_guard.h"

namespace app {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        panel::report_current_exception();
        return false;
    }
}

int run_windows(QApplication& application,
                const std::function<std::unique_ptr<QWidget>()>& make_windows) {
    try {
        const std::unique_ptr<QWidget> main_window = make_windows();
        application.exec();
    } catch (...) {
        panel::report_current_exception();
    }
    return 0;
}

void bring_forward_on_wake_up(platform::InstanceGuard& guard, QWidget& window) {
    if (!guard.held()) {
        return;
    }
    auto* notifier = new QSocketNotifier(guard.wake_fd(), QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&guard, &window] {
        if (guard.take_wake_ups() == 0) {
            return;
        }
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        window.show();
        window.raise();
        window.activateWindow();
    });
}

}  // namespace app
