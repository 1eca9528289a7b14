// The feeder's time keeping, beside a bare clock_nanosleep(TIMER_ABSTIME) loop in the same run:
// how far the --align departures are from their time field and from the grid, and how close a
// --replay sends each line to its due time at speeds 1 and 10. Measured at a reader of the
// feeder's standard output. Prints its figures; takes no arguments.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kSecond = 1000000000;
constexpr std::int64_t kDay = 86400 * kSecond;
constexpr std::size_t kSentences = 600;
constexpr int kAlignPeriodMs = 50;  // a multiple of 10 ms: the time field holds it exactly

std::int64_t now_ns(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * kSecond + t.tv_nsec;
}

double p99_us(std::vector<double> values_ns) {
    if (values_ns.empty()) {
        return NAN;
    }
    std::sort(values_ns.begin(), values_ns.end());
    return values_ns[std::min(values_ns.size() - 1,
                              static_cast<std::size_t>(0.99 * values_ns.size()))] /
           1000.0;
}

struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child spawn_feeder(std::vector<std::string> args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        std::string binary = QUARVEL_FEED_BINARY;
        std::vector<char*> argv{binary.data()};
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    return Child{pid, out[0]};
}

void reap(Child& child) {
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
    close(child.out);
}

struct Arrival {
    std::int64_t at_ns;
    std::string line;
};

// Each line of the child's output with the time (of `clock`) its end arrived.
std::vector<Arrival> arrivals(int fd, std::size_t lines, clockid_t clock) {
    std::vector<Arrival> result;
    std::string partial;
    char buffer[4096];
    while (result.size() < lines) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        const std::int64_t t = now_ns(clock);
        partial.append(buffer, static_cast<std::size_t>(got));
        std::size_t end = 0;
        while ((end = partial.find('\n')) != std::string::npos) {
            result.push_back(Arrival{t, partial.substr(0, end)});
            partial.erase(0, end + 1);
        }
    }
    return result;
}

// Distance of `at_ns` past the last grid point at or before it.
double phase_error(std::int64_t at_ns, std::int64_t period_ns) {
    return static_cast<double>(((at_ns % period_ns) + period_ns) % period_ns);
}

void print(const char* what, double field_us, double phase_us, std::size_t n) {
    std::printf("  %-40s time field to departure p99 %8.1f us   phase error p99 %8.1f us   (%zu)\n",
                what, field_us, phase_us, n);
}

void aligned() {
    const std::int64_t period = std::int64_t{kAlignPeriodMs} * 1000000;
    Child child =
        spawn_feeder({"--no-tcp", "--stdout", "--utc", "--align", "--interval",
                      std::to_string(kAlignPeriodMs), "--count", std::to_string(kSentences)});
    const std::vector<Arrival> got = arrivals(child.out, kSentences, CLOCK_REALTIME);
    reap(child);
    std::vector<double> field;
    std::vector<double> phase;
    for (const Arrival& a : got) {
        // "$PXTQSSB,HHMMSS.ss,...": the field's time of day against the arrival's.
        const std::string f = a.line.substr(9, 9);
        const std::int64_t field_ns =
            ((std::stoll(f.substr(0, 2)) * 60 + std::stoll(f.substr(2, 2))) * 60 +
             std::stoll(f.substr(4, 2))) *
                kSecond +
            std::stoll(f.substr(7, 2)) * 10000000;
        std::int64_t diff = ((a.at_ns % kDay) - field_ns + kDay) % kDay;
        if (diff > kDay / 2) {
            diff -= kDay;
        }
        field.push_back(std::fabs(static_cast<double>(diff)));
        phase.push_back(phase_error(a.at_ns, period));
    }
    print("quarvel-feed --align --interval 50", p99_us(field), p99_us(phase), got.size());

    std::vector<double> bare;
    timespec next{};
    const std::int64_t start = (now_ns(CLOCK_REALTIME) / period + 1) * period;
    for (std::size_t i = 0; i < kSentences; ++i) {
        const std::int64_t due = start + static_cast<std::int64_t>(i) * period;
        next.tv_sec = due / kSecond;
        next.tv_nsec = due % kSecond;
        clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &next, nullptr);
        bare.push_back(static_cast<double>(now_ns(CLOCK_REALTIME) - due));
    }
    print("bare clock_nanosleep(REALTIME) loop", p99_us(bare), p99_us(bare), bare.size());
}

// A log of `lines` lines with gaps of 10 to 50 ms from a fixed seed; returns each line's time.
std::vector<double> write_log(const std::string& path, std::size_t lines, unsigned seed) {
    std::vector<double> times;
    FILE* file = std::fopen(path.c_str(), "w");
    unsigned state = seed;
    double t = 1000.0;
    for (std::size_t i = 0; i < lines; ++i) {
        std::fprintf(file, "%.6f\t$A*41\n", t);
        times.push_back(t);
        state = state * 1103515245u + 12345u;
        t += 0.010 + static_cast<double>((state >> 16) % 41) / 1000.0;
    }
    std::fclose(file);
    return times;
}

void replay(const std::string& path, const std::vector<double>& times, double speed) {
    Child child =
        spawn_feeder({"--no-tcp", "--stdout", "--replay", path, "--speed", std::to_string(speed)});
    const std::vector<Arrival> got = arrivals(child.out, times.size(), CLOCK_MONOTONIC);
    reap(child);
    // The reader cannot see when the feeder's clock started; the line that came least late
    // relative to the first stands for it, so a delayed first line does not skew the rest.
    std::vector<double> offsets;
    for (std::size_t i = 0; i < got.size(); ++i) {
        offsets.push_back(static_cast<double>(got[i].at_ns - got[0].at_ns) -
                          (times[i] - times[0]) / speed * static_cast<double>(kSecond));
    }
    const double anchor = offsets.empty() ? 0 : *std::min_element(offsets.begin(), offsets.end());
    std::vector<double> late;
    for (const double offset : offsets) {
        late.push_back(offset - anchor);
    }
    std::vector<double> bare;
    const std::int64_t start = now_ns(CLOCK_MONOTONIC);
    for (std::size_t i = 1; i < times.size(); ++i) {
        const auto due = start + static_cast<std::int64_t>((times[i] - times[0]) / speed *
                                                           static_cast<double>(kSecond));
        timespec next{static_cast<time_t>(due / kSecond), static_cast<long>(due % kSecond)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        bare.push_back(static_cast<double>(now_ns(CLOCK_MONOTONIC) - due));
    }
    std::printf(
        "  speed %-5g quarvel-feed --replay p99 %8.1f us (%zu lines)   bare loop p99 %8.1f "
        "us (%zu)   target <= 2000 us\n",
        speed, p99_us(late), late.size(), p99_us(bare), bare.size());
}

}  // namespace

int main() {
    std::printf("Aligned grid, %zu sentences, at a reader of standard output (CLOCK_REALTIME):\n",
                kSentences);
    aligned();
    const unsigned seed = 20261212;
    char path[] = "/tmp/feed_time_bench_XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    const std::vector<double> times = write_log(path, 300, seed);
    std::printf("Replay of a log of %zu lines, gaps 10 to 50 ms (seed %u), lateness to due time:\n",
                times.size(), seed);
    replay(path, times, 1.0);
    replay(path, times, 10.0);
    unlink(path);
    return 0;
}
