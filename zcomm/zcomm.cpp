#include "zcomm/zcomm.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/event_fd.h"
#include "zcomm/comm_thread.h"
#include "zcomm/device_control.h"

namespace {}  // namespace

TZComm::TZComm(QObject* AOwner)
    : QObject(AOwner), FHiddenWindow(std::make_shared<platform::EventFd>()) {
    if (FHiddenWindow->valid()) {
        hidden_window_notifier_ =
            new QSocketNotifier(FHiddenWindow->fd(), QSocketNotifier::Read, this);
        QObject::connect(hidden_window_notifier_, &QSocketNotifier::activated, this,
                         [this] { notification_arrived(); });
    }
}

TZComm::~TZComm() {
    FState = 1;
    delete hidden_window_notifier_;  // before the descriptor it watches goes
    if (FConnected != 0) {
        CloseConnection();
    }
    if (FCommThread) {
        FCommThread->Terminate();
        retired_.push_back(std::move(FCommThread));
    }
    retired_.clear();  // each was told to stop and woken: the joins return at once
}

void TZComm::notification_arrived() {
    if (!FHiddenWindow->consume()) {
        return;
    }
    TMessage message;
    message.Msg = WM_USER;
    message.WParam = static_cast<std::uintptr_t>(FCommHandle.fd());
    WindowMessageProc(message);
}

void TZComm::WindowMessageProc(TMessage& Message) {
    // Consent to ending the session. Qt's session manager needs nothing for that: consent is
    // what it assumes unless someone cancels, and this component never does.
    if (Message.Msg == WM_QUERYENDSESSION || Message.Msg == WM_ENDSESSION) {
        Message.Result = 1;
    } else if (Message.Msg == WM_USER) {
        MessageCOMM(Message);
    }
}

int TZComm::MessageCOMM(TMessage&) {
    if (FConnected == 0) {
        return 0;
    }
    if (OnDataAvailable) {
        OnDataAvailable(this);
    }
    // The handler may have closed the connection; the event is shared, so this stays harmless.
    // It cannot fail: the watcher empties the counter before each post, and a missing event
    // refused the opening.
    if (FAckEvent) {
        static_cast<void>(FAckEvent->signal());
    }
    return 1;
}

void TZComm::release_ended_watchers() {
    std::erase_if(retired_, [](const std::unique_ptr<TCommThread>& t) { return t->Finished(); });
}

int TZComm::outcome(bool ok) {
    last_error_ = ok ? platform::SysError{} : FCommHandle.last_error();
    return ok ? 1 : 0;
}

std::string TZComm::LastErrorText() const {
    if (!last_error_.failed()) {
        return {};
    }
    // "\\.\COM7" tells the operator little: the device behind it says which line it is.
    const auto ports = port_map_ != nullptr ? std::span<const platform::PortMapEntry>(*port_map_)
                                            : std::span<const platform::PortMapEntry>();
    const std::string device = platform::device_path_for(ports, Port);
    const std::string name = device.empty() || device == Port ? Port : Port + " (" + device + ")";
    return name + ": " + platform::describe(last_error_);
}

int TZComm::OpenConnection() {
    if (FConnected != 0) {
        last_error_ = {"OpenConnection", EISCONN, "the component has a port open already"};
        return 0;
    }
    if (Port.size() > kMaxPortLength) {
        last_error_ = {"OpenConnection", ENAMETOOLONG,
                       "a port name has at most " + std::to_string(kMaxPortLength) + " characters"};
        return 0;
    }
    const auto ports = port_map_ != nullptr ? std::span<const platform::PortMapEntry>(*port_map_)
                                            : std::span<const platform::PortMapEntry>();
    if (outcome(FCommHandle.open(Port, ports)) == 0) {
        return 0;
    }
    FCommHandle.set_mask(platform::kEvRxChar);
    FCommHandle.setup_queues(static_cast<std::uint32_t>(InputQueueSize),
                             static_cast<std::uint32_t>(OutputQueueSize));
    SetTimeouts();
    const int result = SetConnection();
    if (result == 0) {
        FConnected = 0;
        FCommHandle.close();
        return 0;
    }
    FConnected = 1;
    stalled_ = false;  // a new line has not stalled yet

    if (FCommThread) {
        retired_.push_back(std::move(FCommThread));
    }
    release_ended_watchers();
    // A fresh acknowledgement per connection, signalled so that the first notification passes.
    FAckEvent = std::make_shared<platform::EventFd>(true);
    FCommThread = std::make_unique<TCommThread>(FCommHandle.fd(), FHiddenWindow, FAckEvent,
                                                FCommHandle.stop_event());
    // A watcher that cannot see the port would end at once, and received data would go unheard
    // for the whole connection without a word.
    last_error_ = FCommThread->setup_error();
    if (!last_error_.failed() && !FCommThread->Resume(true)) {
        last_error_ = {"std::thread", EAGAIN, "no watcher thread could be started"};
    }
    if (last_error_.failed()) {
        FCommThread.reset();
        FAckEvent.reset();  // a refused opening keeps nothing of its own
        FConnected = 0;
        FCommHandle.close();
        return 0;
    }
    return result;
}

int TZComm::SetConnection() {
    platform::Dcb dcb;
    FCommHandle.get_state(dcb);
    return outcome(FCommHandle.set_state(zcomm::device_control(*this, dcb)));
}

int TZComm::SetTimeouts() {
    return outcome(FCommHandle.set_timeouts(zcomm::comm_timeouts(*this)));
}

int TZComm::GetTimeouts() {
    platform::CommTimeouts t;
    if (!FCommHandle.get_timeouts(t)) {
        last_error_ = {"GetCommTimeouts", EBADF, "the port is not open"};
        return 0;  // the properties keep their values
    }
    last_error_ = {};
    TimeoutReadInterval = static_cast<std::int32_t>(t.ReadIntervalTimeout);
    TimeoutReadMultiplier = static_cast<std::int32_t>(t.ReadTotalTimeoutMultiplier);
    TimeoutReadConstant = static_cast<std::int32_t>(t.ReadTotalTimeoutConstant);
    TimeoutWriteMultiplier = static_cast<std::int32_t>(t.WriteTotalTimeoutMultiplier);
    TimeoutWriteConstant = static_cast<std::int32_t>(t.WriteTotalTimeoutConstant);
    return 1;
}

int TZComm::SetFlowCtl(std::int32_t on) {
    platform::Dcb dcb;
    if (outcome(FCommHandle.get_state(dcb)) == 0) {
        return 0;
    }
    dcb.fOutX = static_cast<std::uint8_t>(on & 1);
    dcb.fInX = static_cast<std::uint8_t>(on & 1);
    return outcome(FCommHandle.set_state(dcb));
}

int TZComm::CloseConnection() {
    FConnected = 0;
    FCommHandle.set_mask(0);
    if (FCommThread) {
        FCommThread->Terminate();
    }
    FCommHandle.purge(platform::kPurgeTxAbort | platform::kPurgeRxAbort | platform::kPurgeTxClear |
                      platform::kPurgeRxClear);
    FCommHandle.close();
    // A notification posted before the close is void now; whether there was one does not matter.
    static_cast<void>(FHiddenWindow->consume());
    release_ended_watchers();
    return 1;
}

// A line that let one byte run out its wait has stalled. Waiting again for each further byte, or
// for each later sentence, would hold the UI thread (and every TCP client, and admission) for
// seconds each time; until the device takes a byte at once, bytes go only where it has room.
platform::WriteResult TZComm::write_byte(std::uint8_t byte) {
    const platform::WriteResult r =
        FCommHandle.write_byte(byte, stalled_ ? std::chrono::milliseconds(0) : write_wait_);
    if (r == platform::WriteResult::Written) {
        stalled_ = false;
    } else if (r == platform::WriteResult::TimedOut) {
        stalled_ = true;
    }
    return r;
}

platform::SysError TZComm::unwritten_reason(platform::WriteResult result,
                                            bool stalled_before) const {
    if (result == platform::WriteResult::Refused) {
        const platform::SysError& device = FCommHandle.last_error();
        return device.failed() ? device
                               : platform::SysError{"write", EBADF, "the port is not open"};
    }
    if (stalled_before) {
        return {"write", EAGAIN, "the line is stalled: the far side takes nothing"};
    }
    return {"poll", ETIMEDOUT,
            "the line took no byte in " + std::to_string(write_wait_.count()) + " ms"};
}

int TZComm::WriteCommByte(std::uint8_t byte) {
    // Only a byte the device took counts; a refusal is as unwritten as a timeout.
    return write_byte(byte) == platform::WriteResult::Written ? 1 : 0;
}

int TZComm::WriteComm(const void* data, std::int32_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    int result = 0;
    last_block_taken_ = 0;
    last_write_error_ = {};
    for (std::int32_t i = 0; i < count; ++i) {
        const bool stalled_before = stalled_;
        const platform::WriteResult r = write_byte(bytes[i]);
        result = r == platform::WriteResult::Written ? 1 : 0;
        last_block_taken_ += result;
        if (result == 0 && !last_write_error_.failed()) {
            last_write_error_ = unwritten_reason(r, stalled_before);
        }
    }
    return result;
}

int TZComm::ReadComm(void* buffer, std::int32_t count) {
    std::uint32_t errors = 0;
    platform::ComStat stat;
    if (count <= 0 || !FCommHandle.clear_error(errors, stat)) {
        return 0;
    }
    if (errors != 0 && OnErrorOccurred) {
        OnErrorOccurred(this, static_cast<std::int32_t>(errors), "Read Error");
    }
    const std::uint32_t n = std::min(static_cast<std::uint32_t>(count), stat.cbInQue);
    if (n == 0) {
        return 0;
    }
    const int got = FCommHandle.read(static_cast<std::uint8_t*>(buffer), n, kReadWait);
    return got < 0 ? 0 : got;
}

std::string TZComm::GetText() {
    if (MaxReadLength <= 0) {
        return {};
    }
    std::vector<char> buffer(static_cast<std::size_t>(MaxReadLength), '\0');
    const int n = ReadComm(buffer.data(), MaxReadLength);
    if (n <= 0) {
        return {};
    }
    const auto end = std::find(buffer.begin(), buffer.begin() + n, '\0');
    FLastText.assign(buffer.begin(), end);
    return FLastText;
}

void TZComm::SetText(const std::string& text) {
    WriteComm(text.data(), static_cast<std::int32_t>(text.size()));
}

int TZComm::SetDTR() {
    return EscapeComm(platform::kSetDtr);
}
int TZComm::ClearDTR() {
    return EscapeComm(platform::kClrDtr);
}
int TZComm::SetRTS() {
    return EscapeComm(platform::kSetRts);
}
int TZComm::ClearRTS() {
    return EscapeComm(platform::kClrRts);
}

int TZComm::EscapeComm(std::uint32_t code) {
    return FCommHandle.escape(code) ? 1 : 0;
}

int TZComm::PurgeCommPort(std::uint32_t flags) {
    return FCommHandle.purge(flags) ? 1 : 0;
}

std::uint32_t TZComm::GetQCountIn() {
    std::uint32_t errors = 0;
    FCommHandle.clear_error(errors, FComStat);
    return FComStat.cbInQue;
}

std::uint32_t TZComm::GetQCountOut() {
    std::uint32_t errors = 0;
    FCommHandle.clear_error(errors, FComStat);
    return FComStat.cbOutQue;
}

std::uint32_t TZComm::GetTransmissionStatus() {
    std::uint32_t errors = 0;
    return FCommHandle.clear_error(errors, FComStat) ? errors : 0;
}
