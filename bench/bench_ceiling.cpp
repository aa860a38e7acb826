// The parts of a run that bound it from below, as bench/goals measures them:
// the exact SADs of the block search with their data in the cache, on 1 to
// every thread (the machine's own ceiling for work that divides: each thread
// has its rows to itself, so nothing but the cores' shared resources stands
// between n threads and n times one), and the reading of one frame file from
// the page cache.
//
// Frames: BLOCKMOTION_BENCH_FRAMES=PREFIX BLOCKMOTION_BENCH_SIZE=WxH names the
// frame files PREFIX.000, ... that BM_read_frame reads; without them it reads
// the 352 x 288 camera frames of the shared data.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "motion/kernels.h"
#include "util/util.h"

namespace {

constexpr int block = 16;
constexpr int range = 7;
// A band of one row of blocks and the rows of its windows, 1920 pixels wide:
// two such bands (the current and the previous frame's) take 115 KB, well
// inside a core's second-level cache.
constexpr int band_width = 1920;
constexpr int band_rows = block + 2 * range;

// The 25 positions that a search of range 7 in stages of steps 4, 2 and 1
// offers when every stage keeps its centre: the block's own and the eight
// neighbours at each step, offsets in rows and columns.
struct Offsets {
    int row[25];
    int col[25];
};

constexpr Offsets stage_offsets = [] {
    Offsets o{};
    int n = 1;
    for (const int step : {4, 2, 1})
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                if (dy != 0 || dx != 0) {
                    o.row[n] = dy * step;
                    o.col[n] = dx * step;
                    n++;
                }
    return o;
}();

std::vector<std::uint8_t> random_band(std::uint32_t seed)
{
    std::vector<std::uint8_t> data(static_cast<std::size_t>(band_width) * band_rows);
    for (auto &byte : data) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return data;
}

// Returns the sum of the 25 SADs of every block of the band at the stage
// offsets, each block packed once as the search packs it.
template <KernelPath path>
BLOCKMOTION_INLINE std::int64_t band_sads(const std::uint8_t *cur, const std::uint8_t *prev)
{
    alignas(32) std::uint8_t packed[packed_block_bytes];
    std::int64_t sum = 0;
    for (int col = range; col + block + range <= band_width; col += block) {
        const std::uint8_t *own = cur + std::ptrdiff_t{range} * band_width + col;
        pack_block<block, path>(own, band_width, packed);
        for (int i = 0; i < 25; i++) {
            const std::uint8_t *candidate =
                prev + std::ptrdiff_t{range + stage_offsets.row[i]} * band_width + col + stage_offsets.col[i];
            sum += exact_sad<block, path>(packed, own, candidate, band_width, block);
        }
    }
    return sum;
}

BLOCKMOTION_AVX2 std::int64_t band_sads_avx2(const std::uint8_t *cur, const std::uint8_t *prev)
{
    return band_sads<KernelPath::avx2>(cur, prev);
}

std::int64_t band_sads_baseline(const std::uint8_t *cur, const std::uint8_t *prev)
{
    return band_sads<KernelPath::baseline>(cur, prev);
}

constexpr int band_blocks = (band_width - 2 * range) / block;

// The exact SADs of the band, on each thread its own two bands, with the
// kernels the program would choose; items are SADs, summed over the threads.
void BM_cached_sads(benchmark::State &state)
{
    const auto cur = random_band(2 * static_cast<std::uint32_t>(state.thread_index()) + 1);
    const auto prev = random_band(2 * static_cast<std::uint32_t>(state.thread_index()) + 2);
    const bool avx2 = avx2_kernels() != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(avx2 ? band_sads_avx2(cur.data(), prev.data())
                                      : band_sads_baseline(cur.data(), prev.data()));
    state.SetItemsProcessed(state.iterations() * band_blocks * 25);
    if (state.thread_index() == 0)
        state.SetLabel(avx2 ? "avx2" : "baseline");
}

// The frame files PREFIX.000, PREFIX.001, ... (as many as there are, up to
// 100) read in turn with read(2) into one buffer already in memory, as a run
// reads its frames: the files in the page cache after the first round, and
// together larger than the last-level cache at 1080p, so that each read
// copies from memory as a run's does; bytes are a frame's.
void BM_read_frame(benchmark::State &state)
{
    std::string prefix = BLOCKMOTION_DATA_DIR "/foreman_cif8/foreman";
    int width = 352, height = 288;
    if (const char *env = std::getenv("BLOCKMOTION_BENCH_FRAMES")) {
        prefix = env;
        const char *size = std::getenv("BLOCKMOTION_BENCH_SIZE");
        if (size == nullptr || std::sscanf(size, "%dx%d", &width, &height) != 2) {
            state.SkipWithError("BLOCKMOTION_BENCH_SIZE=WxH is needed with BLOCKMOTION_BENCH_FRAMES");
            return;
        }
    }
    std::vector<std::string> paths;
    for (int n = 0; n < 100; n++) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%03d", n);
        const std::string path = prefix + suffix;
        if (access(path.c_str(), R_OK) != 0)
            break;
        paths.push_back(path);
    }
    if (paths.empty()) {
        state.SkipWithError(("no frame file " + prefix + ".000").c_str());
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> frame(bytes, 1);
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string &path = paths[next];
        next = (next + 1) % paths.size();
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            state.SkipWithError(("cannot open " + path).c_str());
            return;
        }
        std::size_t got = 0;
        while (got < bytes) {
            const ssize_t n = read(fd, frame.data() + got, bytes - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        close(fd);
        if (got != bytes) {
            state.SkipWithError((path + " is shorter than a frame").c_str());
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(paths.size()) +
                   " files");
}

const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

}  // namespace

BENCHMARK(BM_cached_sads)->DenseThreadRange(1, processors, 1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_read_frame)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
