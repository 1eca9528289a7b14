/*
 * Holds the program-wide settings records and maps between combo-box item indices and settings
 * fields. list_items builds the item texts from the tables. item_for finds the item that shows a
 * field's value, and apply_pick writes an item's value back into a record. For valid items, these
 * two functions undo each other. commit_changes copies the working record into the record in force
 * and returns PortChanged and LineChanged flags.
 */
#include "serial_setup/serial_settings.h"

#include <algorithm>
#include <type_traits>

namespace serial_setup {

SerialSettings committedSettings = kDefaultSettings;
SerialSettings pendingSettings = kDefaultSettings;
std::uint32_t SettingsChange = 0;

namespace {

// The sizes are stored as int so they can be compared with signed item indices without mixing
// signed and unsigned values.
constexpr int kParityItems = static_cast<int>(kParityNames.size());
constexpr int kDataBitsItems = static_cast<int>(kDataBits.size());
constexpr int kStopBitsItems = static_cast<int>(kStopBitsNames.size());
// dataBitsCode is the number of data bits minus 4: 8 bits is code 4, which is item 0 because
// kDataBits[0] is 8.
constexpr int kDataBitsOffset = 4;  // dataBitsCode 0 is 4 data bits

// Used where the field code is itself the item index (parity and stop bits); any value outside [0,
// count) has no item.
int index_if_below(int value, int count) {
    return (value >= 0 && value < count) ? value : -1;
}

// Index of `value` in `table`, -1 when it is not there.
template <typename Table, typename Value>
int index_of(const Table& table, Value value) {
    // The first matching entry wins. A value that is not in the table, such as a baud rate of 300,
    // gives -1.
    const auto it = std::ranges::find(table, value);
    return it == table.end() ? -1 : static_cast<int>(it - table.begin());
}

template <typename Table>
std::vector<std::string> texts_of(const Table& table) {
    std::vector<std::string> texts;
    for (const auto& entry : table) {
        // Numeric tables are turned into text with to_string (115200 becomes "115200", 8 becomes
        // "8"). Tables of string_view are copied as they are.
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(entry)>>) {
            texts.push_back(std::to_string(entry));
        } else {
            texts.emplace_back(entry);
        }
    }
    return texts;
}

}  // namespace

std::vector<std::string> list_items(SettingsList list) {
    switch (list) {
        case SettingsList::Port:
            // The port texts are not built here; the dialog takes them from the main window.
            return {};
        case SettingsList::BaudRate:
            return texts_of(kBaudRates);
        case SettingsList::Parity:
            return texts_of(kParityNames);
        case SettingsList::DataBits:
            return texts_of(kDataBits);
        case SettingsList::StopBits:
            return texts_of(kStopBitsNames);
    }
    return {};
}

int item_for(SettingsList list, const SerialSettings& settings) {
    switch (list) {
        case SettingsList::Port:
            // There is no upper bound here, because only the dialog knows how many ports are
            // listed.
            return settings.portIndex >= 0 ? settings.portIndex : -1;
        case SettingsList::BaudRate:
            return index_of(kBaudRates, settings.baudRate);
        case SettingsList::Parity:
            return index_if_below(settings.parity, kParityItems);
        case SettingsList::DataBits:
            // Example: dataBitsCode 4 looks up 8, which is item 0; code 0 looks up 4, which is
            // item 4.
            return index_of(kDataBits, settings.dataBitsCode + kDataBitsOffset);
        case SettingsList::StopBits:
            return index_if_below(settings.stopBitsCode, kStopBitsItems);
    }
    return -1;
}

bool apply_pick(SettingsList list, int item, SerialSettings& settings) {
    // A negative index is rejected for every list before the list is even identified.
    if (item < 0) {
        return false;
    }
    switch (list) {
        case SettingsList::Port:
            // The port index is stored without an upper check, for the same reason item_for has
            // none.
            settings.portIndex = item;
            return true;
        case SettingsList::BaudRate:
            if (item >= static_cast<int>(kBaudRates.size())) {
                return false;
            }
            settings.baudRate = kBaudRates[static_cast<std::size_t>(item)];
            return true;
        case SettingsList::Parity:
            if (item >= kParityItems) {
                return false;
            }
            settings.parity = static_cast<std::uint8_t>(item);
            return true;
        case SettingsList::DataBits:
            if (item >= kDataBitsItems) {
                return false;
            }
            // Item 1 is 7 data bits, so it is stored as code 3.
            settings.dataBitsCode = static_cast<std::uint8_t>(
                kDataBits[static_cast<std::size_t>(item)] - kDataBitsOffset);
            return true;
        case SettingsList::StopBits:
            if (item >= kStopBitsItems) {
                return false;
            }
            settings.stopBitsCode = static_cast<std::uint8_t>(item);
            return true;
    }
    return false;
}

namespace {

template <typename T>
bool copy_if_changed(const T& pending, T& committed) {
    if (pending == committed) {
        return false;
    }
    committed = pending;
    return true;
}

}  // namespace

std::uint32_t commit_changes(const SerialSettings& pending, SerialSettings& committed) {
    std::uint32_t change = 0;
    // portIndex is the only field that sets PortChanged.
    if (copy_if_changed(pending.portIndex, committed.portIndex)) {
        change |= PortChanged;
    }
    // Every line field is compared and copied, even after one has already differed.
    bool line = copy_if_changed(pending.baudRate, committed.baudRate);
    // The copy is on the left of || so that it runs even when line is already true. With the
    // operands swapped, short-circuiting would leave the later fields uncopied.
    line = copy_if_changed(pending.parity, committed.parity) || line;
    line = copy_if_changed(pending.dataBitsCode, committed.dataBitsCode) || line;
    line = copy_if_changed(pending.stopBitsCode, committed.stopBitsCode) || line;
    if (line) {
        change |= LineChanged;
    }
    // Example: only the baud rate differs gives 2; the port and the parity differ gives 3; nothing
    // differs gives 0.
    return change;
}

}  // namespace serial_setup
