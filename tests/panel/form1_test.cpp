/*
 * Drives the panel window TForm1 through Qt: it builds the window with a fixed wall clock and a
 * timer clock the test moves by hand, presses its buttons and keys, and checks layout, captions,
 * the turning mark in the caption, the telegrams left in telegramBuffer, frame choice, spinner
 * steps, INTERVAL and the telegram log category. The panel writes to shared globals (programTitle,
 * activityToggle, selectedFrame, telegramBuffer), so SetUp resets them before each test. Each test
 * calls make_panel first, because INTERVAL is read while the window is built. Tests that check the
 * title or keyboard focus call activate after that.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QtTest/QTest>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panel/form1.h"
#include "panel/repeat_timer.h"
#include "panel/title.h"
#include "panel/up_down.h"
#include "tests/support/caption_fit.h"
#include "tests/support/loopback_client.h"
#include "tests/support/manual_clock.h"
#include "tests/support/pty.h"
#include "tests/support/telegram_check.h"
#include "tests/support/wait.h"
#include "zcomm/zcomm.h"

namespace {

using telegram::ReferenceFrame;

// The title the panel takes on its first activation is the executable's full path passed through
// strip_extension, so the test derives it the same way.
std::string executable_title() {
    return panel::strip_extension(QCoreApplication::applicationFilePath().toStdString());
}

// A panel as the program starts it, with the clock fixed at 14:05:09.123, INTERVAL set as the
// test asks (unset by default) and Timer1 on a clock the test moves by hand.
class PanelTest : public ::testing::Test {
  protected:
    // INTERVAL has to be set or cleared before the TForm1 constructor runs, because the timer's
    // interval is fixed while the window is built.
    void make_panel(std::optional<const char*> interval = std::nullopt) {
        if (interval) {
            setenv("INTERVAL", *interval, 1);
        } else {
            unsetenv("INTERVAL");
        }
        // The test keeps a raw pointer to the clock, while ownership moves into Timer1 through
        // timer_clock below. The lambda captures owned_clock by reference, so it is only valid
        // while make_panel is still running.
        auto owned_clock = test_support::ManualClock::make();
        ticker = owned_clock.get();
        // 4099 belongs to the end-to-end test named for it
        form = std::make_unique<TForm1>(
            panel::PanelSetup{.clock =
                                  [] {
                                      // The time is fixed, so every telegram starts with the time
                                      // field 140509.12, which the expected rows rely on.
                                      return telegram::LocalTime{14, 5, 9, 123};
                                  },
                              .server_port = 0,
                              // called once, while the window is built
                              .timer_clock = [&owned_clock] { return std::move(owned_clock); }});
    }

    // These globals outlive each TForm1, so without this reset a mark, a frame or a telegram left
    // by an earlier test would leak into this one.
    void SetUp() override {
        activityToggle = true;
        selectedFrame = ReferenceFrame::Bow;
        programTitle.clear();
        telegramBuffer.clear();
    }

    // Destroying the form also destroys Timer1 and its clock, so ticker dangles from here on.
    // INTERVAL is cleared so the next test starts unset.
    void TearDown() override {
        form.reset();
        unsetenv("INTERVAL");
    }

    // programTitle is filled on activation, so the wait ends once the panel has taken its title.
    // It fails if that never happens.
    void activate() {
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        ASSERT_TRUE(test_support::wait_until([] { return !programTitle.empty(); }));
    }

    QString caption() const { return form->windowTitle(); }
    QString title_with(const char* mark) const {
        return QString::fromStdString(programTitle) + QString::fromLatin1(mark);
    }

    std::unique_ptr<TForm1> form;
    test_support::ManualClock* ticker = nullptr;  // Timer1's, owned by it
};

// One widget the panel must show, with the text it is expected to display.
struct Control {
    const char* name;
    QWidget* widget;
    QString caption;  // what it shows; "" for a spinner
};

// Lists sixteen controls. The overlap check compares each pair once, in this order.
std::vector<Control> visible_controls(const TForm1& form) {
    return {
        {"Label3", form.Label3, "X"},
        {"Label4", form.Label4, "Y"},
        {"Label1", form.Label1, "Z"},
        {"Edit3", form.Edit3, "0"},
        {"Edit4", form.Edit4, "0"},
        {"Edit1", form.Edit1, "0"},
        {"UpDown1", form.UpDown1, ""},
        {"UpDown2", form.UpDown2, ""},
        {"UpDown3", form.UpDown3, ""},
        {"Button3", form.Button3, "Config."},
        {"Button4", form.Button4, "Single"},
        {"Button1", form.Button1, "Start"},
        {"Button2", form.Button2, "Stop"},
        {"RadioButton1", form.RadioButton1, "Proa"},
        {"RadioButton2", form.RadioButton2, "Norte"},
        {"RadioButton3", form.RadioButton3, "Este"},
    };
}

// Returns the first text the control displays, or an empty QString when it displays none, which is
// what the spinners expect.
QString shown_text(QWidget* control) {
    const QStringList texts = test_support::shown_texts(control);
    return texts.isEmpty() ? QString() : texts.front();
}

TEST_F(PanelTest, ControlsShowTheirCaptionsInsideTheWindowWithoutOverlapping) {
    make_panel();
    const std::vector<Control> controls = visible_controls(*form);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Control& control = controls[i];
        SCOPED_TRACE(control.name);
        EXPECT_TRUE(control.widget->isVisible());
        EXPECT_EQ(shown_text(control.widget), control.caption);
        const QRect place = control.widget->geometry();
        // form->rect() is the client area in the form's own coordinates, which is the frame each
        // child's geometry uses too.
        EXPECT_TRUE(form->rect().contains(place)) << "outside the client area";
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            EXPECT_FALSE(place.intersects(controls[j].widget->geometry()))
                << "overlaps " << controls[j].name;
        }
    }
    EXPECT_TRUE(form->RadioButton1->isChecked());
    EXPECT_FALSE(form->RadioButton2->isChecked());
    EXPECT_FALSE(form->RadioButton3->isChecked());

    // The two port lists are the window's memory, never shown.
    EXPECT_FALSE(form->ListBox_Ports->isVisible());
    EXPECT_FALSE(form->ListBox_Avail->isVisible());
    // The hidden list holds the 256 names COM1 to COM256 in order.
    ASSERT_EQ(form->ListBox_Ports->count(), 256);
    EXPECT_EQ(form->ListBox_Ports->item(0)->text(), "COM1");
    EXPECT_EQ(form->ListBox_Ports->item(255)->text(), "COM256");
    // The port scan at construction fills it; "Fechar" always comes first.
    ASSERT_GE(form->ListBox_Avail->count(), 1);
    EXPECT_EQ(form->ListBox_Avail->item(0)->text(), "Fechar");
}

// DejaVu Sans, the face Debian offers for any sans-serif, is wider than the one the panel was
// laid out for: it cut "Norte" and "Este" beside their indicators.
TEST_F(PanelTest, EveryCaptionFitsItsControl) {
    make_panel();
    EXPECT_TRUE(test_support::is_window_face(QFontInfo(form->font()).family()))
        << QFontInfo(form->font()).family().toStdString();
    // The longest text a spinner writes into its edit must show whole too.
    for (QLineEdit* edit : {form->Edit3, form->Edit4, form->Edit1}) {
        // -20000 is the widest value the spinners produce, so it is the worst case for a cut.
        edit->setText(QStringLiteral("-20000"));
    }
    for (const Control& control : visible_controls(*form)) {
        SCOPED_TRACE(control.name);
        // caption_cut returns the part of the text that does not fit, so an empty string means the
        // whole text shows.
        EXPECT_EQ(test_support::caption_cut(control.widget), "");
    }
    // The axis labels stand out from the inputs they name.
    for (const QLabel* label : {form->Label3, form->Label4, form->Label1}) {
        EXPECT_TRUE(label->font().bold());
        // The labels must be bold and larger in pixels than the edit text.
        EXPECT_GT(QFontInfo(label->font()).pixelSize(), QFontInfo(form->Edit3->font()).pixelSize());
    }
}

TEST_F(PanelTest, WindowKeepsItsSizeStaysOnTopAndHasNoMaximiseButton) {
    make_panel();
    const QSize designed = form->size();
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Three sizes: smaller, tiny, and 370 pixels taller than designed. Each resize must leave the
    // designed size.
    for (const QSize asked : {QSize(300, 200), QSize(10, 10), designed + QSize(0, 370)}) {
        SCOPED_TRACE(asked.width());
        form->resize(asked);
        QCoreApplication::processEvents();
        EXPECT_EQ(form->size(), designed);
        int width = asked.width();
        int height = asked.height();
        bool resize = true;
        // FormCanResize is called directly with the asked size and must answer false for every
        // one.
        form->FormCanResize(form.get(), width, height, resize);
        EXPECT_FALSE(resize);
    }
}

TEST_F(PanelTest, CaptionIsQuarvelUntilTheFirstActivationOnly) {
    make_panel();
    EXPECT_EQ(caption(), "Quarvel");
    EXPECT_TRUE(programTitle.empty());
    activate();
    EXPECT_EQ(programTitle, executable_title());
    EXPECT_EQ(caption().toStdString(), executable_title());
    EXPECT_EQ(QCoreApplication::applicationName().toStdString(), executable_title());

    // A later activation must leave the caption as transmission left it.
    form->Button4->click();
    const QString marked = caption();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    activate();
    EXPECT_EQ(caption(), marked);
}

TEST_F(PanelTest, SingleTurnsTheMarkAndComposesEachTime) {
    make_panel();
    activate();
    // Each press flips the mark, starting with " /", and writes a telegram that passes
    // check_telegram. Three flips from SetUp's true leave activityToggle false.
    for (const char* mark : {" /", " \\", " /"}) {
        SCOPED_TRACE(mark);
        telegramBuffer.clear();
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        EXPECT_EQ(caption(), title_with(mark));
        const auto check = test_support::check_telegram(telegramBuffer);
        EXPECT_TRUE(check.ok) << check.why << " in " << telegramBuffer;
    }
    EXPECT_FALSE(activityToggle);

    // "Stop" while idle only takes the mark away.
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(caption(), title_with(""));
    EXPECT_TRUE(form->Button4->isEnabled());
}

TEST_F(PanelTest, TelegramFollowsTheEditsAndTheFrameButtons) {
    make_panel();
    // The three edits hold 12.5, -3 and 40. Under Norte the first two values appear swapped,
    // giving -3.00,12.50 with N, while Este and Proa keep the order 12.50,-3.00 and carry E and H.
    form->Edit3->setText("12.5");
    form->Edit4->setText("-3");
    form->Edit1->setText("40");
    struct Row {
        const char* name;
        QRadioButton* button;
        ReferenceFrame frame;
        std::string telegram;
    };
    const std::vector<Row> rows = {
        {"Norte", form->RadioButton2, ReferenceFrame::North,
         "$PXTQSSB,140509.12,B31,A,ExD,C,N,F,-3.00,12.50,40.00,8.42,N,,*34\r\n"},
        {"Este", form->RadioButton3, ReferenceFrame::East,
         "$PXTQSSB,140509.12,B31,A,ExD,C,E,F,12.50,-3.00,40.00,8.42,N,,*3F\r\n"},
        {"Proa", form->RadioButton1, ReferenceFrame::Bow,
         "$PXTQSSB,140509.12,B31,A,ExD,C,H,F,12.50,-3.00,40.00,8.42,N,,*32\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTest::mouseClick(row.button, Qt::LeftButton);
        EXPECT_TRUE(row.button->isChecked());
        EXPECT_EQ(selectedFrame, row.frame);
        // single_shot composes one telegram without a click, replacing telegramBuffer each time.
        form->single_shot();
        EXPECT_EQ(telegramBuffer, row.telegram);
        const auto check = test_support::check_telegram(telegramBuffer);
        EXPECT_TRUE(check.ok) << check.why;
    }
    // The radio buttons form one group.
    EXPECT_FALSE(form->RadioButton2->isChecked());
    EXPECT_FALSE(form->RadioButton3->isChecked());
}

TEST_F(PanelTest, FrameHandlerActsOnlyWhenItsOwnButtonIsChecked) {
    make_panel();
    // The handlers are called while their buttons are unchecked, so Bow stays. Checking
    // RadioButton3 from code selects East without a click. RadioButton1Click is ignored while
    // RadioButton1 is unchecked.
    form->RadioButton2Click(form->RadioButton2);
    form->RadioButton3Click(form->RadioButton3);
    EXPECT_EQ(selectedFrame, ReferenceFrame::Bow);
    form->RadioButton3->setChecked(true);
    EXPECT_EQ(selectedFrame, ReferenceFrame::East);
    form->RadioButton1Click(form->RadioButton1);
    EXPECT_EQ(selectedFrame, ReferenceFrame::East);
}

// The reading of INTERVAL has its own table; here one value goes through the real window.
TEST_F(PanelTest, IntervalComesFromTheEnvironment) {
    // The leading blanks and the trailing letters are ignored and 250 is read. The interval is
    // twice that value, as "100" giving 200 ms below shows. No handler is attached before Start.
    make_panel("  250xyz");
    EXPECT_EQ(form->Timer1->interval(), 500u);
    EXPECT_FALSE(form->Timer1->hasHandler());
}

// Records, on Timer1's clock, when the caption changes, and whether "Single" was enabled then.
struct CaptionLog {
    // Connecting with form as the context ends the connection when the form goes. Both form and
    // clock are captured by reference and must outlive the log, and the two vectors gain one entry
    // per caption change.
    CaptionLog(TForm1& form, const test_support::ManualClock& clock) {
        QObject::connect(&form, &QWidget::windowTitleChanged, &form, [this, &form, &clock] {
            at_ms.push_back(clock.now().count());
            single_enabled.push_back(form.Button4->isEnabled());
        });
    }
    std::vector<long> at_ms;
    std::vector<bool> single_enabled;
};

// Timer1 runs on a clock the test moves, so the second press comes exactly half an interval
// after the first and no tick can slip in between, however loaded the machine.
TEST_F(PanelTest, StartTicksOneIntervalAfterEachPressUntilStop) {
    // INTERVAL 100 gives a 200 ms interval.
    make_panel("100");  // 200 ms
    activate();
    ASSERT_EQ(form->Timer1->interval(), 200u);
    CaptionLog log(*form, *ticker);

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_FALSE(form->Button4->isEnabled());
    // The second press at 100 ms restarts the countdown, so the first tick falls at 100 + 200 =
    // 300 ms.
    ticker->run(std::chrono::milliseconds(100));
    QTest::mouseClick(form->Button1, Qt::LeftButton);  // restarts the countdown
    // A first tick one interval after the first press would come here, at 200 ms.
    ticker->run(std::chrono::milliseconds(199));
    EXPECT_TRUE(log.at_ms.empty());
    // The clock reaches 100 + 199 + 451 = 750 ms, which brings ticks at 300, 500 and 700. Single
    // stays disabled at each of them.
    ticker->run(std::chrono::milliseconds(1 + 450));
    EXPECT_EQ(log.at_ms, (std::vector<long>{300, 500, 700}));
    for (const bool enabled : log.single_enabled) {
        EXPECT_FALSE(enabled);
    }
    EXPECT_TRUE(test_support::check_telegram(telegramBuffer).ok);

    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_TRUE(form->Button4->isEnabled());
    EXPECT_EQ(caption(), title_with(""));
    // Stop removes the handler, so moving on 2000 ms must bring no caption change.
    EXPECT_FALSE(form->Timer1->hasHandler());
    const std::size_t changes = log.at_ms.size();
    ticker->run(std::chrono::milliseconds(10 * 200));
    EXPECT_EQ(log.at_ms.size(), changes) << "a tick came after Stop";

    // The alternation runs on across Start and Stop.
    const std::size_t telegrams = changes - 1;  // the last change was Stop's
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    EXPECT_EQ(caption(), title_with(telegrams % 2 == 0 ? " /" : " \\"));
}

TEST_F(PanelTest, IntervalZeroNeverTicksButStartStillDisablesSingle) {
    make_panel("0");
    // With INTERVAL 0, Start still attaches the handler and disables Single, but the timer never
    // counts, so no tick comes. Stop enables Single again.
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_FALSE(form->Button4->isEnabled());
    EXPECT_TRUE(form->Timer1->hasHandler());
    EXPECT_FALSE(form->Timer1->isCounting());
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_TRUE(form->Button4->isEnabled());
}

TEST_F(PanelTest, SpinnersStepAndStopOrWrapAtTheEnds) {
    make_panel();
    struct Row {
        const char* name;
        TUpDown* spinner;
        QLineEdit* edit;
        QString after_up_from_top;
        QString after_down_from_bottom;
    };
    // All spinners range from -20000 to 20000 in steps of 1. Past an end, X and Z stay put while Y
    // jumps to the opposite end.
    const std::vector<Row> rows = {
        {"X stops", form->UpDown1, form->Edit3, "20000", "-20000"},
        {"Y wraps", form->UpDown2, form->Edit4, "-20000", "20000"},
        {"Z stops", form->UpDown3, form->Edit1, "20000", "-20000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // From 0, the up button gives 1, and two Down keys in the edit give -1. The arrow keys
        // step just as the buttons do.
        QTest::mouseClick(row.spinner->upButton(), Qt::LeftButton);
        EXPECT_EQ(row.edit->text(), "1");
        QTest::keyClick(row.edit, Qt::Key_Down);
        QTest::keyClick(row.edit, Qt::Key_Down);
        EXPECT_EQ(row.edit->text(), "-1");

        row.edit->setText("19999");
        QTest::keyClick(row.edit, Qt::Key_Up);
        EXPECT_EQ(row.edit->text(), "20000");
        QTest::mouseClick(row.spinner->upButton(), Qt::LeftButton);
        EXPECT_EQ(row.edit->text(), row.after_up_from_top);

        row.edit->setText("-20000");
        QTest::mouseClick(row.spinner->downButton(), Qt::LeftButton);
        EXPECT_EQ(row.edit->text(), row.after_down_from_bottom);
    }
}

// A press steps from the number the telegram would carry in the edit to the next whole number
// in its direction; the spinner's earlier position never replaces what was typed.
TEST_F(PanelTest, SpinnerStepsFromTheNumberTheTelegramWouldCarry) {
    make_panel();
    struct Row {
        const char* name;
        QString typed;
        QString after_up;
        QString after_down;
    };
    // The edit is read as the telegram would read it. Leading blanks and a plus sign are allowed,
    // decimals and exponents count, the number ends at a comma or letters, and text with no number
    // reads as 0. A fraction moves to the next whole number in the press's direction, so 12.5 goes
    // to 13 or 12. Values outside the range go to the nearer end on either press.
    const std::vector<Row> x_rows = {
        {"whole number", "150", "151", "149"},
        {"blanks and plus", " +7 ", "8", "6"},
        {"negative", "-12", "-11", "-13"},
        {"decimals", "12.5", "13", "12"},
        {"negative decimals", "-12.5", "-12", "-13"},
        {"just below zero", "-0.5", "0", "-1"},
        {"exponent", "1e3", "1001", "999"},
        {"trailing junk", "12.5abc", "13", "12"},
        {"comma ends the number", "2,5", "3", "1"},
        {"letters", "abc", "1", "-1"},
        {"empty", "", "1", "-1"},
        {"beyond the range", "30000", "20000", "20000"},
        {"below the range", "-30000.5", "-20000", "-20000"},
        {"beyond double", "-1e999", "-20000", "-20000"},
        {"between the last two", "19999.5", "20000", "19999"},
        {"past the 19th character", "1234567890123456789.5", "20000", "20000"},
    };
    for (const Row& row : x_rows) {
        SCOPED_TRACE(row.name);
        for (const bool up : {true, false}) {
            // The spinner's own position differs from every typed value.
            form->UpDown1->setPosition(5);
            form->Edit3->setText(row.typed);
            QTest::keyClick(form->Edit3, up ? Qt::Key_Up : Qt::Key_Down);
            EXPECT_EQ(form->Edit3->text(), up ? row.after_up : row.after_down) << "up " << up;
        }
    }
    // Y wraps only when a press passes an end from inside the range.
    const std::vector<Row> y_rows = {
        {"at the top", "20000", "-20000", "19999"},
        {"at the bottom", "-20000", "-19999", "20000"},
        {"decimals at the top", "19999.5", "20000", "19999"},
        {"beyond the range", "20000.5", "20000", "20000"},
        {"below the range", "-30000", "-20000", "-20000"},
    };
    for (const Row& row : y_rows) {
        SCOPED_TRACE(row.name);
        for (const bool up : {true, false}) {
            form->Edit4->setText(row.typed);
            QTest::mouseClick(up ? form->UpDown2->upButton() : form->UpDown2->downButton(),
                              Qt::LeftButton);
            EXPECT_EQ(form->Edit4->text(), up ? row.after_up : row.after_down) << "up " << up;
        }
    }
}

// Records the messages of one logging category while alive.
class CategoryLog {
  public:
    // Installs handle as the process-wide Qt message handler and keeps the previous one to restore
    // in the destructor. active_ is a single static pointer, so only one CategoryLog may be alive
    // at a time.
    explicit CategoryLog(const char* category) : category_(category) {
        active_ = this;
        previous_ = qInstallMessageHandler(&CategoryLog::handle);
    }
    ~CategoryLog() {
        qInstallMessageHandler(previous_);
        active_ = nullptr;
    }
    CategoryLog(const CategoryLog&) = delete;
    CategoryLog& operator=(const CategoryLog&) = delete;
    const QStringList& lines() const { return lines_; }

  private:
    // context.category is a C string, and comparing it with the std::string compares contents.
    // Messages from any other category go to the handler that was installed before.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (context.category != nullptr && active_->category_ == context.category) {
            active_->lines_ << text;
        } else if (active_->previous_ != nullptr) {
            active_->previous_(type, context, text);
        }
    }
    static inline CategoryLog* active_ = nullptr;
    std::string category_;
    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

// Silent unless asked: with the category's debug level on, each telegram is written with the
// channels it went to (the serial port and whether it took every byte, the number of clients).
TEST_F(PanelTest, TelegramLogIsSilentByDefaultAndNamesTheChannelsWhenOn) {
    make_panel();
    // The expected telegram text up to its checksum. All three values are 0.00 because the edits
    // still hold their starting zeros.
    const std::string telegram_line = "$PXTQSSB,140509.12,B31,A,ExD,C,H,F,0.00,0.00,0.00,8.42,N,,*";
    {
        // The category's debug level is off by default, so nothing is recorded.
        CategoryLog log("quarvel.telegram");
        form->single_shot();
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
    }

    test_support::Pty serial;
    ASSERT_FALSE(serial.path().empty());
    // Opens the panel's own port on a pseudo-terminal and connects one client to the panel's
    // server, so both channels have something to report.
    form->ZComm1->Port = serial.path();
    ASSERT_NE(form->ZComm1->OpenConnection(), 0) << form->ZComm1->LastErrorText();
    test_support::LoopbackClient client(form->ServerSocket->bound_port());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(
        test_support::wait_until([&] { return form->ServerSocket->active_connections() == 1; }));

    // Debug is turned on for two telegrams: one with both channels open, and one after both are
    // closed. The rules are then cleared so later tests start silent.
    QLoggingCategory::setFilterRules(QStringLiteral("quarvel.telegram.debug=true"));
    CategoryLog log("quarvel.telegram");
    form->single_shot();
    form->ZComm1->CloseConnection();
    form->ServerSocket->setActive(false);
    form->single_shot();
    QLoggingCategory::setFilterRules(QString());

    ASSERT_EQ(log.lines().size(), 2);
    const std::string open = log.lines()[0].toStdString();
    EXPECT_TRUE(open.starts_with(telegram_line)) << open;
    EXPECT_NE(open.find(" | serial " + serial.path() + ": all 63 bytes taken | tcp: 1 client"),
              std::string::npos)
        << open;
    EXPECT_EQ(open.find('\r'), std::string::npos) << "the line ends in the log, not in the text";
    const std::string closed = log.lines()[1].toStdString();
    // A closed port and an inactive server read as "serial: closed" and "tcp: off".
    EXPECT_TRUE(closed.ends_with(" | serial: closed | tcp: off")) << closed;
}

// Enter on the focused button presses it, as Space does; the panel has no default button.
TEST_F(PanelTest, EnterPressesTheFocusedButton) {
    make_panel();
    activate();
    struct Row {
        const char* name;
        // A pointer to member, so each row picks the button from the form built in this test.
        QPushButton* TForm1::*button;
        Qt::Key key;
        bool single_enabled_after;
        const char* mark_after;
    };
    // The rows run in order on one panel, so their state carries over. The first two Enters on
    // Single give " /" and then " \". Start disables Single and keeps the mark, and Stop enables
    // Single again and clears the mark.
    const Row rows[] = {
        {"Return on Single", &TForm1::Button4, Qt::Key_Return, true, " /"},
        {"keypad Enter on Single", &TForm1::Button4, Qt::Key_Enter, true, " \\"},
        {"Return on Start", &TForm1::Button1, Qt::Key_Return, false, " \\"},
        {"keypad Enter on Stop", &TForm1::Button2, Qt::Key_Enter, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QPushButton* button = (*form).*row.button;
        button->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), button);
        QTest::keyClick(QApplication::focusWidget(), row.key);
        EXPECT_EQ(form->Button4->isEnabled(), row.single_enabled_after);
        EXPECT_EQ(caption(), title_with(row.mark_after));
    }
}

TEST_F(PanelTest, TabVisitsButtonsEditsAndTheSelectedFrameOnly) {
    make_panel();
    activate();
    // Choosing Norte makes RadioButton2 the only radio button in the tab chain.
    QTest::mouseClick(form->RadioButton2, Qt::LeftButton);
    // Starting from Config, Tab must visit Single, Start, Stop, the three edits and the checked
    // frame button, then return to Config. The spinners and their arrows never take focus.
    form->Button3->setFocus();
    const std::vector<QWidget*> expected = {form->Button4,      form->Button1, form->Button2,
                                            form->Edit3,        form->Edit4,   form->Edit1,
                                            form->RadioButton2, form->Button3};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next)
            << "expected " << next->objectName().toStdString() << ", got "
            << QApplication::focusWidget()->objectName().toStdString();
    }
    for (TUpDown* spinner : {form->UpDown1, form->UpDown2, form->UpDown3}) {
        EXPECT_EQ(spinner->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(spinner->upButton()->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(spinner->downButton()->focusPolicy(), Qt::NoFocus);
    }
}

}  // namespace

namespace {

// X takes the keys from the first activation; "Config." is smaller than its neighbours as
// designed (8 pixels against 8 point) but in their face.
TEST_F(PanelTest, XHasTheFocusAndConfigSharesTheButtonsFace) {
    make_panel();
    activate();
    // After the first activation, the X edit has keyboard focus.
    EXPECT_EQ(QApplication::focusWidget(), form->Edit3);
    const QFontInfo config(form->Button3->font());
    const QFontInfo single(form->Button4->font());
    EXPECT_EQ(config.family(), single.family());
    // Config's font is 8 pixels, smaller than Single's, but in the same family.
    EXPECT_EQ(config.pixelSize(), 8);
    EXPECT_LT(config.pixelSize(), single.pixelSize());
}

}  // namespace
