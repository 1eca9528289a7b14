// The feeder's period and its fan-out to many TCP clients, each beside the bare minimum the
// machine can do in the same run: a clock_nanosleep loop for the period, a plain C broadcaster
// (clock_nanosleep, then send() to every socket) for the spread from first to last client.
// Prints its figures; takes no arguments.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/open_files_limit.h"

namespace {

// Each spread test connects this many clients, which is why main raises the open files limit
// first.
constexpr int kClients = 1000;
// The number of complete sentences spread passes over before it starts counting.
constexpr std::size_t kWarmUp = 10;

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // The cast to int64 before the multiplication keeps the seconds-to-nanoseconds product from
    // overflowing.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Figures {
    double mean_us = 0;
    double p99_us = 0;
    std::size_t samples = 0;
};

// Takes the values by value because it sorts them.
Figures summarise(std::vector<double> values_us) {
    Figures f;
    f.samples = values_us.size();
    if (values_us.empty()) {
        return f;
    }
    double sum = 0;
    for (double v : values_us) {
        sum += v;
    }
    f.mean_us = sum / static_cast<double>(values_us.size());
    std::sort(values_us.begin(), values_us.end());
    // The 99th-percentile index, capped at the last element. For 150 values, 0.99*150 = 148.5
    // truncates to 148; for a single value it gives 0.
    const std::size_t at =
        std::min(values_us.size() - 1, static_cast<std::size_t>(0.99 * values_us.size()));
    f.p99_us = values_us[at];
    return f;
}

// Deviation of each gap between consecutive times from the period.
std::vector<double> deviations(const std::vector<std::int64_t>& times, std::int64_t period_ns) {
    std::vector<double> result;
    for (std::size_t i = 1; i < times.size(); ++i) {
        // Each gap's distance from the period in microseconds, with the sign dropped. For times 0,
        // 2.1 ms and 4.0 ms with a 2 ms period, this gives 100 and 100 us. n times give n-1
        // values.
        result.push_back(std::fabs(static_cast<double>(times[i] - times[i - 1] - period_ns)) /
                         1000.0);
    }
    return result;
}

// --- The feeder as a child process ---

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output
    int err = -1;  // its standard error
};

Child spawn_feeder(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    // With O_CLOEXEC the pipe ends are not passed to the exec'd feeder. The dup2 copies on
    // descriptors 1 and 2 do not carry the flag, so they survive exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char*> argv;
        std::string binary = QUARVEL_FEED_BINARY;
        argv.push_back(binary.data());
        // The copy gives argv writable buffers that stay alive until execv.
        std::vector<std::string> copy = args;
        for (std::string& a : copy) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // This line is reached only when execv fails. _exit skips the parent's stdio flushing and
        // atexit handlers in the forked child.
        _exit(127);
    }
    // The parent closes its write ends so that a read returns 0 once the child is gone.
    close(out[1]);
    close(err[1]);
    return Child{pid, out[0], err[0]};
}

void stop(Child& child) {
    kill(child.pid, SIGTERM);
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.out);
    close(child.err);
}

// Arrival times of `lines` sentences on the child's standard output.
std::vector<std::int64_t> line_times(int fd, std::size_t lines) {
    std::vector<std::int64_t> times;
    char buffer[4096];
    // All newlines from one read share one timestamp, taken after the read returns. End of file or
    // an error ends the list early.
    while (times.size() < lines) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        const std::int64_t t = now_ns();
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                times.push_back(t);
            }
        }
    }
    return times;
}

Figures feeder_period(int period_ms, std::size_t samples) {
    Child child = spawn_feeder({"--no-tcp", "--stdout", "--interval", std::to_string(period_ms)});
    // samples + 1 arrivals give samples gaps.
    std::vector<std::int64_t> times = line_times(child.out, samples + 1);
    stop(child);
    return summarise(deviations(times, std::int64_t{period_ms} * 1000000));
}

Figures bare_sleep_period(int period_ms, std::size_t samples) {
    const std::int64_t period = std::int64_t{period_ms} * 1000000;
    std::vector<std::int64_t> times;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    // Sleeps to absolute deadlines one period apart, counted from the start, so a late wake-up
    // does not push the later deadlines back.
    for (std::size_t i = 0; i <= samples; ++i) {
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        times.push_back(now_ns());
        next.tv_nsec += period;
        // Carries nanoseconds into seconds. It is a loop because a period may be longer than a
        // second.
        while (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
    }
    return summarise(deviations(times, period));
}

// --- Many TCP clients ---

int connect_to(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A single failed connect ends the program, because the measurement needs all kClients clients.
std::vector<int> connect_clients(std::uint16_t port) {
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
        const int fd = connect_to(port);
        if (fd < 0) {
            std::perror("connect");
            std::exit(1);
        }
        clients.push_back(fd);
    }
    return clients;
}

// Records, for each distinct line, when the first and the last client completed it; a sentence
// is measured once every client has it (sentences that reached only the clients accepted so far
// are left out). The first `kWarmUp` complete ones are not counted either: clients that waited
// long to be accepted first catch up on what queued meanwhile. Stops after `sentences` counted.
Figures spread(const std::vector<int>& clients, std::size_t sentences) {
    struct Arrival {
        std::int64_t first = INT64_MAX;
        std::int64_t last = INT64_MIN;
        std::size_t clients = 0;
    };
    // Each client's index rides in the epoll data, so an event leads straight to that client's
    // socket and its partial buffer.
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, clients[i], &e);
    }
    // partial holds each client's bytes after its last newline, because a line may arrive across
    // several reads.
    std::vector<std::string> partial(clients.size());
    std::map<std::string, Arrival> arrivals;
    std::vector<epoll_event> events(clients.size());
    std::vector<double> spreads;
    std::size_t complete = 0;
    char buffer[65536];
    while (spreads.size() < sentences) {
        // Five seconds without data on any client ends the loop, keeping whatever spreads were
        // already taken.
        const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 5000);
        if (n <= 0) {
            break;
        }
        for (int k = 0; k < n; ++k) {
            const std::size_t c = events[k].data.u64;
            ssize_t got = 0;
            // Drains each ready socket without blocking until recv has nothing more to give.
            while ((got = recv(clients[c], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                const std::int64_t t = now_ns();
                partial[c].append(buffer, static_cast<std::size_t>(got));
                std::size_t end = 0;
                while ((end = partial[c].find('\n')) != std::string::npos) {
                    // Lines are matched across clients by their full text, so two identical
                    // sentences would be counted as one line.
                    Arrival& a = arrivals[partial[c].substr(0, end)];
                    partial[c].erase(0, end + 1);
                    a.first = std::min(a.first, t);
                    a.last = std::max(a.last, t);
                    // The first condition holds once per line, when its last client has it. Only
                    // then is complete counted, so spreads start with the eleventh complete line.
                    if (++a.clients == clients.size() && ++complete > kWarmUp) {
                        spreads.push_back(static_cast<double>(a.last - a.first) / 1000.0);
                    }
                }
            }
        }
    }
    close(ep);
    return summarise(spreads);
}

// Reads one byte at a time up to the first newline, so nothing after that line is taken from the
// pipe. It returns the number after the last colon, or 0 when the line has no colon.
std::uint16_t port_from_stderr(int fd) {
    std::string text;
    char c = 0;
    while (read(fd, &c, 1) == 1) {
        if (c == '\n') {
            break;
        }
        text += c;
    }
    const std::size_t colon = text.rfind(':');
    return colon == std::string::npos
               ? 0
               : static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1)));
}

Figures feeder_spread(std::size_t sentences) {
    // Port 0 lets the system choose a free port, which is then read from the feeder's standard
    // error.
    Child child = spawn_feeder({"--tcp", "127.0.0.1:0", "--interval", "100"});
    const std::uint16_t port = port_from_stderr(child.err);
    std::vector<int> clients = connect_clients(port);
    const Figures f = spread(clients, sentences);
    for (int fd : clients) {
        close(fd);
    }
    stop(child);
    return f;
}

// The bare broadcaster: a listener, accept, then clock_nanosleep and send() to each client.
Figures bare_spread(std::size_t sentences) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address is zeroed, so its port is 0. bind picks a free port, and getsockname reads it
    // back.
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, SOMAXCONN);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::atomic<bool> running{true};
    std::thread broadcaster([&] {
        std::vector<int> accepted;
        int sequence = 0;
        const std::string line =
            "$PXTQSSB,140509.12,B31,A,ExD,C,H,F,12.50,-3.00,40.00,8.42,N,,*32\r\n";
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (running) {
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            // One 100 ms step. A single carry is enough because the step is under a second.
            next.tv_nsec += 100000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            int fd = -1;
            // With the listener non-blocking, this takes every pending connection and stops at the
            // first failure. New clients are picked up only once per tick.
            while ((fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                accepted.push_back(fd);
            }
            // As long as a sentence, and told apart by its number.
            char line[80];
            // The sequence number makes each line distinct, which spread needs to tell sentences
            // apart.
            const int length = std::snprintf(
                line, sizeof line,
                "$PXTQSSB,%09d,B31,A,ExD,C,H,F,12.50,-3.00,40.00,8.42,N,,*00\r\n", ++sequence);
            for (int client : accepted) {
                // MSG_NOSIGNAL keeps a client that has closed from raising SIGPIPE.
                send(client, line, static_cast<std::size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
            }
        }
        for (int client : accepted) {
            close(client);
        }
    });
    fcntl(listener, F_SETFL, O_NONBLOCK);
    std::vector<int> clients = connect_clients(ntohs(address.sin_port));
    const Figures f = spread(clients, sentences);
    // The thread sees this at its next wake-up, at most one 100 ms period later, and join waits
    // for it.
    running = false;
    broadcaster.join();
    for (int fd : clients) {
        close(fd);
    }
    close(listener);
    return f;
}

void print(const char* what, const Figures& f) {
    std::printf("%-52s mean %9.1f us   p99 %9.1f us   (%zu samples)\n", what, f.mean_us, f.p99_us,
                f.samples);
}

}  // namespace

int main() {
    if (platform::raise_open_files_limit().failed()) {
        std::fprintf(stderr, "cannot raise the open files limit\n");
    }
    std::printf("Period deviation |gap - period|, feeder measured at a reader of its stdout:\n");
    // Each feeder run is followed at once by a bare run with the same period and sample count.
    const Figures feed2 = feeder_period(2, 2000);
    const Figures bare2 = bare_sleep_period(2, 2000);
    print("  quarvel-feed --interval 2", feed2);
    print("  bare clock_nanosleep loop, 2 ms", bare2);
    const Figures feed100 = feeder_period(100, 150);
    const Figures bare100 = bare_sleep_period(100, 150);
    print("  quarvel-feed --interval 100", feed100);
    print("  bare clock_nanosleep loop, 100 ms", bare100);
    // Each ratio divides the feeder's p99 by the bare loop's p99 at the same period.
    std::printf("  p99 ratio feeder/bare: 2 ms %.2f, 100 ms %.2f (target <= 1.10)\n",
                feed2.p99_us / bare2.p99_us, feed100.p99_us / bare100.p99_us);

    std::printf("Spread first to last of %d TCP clients, 100 ms period:\n", kClients);
    // 50 counted sentences after 10 warm-up ones, at the 100 ms period that both broadcasters use.
    const Figures feed_spread = feeder_spread(50);
    const Figures bare = bare_spread(50);
    print("  quarvel-feed", feed_spread);
    print("  bare C broadcaster", bare);
    std::printf("  ratio feeder/bare: mean %.2f, p99 %.2f (target <= 1.2)\n",
                feed_spread.mean_us / bare.mean_us, feed_spread.p99_us / bare.p99_us);
    return 0;
}
