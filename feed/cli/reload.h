// The service manager's reload (SIGUSR1): the options files are read again as at the start, and
// what changed is applied to the running feed without dropping a client. A reading that would be
// refused at the start keeps the run as it is and says why, once.
#pragma once

#include <QObject>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "feed/cli/options.h"
#include "feed/cli/service_notice.h"
#include "feed/core/feeder.h"
#include "platform/signal_watch.h"

namespace feed::cli {

// What one reload did, as told on standard error.
struct ReloadReport {
    bool read = false;                 // false: the reading was refused, nothing changed
    std::vector<std::string> applied;  // "x 12.5", "interval_ms 500", "faults"
    std::vector<std::string> outputs;  // "UDP to 127.0.0.1:5001 opened": an output opened again
    std::vector<std::string> refused;  // a live field the run cannot take now, with why
    std::vector<std::string> kept;     // an option only a restart changes, with why
};

// The lines that tell it: "reload: ..." each.
std::vector<std::string> reload_lines(const ReloadReport& report, const std::string& refusal);

class Reloader : public QObject {
    Q_OBJECT
  public:
    // Reloads at each signal `watch` reports. `arguments` are the program's own, read again at
    // each reload; `first` is the reading the run started from, before a seed was drawn.
    // `notice` is told of each reload.
    Reloader(std::unique_ptr<platform::SignalWatch> watch, QStringList arguments, Options first,
             core::Feeder& feeder, ServiceNotice& notice, QObject* parent = nullptr);

    // Reads the options again and applies what changed.
    void reload();

  private:
    std::unique_ptr<platform::SignalWatch> watch_;
    QStringList arguments_;
    const Options first_;
    Options previous_;
    core::Feeder& feeder_;
    ServiceNotice& notice_;
};

}  // namespace feed::cli
