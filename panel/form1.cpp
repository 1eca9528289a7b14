/*
 * Builds the fixed-size main window, starts its TCP server and sends telegrams composed from the
 * three axis edits and the selected frame. A Single press, or each tick of Timer1 once Start has
 * set its handler, runs single_shot. single_shot marks the title, stores the telegram in
 * telegramBuffer and hands it to the outlets. The radio buttons write selectedFrame and the first
 * activation writes programTitle; compose_telegram reads these, together with the edits, through
 * Form1. The constructor builds the controls first, sets the interval before the server listens,
 * and adds the outlets only after both channels exist.
 */
#include "panel/form1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "outlets/telegram_log.h"
#include "panel/interval.h"
#include "panel/repeat_timer.h"
#include "panel/server_start.h"
#include "panel/title.h"
#include "panel/up_down.h"
#include "serial_setup/apply_settings.h"
#include "serial_setup/form4.h"
#include "serial_setup/port_scan.h"
#include "serial_setup/serial_settings.h"
#include "ui/error_report.h"
#include "ui/press_on_enter.h"
#include "ui/warning_box.h"
#include "ui/window_font.h"
#include "zcomm/zcomm.h"
#include "zcomm/zcomm1_design.h"

// Overwritten by each single_shot just before the delivery.
std::string telegramBuffer;
// Written only by the radio buttons' toggled handlers; its start value matches RadioButton1, which
// build_frame_buttons checks.
telegram::ReferenceFrame selectedFrame = telegram::ReferenceFrame::Bow;
// Flipped after each shot, so the title's mark alternates " /", " \", " /"; Stop leaves it where
// it was.
bool activityToggle = true;
// Stays empty until FormActivate runs; single_shot and Stop build the title from it.
std::string programTitle;
TForm1* Form1 = nullptr;

namespace {

// The fixed client rectangle: setFixedSize and resizeEvent hold the window at 183 by 130 pixels.
constexpr QRect kClientArea{206, 151, 183, 130};
constexpr int kSpinnerEnd = 20000;

// Wires a handler so that an exception leaving it is reported here and never unwinds through
// the toolkit's signal delivery.
template <typename Handler>
auto guarded(Handler handler) {
    // The handler is captured by value, so the lambda keeps its own copy after the caller's copy
    // is gone.
    return [handler] { ui::run_guarded(handler); };
}

// Runs the window's `handler`, with the control as its sender, whenever `signal` fires.
template <typename Control, typename Signal>
void wire(TForm1* form, Control* control, Signal signal, void (TForm1::*handler)(QObject*)) {
    // With the form as the connection's context, Qt drops the connection when the form is
    // destroyed; the control reaches the handler as its Sender.
    QObject::connect(control, signal, form,
                     guarded([form, control, handler] { (form->*handler)(control); }));
}

template <typename Control>
Control* place(Control* control, int left, int top, int width, int height) {
    control->setGeometry(left, top, width, height);
    return control;
}

// Axis captions sit in the left column at x 8, 16 pixels high, in the window's face at 13 pixels
// bold.
QLabel* axis_label(QWidget* parent, const char* caption, int top, int width) {
    auto* label = place(new QLabel(QString::fromLatin1(caption), parent), 8, top, width, 16);
    label->setFont(ui::window_font(13, ui::Weight::Bold));
    return label;
}

// Starts at "0" and spans x 48 to 153, exactly where its spinner begins, so the two sit flush.
QLineEdit* axis_edit(QWidget* parent, int top) {
    return place(new QLineEdit(QStringLiteral("0"), parent), 48, top, 105, 21);
}

// Each spinner covers -20000..20000 from 0 and is tied to its edit; the caller alone decides
// whether it wraps.
TUpDown* spinner(QWidget* parent, QLineEdit* edit, int top, bool wrap) {
    auto* up_down = place(new TUpDown(parent), 153, top, 23, 21);
    up_down->setRange(-kSpinnerEnd, kSpinnerEnd);
    up_down->setPosition(0);
    up_down->setWrap(wrap);
    up_down->setAssociate(edit);
    return up_down;
}

// Every button is 42 wide in the row at y 80, so the lefts 8, 50, 92 and 134 put them edge to
// edge.
QPushButton* button(QWidget* parent, const char* caption, int left) {
    auto* control = place(new QPushButton(QString::fromLatin1(caption), parent), left, 80, 42, 25);
    ui::press_on_enter(control);
    return control;
}

// The frame buttons were laid out on a platform that leaves about 4 pixels between the radio
// circle and its caption; the toolkit's style leaves 6, which with the design's widths cuts
// "Este" by a pixel. Only the gap changes: the circle and the geometry stay.
class FrameButtonStyle : public QProxyStyle {
  public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        constexpr int kCaptionGap = 4;
        return metric == PM_RadioButtonLabelSpacing
                   ? kCaptionGap
                   : QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The caption is converted with its explicit length, since a string_view need not end in NUL; all
// three buttons share the row at y 108.
QRadioButton* frame_button(QWidget* parent, telegram::ReferenceFrame frame, int left, int width) {
    const std::string_view caption = telegram::names_of(frame).caption;
    return place(new QRadioButton(
                     QString::fromUtf8(caption.data(), static_cast<int>(caption.size())), parent),
                 left, 108, width, 17);
}

// The server's own error, shown as it is, with the port and what to do behind "Show Details...".
class ServerStartError : public net::ESocketError, public ui::DetailedError {
  public:
    // The advice is computed once, from the error's reason and the port, and detail returns that
    // text unchanged.
    ServerStartError(const net::ESocketError& error, std::uint16_t port)
        : net::ESocketError(error), advice_(panel::server_start_advice(error.reason(), port)) {}
    std::string detail() const override { return advice_; }

  private:
    std::string advice_;
};

// Hidden and never focused: the lists only hold port names for scan_ports and Button3Click, and y
// 135 is below the 130-pixel client height anyway.
QListWidget* hidden_list(QWidget* parent, int left) {
    auto* list = place(new QListWidget(parent), left, 135, 25, 25);
    list->setFocusPolicy(Qt::NoFocus);
    list->hide();
    return list;
}

}  // namespace

// These hints give a title bar with system menu, minimize and close but no maximize button, and
// keep the window above others.
TForm1::TForm1(panel::PanelSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      setup_(std::move(setup)) {
    // Set before any step, so Form1 already points here while the steps run; the catch below
    // undoes it.
    Form1 = this;
    try {
        build_controls();
        ZComm1 = new TZComm(this);
        zcomm::load_zcomm1_design(*ZComm1);
        ZComm1->set_port_map(&setup_.ports);
        // A null or empty INTERVAL gives the default; otherwise the value is doubled, so
        // INTERVAL=500 ticks every 1000 ms. No handler is set yet, so this stores the interval and
        // leaves the clock stopped.
        Timer1->setInterval(panel::interval_from_environment(std::getenv("INTERVAL")));
        ServerSocket->setPort(setup_.server_port);
        try {
            // A listening failure is rethrown with the port's advice attached, and the outer catch
            // then clears Form1.
            ServerSocket->setActive(true);
        } catch (const net::ESocketError& error) {
            throw ServerStartError(error, setup_.server_port);
        }
        // Leaves Timer1 without a handler, so no tick comes before Start.
        Timer1->clearOnTimer();
        // Serial is added first and TCP second, once ZComm1 exists and the server listens.
        outlets_.add(std::make_unique<outlets::SerialOutlet>(ZComm1));
        outlets_.add(std::make_unique<outlets::TcpOutlet>(ServerSocket));
        // The committed serial settings go back to the defaults at each construction, before
        // Config can change them.
        serial_setup::committedSettings = serial_setup::kDefaultSettings;
        // Reads ListBox_Ports, which build_port_lists has already filled.
        scan_ports();
        // The operator's first act is typing a position: X takes the keys from the first
        // activation on.
        Edit3->setFocus();
    } catch (...) {
        // The destructor does not run for a failed construction: Form1 must not dangle.
        Form1 = nullptr;
        // The original exception reaches the caller and show is never reached, so a window that
        // failed to build is never shown.
        throw;
    }
    show();
}

TForm1::~TForm1() {
    // Clears Form1 only while it still names this window, so a TForm1 made later keeps its
    // pointer.
    if (Form1 == this) {
        Form1 = nullptr;
    }
}

// The window as its design lays it out, one group of controls after another; the server is
// built here but starts listening only in the constructor, once INTERVAL has been read.
void TForm1::build_controls() {
    // The order matters: name_controls and place_tab_order read every pointer the earlier steps
    // set, Timer1 and ServerSocket from build_components included.
    build_window();
    build_axis_inputs();
    build_buttons();
    build_frame_buttons();
    build_port_lists();
    build_components();
    name_controls();
    place_tab_order();
}

void TForm1::build_window() {
    setWindowTitle(QStringLiteral("Quarvel"));
    setFont(ui::window_font(ui::kWindowFontPixels));
    setGeometry(kClientArea);
    setFixedSize(kClientArea.size());
}

void TForm1::build_axis_inputs() {
    // Rows are 24 pixels apart; the captions at 8, 32 and 56 sit 4 pixels below their edits' tops
    // at 4, 28 and 52. X, Y and Z live in Edit3, Edit4 and Edit1.
    Label3 = axis_label(this, "X", 8, 10);
    Label4 = axis_label(this, "Y", 32, 11);
    Label1 = axis_label(this, "Z", 56, 10);
    Edit3 = axis_edit(this, 4);
    Edit4 = axis_edit(this, 28);
    Edit1 = axis_edit(this, 52);
    // Only Y's spinner wraps at its ends.
    UpDown1 = spinner(this, Edit3, 4, false);
    UpDown2 = spinner(this, Edit4, 28, true);
    UpDown3 = spinner(this, Edit1, 52, false);
}

void TForm1::build_buttons() {
    Button3 = button(this, "Config.", 8);
    // Smaller than its neighbours' 8 point (11 pixels) as the window was designed, in their face.
    Button3->setFont(ui::window_font(8));
    Button4 = button(this, "Single", 50);
    Button1 = button(this, "Start", 92);
    Button2 = button(this, "Stop", 134);
    wire(this, Button3, &QPushButton::clicked, &TForm1::Button3Click);
    wire(this, Button4, &QPushButton::clicked, &TForm1::Button4Click);
    wire(this, Button1, &QPushButton::clicked, &TForm1::Button1Click);
    wire(this, Button2, &QPushButton::clicked, &TForm1::Button2Click);
}

void TForm1::build_frame_buttons() {
    RadioButton1 = frame_button(this, telegram::ReferenceFrame::Bow, 8, 49);
    RadioButton2 = frame_button(this, telegram::ReferenceFrame::North, 72, 49);
    RadioButton3 = frame_button(this, telegram::ReferenceFrame::East, 135, 41);
    // Checked before the handlers are wired, so this first toggle never reaches RadioButton1Click.
    RadioButton1->setChecked(true);
    // Made after the buttons, so that as a child of the window it outlives them.
    auto* style = new FrameButtonStyle;
    style->setParent(this);
    for (QRadioButton* control : {RadioButton1, RadioButton2, RadioButton3}) {
        control->setStyle(style);
    }
    // Toggled, not clicked: the arrow keys move the selection within the group too.
    wire(this, RadioButton1, &QRadioButton::toggled, &TForm1::RadioButton1Click);
    wire(this, RadioButton2, &QRadioButton::toggled, &TForm1::RadioButton2Click);
    wire(this, RadioButton3, &QRadioButton::toggled, &TForm1::RadioButton3Click);
}

void TForm1::build_port_lists() {
    // ListBox_Ports holds every candidate name; ListBox_Avail stays empty until scan_ports fills
    // it.
    ListBox_Ports = hidden_list(this, 9);
    for (const auto& name : serial_setup::com_port_names()) {
        ListBox_Ports->addItem(QString::fromStdString(name));
    }
    ListBox_Avail = hidden_list(this, 41);
}

void TForm1::build_components() {
    // The clock factory from the setup is called once, here.
    Timer1 = new panel::RepeatTimer(this, setup_.timer_clock());
    ServerSocket = new net::TServerSocket(this);
    // A static member fits the plain function pointer that the server takes.
    ServerSocket->OnClientError = &TForm1::ServerSocketClientError;
}

void TForm1::scan_ports() {
    std::vector<std::string> candidates;
    // Names are read back from the hidden list, so the scan tries exactly what build_port_lists
    // put there.
    for (int i = 0; i < ListBox_Ports->count(); ++i) {
        candidates.push_back(ListBox_Ports->item(i)->text().toStdString());
    }
    // Cleared first, so a later scan replaces the list instead of adding to it; each found port
    // gets a tooltip from the port map.
    ListBox_Avail->clear();
    for (const auto& name : serial_setup::scan_ports(candidates, setup_.ports)) {
        auto* item = new QListWidgetItem(QString::fromStdString(name), ListBox_Avail);
        item->setToolTip(QString::fromStdString(serial_setup::port_tooltip(name, setup_.ports)));
    }
}

// The names that the code uses, for test output and for tools that look into the window.
void TForm1::name_controls() {
    const std::pair<QObject*, const char*> names[] = {{Edit1, "Edit1"},
                                                      {Edit3, "Edit3"},
                                                      {Edit4, "Edit4"},
                                                      {Label1, "Label1"},
                                                      {Label3, "Label3"},
                                                      {Label4, "Label4"},
                                                      {Button1, "Button1"},
                                                      {Button2, "Button2"},
                                                      {Button3, "Button3"},
                                                      {Button4, "Button4"},
                                                      {UpDown1, "UpDown1"},
                                                      {UpDown2, "UpDown2"},
                                                      {UpDown3, "UpDown3"},
                                                      {Timer1, "Timer1"},
                                                      {RadioButton1, "RadioButton1"},
                                                      {RadioButton2, "RadioButton2"},
                                                      {RadioButton3, "RadioButton3"},
                                                      {ServerSocket, "ServerSocket"},
                                                      {ListBox_Ports, "ListBox_Ports"},
                                                      {ListBox_Avail, "ListBox_Avail"}};
    for (const auto& [control, name] : names) {
        control->setObjectName(QString::fromLatin1(name));
    }
    setObjectName(QStringLiteral("Form1"));
}

void TForm1::place_tab_order() {
    QWidget* const order[] = {Button3, Button4, Button1,      Button2,      Edit3,
                              Edit4,   Edit1,   RadioButton1, RadioButton2, RadioButton3};
    // Chains neighbours pairwise: ten widgets give nine setTabOrder calls, from Config through the
    // three edits to the last radio button.
    for (std::size_t n = 1; n < std::size(order); ++n) {
        setTabOrder(order[n - 1], order[n]);
    }
}

bool TForm1::event(QEvent* event) {
    // activated_ is set only at the end of FormActivate, so if FormActivate throws, the next
    // activation runs it again; the base class sees every event either way.
    if (event->type() == QEvent::WindowActivate && !activated_) {
        ui::run_guarded([this] { FormActivate(this); });
    }
    return QWidget::event(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The channels are closed before the base class handles the close.
    ui::run_guarded([this] { FormClose(this); });
    QWidget::closeEvent(event);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    int width = event->size().width();
    int height = event->size().height();
    bool accept = true;
    // FormCanResize always answers no, so any size other than 183 by 130 is put back; comparing
    // with that size keeps the resize back from being resized again.
    FormCanResize(this, width, height, accept);
    if (!accept && event->size() != kClientArea.size()) {
        QWidget::resize(kClientArea.size());
    }
    QWidget::resizeEvent(event);
}

void TForm1::FormClose(QObject* /*Sender*/) {
    if (ZComm1->Connected() != 0) {
        ZComm1->CloseConnection();
    }
    if (ServerSocket->Active()) {
        ServerSocket->setActive(false);
    }
}

void TForm1::Timer1Timer(QObject* /*Sender*/) {
    single_shot();
}

void TForm1::Button1Click(QObject* /*Sender*/) {
    // setOnTimer restarts a full countdown, so the first tick comes one interval after Start; if
    // it throws, Single stays enabled, because the disable comes after it.
    Timer1->setOnTimer(guarded([this] { Timer1Timer(Timer1); }));
    Button4->setEnabled(false);
}

void TForm1::Button2Click(QObject* /*Sender*/) {
    // activityToggle is left alone, so the next mark continues the alternation.
    Button4->setEnabled(true);
    Timer1->clearOnTimer();
    setWindowTitle(QString::fromStdString(programTitle));
}

void TForm1::Button3Click(QObject* /*Sender*/) {
    // The dialog runs modally; afterwards its outcome is applied to ZComm1 with the ports now in
    // ListBox_Avail, and any warning goes through the warning box.
    Form4->exec();
    serial_setup::apply_settings_outcome(*ZComm1, items_of(ListBox_Avail)(),
                                         serial_setup::SettingsChange,
                                         serial_setup::committedSettings, ui::show_warning_box);
}

void TForm1::single_shot() {
    // The mark follows activityToggle before it flips: " /" when true, " \" when false.
    setWindowTitle(QString::fromStdString(programTitle) +
                   (activityToggle ? QStringLiteral(" /") : QStringLiteral(" \\")));
    activityToggle = !activityToggle;
    // Stored before delivery; the log gets the telegram together with what deliver reported.
    telegramBuffer = compose_telegram();
    outlets::log_delivery(telegramBuffer, outlets_.deliver(telegramBuffer));
}

void TForm1::Button4Click(QObject* /*Sender*/) {
    single_shot();
}

void TForm1::FormCanResize(QObject* /*Sender*/, int& /*NewWidth*/, int& /*NewHeight*/,
                           bool& Resize) {
    Resize = false;
}

void TForm1::RadioButton1Click(QObject* /*Sender*/) {
    // Both the button losing the check and the one gaining it emit toggled; each handler tests its
    // own button, so only the newly checked one writes selectedFrame.
    if (RadioButton1->isChecked()) {
        selectedFrame = telegram::ReferenceFrame::Bow;
    }
}

void TForm1::RadioButton2Click(QObject* /*Sender*/) {
    if (RadioButton2->isChecked()) {
        selectedFrame = telegram::ReferenceFrame::North;
    }
}

void TForm1::RadioButton3Click(QObject* /*Sender*/) {
    if (RadioButton3->isChecked()) {
        selectedFrame = telegram::ReferenceFrame::East;
    }
}

void TForm1::ServerSocketClientError(QObject* /*Sender*/, net::TCustomWinSocket* Socket,
                                     net::TErrorEvent ErrorEvent, int& ErrorCode) {
    outlets::absorb_client_error(Socket, ErrorEvent, ErrorCode);
}

int TForm1::ServerSocketWrite(const char* text) {
    return net::write_to_every_client(*ServerSocket, text);
}

void TForm1::FormActivate(QObject* /*Sender*/) {
    // The title is the executable's full path as strip_extension returns it; it also becomes the
    // application name.
    programTitle = panel::strip_extension(QCoreApplication::applicationFilePath().toStdString());
    const QString title = QString::fromStdString(programTitle);
    QCoreApplication::setApplicationName(title);
    setWindowTitle(title);
    activated_ = true;
}

std::string compose_telegram() {
    // Reads X, Y and Z from Edit3, Edit4 and Edit1, and the clock from the window's private setup,
    // which the friend declaration opens.
    return telegram::compose_telegram_from_inputs(
        Form1->setup_.clock, Form1->Edit3->text().toStdString(), Form1->Edit4->text().toStdString(),
        Form1->Edit1->text().toStdString(), selectedFrame);
}
