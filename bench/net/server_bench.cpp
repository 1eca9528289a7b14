// Cost of one broadcast per client, beside a bare loop of send() over the same
// sockets, and the time from the tick to the last client's receipt; the time to
// admit clients connecting one after another, beside a bare listener.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/server_socket.h"
#include "platform/open_files_limit.h"

namespace {

using Clock = std::chrono::steady_clock;

// As long as the longest telegram, CR LF included.
const std::string kTelegram = std::string(97, 'x') + "\r\n";

int connect_client(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listening server with n accepted loopback clients, kept for the whole run
// so that every benchmark of the same n uses the same sockets.
struct Setup {
    net::TServerSocket server;
    std::vector<int> clients;

    explicit Setup(int n) {
        server.OnClientError = [](QObject*, net::TCustomWinSocket*, net::TErrorEvent, int& code) {
            code = 0;
        };
        server.setPort(0);
        server.setActive(true);
        const std::uint16_t port = server.bound_port();
        // The listener's queue holds them all until the loop runs.
        while (static_cast<int>(clients.size()) < n) {
            clients.push_back(connect_client(port));
        }
        while (server.active_connections() < n) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    ~Setup() {
        for (int fd : clients)
            ::close(fd);
    }
    // Reads one telegram on every client (blocking; it has already arrived).
    void receive_all() {
        char buffer[256];
        for (int fd : clients) {
            std::size_t got = 0;
            while (got < kTelegram.size()) {
                const ssize_t n = ::recv(fd, buffer, kTelegram.size() - got, 0);
                if (n <= 0)
                    return;
                got += static_cast<std::size_t>(n);
            }
        }
    }
};

Setup& setup_for(int n) {
    static std::map<int, std::unique_ptr<Setup>> setups;
    auto& slot = setups[n];
    if (!slot)
        slot = std::make_unique<Setup>(n);
    return *slot;
}

void report(benchmark::State& state, int clients) {
    state.SetItemsProcessed(state.iterations() * clients);
    state.counters["clients"] = clients;
    state.counters["per_client"] =
        benchmark::Counter(static_cast<double>(state.iterations() * clients),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ServerSocketWrite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Setup& setup = setup_for(n);
    for (auto _ : state) {
        const auto start = Clock::now();
        net::write_to_every_client(setup.server, kTelegram.c_str());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        setup.receive_all();
    }
    report(state, n);
}

void BM_BareSend(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Setup& setup = setup_for(n);
    std::vector<int> handles;
    for (int i = 0; i < setup.server.active_connections(); ++i) {
        handles.push_back(setup.server.connection(i)->handle());
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int fd : handles) {
            benchmark::DoNotOptimize(
                ::send(fd, kTelegram.data(), kTelegram.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        setup.receive_all();
    }
    report(state, n);
}

// From the start of the tick to the moment the last client holds the telegram.
void BM_TickToLastReceipt(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Setup& setup = setup_for(n);
    for (auto _ : state) {
        const auto start = Clock::now();
        net::write_to_every_client(setup.server, kTelegram.c_str());
        setup.receive_all();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["clients"] = n;
}

// Clients connecting one after another on a thread of their own, as remote
// programs would, each connect timed: a request dropped by a full queue shows
// as a connect of a second or more.
struct Connector {
    std::vector<int> fds;
    double slowest = 0;  // seconds
    std::thread thread;

    Connector(std::uint16_t port, int n) {
        thread = std::thread([this, port, n] {
            for (int i = 0; i < n; ++i) {
                const auto start = Clock::now();
                fds.push_back(connect_client(port));
                slowest =
                    std::max(slowest, std::chrono::duration<double>(Clock::now() - start).count());
            }
        });
    }
    ~Connector() {
        if (thread.joinable())
            thread.join();
        for (int fd : fds)
            ::close(fd);
    }
};

void report_admission(benchmark::State& state, int clients, double slowest) {
    state.counters["clients"] = clients;
    state.counters["slowest_connect_ms"] = slowest * 1000;
}

// From the first connect to the moment the server lists the last client, the
// server running in the Qt loop as in the program.
void BM_AdmitClients(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double slowest = 0;
    for (auto _ : state) {
        net::TServerSocket server;
        server.setPort(0);
        server.setActive(true);
        // Wakes the loop now and then, so that a lost client cannot hang the run.
        QTimer tick;
        tick.start(100);
        const auto start = Clock::now();
        Connector connector(server.bound_port(), n);
        while (server.active_connections() < n) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        connector.thread.join();
        slowest = std::max(slowest, connector.slowest);
        server.setActive(false);
    }
    report_admission(state, n, slowest);
}

// The same with a bare listener: the system's queue, accept until none is
// left on every wake-up of poll().
void BM_AdmitClientsBareListener(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    double slowest = 0;
    for (auto _ : state) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(listener, SOMAXCONN);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        std::vector<int> accepted;
        const auto start = Clock::now();
        Connector connector(ntohs(address.sin_port), n);
        while (static_cast<int>(accepted.size()) < n) {
            pollfd ready{listener, POLLIN, 0};
            ::poll(&ready, 1, 100);
            for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
                accepted.push_back(fd);
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        connector.thread.join();
        slowest = std::max(slowest, connector.slowest);
        for (int fd : accepted)
            ::close(fd);
        ::close(listener);
    }
    report_admission(state, n, slowest);
}

BENCHMARK(BM_AdmitClients)
    ->Arg(1000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdmitClientsBareListener)
    ->Arg(1000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerSocketWrite)->Arg(1)->Arg(100)->Arg(1000)->UseManualTime();
BENCHMARK(BM_BareSend)->Arg(1)->Arg(100)->Arg(1000)->UseManualTime();
BENCHMARK(BM_TickToLastReceipt)->Arg(1)->Arg(100)->Arg(1000)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    // The 1000-client rows need more than the usual 1024 descriptors; say why they fail.
    if (const platform::SysError raised = platform::raise_open_files_limit(); raised.failed()) {
        std::fprintf(stderr, "server_bench: %s\n", platform::describe(raised).c_str());
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
