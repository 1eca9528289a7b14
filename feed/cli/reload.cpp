/*
 * Rereads the program's arguments when a signal arrives, applies what changed to the running
 * feeder and tells the outcome on standard error. Reloader::reload parses the stored arguments and
 * lets core::plan_reload split the change into a patch of live fields and a set of outputs to
 * reopen. It offers the patch to the feeder until the feeder takes what is left, then reopens the
 * outputs. previous_ carries the reading in force from one reload to the next, while first_ stays
 * the one the run began with.
 */
#include "feed/cli/reload.h"

#include <utility>

#include "feed/core/reload.h"
#include "feed/core/stderr_lines.h"
#include "telegram/telegram.h"

namespace feed::cli {

namespace {

// Joins each field present in the patch as "name value", separated by ", ": x "12.5" and a 500 ms
// interval give "x 12.5, interval_ms 500". Faults are named without their content, and an empty
// patch gives "".
std::string applied_text(const core::StatePatch& patch) {
    std::string text;
    const auto add = [&text](std::string item) {
        text += text.empty() ? "" : ", ";
        text += item;
    };
    if (patch.x_text) {
        add("x " + *patch.x_text);
    }
    if (patch.y_text) {
        add("y " + *patch.y_text);
    }
    if (patch.z_text) {
        add("z " + *patch.z_text);
    }
    if (patch.frame) {
        add("frame " + std::string(telegram::names_of(*patch.frame).word));
    }
    if (patch.interval) {
        add("interval_ms " + std::to_string(patch.interval->count()));
    }
    if (patch.faults) {
        add(std::string(core::kFaultsName));
    }
    return text;
}

}  // namespace

std::vector<std::string> reload_lines(const ReloadReport& report, const std::string& refusal) {
    if (!report.read) {
        return {"reload refused, the feed goes on as it was: " + refusal};
    }
    std::vector<std::string> lines;
    // "nothing changed" is told only when all four lists are empty; refused and kept entries are
    // told in the same words.
    if (report.applied.empty() && report.outputs.empty() && report.refused.empty() &&
        report.kept.empty()) {
        lines.push_back("reload: nothing changed");
    }
    for (const std::string& applied : report.applied) {
        lines.push_back("reload: applied " + applied);
    }
    for (const std::string& output : report.outputs) {
        lines.push_back("reload: " + output);
    }
    for (const std::string& refused : report.refused) {
        lines.push_back("reload: not applied: " + refused);
    }
    for (const std::string& kept : report.kept) {
        lines.push_back("reload: not applied: " + kept);
    }
    return lines;
}

Reloader::Reloader(std::unique_ptr<platform::SignalWatch> watch, QStringList arguments,
                   Options first, core::Feeder& feeder, ServiceNotice& notice, QObject* parent)
    : QObject(parent),
      watch_(std::move(watch)),
      arguments_(std::move(arguments)),
      first_(std::move(first)),
      previous_(first_),
      feeder_(feeder),
      notice_(notice) {
    connect(watch_.get(), &platform::SignalWatch::received, this, &Reloader::reload);
}

void Reloader::reload() {
    notice_.reloading();
    // The default resolver is used, so host names are looked up again at each reload.
    const ParseResult parsed = parse_options(arguments_);
    ReloadReport report;
    std::string refusal;
    // Help and Version ask for no run either, so they are refused like a parse error, with a
    // reason of their own.
    if (parsed.action != ParseResult::Action::Run) {
        refusal = parsed.action == ParseResult::Action::Refuse
                      ? parsed.text
                      : "the arguments no longer ask for a run";
    } else {
        report.read = true;
        const core::ReloadPlan plan = core::plan_reload(first_, previous_, parsed.options);
        core::StatePatch applied = plan.patch;
        // Each refusal names its field: that one is told and left out, and the rest tried again.
        while (!applied.empty()) {
            const std::optional<core::ApiError> error = feeder_.apply(applied);
            if (!error) {
                break;
            }
            report.refused.push_back(error->field + ": " + error->reason);
            // A field that drop_field cannot take out ends the loop by clearing the whole patch,
            // so nothing of it is told as applied.
            if (!core::drop_field(applied, error->field)) {
                applied = {};  // refused as a whole
            }
        }
        if (!applied.empty()) {
            report.applied.push_back(applied_text(applied));
        }
        core::Reopened reopened = feeder_.reopen(parsed.options, plan.reopen);
        report.outputs = std::move(reopened.done);
        report.refused.insert(report.refused.end(), reopened.refused.begin(),
                              reopened.refused.end());
        report.kept = plan.kept;
        previous_ = core::settled_reading(parsed.options, previous_,
                                          core::left_out(plan.patch, applied), reopened.kept);
    }
    // Error for a refused reading, Warning when anything was refused or kept, Info otherwise;
    // every line of one reload goes out at that single priority.
    const core::Priority priority = !report.read ? core::Priority::Error
                                    : report.refused.empty() && report.kept.empty()
                                        ? core::Priority::Info
                                        : core::Priority::Warning;
    for (const std::string& line : reload_lines(report, refusal)) {
        core::say(priority, line);
    }
    // Sent after a refused reading too, so the manager does not leave the unit shown as reloading.
    notice_.reloaded();
}

}  // namespace feed::cli
