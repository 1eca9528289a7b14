// The simulator panel: the main window, its controls and handlers, and the module-level state
// that the telegram and the transmission share. The window only wires controls to the logic in
// quarvel_panel, the channels (serial port, TCP server) and the serial settings.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/server_socket.h"
#include "outlets/outlets.h"
#include "outlets/tcp_server.h"
#include "panel/repeat_timer.h"
#include "platform/port_map.h"
#include "telegram/telegram.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class TUpDown;

namespace panel {

// What the main window takes from outside; the defaults are the program's own values, except the
// port map, which the entry point reads once from the machine and hands in.
struct PanelSetup {
    telegram::Clock clock = telegram::local_wall_clock;
    std::uint16_t server_port = outlets::kDefaultTcpPort;  // 0: any free port
    platform::PortMap ports = {};                          // empty: no serial ports offered
    // What Timer1 waits on; tests move a clock of their own by hand.
    std::function<std::unique_ptr<PeriodClock>()> timer_clock = kernel_period_clock;
};
}  // namespace panel
class TZComm;

class TForm1 : public QWidget {
    Q_OBJECT

  public:
    // Builds the window and its controls, reads INTERVAL, then runs the start-up steps of the
    // other subsystems. Makes itself `Form1`. An exception from a step ends the construction
    // before the window is shown.
    explicit TForm1(panel::PanelSetup setup = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    QLineEdit* Edit1;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QLabel* Label1;
    QLabel* Label3;
    QLabel* Label4;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    TUpDown* UpDown1;
    TUpDown* UpDown2;
    TUpDown* UpDown3;
    panel::RepeatTimer* Timer1;
    TZComm* ZComm1;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QRadioButton* RadioButton3;
    net::TServerSocket* ServerSocket;
    QListWidget* ListBox_Ports;
    QListWidget* ListBox_Avail;

    // Closes the channels that are open: the serial port first, then the server.
    void FormClose(QObject* Sender);
    // Tick of Timer1: one telegram.
    void Timer1Timer(QObject* Sender);
    // "Start": sets the tick handler (a full countdown), then disables "Single".
    void Button1Click(QObject* Sender);
    // "Stop": enables "Single", clears the tick handler, shows the title without a mark.
    void Button2Click(QObject* Sender);
    // "Config.": the serial settings dialog.
    void Button3Click(QObject* Sender);
    // Turns the activity mark, composes one telegram and hands it to the open channels.
    void single_shot();
    // "Single": one telegram.
    void Button4Click(QObject* Sender);
    // Answers every resize request with no.
    void FormCanResize(QObject* Sender, int& NewWidth, int& NewHeight, bool& Resize);
    // "Proa", "Norte", "Este": select the frame when their own button is checked.
    void RadioButton1Click(QObject* Sender);
    void RadioButton2Click(QObject* Sender);
    void RadioButton3Click(QObject* Sender);
    // Absorbs an error of a client connection as every outlet does (outlets::absorb_client_error).
    // Uses nothing of the window, so the server's own tests run it without one.
    static void ServerSocketClientError(QObject* Sender, net::TCustomWinSocket* Socket,
                                        net::TErrorEvent ErrorEvent, int& ErrorCode);
    // Sends the NUL-terminated telegram to every connected client; how many took all of it.
    int ServerSocketWrite(const char* text);
    // First activation: programTitle, application title and caption from the executable's name.
    void FormActivate(QObject* Sender);

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void build_controls();
    void build_window();
    void build_axis_inputs();
    void build_buttons();
    void build_frame_buttons();
    void build_port_lists();
    void build_components();
    void name_controls();
    void place_tab_order();
    // Fills ListBox_Avail with the ports of the map found among ListBox_Ports.
    void scan_ports();
    bool activated_ = false;
    panel::PanelSetup setup_;
    outlets::Outlets outlets_;  // ZComm1 and ServerSocket, once built

    friend std::string compose_telegram();
};

// Composes one telegram from Form1's clock, its edits and selectedFrame, and returns it.
// Needs Form1; UI thread only.
std::string compose_telegram();

// Module-level state of the panel, touched on the UI thread only.
extern std::string telegramBuffer;              // the last telegram, CR LF included
extern telegram::ReferenceFrame selectedFrame;  // Bow at start
extern bool activityToggle;                     // true at start: the next mark is " /"
extern std::string programTitle;                // empty until the first activation
extern TForm1* Form1;                           // the main window while it exists
