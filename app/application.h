// The application object and the entry point's guarded run, apart from main() so that tests
// can drive them.
#pragma once

#include <QApplication>
#include <functional>
#include <memory>

namespace platform {
class InstanceGuard;
}

namespace app {

// The application whose event delivery is the standard error report: an exception that escapes
// the handling of any event is shown (critical message box, titled with the application title)
// and the program goes on with the next event.
class Application : public QApplication {
    Q_OBJECT

  public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Builds the windows with `make_windows`, then runs the event loop until the main window has
// closed. An exception from building them (or one that leaves the loop) is shown by the standard
// error report and ends the run. SIGTERM, SIGINT and SIGHUP (blocked by the caller beforehand,
// platform::block_end_signals) end the run as the close box does, through close_for_signal.
// Always returns 0, the program's exit code.
int run_windows(QApplication& application,
                const std::function<std::unique_ptr<QWidget>()>& make_windows);

// What an end signal does: closes the open modal dialogs and message boxes, newest first, then
// the main window (if there is one), whose close handler closes the channels.
void close_for_signal(QWidget* main_window);

// While `guard` holds the lock, a wake-up from a second start brings `window` to the front:
// restored if minimised, raised and activated. Watched on the UI thread for as long as `window`
// lives; nothing is watched when the lock is not held.
void bring_forward_on_wake_up(platform::InstanceGuard& guard, QWidget& window);

}  // namespace app
