// The machine's memory bandwidth, the bound of a run on many threads: each
// thread writes (as the pyramid build does) or reads (as the block search does)
// a buffer of its own, far larger than the caches. Google Benchmark's threads
// start together, so the figure at n threads is what n cores share.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

// Four times a 32 MB last-level cache: what a 4K frame's pyramids are.
static constexpr std::size_t buffer_bytes = std::size_t{128} << 20;

static std::unique_ptr<std::uint64_t[]> touched_buffer()
{
    auto buffer = std::make_unique<std::uint64_t[]>(buffer_bytes / sizeof(std::uint64_t));
    std::memset(buffer.get(), 1, buffer_bytes);
    return buffer;
}

static void BM_write_bandwidth(benchmark::State &state)
{
    const auto buffer = touched_buffer();
    int value = 0;
    for (auto _ : state) {
        std::memset(buffer.get(), ++value, buffer_bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer_bytes));
}

static void BM_read_bandwidth(benchmark::State &state)
{
    const auto buffer = touched_buffer();
    const std::size_t words = buffer_bytes / sizeof(std::uint64_t);
    for (auto _ : state) {
        // Four sums, so that the additions do not chain on one register.
        std::uint64_t a = 0, b = 0, c = 0, d = 0;
        for (std::size_t i = 0; i < words; i += 4) {
            a += buffer[i];
            b += buffer[i + 1];
            c += buffer[i + 2];
            d += buffer[i + 3];
        }
        benchmark::DoNotOptimize(a + b + c + d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer_bytes));
}

static const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
BENCHMARK(BM_write_bandwidth)->DenseThreadRange(1, processors, 1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_bandwidth)->DenseThreadRange(1, processors, 1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
