/*
 * Keeps one outgoing TCP connection to `target_`, served through a TServerSocket's client set.
 * Each `attempt` clears the last one's state, arms a deadline, and either uses a literal address
 * or starts a lookup polled every 10 ms. `connect_next` tries the addresses in turn with
 * non-blocking connects watched by a notifier, and `on_connect_ready` hands the finished socket to
 * `clients_`. Each failure or loss passes through `go_down`, which signals once, and
 * `retry_later`, which backs off. Disconnects reach `on_closed` through a queued call.
 */
#include "outlets/tcp_connect_outlet.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "outlets/outlets.h"
#include "platform/tcp_connect.h"

namespace outlets {
namespace {

// How often a lookup under way is asked whether it is done.
constexpr std::chrono::milliseconds kLookupPoll{10};

}  // namespace

TcpConnectOutlet::TcpConnectOutlet(ConnectTarget target, QObject* parent)
    : QObject(parent), target_(std::move(target)) {
    // Keeps the peer's error for `on_closed` to report. The event sets the call name: send for a
    // send event, getsockopt(SO_ERROR) for any other.
    clients_.OnClientError = [this](QObject*, net::TCustomWinSocket*, net::TErrorEvent event,
                                    int& code) {
        const char* call = event == net::eeSend ? "send" : "getsockopt(SO_ERROR)";
        peer_error_ = {call, code, {}};
        code = 0;  // the reader's trouble never stops the feed
    };
    clients_.OnClientDisconnect = [this](net::TCustomWinSocket*) {
        // Not from inside the send or the event that closed it.
        QMetaObject::invokeMethod(this, &TcpConnectOutlet::on_closed, Qt::QueuedConnection);
    };
    retry_timer_.setSingleShot(true);
    connect(&retry_timer_, &QTimer::timeout, this, &TcpConnectOutlet::attempt);
    connect(&lookup_timer_, &QTimer::timeout, this, &TcpConnectOutlet::poll_lookup);
    attempt_deadline_.setSingleShot(true);
    connect(&attempt_deadline_, &QTimer::timeout, this, [this] {
        // One deadline covers both stages: a connect under way means the connect timed out,
        // otherwise the lookup did.
        attempt_failed({connecting_.valid() ? "connect" : "getaddrinfo_a", ETIMEDOUT, {}});
    });
}

TcpConnectOutlet::~TcpConnectOutlet() {
    // Cleared first, so that no disconnect seen from here on queues `on_closed` on this object.
    clients_.OnClientDisconnect = nullptr;
    stop_attempt();
}

void TcpConnectOutlet::start() {
    attempt();
}

void TcpConnectOutlet::attempt() {
    // A retry may fire while parts of an earlier attempt remain, so everything is stopped before
    // starting afresh.
    stop_attempt();
    addresses_.clear();
    next_address_ = 0;
    attempt_error_ = {};
    attempt_deadline_.start(kAttemptLimit);
    if (const std::optional<platform::IpAddress> address =
            platform::parse_ip_address(target_.host)) {
        addresses_.push_back(*address);
        connect_next();
        return;
    }
    // A name is asked again at each attempt: the reader may have moved.
    lookup_ = std::make_unique<platform::PendingLookup>(target_.host);
    lookup_timer_.start(kLookupPoll);
    // Asked once at once, in case the result is already there.
    poll_lookup();
}

void TcpConnectOutlet::poll_lookup() {
    if (!lookup_) {
        return;
    }
    // Empty while the lookup is still pending; the timer asks again.
    const std::optional<platform::HostLookup> found = lookup_->result();
    if (!found) {
        return;
    }
    lookup_timer_.stop();
    lookup_.reset();
    if (found->addresses.empty()) {
        attempt_failed({"getaddrinfo_a", 0, target_.host + ": " + found->error});
        return;
    }
    addresses_ = found->addresses;
    connect_next();
}

void TcpConnectOutlet::connect_next() {
    // Each address is tried at most once per attempt. A failed start keeps only the first error
    // and moves on. When all have failed, that first error is the attempt's reason.
    while (next_address_ < addresses_.size()) {
        const platform::FdResult started =
            platform::start_connect(addresses_[next_address_++], target_.port);
        if (started.error.failed()) {
            if (!attempt_error_.failed()) {
                attempt_error_ = started.error;
            }
            continue;
        }
        connecting_.reset(started.fd);
        connect_watch_ =
            std::make_unique<QSocketNotifier>(connecting_.get(), QSocketNotifier::Write);
        connect(connect_watch_.get(), &QSocketNotifier::activated, this,
                &TcpConnectOutlet::on_connect_ready);
        return;
    }
    attempt_failed(attempt_error_);
}

void TcpConnectOutlet::on_connect_ready() {
    // Not deleted inside its own signal.
    connect_watch_->setEnabled(false);
    // Released and deleted later, so the notifier outlives the signal that called this.
    connect_watch_.release()->deleteLater();
    platform::UniqueFd fd(connecting_.release());
    // Reports how the non-blocking connect ended. On failure the next address is tried under the
    // same deadline.
    if (const platform::SysError error = platform::connect_result(fd.get()); error.failed()) {
        if (!attempt_error_.failed()) {
            attempt_error_ = error;
        }
        fd.reset();
        connect_next();  // the name's next address, if any
        return;
    }
    attempt_deadline_.stop();
    // Null when the client set cannot watch the descriptor.
    if (clients_.adopt(std::move(fd)) == nullptr) {
        attempt_failed({"epoll_ctl", 0, "the connection cannot be watched"});
        return;
    }
    peer_error_ = {};
    wait_ = kFirstRetry;
    // After three failed attempts, link_up(3, true). After a loss reconnected at once, link_up(0,
    // true), because `on_closed` set `down_` without counting a failure.
    const std::uint64_t failed = std::exchange(failures_, 0);
    emit link_up(failed, std::exchange(down_, false));
}

void TcpConnectOutlet::attempt_failed(const platform::SysError& why) {
    stop_attempt();
    ++failures_;
    go_down(why);
    retry_later();
}

void TcpConnectOutlet::on_closed() {
    // The queued call may arrive after a new connection or attempt has begun; it is then ignored.
    if (connected() || connecting_.valid() || lookup_ || retry_timer_.isActive()) {
        return;
    }
    // A connection ended through `end_connections` tells no link_down but is still made again from
    // the first wait.
    if (!std::exchange(ended_on_purpose_, false)) {
        platform::SysError why = peer_error_;
        if (!why.failed()) {
            why = {"", 0, "the reader closed the connection"};
        }
        go_down(why);
    }
    wait_ = kFirstRetry;
    retry_later();
}

// Waits run 100, 200, 400, 800, 1600, 3200 ms and then stay at 5000 ms.
void TcpConnectOutlet::retry_later() {
    retry_timer_.start(wait_);
    wait_ = std::min(wait_ * 2, kLongestRetry);
}

void TcpConnectOutlet::go_down(const platform::SysError& why) {
    // Only the first failure since the last link_up is signalled.
    if (!down_) {
        down_ = true;
        emit link_down(why);
    }
}

void TcpConnectOutlet::stop_attempt() {
    attempt_deadline_.stop();
    lookup_timer_.stop();
    lookup_.reset();
    connect_watch_.reset();
    connecting_.reset();
}

Report TcpConnectOutlet::send(const std::string& sentence) {
    return send_to_clients(clients_, sentence);
}

std::vector<Ending> TcpConnectOutlet::end_connections(
    const std::function<std::optional<Ending>()>& choose) {
    std::vector<Ending> ended = end_client_connections(clients_, choose);
    // A connection a fault ended is made again as after any loss, but no failure of the reader's.
    ended_on_purpose_ = ended_on_purpose_ || !ended.empty();
    return ended;
}

}  // namespace outlets
