// The cost of a call of the thread pool with nothing to do: what each of the
// frame loop's calls (two for the pyramid build, one for the frame pass) adds
// to a frame on top of its work. "back to back" is a call right after the
// last, the case of the calls of one frame; "after a gap" follows a pause as
// long as the read of a 1080p frame, after which the workers may have gone to
// sleep and must be woken.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "util/util.h"

namespace {

void nothing(void *, int) {}

// Threads of the pool for the benchmark: the argument, 0 for every processor.
int pool_size(const benchmark::State &state)
{
    const int asked = static_cast<int>(state.range(0));
    return asked > 0 ? asked : usable_processors();
}

void BM_dispatch_back_to_back(benchmark::State &state)
{
    const int threads = pool_size(state);
    start_pool(threads);
    for (auto _ : state)
        run_parts(nothing, nullptr, threads * 8);
    start_pool(1);
    state.SetLabel(std::to_string(threads) + " threads");
}

void BM_dispatch_after_gap(benchmark::State &state)
{
    const int threads = pool_size(state);
    const auto gap = std::chrono::microseconds(state.range(1));
    start_pool(threads);
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(gap);
        state.ResumeTiming();
        run_parts(nothing, nullptr, threads * 8);
    }
    start_pool(1);
    state.SetLabel(std::to_string(threads) + " threads, " + std::to_string(state.range(1)) + " us gap");
}

}  // namespace

BENCHMARK(BM_dispatch_back_to_back)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMicrosecond);
// A fixed count of calls: the timed part of each is a few microseconds, so
// the gaps, not timed, would make the library's own count take minutes.
BENCHMARK(BM_dispatch_after_gap)
    ->ArgsProduct({{2, 8, 0}, {100, 1500, 5000}})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
