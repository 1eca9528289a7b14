// The standard error report, driven through the program's own application object (this binary
// has its own main for that reason).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "platform/signal_watch.h"
#include "tests/support/message_box.h"
#include "tests/support/wait.h"

namespace {

using test_support::MessageBoxCatcher;
using test_support::wait_until;

// Stands for any handler that fails: its event handling throws.
class ThrowingObject : public QObject {
  public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            throw std::runtime_error("Não foi possível: handler failed");
        }
        if (event->type() == QEvent::User + 1) {
            throw 42;  // not a std::exception
        }
        return QObject::event(event);
    }
};

// Counts events that arrive after a failure.
class CountingObject : public QObject {
  public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            ++delivered;
            return true;
        }
        return QObject::event(event);
    }
    int delivered = 0;
};

TEST(ErrorReport, HandlerFailureIsShownAndTheProgramGoesOn) {
    QCoreApplication::setApplicationName("Reporttitle");
    struct Row {
        const char* name;
        QEvent::Type type;
        QString text;
    };
    const Row rows[] = {
        {"std::exception", QEvent::User, QString::fromUtf8("Não foi possível: handler failed")},
        {"anything else", QEvent::Type(QEvent::User + 1), "Unknown exception"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MessageBoxCatcher catcher;
        ThrowingObject failing;
        // Posted, so that it travels the event loop like a click or a tick.
        QCoreApplication::postEvent(&failing, new QEvent(row.type));
        ASSERT_TRUE(wait_until([&] { return !catcher.shown().empty(); }));
        ASSERT_EQ(catcher.shown().size(), 1u);
        EXPECT_EQ(catcher.shown()[0].title, "Reporttitle");
        EXPECT_EQ(catcher.shown()[0].text, row.text);
        EXPECT_EQ(catcher.shown()[0].icon, QMessageBox::Critical);

        CountingObject next;
        QCoreApplication::postEvent(&next, new QEvent(QEvent::User));
        EXPECT_TRUE(wait_until([&] { return next.delivered == 1; }));
    }
}

TEST(ErrorReport, ConstructionFailureIsShownAndEndsTheRunWithZero) {
    QCoreApplication::setApplicationName("Quarvel");
    MessageBoxCatcher catcher;
    bool built = false;
    const int code = app::run_windows(*qApp, [&]() -> std::unique_ptr<QWidget> {
        auto window = std::make_unique<QWidget>();
        window->show();
        built = true;
        throw std::runtime_error("cannot listen on 4099");
    });
    EXPECT_TRUE(built);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(catcher.shown().size(), 1u);
    EXPECT_EQ(catcher.shown()[0].title, "Quarvel");
    EXPECT_EQ(catcher.shown()[0].text, "cannot listen on 4099");
    for (QWidget* window : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(window->isVisible()) << window->metaObject()->className();
    }
}

TEST(ErrorReport, RunEndsWithZeroWhenTheMainWindowCloses) {
    MessageBoxCatcher catcher;
    const int code = app::run_windows(*qApp, [] {
        auto window = std::make_unique<QWidget>();
        window->show();
        QTimer::singleShot(10, window.get(), &QWidget::close);
        return window;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(catcher.shown().empty());
}

// A main window that notes its close, as TForm1's close handler closes its channels.
class NotedWindow : public QWidget {
  public:
    explicit NotedWindow(std::vector<std::string>& log) : log_(log) {}

  protected:
    void closeEvent(QCloseEvent* event) override {
        log_.push_back("main window");
        QWidget::closeEvent(event);
    }

  private:
    std::vector<std::string>& log_;
};

void send_to_self_later(int signal_number) {
    QTimer::singleShot(20, [signal_number] { ::kill(::getpid(), signal_number); });
}

TEST(EndSignals, EachClosesTheMainWindowAsTheCloseBoxDoesAndEndsWithZero) {
    const std::pair<const char*, int> rows[] = {
        {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& [name, number] : rows) {
        SCOPED_TRACE(name);
        std::vector<std::string> log;
        const int code = app::run_windows(*qApp, [&] {
            auto window = std::make_unique<NotedWindow>(log);
            window->show();
            send_to_self_later(number);
            return window;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(log, std::vector<std::string>{"main window"});
    }
}

// A modal dialog runs a loop of its own and makes the main window refuse its close box: the
// signal closes the newest modal first, then the next, then the main window.
TEST(EndSignals, ModalDialogAndMessageBoxAreClosedBeforeTheMainWindow) {
    std::vector<std::string> log;
    int dialog_result = -1;
    const int code = app::run_windows(*qApp, [&] {
        auto window = std::make_unique<NotedWindow>(log);
        window->show();
        QWidget* parent = window.get();
        QTimer::singleShot(0, parent, [&log, &dialog_result, parent] {
            QDialog dialog(parent);
            QObject::connect(&dialog, &QDialog::finished, [&log] { log.push_back("dialog"); });
            QTimer::singleShot(0, &dialog, [&log, &dialog] {
                QMessageBox box(QMessageBox::Warning, "ERRO", "text", QMessageBox::Ok, &dialog);
                QObject::connect(&box, &QDialog::finished, [&log] { log.push_back("box"); });
                send_to_self_later(SIGTERM);
                box.exec();
            });
            dialog_result = dialog.exec();
        });
        return window;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"box", "dialog", "main window"}));
    EXPECT_EQ(dialog_result, QDialog::Rejected);
}

// A signal while the report of a failed start is shown closes it, and the run ends with 0.
TEST(EndSignals, ClosesTheErrorReportOfAFailedStart) {
    bool reported = false;
    const int code = app::run_windows(*qApp, [&]() -> std::unique_ptr<QWidget> {
        QTimer::singleShot(0, [&reported] {
            reported = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
            send_to_self_later(SIGHUP);
        });
        throw std::runtime_error("cannot listen on 4099");
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(reported);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does first thing: the signals of the EndSignals tests reach only the watch.
    if (const platform::SysError blocked = platform::block_end_signals(); blocked.failed()) {
        std::fprintf(stderr, "app_test: %s\n", platform::describe(blocked).c_str());
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app::Application application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
