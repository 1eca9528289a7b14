#include "zcomm/comm_thread.h"

#include <initializer_list>
#include <system_error>
#include <utility>

#include "platform/event_fd.h"
#include "platform/receive_watch.h"

namespace {

// The first of the events that is missing or could not be made; nothing failed when all exist.
platform::SysError missing_event(std::initializer_list<const platform::EventFd*> events) {
    for (const platform::EventFd* event : events) {
        if (event == nullptr) {
            return {"TCommThread", 0, "the watcher lacks its window, stop or acknowledgement"};
        }
        if (!event->valid()) {
            return event->error();
        }
    }
    return {};
}

}  // namespace

TCommThread::TCommThread(int comm_handle, std::shared_ptr<platform::EventFd> target_window,
                         std::shared_ptr<platform::EventFd> ack,
                         std::shared_ptr<platform::EventFd> stop)
    : FAckEvent(std::move(ack)),
      FCommHandle(comm_handle),
      FTargetWindow(std::move(target_window)),
      stop_(std::move(stop)),
      setup_error_(missing_event({FTargetWindow.get(), stop_.get(), FAckEvent.get()})) {
    if (setup_error_.failed()) {
        return;
    }
    watch_ = std::make_unique<platform::ReceiveWatch>(FCommHandle, stop_->fd());
    if (!watch_->valid()) {
        setup_error_ = watch_->error();
    }
}

TCommThread::~TCommThread() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool TCommThread::Resume(bool below_normal) {
    try {
        thread_ = std::thread([this, below_normal] { Execute(below_normal); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void TCommThread::Execute(bool below_normal) {
    if (below_normal) {
        platform::lower_current_thread_priority();
    }
    // Without its wait set the watcher cannot see the port or its stop: it ends at once.
    if (!watch_ || !watch_->valid()) {
        Terminate();
    }
    while (!terminated_.load(std::memory_order_acquire)) {
        phase_.store(Phase::WaitingForEvent, std::memory_order_release);
        const auto wake = watch_->wait();
        wakeups_.fetch_add(1, std::memory_order_acq_rel);
        if (wake == platform::ReceiveWatch::Wake::Failed) {
            Terminate();  // a broken wait set would only spin
            continue;
        }
        if (wake == platform::ReceiveWatch::Wake::Stopped) {
            // The stop event precedes the flag by a moment; the flag decides.
            std::this_thread::yield();
            continue;
        }
        if (wake != platform::ReceiveWatch::Wake::Received) {
            continue;
        }
        phase_.store(Phase::WaitingForAck, std::memory_order_release);
        if (platform::wait_for_ack(*FAckEvent, *stop_) != platform::AckWait::Acknowledged) {
            continue;
        }
        if (FTargetWindow && FTargetWindow->signal()) {
            posts_.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    // Its own descriptors go with it; the thread object may live on until it is released.
    watch_.reset();
    FAckEvent.reset();
    FTargetWindow.reset();
    stop_.reset();
    phase_.store(Phase::Ended, std::memory_order_release);
}
