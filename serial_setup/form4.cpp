/*
 * Builds the modal serial-settings dialog: five labelled drop-down lists for port, rate, parity,
 * data bits and stop bits, plus OK and Cancel buttons. Each non-spontaneous show refills the port
 * list from the callbacks given at construction, copies committedSettings into pendingSettings and
 * selects the committed entries. Each pick the operator makes is written into pendingSettings
 * only. OK computes SettingsChange from the pending and committed settings and accepts; every
 * other way out goes through done, which sets SettingsChange to 0. The global Form4 is cleared in
 * the destructor when it points at the dialog being destroyed.
 */
#include "serial_setup/form4.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "serial_setup/serial_settings.h"
#include "ui/press_on_enter.h"
#include "ui/window_font.h"

using serial_setup::SettingsList;

// The destructor resets this only while it still points at the dialog being destroyed.
TForm4* Form4 = nullptr;

namespace {

// Entries are added in list_items order, so a box's index matches the index that item_for returns
// and that apply_pick receives.
QComboBox* make_list(QWidget* parent, SettingsList list) {
    auto* box = new QComboBox(parent);
    box->setEditable(false);
    for (const std::string& item : serial_setup::list_items(list)) {
        box->addItem(QString::fromStdString(item));
    }
    return box;
}

QLabel* make_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ui::window_font(ui::kWindowFontPixels, ui::Weight::Bold));
    return label;
}

QPushButton* make_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // Neither button is the default: Enter presses the focused button only, never one elsewhere.
    button->setAutoDefault(false);
    button->setDefault(false);
    ui::press_on_enter(button);
    return button;
}

// Window managers draw the caption in the desktop's bold face, centred on the whole title bar,
// which holds up to three buttons (minimise, maximise, close) of about this width on one side.
// A frame narrower than the caption plus that room on both sides shows "Confi...ração".
constexpr int kTitleButtonsRoom = 3 * 22;

// The width is the caption in the application font made bold, plus 66 px of button room on each
// side. Example: a caption 100 px wide gives 232 px.
int title_bar_width(const QString& title) {
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + 2 * kTitleButtonsRoom;
}

void select_committed(QComboBox* box, SettingsList list) {
    // The selection comes from committedSettings, so a showing starts from what was last
    // committed.
    box->setCurrentIndex(serial_setup::item_for(list, serial_setup::committedSettings));
}

void store_pick(QComboBox* box, SettingsList list) {
    // The pick goes only into pendingSettings; committedSettings changes only through OK.
    serial_setup::apply_pick(list, box->currentIndex(), serial_setup::pendingSettings);
}

}  // namespace

// Delegates with no tooltip callback, so FormActivate sets no tooltips.
TForm4::TForm4(std::function<QStringList()> avail_items, QWidget* parent)
    : TForm4(std::move(avail_items), {}, parent) {}

TForm4::TForm4(std::function<QStringList()> avail_items, std::function<QStringList()> avail_tips,
               QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      Label1(make_label(QStringLiteral("Porta serial"), this)),
      Label2(make_label(QStringLiteral("Baud rate"), this)),
      Label3(make_label(QStringLiteral("Paridade"), this)),
      Label4(make_label(QStringLiteral("Data bits"), this)),
      Label5(make_label(QStringLiteral("Stop bits"), this)),
      ComboBox1(make_list(this, SettingsList::Port)),
      ComboBox2(make_list(this, SettingsList::BaudRate)),
      ComboBox3(make_list(this, SettingsList::Parity)),
      ComboBox4(make_list(this, SettingsList::DataBits)),
      ComboBox5(make_list(this, SettingsList::StopBits)),
      Button1(make_button(QStringLiteral("OK"), this)),
      Button2(make_button(QStringLiteral("Cancel"), this)),
      avail_items_(std::move(avail_items)),
      avail_tips_(std::move(avail_tips)) {
    // The title is set before build_layout, because build_layout measures windowTitle() for the
    // strut.
    setWindowTitle(QStringLiteral("Configuração"));
    setFont(ui::window_font(ui::kWindowFontPixels));
    build_layout();

    // Only the operator's picks count: `activated` is not emitted for the
    // selections FormActivate makes.
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(ComboBox1); });
    connect(ComboBox2, &QComboBox::activated, this, [this] { ComboBox2Change(ComboBox2); });
    connect(ComboBox3, &QComboBox::activated, this, [this] { ComboBox3Change(ComboBox3); });
    connect(ComboBox4, &QComboBox::activated, this, [this] { ComboBox4Change(ComboBox4); });
    connect(ComboBox5, &QComboBox::activated, this, [this] { ComboBox5Change(ComboBox5); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
}

TForm4::~TForm4() {
    if (Form4 == this) {
        Form4 = nullptr;
    }
}

// The callback keeps the list pointer and reads the list at each call, so each showing sees the
// list as it is then. The list must outlive every call.
std::function<QStringList()> items_of(const QListWidget* list) {
    return [list] {
        QStringList items;
        for (int i = 0; i < list->count(); ++i) {
            items << list->item(i)->text();
        }
        return items;
    };
}

// Tips come in the same order as items_of's texts, with an empty string for an item that has no
// tooltip.
std::function<QStringList()> tool_tips_of(const QListWidget* list) {
    return [list] {
        QStringList tips;
        for (int i = 0; i < list->count(); ++i) {
            tips << list->item(i)->toolTip();
        }
        return tips;
    };
}

void TForm4::build_layout() {
    auto* grid = new QGridLayout;
    const std::pair<QLabel*, QComboBox*> rows[] = {{Label1, ComboBox1},
                                                   {Label2, ComboBox2},
                                                   {Label3, ComboBox3},
                                                   {Label4, ComboBox4},
                                                   {Label5, ComboBox5}};
    int row = 0;
    // Each label goes in column 0 and its list in column 1, one row per pair in the order above.
    for (auto [label, box] : rows) {
        label->setBuddy(box);
        grid->addWidget(label, row, 0);
        grid->addWidget(box, row, 1);
        ++row;
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addStretch();
    buttons->addWidget(Button2);

    auto* outer = new QVBoxLayout(this);
    outer->addLayout(grid);
    outer->addLayout(buttons);
    // SetFixedSize pins the dialog to its layout's size hint, so the operator cannot resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    // Only a dialog too narrow for its caption grows; the controls keep their places.
    int left = 0;
    int right = 0;
    outer->getContentsMargins(&left, nullptr, &right, nullptr);
    // The strut is the title bar width minus the side margins, so the contents plus the margins
    // reach at least that width. Example: 232 px with 9 px margins gives a 214 px strut.
    outer->addStrut(title_bar_width(windowTitle()) - left - right);

    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, ComboBox3);
    setTabOrder(ComboBox3, ComboBox4);
    setTabOrder(ComboBox4, ComboBox5);
    setTabOrder(ComboBox5, Button1);
    setTabOrder(Button1, Button2);
    // Focus starts on OK, so Enter at once presses OK.
    Button1->setFocus();
}

void TForm4::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show is the window system restoring a minimised dialog, not a new showing:
    // the operator's picks stay.
    if (!event->spontaneous()) {
        FormActivate(this);
    }
}

void TForm4::FormActivate(QObject*) {
    ComboBox1->clear();
    ComboBox1->addItems(avail_items_ ? avail_items_() : QStringList{});
    const QStringList tips = avail_tips_ ? avail_tips_() : QStringList{};
    // Tips beyond the number of items are ignored, and an empty tip leaves that entry without one.
    for (int i = 0; i < std::min<int>(tips.size(), ComboBox1->count()); ++i) {
        if (!tips[i].isEmpty()) {
            ComboBox1->setItemData(i, tips[i], Qt::ToolTipRole);
        }
    }
    // Pending settings restart from the committed ones at each showing, discarding picks from an
    // earlier showing that was cancelled.
    serial_setup::pendingSettings = serial_setup::committedSettings;
    select_committed(ComboBox1, SettingsList::Port);
    select_committed(ComboBox2, SettingsList::BaudRate);
    select_committed(ComboBox3, SettingsList::Parity);
    select_committed(ComboBox4, SettingsList::DataBits);
    select_committed(ComboBox5, SettingsList::StopBits);
}

void TForm4::ComboBox1Change(QObject*) {
    store_pick(ComboBox1, SettingsList::Port);
}
void TForm4::ComboBox2Change(QObject*) {
    store_pick(ComboBox2, SettingsList::BaudRate);
}
void TForm4::ComboBox3Change(QObject*) {
    store_pick(ComboBox3, SettingsList::Parity);
}
void TForm4::ComboBox4Change(QObject*) {
    store_pick(ComboBox4, SettingsList::DataBits);
}
void TForm4::ComboBox5Change(QObject*) {
    store_pick(ComboBox5, SettingsList::StopBits);
}

void TForm4::Button1Click(QObject*) {
    serial_setup::SettingsChange = serial_setup::commit_changes(serial_setup::pendingSettings,
                                                                serial_setup::committedSettings);
    // The flag is set before accept, because accept ends in done, which would otherwise zero
    // SettingsChange.
    committing_ = true;
    accept();
}

void TForm4::Button2Click(QObject*) {
    reject();
}

void TForm4::done(int result) {
    // Cancel and every other reject arrive here with committing_ false, so SettingsChange reads 0.
    if (!committing_) {
        serial_setup::SettingsChange = 0;
    }
    // The flag is reset so that a later showing that gets cancelled does not keep the earlier
    // commit.
    committing_ = false;
    QDialog::done(result);
}
