// The program's standard error report: the one place where an exception that escaped a handler
// or the main window's construction is shown to the operator.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <string>

namespace ui {

// An error that has more to tell the operator than its message (which port, what to do): mixed
// into an exception, its detail goes behind the report's "Show Details...".
class DetailedError {
  public:
    virtual ~DetailedError() = default;
    virtual std::string detail() const = 0;
};

// Shows `message` in a critical message box titled with the application title (the
// application name), with `detail` as its detailed text when not empty; returns when the
// operator has closed it. UI thread only.
void show_error_report(const QString& message, const QString& detail = {});

// Shows the exception in flight (call from a catch block): its what() text for a
// std::exception (with its detail when it is a DetailedError), a fixed text for anything else.
void report_current_exception();

// Runs `handler`; an exception escaping it is reported and goes no further, so it never
// unwinds through the toolkit's frames.
void run_guarded(const std::function<void()>& handler);

}  // namespace ui
