// A burst of clients against the panel while its serial line is stalled and its timer runs: how
// long each client waits from being accepted (and from connecting) to its first whole sentence.
// The stall must cost one write wait in all and a wake-up must admit everyone waiting, or the
// slowest clients wait seconds per tick.
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <QApplication>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/server_socket.h"
#include "panel/form1.h"
#include "platform/open_files_limit.h"
#include "platform/unique_fd.h"
#include "zcomm/zcomm.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Client {
    platform::UniqueFd fd;
    std::uint16_t port = 0;
    Clock::time_point connected;
    std::optional<Clock::time_point> accepted;
    std::optional<Clock::time_point> fed;
    std::string received;
};

std::uint16_t port_of(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    auto* a = reinterpret_cast<sockaddr*>(&address);
    const int r = peer ? ::getpeername(fd, a, &length) : ::getsockname(fd, a, &length);
    return r == 0 ? ntohs(address.sin_port) : 0;
}

platform::UniqueFd connect_nowait(std::uint16_t port) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

// Writes into the slave side until nothing more fits and no room opens for a while: a far side
// that has stopped reading.
void stall(int slave) {
    const std::string chunk(4096, 'f');
    pollfd p{slave, POLLOUT, 0};
    do {
        while (::write(slave, chunk.data(), chunk.size()) > 0) {
        }
    } while (::poll(&p, 1, 250) > 0);
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void print_figures(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("  %-28s median %8.1f ms   slowest %8.1f ms\n", what, values[values.size() / 2],
                values.back());
}

bool run(int count) {
    int master = -1;
    int slave = -1;
    char name[64] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return false;
    }
    const platform::UniqueFd master_fd(master);
    const platform::UniqueFd slave_fd(slave);
    ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);

    TForm1 form(panel::PanelSetup{.server_port = 0});
    form.ZComm1->Port = name;
    if (form.ZComm1->OpenConnection() == 0) {
        std::fprintf(stderr, "%s\n", form.ZComm1->LastErrorText().c_str());
        return false;
    }
    stall(slave);
    const std::uint64_t waits_before = form.ZComm1->expired_write_waits();
    form.Button1->click();  // Start
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!form.ZComm1->write_stalled() && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    std::vector<Client> clients(static_cast<std::size_t>(count));
    std::map<std::uint16_t, Client*> by_port;
    for (Client& c : clients) {
        c.fd = connect_nowait(form.ServerSocket->bound_port());
        c.connected = Clock::now();
        c.port = port_of(c.fd.get(), false);
        by_port[c.port] = &c;
    }
    int seen = 0;
    int fed = 0;
    char buffer[4096];
    while (fed < count && Clock::now() < deadline) {
        // The server's own wake-up, taken here so that the moment of accepting is known; the
        // ticks and everything else then run as the Qt loop runs them.
        net::TServerSocket& server = *form.ServerSocket;
        server.process_ready();
        const auto now = Clock::now();
        for (; seen < server.active_connections(); ++seen) {
            const auto found = by_port.find(port_of(server.connection(seen)->handle(), true));
            if (found != by_port.end() && !found->second->accepted) {
                found->second->accepted = now;
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (Client& c : clients) {
            if (c.fed) {
                continue;
            }
            const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                c.received.append(buffer, static_cast<std::size_t>(n));
                if (c.received.find("\r\n") != std::string::npos) {
                    c.fed = Clock::now();
                    ++fed;
                }
            }
        }
    }
    form.Button2->click();  // Stop
    std::printf("burst of %d clients, line stalled, a tick every 50 ms:\n", count);
    if (fed < count) {
        std::printf("  only %d of %d clients fed within 60 s\n", fed, count);
        return false;
    }
    std::vector<double> from_accept;
    std::vector<double> from_connect;
    for (const Client& c : clients) {
        from_connect.push_back(ms(*c.fed - c.connected));
        if (c.accepted) {
            from_accept.push_back(ms(*c.fed - *c.accepted));
        }
    }
    print_figures("accept to first sentence", from_accept);
    print_figures("connect to first sentence", from_connect);
    std::printf("  expired write waits: %llu\n",
                static_cast<unsigned long long>(form.ZComm1->expired_write_waits() - waits_before));
    form.ZComm1->CloseConnection();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("INTERVAL", "25", 1);  // a tick every 50 ms
    QApplication app(argc, argv);
    if (platform::raise_open_files_limit().failed()) {
        std::fprintf(stderr, "cannot raise the open files limit\n");
    }
    bool ok = true;
    for (const int count : {500, 1000}) {
        ok = run(count) && ok;
    }
    return ok ? 0 : 1;
}
