// What reading an options file costs as it grows: the feeder's reader (each line checked on its
// own, then the whole parsed with the command line) beside the floor, a plain getline loop over
// the same bytes, in the same run. Both should grow in step with the number of lines; the fitted
// complexity at the end of each family says whether they do.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QStringList>
#include <fstream>
#include <map>
#include <string>

#include "feed/cli/options.h"

namespace {

// Lines as a rig's file holds them, the same options repeated: a long file of one option is the
// case that cost its length squared.
std::map<std::int64_t, std::string> made;

std::string file_of(std::int64_t lines) {
    if (auto found = made.find(lines); found != made.end()) {
        return found->second;
    }
    static const char* const kLines[] = {"interval 500",          "# a comment", "x 12.5",
                                         "--udp 127.0.0.1:10110", "frame norte", "stdout"};
    std::string pattern = "/tmp/quarvel-options-bench-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    ::close(fd);
    std::ofstream out(pattern);
    for (std::int64_t i = 0; i < lines; ++i) {
        out << kLines[i % 6] << '\n';
    }
    made[lines] = pattern;
    return pattern;
}

void BM_GetlineFloor(benchmark::State& state) {
    const std::string path = file_of(state.range(0));
    for (auto _ : state) {
        std::ifstream in(path);
        std::string line;
        std::int64_t count = 0;
        while (std::getline(in, line)) {
            count += static_cast<std::int64_t>(line.size());
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetComplexityN(state.range(0));
    state.counters["ns_per_line"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GetlineFloor)
    ->RangeMultiplier(2)
    ->Range(12500, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_OptionsFile(benchmark::State& state) {
    const QStringList arguments{QStringLiteral("quarvel-feed"), QStringLiteral("--options-file"),
                                QString::fromStdString(file_of(state.range(0)))};
    for (auto _ : state) {
        const feed::cli::ParseResult result = feed::cli::parse_options(arguments);
        if (result.action != feed::cli::ParseResult::Action::Run) {
            state.SkipWithError(result.text.c_str());
            return;
        }
        benchmark::DoNotOptimize(result.options.udp.size());
    }
    state.SetComplexityN(state.range(0));
    state.counters["ns_per_line"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OptionsFile)
    ->RangeMultiplier(2)
    ->Range(12500, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [lines, path] : made) {
        ::unlink(path.c_str());
    }
    return 0;
}
