// Micro benchmarks, checkasm-style: each fast routine beside the plain reading
// of the same routine that the tests compare it with, on the same data, so
// that one run shows the ratio.
//
// Frames: BLOCKMOTION_BENCH_FRAMES=PREFIX BLOCKMOTION_BENCH_SIZE=WxH names two
// consecutive raw frames PREFIX.000 and PREFIX.001 (for example decoded by
// bench/compare); without them the 352 x 288 camera frames of the shared data
// are used, and seeded random frames where those are absent too.
#include <benchmark/benchmark.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "settings/settings.h"
#include "tests/reference/reference.h"
#include "tests/support.h"
#include "util/util.h"

namespace {

struct Footage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> frames[2];
    std::string source;
};

std::vector<std::uint8_t> read_raw(const std::string &path, std::size_t bytes)
{
    std::vector<std::uint8_t> data(bytes);
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(bytes)))
        data.clear();
    return data;
}

std::vector<std::uint8_t> random_frame(int width, int height, std::uint32_t seed)
{
    std::vector<std::uint8_t> data(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (auto &byte : data) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return data;
}

const Footage &footage()
{
    static const Footage loaded = [] {
        Footage f;
        std::string prefix = BLOCKMOTION_DATA_DIR "/foreman_cif8/foreman";
        f.width = 352;
        f.height = 288;
        if (const char *env = std::getenv("BLOCKMOTION_BENCH_FRAMES")) {
            prefix = env;
            const char *size = std::getenv("BLOCKMOTION_BENCH_SIZE");
            if (size == nullptr || std::sscanf(size, "%dx%d", &f.width, &f.height) != 2) {
                std::fprintf(stderr, "BLOCKMOTION_BENCH_SIZE=WxH is needed with BLOCKMOTION_BENCH_FRAMES\n");
                std::exit(1);
            }
        }
        const std::size_t bytes = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height);
        f.frames[0] = read_raw(prefix + ".000", bytes);
        f.frames[1] = read_raw(prefix + ".001", bytes);
        f.source = prefix;
        if (f.frames[0].empty() || f.frames[1].empty()) {
            f.frames[0] = random_frame(f.width, f.height, 1);
            f.frames[1] = random_frame(f.width, f.height, 2);
            f.source = "random frames (no footage at " + prefix + ")";
        }
        std::fprintf(stderr, "frames: %s, %d x %d\n", f.source.c_str(), f.width, f.height);
        return f;
    }();
    return loaded;
}

// The current frame of the set-up, from which the pyramid builds read.
Image frame_image;

// Sets up a run on the footage, or on random frames of the given size, and
// builds both pyramids from the two frames as the frame loop does; frees an
// earlier set-up first.
void set_up(int width, int height, int block_size, int range, bool avx2)
{
    const Footage &f = footage();
    const bool real = width == 0 || (width == f.width && height == f.height);
    if (real) {
        width = f.width;
        height = f.height;
    }
    set_avx2_kernels(avx2 ? 1 : 0);
    const auto prev = real ? f.frames[0] : random_frame(width, height, 10);
    const auto cur = real ? f.frames[1] : random_frame(width, height, 11);
    release_image(frame_image);
    load_pyramids(width, height, block_size, range, prev, cur);
    frame_image = make_frame(cur);
}

// Frees what set_up made. Google Benchmark calls a benchmark once for each
// trial of the iteration count and each repetition: without this, every call
// would keep its frame and pyramids (over 300 MB at 3840 x 2160) to the end.
void tear_down()
{
    release_pyramids();
    release_image(frame_image);
    frame_image = nullptr;
}

int blocks_of_frame()
{
    const int b = settings.block_size;
    return (settings.height / b) * (settings.width / b);
}

const int sizes[][2] = {{352, 288}, {1280, 720}, {1920, 1080}, {3840, 2160}};

// fill_pyramid against the plain build and against writing the same bytes once.
void BM_fill_pyramid(benchmark::State &state)
{
    const int w = sizes[state.range(0)][0], h = sizes[state.range(0)][1];
    set_up(w, h, 16, 7, state.range(1) != 0);
    for (auto _ : state) {
        fill_pyramid(frame_image, cur_pyramid);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (levels + 1) * std::int64_t{w} * h * 4);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + (state.range(1) ? " avx2" : " baseline"));
    tear_down();
}

void BM_plain_fill_pyramid(benchmark::State &state)
{
    const int w = sizes[state.range(0)][0], h = sizes[state.range(0)][1];
    set_up(w, h, 16, 7, false);
    for (auto _ : state) {
        plain_fill_pyramid(frame_image, cur_pyramid);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (levels + 1) * std::int64_t{w} * h * 4);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
    tear_down();
}

void BM_memset_pyramid(benchmark::State &state)
{
    const int w = sizes[state.range(0)][0], h = sizes[state.range(0)][1];
    set_up(w, h, 16, 7, false);
    const int value = static_cast<int>(state.range(1));
    for (auto _ : state) {
        for (int k = 0; k <= levels; k++)
            std::memset(cur_pyramid[k][0], value, static_cast<std::size_t>(w) * h * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (levels + 1) * std::int64_t{w} * h * 4);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " byte " + std::to_string(value));
    tear_down();
}

// The exact SAD of one candidate, as the search computes it, over every
// block of the footage against its neighbour one row and column down.
void sad_benchmark(benchmark::State &state, bool plain)
{
    const int b = static_cast<int>(state.range(0));
    const bool avx2 = state.range(1) != 0;
    set_up(0, 0, b, 7, avx2);
    const std::ptrdiff_t width = settings.width;
    for (auto _ : state) {
        int sum = 0;
        for (int row = 0; row + b < settings.height; row += b)
            for (int col = 0; col + b < settings.width; col += b)
                sum += plain ? plain_level_cost(0, row, col, row + 1, col + 1)
                             : motion_kernels.exact_sad(b, cur_bytes[row] + col, prev_bytes[row + 1] + col + 1,
                                                        width);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * blocks_of_frame());
    state.SetLabel("block " + std::to_string(b) + (plain ? "" : avx2 ? " avx2" : " baseline"));
    tear_down();
}

void BM_exact_sad(benchmark::State &state) { sad_benchmark(state, false); }
void BM_plain_exact_sad(benchmark::State &state) { sad_benchmark(state, true); }

// The prediction of every block of the footage from its neighbour one row and
// column down, as the report measures its blocks: from the byte copies with
// or without the copy into the compensated frame, or from level 0 of the
// pyramids as predict_block and block_sad read it (plain).
void prediction_benchmark(benchmark::State &state, bool plain)
{
    const int b = static_cast<int>(state.range(0));
    const bool avx2 = state.range(1) != 0;
    const bool copy = state.range(2) != 0;
    set_up(0, 0, b, 7, avx2);
    comp_frame = create_image(settings.width, settings.height);
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (int row = 0; row + b < settings.height; row += b)
            for (int col = 0; col + b < settings.width; col += b) {
                int sad = 0;
                if (plain) {
                    sum += static_cast<std::int64_t>(predict_block(row, col, row + 1, col + 1));
                    sad = block_sad(row, col, row + 1, col + 1);
                } else {
                    sum += predict_block_bytes(row, col, row + 1, col + 1, sad, copy);
                }
                sum += sad;
            }
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blocks_of_frame());
    state.SetLabel("block " + std::to_string(b) + (plain ? "" : avx2 ? " avx2" : " baseline") +
                   (copy ? "" : " no copy"));
    release_image(comp_frame);
    comp_frame = nullptr;
    tear_down();
}

void BM_block_prediction(benchmark::State &state) { prediction_benchmark(state, false); }
void BM_plain_block_prediction(benchmark::State &state) { prediction_benchmark(state, true); }

// The costs of the levels between level 0 and the top, summed from level-0
// differences as a tied stage needs them, against the plain level costs.
void between_benchmark(benchmark::State &state, bool plain)
{
    const int b = static_cast<int>(state.range(0));
    const bool avx2 = state.range(1) != 0;
    set_up(0, 0, b, 7, avx2);
    const std::ptrdiff_t width = settings.width;
    std::int32_t costs[8] = {};
    for (auto _ : state) {
        int sum = 0;
        for (int row = 0; row + b < settings.height; row += b)
            for (int col = 0; col + b < settings.width; col += b) {
                if (plain) {
                    for (int k = 1; k < levels; k++)
                        sum += plain_level_cost(k, row, col, row + 1, col + 1);
                } else {
                    motion_kernels.between_level_costs(cur_bytes[row] + col, prev_bytes[row + 1] + col + 1, width,
                                                       levels - 1, costs);
                    for (int k = 1; k < levels; k++)
                        sum += costs[k];
                }
            }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * blocks_of_frame());
    state.SetLabel("block " + std::to_string(b) + (plain ? "" : avx2 ? " avx2" : " baseline"));
    tear_down();
}

void BM_between_level_costs(benchmark::State &state) { between_benchmark(state, false); }
void BM_plain_between_level_costs(benchmark::State &state) { between_benchmark(state, true); }

// search_block over every block of the footage; items are blocks.
void BM_search_block(benchmark::State &state)
{
    set_up(0, 0, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
    const int b = settings.block_size;
    for (auto _ : state) {
        for (int row = 0; row + b <= settings.height; row += b)
            for (int col = 0; col + b <= settings.width; col += b) {
                int ref_row, ref_col;
                search_block(row, col, ref_row, ref_col);
                benchmark::DoNotOptimize(ref_row + ref_col);
            }
    }
    state.SetItemsProcessed(state.iterations() * blocks_of_frame());
    state.SetLabel(state.range(2) ? "avx2" : "baseline");
    tear_down();
}

void BM_plain_search_block(benchmark::State &state)
{
    set_up(0, 0, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
    const int b = settings.block_size;
    for (auto _ : state) {
        for (int row = 0; row + b <= settings.height; row += b)
            for (int col = 0; col + b <= settings.width; col += b) {
                int ref_row, ref_col;
                plain_search_block(row, col, ref_row, ref_col);
                benchmark::DoNotOptimize(ref_row + ref_col);
            }
    }
    state.SetItemsProcessed(state.iterations() * blocks_of_frame());
    tear_down();
}

// Every block of the footage searched by one method of blockmotion-report's
// --method, in raster order on one thread; an iteration is one frame. The
// method is its row of the table of methods: 0 the program's search, 1
// exhaustive, 2 tss, 3 ntss, 4 4ss, 5 ds, 6 hexbs.
void BM_method_frame(benchmark::State &state)
{
    set_up(0, 0, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)), state.range(3) != 0);
    if (!create_point_marks()) {
        state.SkipWithError("out of memory");
        tear_down();
        return;
    }
    const int method = static_cast<int>(state.range(0));
    const int b = settings.block_size;
    for (auto _ : state) {
        for (int row = 0; row + b <= settings.height; row += b)
            for (int col = 0; col + b <= settings.width; col += b) {
                int ref_row, ref_col;
                search_block_by_method(method, row, col, ref_row, ref_col);
                benchmark::DoNotOptimize(ref_row + ref_col);
            }
    }
    state.SetItemsProcessed(state.iterations() * blocks_of_frame());
    state.SetLabel(std::string(search_methods[method].name) + (state.range(3) ? " avx2" : " baseline"));
    tear_down();
}

// The frame pass as the frame loop runs it; an iteration is one frame.
void BM_estimate_frame(benchmark::State &state)
{
    set_up(0, 0, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
    for (auto _ : state) {
        estimate_frame();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blocks_of_frame());
    state.SetLabel(state.range(2) ? "avx2" : "baseline");
    tear_down();
}

void BM_plain_estimate_frame(benchmark::State &state)
{
    set_up(0, 0, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
    for (auto _ : state) {
        plain_estimate_frame();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blocks_of_frame());
    tear_down();
}

// The exact search over every block of the footage, in raster order as the
// report runs it, beside the plain search of every position; an iteration is
// one frame.
void BM_exhaustive_frame(benchmark::State &state)
{
    set_up(0, 0, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
    const int b = settings.block_size;
    for (auto _ : state) {
        for (int row = 0; row + b <= settings.height; row += b)
            for (int col = 0; col + b <= settings.width; col += b) {
                int ref_row, ref_col;
                benchmark::DoNotOptimize(search_block_exhaustive(row, col, ref_row, ref_col));
            }
    }
    state.SetItemsProcessed(state.iterations() * blocks_of_frame());
    state.SetLabel(state.range(2) ? "avx2" : "baseline");    tear_down();
}

void BM_plain_exhaustive_frame(benchmark::State &state)
{
    set_up(0, 0, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
    const int b = settings.block_size;
    for (auto _ : state) {
        for (int row = 0; row + b <= settings.height; row += b)
            for (int col = 0; col + b <= settings.width; col += b) {
                int ref_row, ref_col;
                benchmark::DoNotOptimize(plain_search_block_exhaustive(row, col, ref_row, ref_col));
            }
    }
    state.SetItemsProcessed(state.iterations() * blocks_of_frame());    tear_down();
}

// What any successive elimination through the levels must still examine: for
// every block, the candidates of its window whose level cost does not exceed
// the block's optimal SAD, as if the optimum were found first, at each level
// from the top down to squares of 4 (a level's cost never falls below a
// coarser one's, so these are also the candidates that every coarser level
// leaves). Counted per candidate and per group of eight consecutive columns of
// a row (the window's last group ending at its last column), as the exact
// search takes them; an iteration is one frame.
void BM_exact_elimination(benchmark::State &state)
{
    set_up(0, 0, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true);
    const int b = settings.block_size;
    const int bound_levels = levels - 1;  // the top level down to level 2
    std::vector<double> left(static_cast<std::size_t>(bound_levels) + 1);
    std::vector<double> groups_left(left.size());
    double blocks = 0;
    double candidates = 0;
    double groups = 0;
    for (auto _ : state) {
        for (int row = 0; row + b <= settings.height; row += b) {
            for (int col = 0; col + b <= settings.width; col += b) {
                int ref_row, ref_col, row_min, row_max, col_min, col_max;
                const int optimum = search_block_exhaustive(row, col, ref_row, ref_col);
                search_window(row, col, row_min, row_max, col_min, col_max);
                blocks++;
                std::vector<char> passes(static_cast<std::size_t>(col_max - col_min + 1));
                for (int y = row_min; y <= row_max; y++) {
                    for (int n = 0; n < bound_levels; n++) {
                        const int k = levels - n;
                        const int step = 1 << k;
                        for (int x = col_min; x <= col_max; x++) {
                            std::int64_t cost = 0;
                            for (int i = 0; i < b; i += step)
                                for (int j = 0; j < b; j += step)
                                    cost += std::llabs(std::int64_t{cur_pyramid[k][row + i][col + j]} -
                                                       prev_pyramid[k][y + i][x + j]);
                            passes[static_cast<std::size_t>(x - col_min)] = cost <= optimum;
                            left[static_cast<std::size_t>(n)] += cost <= optimum;
                        }
                        for (int first = col_min; first <= col_max; first += 8) {
                            const int x0 = std::max(col_min, std::min(first, col_max - 7));
                            bool any = false;
                            for (int x = x0; x <= std::min(col_max, x0 + 7); x++)
                                any = any || passes[static_cast<std::size_t>(x - col_min)] != 0;
                            groups_left[static_cast<std::size_t>(n)] += any;
                            groups += n == 0;
                        }
                    }
                    candidates += col_max - col_min + 1;
                }
            }
        }
    }
    state.counters["candidates"] = candidates / blocks;
    state.counters["groups"] = groups / blocks;
    for (int n = 0; n < bound_levels; n++) {
        std::string candidate_name = "cand_L";
        candidate_name += std::to_string(levels - n);
        std::string group_name = "grp_L";
        group_name += std::to_string(levels - n);
        state.counters[candidate_name] = left[static_cast<std::size_t>(n)] / blocks;
        state.counters[group_name] = groups_left[static_cast<std::size_t>(n)] / blocks;
    }    tear_down();
}


// Sub-pixel refinement of every block of a 1080p frame (random frames, or the
// footage when it has that size), block 16, from the matches of the
// program's search at range 7 found beforehand, in raster order on one
// thread; an iteration is one frame. Arguments: subpel (1: the half-sample
// planes filled alone), the cost (0 SAD, 1 SATD), the kernel path, and where
// the half samples come from: 0 the planes of the whole frame filled first,
// 1 each block's neighbourhood filled before its refinement (the
// alternative, measured here to be the slower), 2 the planes filled just
// ahead of each row of blocks, as far as half_rows_needed (in the cache when
// the row reads them).
void BM_subpel_frame(benchmark::State &state)
{
    set_up(1920, 1080, 16, 7, state.range(2) != 0);
    const int subpel = static_cast<int>(state.range(0));
    const SubpelCost cost = state.range(1) != 0 ? SubpelCost::satd : SubpelCost::sad;
    const int schedule = static_cast<int>(state.range(3));
    const bool per_block = schedule == 1, banded = schedule == 2;
    SubpelReference reference{};
    reference.whole = prev_bytes;
    if (!create_half_planes(reference)) {
        state.SkipWithError("out of memory");
        tear_down();
        return;
    }
    const int b = settings.block_size, width = settings.width, height = settings.height;
    std::vector<int> matches;
    for (int row = 0; row + b <= height; row += b)
        for (int col = 0; col + b <= width; col += b) {
            int ref_row, ref_col;
            search_block(row, col, ref_row, ref_col);
            matches.push_back(ref_row);
            matches.push_back(ref_col);
        }
    for (auto _ : state) {
        if (schedule == 0 || subpel == 1)
            fill_half_planes(reference, 0, height);
        if (subpel > 1) {
            const int *match = matches.data();
            int filled = 0;
            for (int row = 0; row + b <= height; row += b) {
                if (banded && half_rows_needed(row) > filled) {
                    fill_half_planes(reference, filled, half_rows_needed(row));
                    filled = half_rows_needed(row);
                }
                for (int col = 0; col + b <= width; col += b, match += 2) {
                    // What the refinement reads: up to a pixel around the match.
                    if (per_block)
                        fill_half_region(reference, std::max(match[0] - 1, 0), std::min(match[0] + b + 1, height),
                                         std::max(match[1] - 1, 0), std::min(match[1] + b + 1, width));
                    int vector_row, vector_col;
                    benchmark::DoNotOptimize(refine_subpel(cur_bytes, reference, row, col, match[0], match[1],
                                                           subpel, cost, vector_row, vector_col));
                    benchmark::DoNotOptimize(vector_row + vector_col);
                }
            }
            if (banded && filled < height)
                fill_half_planes(reference, filled, height);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blocks_of_frame());
    state.SetLabel("subpel " + std::to_string(subpel) + (cost == SubpelCost::satd ? " satd" : " sad") +
                   (state.range(2) ? " avx2" : " baseline") +
                   (per_block ? " per block" : (banded ? " planes in bands" : " planes")));
    release_image(reference.horizontal);
    release_image(reference.vertical);
    release_image(reference.centre);
    tear_down();
}

}  // namespace

BENCHMARK(BM_exact_elimination)->ArgsProduct({{16}, {7, 16, 32}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memset_pyramid)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fill_pyramid)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_fill_pyramid)->ArgsProduct({{0, 1, 2, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_exact_sad)->ArgsProduct({{4, 8, 16, 32, 64}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_exact_sad)->ArgsProduct({{4, 8, 16, 32, 64}, {0}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_block_prediction)->ArgsProduct({{8, 16, 32}, {0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_block_prediction)->ArgsProduct({{8, 16, 32}, {0}, {1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_between_level_costs)->ArgsProduct({{8, 16, 32, 64}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_between_level_costs)->ArgsProduct({{8, 16, 32, 64}, {0}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_method_frame)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {16}, {7}, {1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_block)->ArgsProduct({{16}, {7}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_search_block)->ArgsProduct({{16}, {7}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_estimate_frame)->ArgsProduct({{4, 8, 16, 32}, {7, 16, 32}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_estimate_frame)->ArgsProduct({{4, 8, 16, 32}, {7}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_exhaustive_frame)->ArgsProduct({{4, 8, 16, 32, 64}, {7, 16, 32}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_subpel_frame)
    ->ArgsProduct({{1}, {0}, {0, 1}, {0}})
    ->ArgsProduct({{2, 4}, {0, 1}, {0, 1}, {0}})
    ->ArgsProduct({{2, 4}, {0}, {1}, {1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_exhaustive_frame)->ArgsProduct({{16}, {7}})->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
#if defined(__GLIBC__)
    // A fixed threshold: every buffer of 1 MiB or more is mapped on its own and
    // given back when freed, as in a run of the program, which makes its
    // frames and pyramids once. Left to itself the allocator raises the
    // threshold after the first such buffer is freed, and the set-ups that
    // follow, aligned to huge pages, leave free pieces in the heap that it
    // keeps: the peak then grew with every repetition.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
