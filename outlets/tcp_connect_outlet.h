// A reader that listens, reached by connecting to it (--tcp-connect): the connection is served
// as a client of the TCP server is (whole sentences or none, a slow reader never holds the
// others), and made again whenever it is lost. Nothing here waits: the name is looked up beside
// the loop, the connect completes while the loop runs, and the sentences meanwhile reach no one
// here, as they reach no one on a server without clients.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/server_socket.h"
#include "outlets/outlet.h"
#include "outlets/outlets.h"
#include "outlets/tcp_server.h"
#include "platform/host_lookup.h"
#include "platform/ip_address.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace outlets {

class TcpConnectOutlet : public QObject, public Outlet {
    Q_OBJECT
  public:
    // The wait before the next attempt doubles from the first to the longest, and is the first
    // again once connected.
    static constexpr std::chrono::milliseconds kFirstRetry{100};
    static constexpr std::chrono::milliseconds kLongestRetry{5000};
    // A lookup or a connect that takes longer is an attempt that failed.
    static constexpr std::chrono::milliseconds kAttemptLimit{5000};

    explicit TcpConnectOutlet(ConnectTarget target, QObject* parent = nullptr);
    ~TcpConnectOutlet() override;

    // The first attempt; the next ones follow by themselves.
    void start();

    std::string name() const override { return "tcp-connect " + connect_target_text(target_); }
    OutletKind kind() const override { return OutletKind::Tcp; }
    // Connected 1 while the connection is up, reached 1 when it took the sentence whole.
    Report send(const std::string& sentence) override;
    bool backlogged() const override { return clients_backlogged(clients_); }
    std::vector<Ending> end_connections(
        const std::function<std::optional<Ending>()>& choose) override;

    bool connected() const { return clients_.connected_clients() > 0; }
    const ConnectTarget& target() const { return target_; }

  signals:
    // Connected; `failed_attempts` failed since it was last connected or since start, and
    // `was_down` when link_down told a failure since: a connection lost and made again at the
    // first attempt is a recovery too.
    void link_up(std::uint64_t failed_attempts, bool was_down);
    // The first failure since it was last connected or since start: the connection lost, or the
    // lookup or connect that failed, with the call and the system's reason. The next failures
    // say nothing until link_up.
    void link_down(const platform::SysError& why);

  private:
    void attempt();
    void poll_lookup();
    void connect_next();
    void on_connect_ready();
    void attempt_failed(const platform::SysError& why);
    void on_closed();
    void retry_later();
    void go_down(const platform::SysError& why);
    void stop_attempt();

    ConnectTarget target_;
    // The one connection, under the server's rules for its clients; it never listens.
    net::TServerSocket clients_;
    std::unique_ptr<platform::PendingLookup> lookup_;
    std::vector<platform::IpAddress> addresses_;
    std::size_t next_address_ = 0;
    platform::SysError attempt_error_;  // the first failure of this attempt's addresses
    platform::UniqueFd connecting_;
    std::unique_ptr<QSocketNotifier> connect_watch_;
    QTimer retry_timer_;
    QTimer lookup_timer_;
    QTimer attempt_deadline_;
    std::chrono::milliseconds wait_ = kFirstRetry;
    bool down_ = false;  // told down, not yet up again
    bool ended_on_purpose_ = false;
    std::uint64_t failures_ = 0;
    platform::SysError peer_error_;  // what the connection's end said, when it said anything
};

}  // namespace outlets
