// The price of writing a telegram byte by byte: WriteComm to a pseudo-terminal whose other side
// reads, beside one write() of the whole telegram to the same line in the same run; and how long
// one telegram holds the caller on a line whose other side has stopped reading.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>

#include <QCoreApplication>
#include <atomic>
#include <string>
#include <thread>

#include "zcomm/zcomm.h"

namespace {

const std::string kTelegram = "$PXTQSSB,123456.789,1234.567,-2345.678,345.250,1*5A\r\n";

// A raw pseudo-terminal pair; the component opens the slave's path.
class RawLine {
  public:
    RawLine() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            return;
        }
        // openpty's name buffer has no size; ttyname_r is told it.
        std::string name(256, '\0');
        if (ttyname_r(slave_, name.data(), name.size()) != 0) {
            return;
        }
        name.resize(name.find('\0'));
        path_ = std::move(name);
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
    }
    ~RawLine() {
        close(master_);
        close(slave_);
    }
    RawLine(const RawLine&) = delete;
    RawLine& operator=(const RawLine&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

  protected:
    int master_ = -1;
    int slave_ = -1;

  private:
    std::string path_;
};

// A line whose other side drains everything until it is destroyed.
class DrainedLine : public RawLine {
  public:
    DrainedLine() {
        if (!ok()) {
            return;
        }
        reader_ = std::thread([this] {
            char buf[4096];
            while (!stop_.load(std::memory_order_acquire)) {
                pollfd p{master_, POLLIN, 0};
                if (poll(&p, 1, 20) > 0 && read(master_, buf, sizeof buf) <= 0) {
                    break;
                }
            }
        });
    }
    ~DrainedLine() {
        stop_.store(true, std::memory_order_release);
        if (reader_.joinable()) {
            reader_.join();
        }
    }
    int slave() const { return slave_; }

  private:
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

void BM_WriteCommTelegram(benchmark::State& state) {
    DrainedLine line;
    TZComm comm(nullptr);
    comm.Port = line.path();
    comm.XOuputFlowCtl = comm.XInputFlowCtl = false;
    if (!line.ok() || comm.OpenConnection() == 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            comm.WriteComm(kTelegram.data(), static_cast<std::int32_t>(kTelegram.size())));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTelegram.size()));
    comm.CloseConnection();
}
BENCHMARK(BM_WriteCommTelegram);

// A line whose other side never reads, filled until no room opens for a while.
class StalledLine : public RawLine {
  public:
    StalledLine() {
        if (!ok()) {
            return;
        }
        fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK);
        const std::string chunk(4096, 'f');
        pollfd p{slave_, POLLOUT, 0};
        do {
            while (write(slave_, chunk.data(), chunk.size()) > 0) {
            }
        } while (poll(&p, 1, 250) > 0);
    }
};

// With the program's own 2000 ms wait per byte: one wait for the whole stall, not one per
// telegram or per byte (waits_per_telegram falls as 1/iterations).
void BM_WriteCommTelegramOnAStalledLine(benchmark::State& state) {
    StalledLine line;
    TZComm comm(nullptr);
    comm.Port = line.path();
    comm.XOuputFlowCtl = comm.XInputFlowCtl = false;
    if (!line.ok() || comm.OpenConnection() == 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const std::uint64_t before = comm.expired_write_waits();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            comm.WriteComm(kTelegram.data(), static_cast<std::int32_t>(kTelegram.size())));
    }
    state.counters["waits_per_telegram"] =
        benchmark::Counter(static_cast<double>(comm.expired_write_waits() - before) /
                           static_cast<double>(state.iterations()));
    comm.CloseConnection();
}
BENCHMARK(BM_WriteCommTelegramOnAStalledLine)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OneWriteOfTheTelegram(benchmark::State& state) {
    DrainedLine line;
    if (!line.ok()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(write(line.slave(), kTelegram.data(), kTelegram.size()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTelegram.size()));
}
BENCHMARK(BM_OneWriteOfTheTelegram);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the component's notifier needs one
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
