#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <memory>
#include <span>

#include "app/application.h"
#include "app/command_line.h"
#include "app/display_check.h"
#include "app/window_icon.h"
#include "panel/form1.h"
#include "panel/title.h"
#include "platform/instance_guard.h"
#include "platform/open_files_limit.h"
#include "platform/signal_watch.h"
#include "serial_setup/form4.h"

int main(int argc, char** argv) {
    // Answered before the display check: a question about the program needs no window.
    if (const auto answer = app::answer_command_line(
            std::span<char* const>(argv, static_cast<std::size_t>(argc)).subspan(argc > 0 ? 1 : 0),
            QUARVEL_VERSION)) {
        std::fputs(answer->text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? answer->status : 1;
    }
    if (const auto problem = app::missing_display_message(app::display_environment())) {
        std::fprintf(stderr, "%s\n", problem->c_str());
        return 1;
    }

    // Before any thread starts, so that every thread inherits the mask: an end signal is then
    // taken only by the watch that run_windows sets up, and ends the run as the close box does.
    // Unblocked, a signal still ends the program, only at once: worth a line, not a refusal.
    if (const platform::SysError blocked = platform::block_end_signals(); blocked.failed()) {
        std::fprintf(stderr, "quarvel: %s: signals end the program at once\n",
                     platform::describe(blocked).c_str());
    }

    platform::InstanceGuard guard("Quarvel");
    const platform::AcquireResult acquired = guard.acquire();
    if (acquired == platform::AcquireResult::HeldElsewhere) {
        // The operator who starts it again is looking for the window: the running one comes
        // forward. Whether it could be woken changes nothing for this start, but a window that
        // does not come is worth a line.
        if (!guard.wake()) {
            std::fprintf(stderr, "quarvel: already running, not brought forward: %s\n",
                         platform::describe(guard.error()).c_str());
        }
        return 0;
    }
    if (acquired == platform::AcquireResult::Failed) {
        // Not knowing whether another instance runs is no reason to refuse the operator a panel.
        std::fprintf(stderr, "quarvel: single-instance check failed: %s\n",
                     platform::describe(guard.error()).c_str());
    }

    // A thousand clients need more descriptors than the usual soft limit of 1024; failing to raise
    // it only lowers how many clients fit.
    if (const platform::SysError raised = platform::raise_open_files_limit(); raised.failed()) {
        std::fprintf(stderr, "quarvel: %s: fewer TCP clients fit\n",
                     platform::describe(raised).c_str());
    }

    // The program reads no command-line options, so the toolkit sees only the program's name:
    // it would otherwise take its own (a window title, a geometry, a style sheet file) from them.
    int toolkit_argc = argc > 0 ? 1 : 0;
    app::Application application(toolkit_argc, argv);
    QCoreApplication::setApplicationName(QString::fromStdString(
        panel::default_application_title(argc > 0 && argv[0] != nullptr ? argv[0] : "")));
    // Taskbars match the windows to the installed desktop entry and show its icon.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(app::kDesktopFileName));
    QGuiApplication::setWindowIcon(app::window_icon());

    return app::run_windows(application, [&guard] {
        // The machine's serial ports are read once, for the whole run.
        auto main_window = std::make_unique<TForm1>(panel::PanelSetup{
            .ports = platform::read_port_map(platform::system_port_map_sources())});
        // Owned by the main window, so that it opens above that stay-on-top window.
        Form4 = new TForm4(items_of(main_window->ListBox_Avail),
                           tool_tips_of(main_window->ListBox_Avail), main_window.get());
        app::bring_forward_on_wake_up(guard, *main_window);
        return main_window;
    });
}
