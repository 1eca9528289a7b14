/*
 * Tests the serial settings dialog through the shared globals it reads and writes:
 * committedSettings is what the dialog shows when it opens, pendingSettings holds the operator's
 * picks, and SettingsChange receives the change flags when the dialog closes. Each test picks
 * items with the keyboard the way an operator would, then ends the showing with OK, Cancel, the
 * close box or Escape. It then checks what was committed, which flags were set, and what the next
 * showing displays. The fixture resets all three globals first, so no test depends on another.
 */
#include "serial_setup/form4.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "serial_setup/serial_settings.h"

namespace {

using serial_setup::committedSettings;
using serial_setup::LineChanged;
using serial_setup::PortChanged;
using serial_setup::SerialSettings;

// Any value other than 0 works here. It lets a test tell a dialog that never wrote SettingsChange
// apart from one that wrote "no change".
constexpr std::uint32_t kUnwritten = 0xdeadu;

// Returns the item texts in list order, so the whole port list can be compared at once.
QStringList items_of(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items << box->itemText(i);
    }
    return items;
}

// The dialog gets its port list from a lambda over avail. Changing avail therefore changes what
// the next showing lists, with no new dialog.
class Form4Test : public testing::Test {
  protected:
    void SetUp() override {
        committedSettings = serial_setup::kDefaultSettings;
        serial_setup::pendingSettings = SerialSettings{};
        serial_setup::SettingsChange = kUnwritten;
    }

    // List numbers run 1 to 5, matching ComboBox1 to ComboBox5 and the (list number, item) pairs
    // in the tables below.
    QComboBox* list(int n) const {
        QComboBox* boxes[] = {form.ComboBox1, form.ComboBox2, form.ComboBox3, form.ComboBox4,
                              form.ComboBox5};
        return boxes[n - 1];
    }

    // Picks as the operator does, with the keyboard: each step is a real selection change.
    void pick(int n, int item) const {
        QComboBox* box = list(n);
        // Home comes first so the number of Down presses equals the target index, whatever was
        // selected before. For item 3 that is Home and then three Downs.
        QTest::keyClick(box, Qt::Key_Home);
        for (int i = 0; i < item; ++i) {
            QTest::keyClick(box, Qt::Key_Down);
        }
        // A failed ASSERT inside this void helper only ends pick, not the calling test.
        ASSERT_EQ(box->currentIndex(), item);
    }

    // The order is port, baud rate, parity, data bits, stop bits, the same order as
    // kDefaultsShown.
    QStringList shown() const {
        QStringList texts;
        for (int n = 1; n <= 5; ++n) {
            texts << list(n)->currentText();
        }
        return texts;
    }

    // "Fechar" sits at index 0, so portIndex 0 shows as "Fechar". Index 3 is "COM12".
    QStringList avail{"Fechar", "COM1", "COM3", "COM12"};
    TForm4 form{[this] { return avail; }};
};

TEST_F(Form4Test, FirstShowingShowsTheDefaults) {
    form.show();
    EXPECT_EQ(shown(), (QStringList{"Fechar", "9600", "Nenhuma", "8", "1"}));
    EXPECT_EQ(items_of(form.ComboBox1), avail);
    EXPECT_EQ(serial_setup::pendingSettings, serial_setup::kDefaultSettings);
}

// What the operator reads in a list and what picking it commits.
struct ItemCase {
    const char* text;
    int value;
};

// field pulls out the one member a list commits, so a single loop can cover all four line lists.
struct ListCase {
    const char* name;
    int list;
    int (*field)(const SerialSettings&);
    std::vector<ItemCase> items;  // in list order
};

// Each item must commit its own value and still be shown on the next opening. The data bits list
// runs downward, so item 0, "8", commits code 4, and item 4, "4", commits code 0.
TEST_F(Form4Test, EveryItemCommitsTheValueItShowsAndShowsItAgain) {
    const ListCase lists[] = {
        {"baud rate",
         2,
         [](const SerialSettings& s) { return int{s.baudRate}; },
         {{"1200", 1200},
          {"2400", 2400},
          {"4800", 4800},
          {"9600", 9600},
          {"19200", 19200},
          {"38400", 38400},
          {"57600", 57600},
          {"115200", 115200},
          {"128000", 128000},
          {"256000", 256000}}},
        {"parity",
         3,
         [](const SerialSettings& s) { return int{s.parity}; },
         {{"Nenhuma", 0}, {"Ímpar", 1}, {"Par", 2}, {"Mark", 3}, {"Space", 4}}},
        {"data bits",
         4,
         [](const SerialSettings& s) { return int{s.dataBitsCode}; },
         {{"8", 4}, {"7", 3}, {"6", 2}, {"5", 1}, {"4", 0}}},
        {"stop bits",
         5,
         [](const SerialSettings& s) { return int{s.stopBitsCode}; },
         {{"1", 0}, {"1½", 1}, {"2", 2}}},
    };
    for (const ListCase& row : lists) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(list(row.list)->count(), static_cast<int>(row.items.size()));
        for (std::size_t item = 0; item < row.items.size(); ++item) {
            const ItemCase& expected = row.items[item];
            SCOPED_TRACE(expected.text);
            // This resets the committed settings before each item. Each showing then starts from
            // the defaults, not from what the previous item committed.
            committedSettings = serial_setup::kDefaultSettings;
            form.show();
            pick(row.list, static_cast<int>(item));
            EXPECT_EQ(list(row.list)->currentText(), QString::fromUtf8(expected.text));
            QTest::mouseClick(form.Button1, Qt::LeftButton);
            EXPECT_EQ(row.field(committedSettings), expected.value);
            form.show();
            EXPECT_EQ(list(row.list)->currentText(), QString::fromUtf8(expected.text));
            form.close();
        }
    }
}

// Each label stands left of its list, in bold, one row under another in tab order; OK and
// Cancel close the column, OK on the left and Cancel on the right.
TEST_F(Form4Test, LabelsNameTheListsBesideThemAndTheButtonsCloseTheColumn) {
    form.show();
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Configuração"));
    const QLabel* labels[] = {form.Label1, form.Label2, form.Label3, form.Label4, form.Label5};
    const char* captions[] = {"Porta serial", "Baud rate", "Paridade", "Data bits", "Stop bits"};
    int row_bottom = -1;
    for (int n = 1; n <= 5; ++n) {
        const QLabel* label = labels[n - 1];
        const QComboBox* box = list(n);
        SCOPED_TRACE(captions[n - 1]);
        EXPECT_EQ(label->text(), QString::fromUtf8(captions[n - 1]));
        EXPECT_TRUE(label->font().bold());
        EXPECT_EQ(label->buddy(), box);
        EXPECT_FALSE(box->isEditable());
        // The label must end at or before its list's left edge.
        EXPECT_LE(label->geometry().right(), box->geometry().left());
        // row_bottom is the lowest edge of the previous row, and -1 before the first. Each list
        // must start below it.
        EXPECT_GT(box->geometry().top(), row_bottom) << "not under the row above";
        EXPECT_TRUE(label->geometry().top() <= box->geometry().bottom() &&
                    label->geometry().bottom() >= box->geometry().top())
            << "not on its list's row";
        row_bottom = std::max(box->geometry().bottom(), label->geometry().bottom());
    }
    EXPECT_EQ(form.Button1->text(), "OK");
    EXPECT_EQ(form.Button2->text(), "Cancel");
    for (const QPushButton* button : {form.Button1, form.Button2}) {
        EXPECT_GT(button->geometry().top(), row_bottom);
    }
    EXPECT_LT(form.Button1->geometry().right(), form.Button2->geometry().left());
    EXPECT_LT(form.Button1->geometry().center().x(), form.width() / 2);
    EXPECT_GT(form.Button2->geometry().center().x(), form.width() / 2);
}

TEST_F(Form4Test, FrameIsFixedWithACloseBox) {
    form.show();
    // A minimum size equal to the maximum size means the frame cannot be resized.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    const auto flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

// These are the four ways a showing can end. In the table, only Ok ever commits.
enum class Close { Ok, Cancel, CloseBox, Escape };

struct OutcomeCase {
    const char* label;
    std::vector<std::pair<int, int>> picks;  // (list number, item)
    Close close;
    std::uint32_t change;
    SerialSettings committed;
    QStringList shown_next;
};

void PrintTo(const OutcomeCase& row, std::ostream* os) {
    *os << row.label;
}

class Form4Outcome : public Form4Test, public testing::WithParamInterface<OutcomeCase> {};

// After any close, the next showing must display what is committed. It must also reset
// pendingSettings to those values, discarding earlier picks.
TEST_P(Form4Outcome, CommitsOnlyOnOkAndOnlyWhatChanged) {
    const auto& row = GetParam();
    form.show();
    for (auto [n, item] : row.picks) {
        pick(n, item);
    }
    switch (row.close) {
        case Close::Ok:
            QTest::mouseClick(form.Button1, Qt::LeftButton);
            break;
        case Close::Cancel:
            QTest::mouseClick(form.Button2, Qt::LeftButton);
            break;
        case Close::CloseBox:
            form.close();
            break;
        case Close::Escape:
            QTest::keyClick(&form, Qt::Key_Escape);
            break;
    }
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(serial_setup::SettingsChange, row.change);
    EXPECT_EQ(committedSettings, row.committed);

    // The next showing shows what is in force, whatever was picked before.
    form.show();
    EXPECT_EQ(shown(), row.shown_next);
    EXPECT_EQ(serial_setup::pendingSettings, row.committed);
}

constexpr SerialSettings kDefaults = serial_setup::kDefaultSettings;
const QStringList kDefaultsShown{"Fechar", "9600", "Nenhuma", "8", "1"};

// The flags come from comparing the picks with what is committed, not from whether anything was
// picked. Picking COM3 and then Fechar gives 0. Picking 256000 baud, going back to 9600 and
// choosing Space parity gives LineChanged only, with 9600 committed.
INSTANTIATE_TEST_SUITE_P(
    Closes, Form4Outcome,
    testing::Values(
        OutcomeCase{"ok_without_picks", {}, Close::Ok, 0, kDefaults, kDefaultsShown},
        OutcomeCase{
            "port_picked_and_set_back", {{1, 2}, {1, 0}}, Close::Ok, 0, kDefaults, kDefaultsShown},
        OutcomeCase{"baud_only",
                    {{2, 4}},
                    Close::Ok,
                    LineChanged,
                    {0, 19200, 0, 4, 0},
                    {"Fechar", "19200", "Nenhuma", "8", "1"}},
        OutcomeCase{"port_and_stop_bits",
                    {{1, 3}, {5, 1}},
                    Close::Ok,
                    PortChanged | LineChanged,
                    {3, 9600, 0, 4, 1},
                    {"COM12", "9600", "Nenhuma", "8", QString::fromUtf8("1½")}},
        OutcomeCase{"port_only",
                    {{1, 1}},
                    Close::Ok,
                    PortChanged,
                    {1, 9600, 0, 4, 0},
                    {"COM1", "9600", "Nenhuma", "8", "1"}},
        OutcomeCase{"mark_parity_seven_bits",
                    {{3, 3}, {4, 1}},
                    Close::Ok,
                    LineChanged,
                    {0, 9600, 3, 3, 0},
                    {"Fechar", "9600", "Mark", "7", "1"}},
        OutcomeCase{"baud_set_back_parity_kept",
                    {{2, 9}, {2, 3}, {3, 4}},
                    Close::Ok,
                    LineChanged,
                    {0, 9600, 4, 4, 0},
                    {"Fechar", "9600", "Space", "8", "1"}},
        OutcomeCase{
            "picks_then_cancel", {{1, 1}, {2, 0}}, Close::Cancel, 0, kDefaults, kDefaultsShown},
        OutcomeCase{"picks_then_close_box",
                    {{1, 1}, {4, 4}},
                    Close::CloseBox,
                    0,
                    kDefaults,
                    kDefaultsShown},
        OutcomeCase{"picks_then_escape", {{5, 2}}, Close::Escape, 0, kDefaults, kDefaultsShown}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Form4Test, ActivationSelectsWithoutCountingAsPicks) {
    // portIndex 2 shows "COM3", parity 3 shows "Mark", data bits code 1 shows "5" and stop bits
    // code 2 shows "2". Pressing OK at once must report no change, because filling the lists on
    // opening is not a pick.
    committedSettings = SerialSettings{2, 115200, 3, 1, 2};
    form.show();
    EXPECT_EQ(shown(), (QStringList{"COM3", "115200", "Mark", "5", "2"}));
    EXPECT_EQ(serial_setup::pendingSettings, committedSettings);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(serial_setup::SettingsChange, 0u);
    EXPECT_EQ(committedSettings, (SerialSettings{2, 115200, 3, 1, 2}));
}

TEST_F(Form4Test, AfterAFailedOpenFechaIsSelectedWithTheLineKept) {
    // This is the state after a failed opening: the port is back at 0 and the line settings are
    // kept. Parity 2 reads "Par" and data bits code 2 reads "6".
    committedSettings = SerialSettings{0, 38400, 2, 2, 0};
    form.show();
    EXPECT_EQ(shown(), (QStringList{"Fechar", "38400", "Par", "6", "1"}));
}

TEST_F(Form4Test, PortListIsRefilledAtEachShowing) {
    form.show();
    form.close();
    // With only "Fechar" offered, the next showing must drop the old ports and still select index
    // 0.
    avail = QStringList{"Fechar"};
    form.show();
    EXPECT_EQ(items_of(form.ComboBox1), QStringList{"Fechar"});
    EXPECT_EQ(form.ComboBox1->currentText(), "Fechar");
}

// Restoring a minimised dialog (it goes down with the main window) is no new showing.
TEST_F(Form4Test, PicksSurviveMinimiseAndRestore) {
    form.show();
    // Item 7 of the baud list is 115200 and item 2 of the port list is COM3. Minimising and
    // restoring must not refill the lists from the committed settings.
    pick(2, 7);
    pick(1, 2);
    form.setWindowState(Qt::WindowMinimized);
    form.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(shown(), (QStringList{"COM3", "115200", "Nenhuma", "8", "1"}));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(serial_setup::SettingsChange, PortChanged | LineChanged);
    EXPECT_EQ(committedSettings, (SerialSettings{2, 115200, 0, 4, 0}));
}

// Return and Enter, sent to a list, to the OK button or to the form itself, must neither close the
// dialog nor commit. SettingsChange keeps kUnwritten, while the pick of 115200 stays pending.
TEST_F(Form4Test, EnterDoesNotCommit) {
    form.show();
    pick(2, 7);
    QTest::keyClick(form.ComboBox2, Qt::Key_Return);
    QTest::keyClick(form.ComboBox2, Qt::Key_Enter);
    QTest::keyClick(form.Button1, Qt::Key_Return);
    QTest::keyClick(&form, Qt::Key_Enter);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(serial_setup::SettingsChange, kUnwritten);
    EXPECT_EQ(committedSettings, serial_setup::kDefaultSettings);
    EXPECT_EQ(serial_setup::pendingSettings.baudRate, 115200);
}

// The way the main window shows it: a modal exec() with its own event loop.
TEST_F(Form4Test, ModalShowingEndsWithTheOutcome) {
    // A zero-delay timer fires only once exec() has started its own event loop, so the picks
    // happen while the dialog is modal.
    QTimer::singleShot(0, &form, [this] {
        pick(2, 0);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
    });
    form.exec();
    EXPECT_EQ(serial_setup::SettingsChange, LineChanged);
    EXPECT_EQ(committedSettings.baudRate, 1200);

    // Item 9 is 256000. Closing without OK must report no change and leave the 1200 committed by
    // the first showing.
    QTimer::singleShot(0, &form, [this] {
        pick(2, 9);
        form.close();
    });
    form.exec();
    EXPECT_EQ(serial_setup::SettingsChange, 0u);
    EXPECT_EQ(committedSettings.baudRate, 1200);
}

}  // namespace
