/*
 * Runs the panel's event loop with two safety nets and two outside triggers. Application::notify
 * catches any exception that escapes an event handler, shows it through the error report and lets
 * the loop go on. run_windows sets up the end-signal watch before it builds the windows, so a
 * signal during the run reaches close_for_signal with the main window, which reads as null once
 * that window is gone. bring_forward_on_wake_up puts a socket notifier on the guard's wake
 * descriptor and parents it to the window, so the notifier lives only as long as the window.
 */
#include "app/application.h"

#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>

#include "platform/instance_guard.h"
#include "platform/signal_watch.h"
#include "ui/error_report.h"

namespace app {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ui::report_current_exception();
        // Returning false reports the event as not handled, and the loop moves on to the next
        // event.
        return false;
    }
}

void close_for_signal(QWidget* main_window) {
    // A modal dialog's own loop would keep the program running, and while one is open the main
    // window refuses its close box. The bound only guards against a widget that will not go.
    for (int left = 16; left > 0; --left) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            break;
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            // done() ends the dialog's own exec() loop, so the next pass looks at the modal widget
            // below it.
            dialog->done(QDialog::Rejected);
        } else {
            // A modal widget that is not a dialog has no result to give, so hiding it is what
            // stops it being the active modal widget.
            modal->hide();
        }
    }
    if (main_window != nullptr) {
        main_window->close();
    }
}

int run_windows(QApplication& application,
                const std::function<std::unique_ptr<QWidget>()>& make_windows) {
    // QPointer turns null when the main window is destroyed, so a late signal passes nullptr
    // rather than a dangling pointer.
    QPointer<QWidget> main_window;
    platform::SysError watch_error;
    const std::unique_ptr<platform::SignalWatch> watch = platform::SignalWatch::create(watch_error);
    if (watch) {
        // The watch is connected before make_windows runs, and it lives until run_windows returns.
        QObject::connect(watch.get(), &platform::SignalWatch::received,
                         [&main_window] { close_for_signal(main_window.data()); });
    } else {
        // Blocked and unwatched, the signals would not end the program at all.
        if (const platform::SysError unblocked = platform::unblock_end_signals();
            unblocked.failed()) {
            std::fprintf(stderr, "quarvel: %s; %s: only SIGKILL ends the program\n",
                         platform::describe(watch_error).c_str(),
                         platform::describe(unblocked).c_str());
        } else {
            std::fprintf(stderr, "quarvel: %s: signals end the program at once\n",
                         platform::describe(watch_error).c_str());
        }
    }
    try {
        const std::unique_ptr<QWidget> window = make_windows();
        // This is set before exec so that a signal during the loop can reach the window. The
        // unique_ptr destroys the window when the try block ends, which also clears main_window.
        main_window = window.get();
        application.exec();
    } catch (...) {
        ui::report_current_exception();
    }
    // Returns 0 whether or not an exception was reported.
    return 0;
}

void bring_forward_on_wake_up(platform::InstanceGuard& guard, QWidget& window) {
    if (!guard.held()) {
        return;
    }
    // Parented to the window, the notifier is deleted with it, which ends the watch.
    auto* notifier = new QSocketNotifier(guard.wake_fd(), QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&guard, &window] {
        // When no wake-ups are taken, the notifier fired with nothing to act on, and the window is
        // left as it is.
        if (guard.take_wake_ups() == 0) {
            return;
        }
        // Only the minimised bit is cleared, so a maximised or full-screen state stays.
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        window.show();
        window.raise();
        window.activateWindow();
    });
}

}  // namespace app
