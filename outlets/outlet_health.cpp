/*
 * Turns each delivery into changes of health. note keeps a map from an output's name to the
 * sentences it has lost while failing: the first failure adds a "failing" change with the
 * described reason, later failures only add to the count, and the first success after them adds a
 * "working again" change with that count and drops the entry. update feeds note with the serial
 * report, each UDP report and standard output's report unless that sentence was dropped.
 */
#include "outlets/outlet_health.h"

namespace outlets {

std::string HealthChange::line() const {
    if (failing) {
        return output + ": failing: " + reason;
    }
    // The count picks the wording: 1 gives "after 1 failed sentence", 3 gives "after 3 failed
    // sentences".
    return output + ": working again after " + std::to_string(lost) +
           (lost == 1 ? " failed sentence" : " failed sentences");
}

void OutletHealth::note(const std::string& output, const platform::SysError& error,
                        std::vector<HealthChange>& changes) {
    const auto known = failing_.find(output);
    if (error.failed()) {
        if (known != failing_.end()) {
            // An episode's first failure stores 1, so two more failures make 3, which the recovery
            // then reports as lost.
            ++known->second;
            return;
        }
        failing_.emplace(output, 1);
        changes.push_back({output, true, platform::describe(error), 0});
        return;
    }
    if (known != failing_.end()) {
        changes.push_back({output, false, {}, known->second});
        failing_.erase(known);
    }
}

std::vector<HealthChange> OutletHealth::update(const Delivery& delivery) {
    std::vector<HealthChange> changes;
    if (delivery.serial) {
        platform::SysError error = delivery.serial->error;
        // A short serial write whose call gave no error still gets a reason naming "write", so the
        // failing line has something to say.
        if (!delivery.serial->all_taken() && !error.failed()) {
            error = {"write", 0, "the line did not take the whole sentence"};
        }
        note("serial " + delivery.serial->port,
             delivery.serial->all_taken() ? platform::SysError{} : error, changes);
    }
    for (const UdpReport& udp : delivery.udp) {
        note("udp " + udp.destination, udp.error, changes);
    }
    if (delivery.out && !delivery.out->dropped) {
        note("stdout", delivery.out->error, changes);
    }
    return changes;
}

}  // namespace outlets
