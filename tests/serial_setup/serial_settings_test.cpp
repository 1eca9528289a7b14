/*
 * Tests the settings rules behind the serial dialog. `commit_changes` copies pending settings into
 * those in force and reports which kind of field changed. `apply_pick` and `item_for` map a list
 * item to a settings value and back. `list_items` gives the texts the lists show, and
 * `kDefaultSettings` holds the values a first showing starts from. The pick tests start each step
 * from the defaults, set one field through `apply_pick`, read it back through `field`, and check
 * that `item_for` returns the same item.
 */
#include "serial_setup/serial_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using serial_setup::LineChanged;
using serial_setup::PortChanged;
using serial_setup::SerialSettings;
using serial_setup::SettingsList;

// `change` is the mask `commit_changes` must return: 0, `PortChanged`, `LineChanged` or both bits.
struct CommitCase {
    const char* label;
    SerialSettings pending;
    std::uint32_t change;
};

// Fields in order: port index, baud rate, parity, data bits code, stop bits code (the order
// `field` and the defaults check bear out).
constexpr SerialSettings kInForce{2, 19200, 1, 3, 2};

// A port difference alone sets `PortChanged`, and a difference in any of the four line fields sets
// `LineChanged`. Port 0 still counts as a change, as "port_to_closed" shows.
TEST(CommitChanges, CopiesDifferingFieldsAndReportsTheirKind) {
    const CommitCase rows[] = {
        {"nothing_changed", kInForce, 0},
        {"port_only", {3, 19200, 1, 3, 2}, PortChanged},
        {"port_to_closed", {0, 19200, 1, 3, 2}, PortChanged},
        {"baud_only", {2, 115200, 1, 3, 2}, LineChanged},
        {"parity_only", {2, 19200, 4, 3, 2}, LineChanged},
        {"data_bits_only", {2, 19200, 1, 4, 2}, LineChanged},
        {"stop_bits_only", {2, 19200, 1, 3, 0}, LineChanged},
        {"port_and_stop_bits", {5, 19200, 1, 3, 1}, PortChanged | LineChanged},
        {"every_field", {0, 1200, 0, 0, 0}, PortChanged | LineChanged},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts from a fresh copy of the settings in force, so one row's commit cannot
        // leak into the next.
        SerialSettings committed = kInForce;
        EXPECT_EQ(serial_setup::commit_changes(row.pending, committed), row.change);
        // Whatever the mask, `committed` must end equal to `pending` in every field.
        EXPECT_EQ(committed, row.pending);
    }
}

// One field per list: item -> value by the pick, and value -> the same item back.
struct TableCase {
    // The list whose item-to-value table this row checks.
    SettingsList list;
    // Values are in item order, so for data bits item 0 is code 4 and item 4 is code 0.
    std::vector<int> values;  // value of the field for item 0, 1, ...
};

// Reads the one field of `s` that `list` edits. The final -1 is only reached for an enum value
// that none of the cases names.
int field(SettingsList list, const SerialSettings& s) {
    switch (list) {
        case SettingsList::Port:
            return s.portIndex;
        case SettingsList::BaudRate:
            return s.baudRate;
        case SettingsList::Parity:
            return s.parity;
        case SettingsList::DataBits:
            return s.dataBitsCode;
        case SettingsList::StopBits:
            return s.stopBitsCode;
    }
    return -1;
}

// Round trip per item: picking item i must store `values[i]`, and `item_for` must lead from that
// value back to i. Then one past the end and -1 must both be refused.
TEST(PickTables, MapItemsToValuesBothWays) {
    const TableCase rows[] = {
        {SettingsList::BaudRate,
         {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 128000, 256000}},
        {SettingsList::Parity, {0, 1, 2, 3, 4}},
        {SettingsList::DataBits, {4, 3, 2, 1, 0}},
        {SettingsList::StopBits, {0, 1, 2}},
        {SettingsList::Port, {0, 1, 2, 3}},
    };
    for (const auto& row : rows) {
        for (int item = 0; item < static_cast<int>(row.values.size()); ++item) {
            SCOPED_TRACE("list " + std::to_string(static_cast<int>(row.list)) + " item " +
                         std::to_string(item));
            SerialSettings s = serial_setup::kDefaultSettings;
            ASSERT_TRUE(serial_setup::apply_pick(row.list, item, s));
            EXPECT_EQ(field(row.list, s), row.values[static_cast<std::size_t>(item)]);
            EXPECT_EQ(serial_setup::item_for(row.list, s), item);
        }
        if (row.list == SettingsList::Port) {
            // Out-of-range picks are not tried for the port list, since its length depends on the
            // scan.
            continue;  // the port list has as many items as ports were found
        }
        SCOPED_TRACE("past the end of list " + std::to_string(static_cast<int>(row.list)));
        SerialSettings s = serial_setup::kDefaultSettings;
        EXPECT_FALSE(serial_setup::apply_pick(row.list, static_cast<int>(row.values.size()), s));
        EXPECT_FALSE(serial_setup::apply_pick(row.list, -1, s));
        // A refused pick must leave every field as it was.
        EXPECT_EQ(s, serial_setup::kDefaultSettings);
    }
}

// The texts the dialog shows come from the same tables as the values: one item per value, and a
// number shown is the number applied.
TEST(PickTables, EveryItemTextHasItsValue) {
    // `name` only labels the trace, and `list` selects the table.
    struct Row {
        const char* name;
        SettingsList list;
        // Parity and stop bits show words, so only baud rate and data bits compare the text with
        // the value.
        bool numeric;  // the text is the value itself (data bits: the code plus 4)
    };
    const Row rows[] = {
        {"baud rate", SettingsList::BaudRate, true},
        {"parity", SettingsList::Parity, false},
        {"data bits", SettingsList::DataBits, true},
        {"stop bits", SettingsList::StopBits, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> items = serial_setup::list_items(row.list);
        ASSERT_FALSE(items.empty());
        for (std::size_t item = 0; item < items.size(); ++item) {
            SCOPED_TRACE(items[item]);
            SerialSettings s = serial_setup::kDefaultSettings;
            ASSERT_TRUE(serial_setup::apply_pick(row.list, static_cast<int>(item), s));
            if (row.numeric) {
                const int shown = std::stoi(items[item]);
                // Data bits shown as "8" must store code 4, because the code is the shown number
                // less 4.
                EXPECT_EQ(row.list == SettingsList::DataBits ? shown - 4 : shown,
                          field(row.list, s));
            }
        }
        SerialSettings s = serial_setup::kDefaultSettings;
        // The list's text count is also its item count: one past the last text must be refused.
        EXPECT_FALSE(serial_setup::apply_pick(row.list, static_cast<int>(items.size()), s));
    }
    // Port texts come from the scan, not from a fixed table, so this table is empty.
    EXPECT_TRUE(serial_setup::list_items(SettingsList::Port).empty());
}

TEST(PickTables, DefaultsShowAsTheFirstShowingDoes) {
    const SerialSettings d = serial_setup::kDefaultSettings;
    // Defaults are port 0, 9600 baud, parity 0, data bits code 4 and stop bits code 0. 9600 is
    // item 3 of the baud table, and code 4 is item 0 of the data bits table.
    EXPECT_EQ(d, (SerialSettings{0, 9600, 0, 4, 0}));
    EXPECT_EQ(serial_setup::item_for(SettingsList::Port, d), 0);
    EXPECT_EQ(serial_setup::item_for(SettingsList::BaudRate, d), 3);
    EXPECT_EQ(serial_setup::item_for(SettingsList::Parity, d), 0);
    EXPECT_EQ(serial_setup::item_for(SettingsList::DataBits, d), 0);
    EXPECT_EQ(serial_setup::item_for(SettingsList::StopBits, d), 0);
}

TEST(PickTables, ValuesWithoutAnItemSelectNothing) {
    // Each value lies outside its table (port -1, 300 baud, parity 9, data code 7, stop code 5),
    // so every list must answer -1 rather than a nearby item.
    SerialSettings odd{-1, 300, 9, 7, 5};
    for (auto list : {SettingsList::Port, SettingsList::BaudRate, SettingsList::Parity,
                      SettingsList::DataBits, SettingsList::StopBits}) {
        SCOPED_TRACE(static_cast<int>(list));
        EXPECT_EQ(serial_setup::item_for(list, odd), -1);
    }
}

}  // namespace
