#include "pyramid/pyramid.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/settings.h"
#include "util/simd.h"
#include "util/util.h"

int levels;
int *level_step;
Pyramid cur_pyramid;
Pyramid prev_pyramid;
Image cur_bytes;
Image prev_bytes;

void initialize()
{
    switch (make_pyramids()) {
    case PyramidFailure::none:
        return;
    case PyramidFailure::block_not_power_of_two:
        std::fprintf(stderr, "This program can only deal with 2^n block size.\n");
        break;
    case PyramidFailure::block_too_large:
        std::fprintf(stderr, "initialize(): block size %d too large, at most %d.\n", settings.block_size,
                     max_block_size);
        break;
    case PyramidFailure::tables:
        std::fprintf(stderr, "initialize(): malloc error.\n");
        break;
    case PyramidFailure::images:
        // create_int_image or create_image has said why.
        break;
    }
    std::exit(1);
}

// Frees the table of a pyramid and the first made of its level images.
static void free_levels(Pyramid pyramid, int made)
{
    if (pyramid == nullptr)
        return;
    for (int k = 0; k < made; k++)
        free_int_image(pyramid[k]);
    std::free(pyramid);
}

void free_pyramids()
{
    free_levels(cur_pyramid, levels + 1);
    free_levels(prev_pyramid, levels + 1);
    std::free(level_step);
    free_image(cur_bytes);
    free_image(prev_bytes);
    cur_pyramid = prev_pyramid = nullptr;
    level_step = nullptr;
    cur_bytes = prev_bytes = nullptr;
}

PyramidFailure make_pyramids()
{
    // The smallest power of two not below the block size; 64 bits so that
    // sizes above 2^30 cannot overflow the doubling.
    const std::int64_t block_size = settings.block_size;
    std::int64_t p = 1;
    int top = 0;
    while (p < block_size) {
        p *= 2;
        top++;
    }
    if (p != block_size)
        return PyramidFailure::block_not_power_of_two;
    if (block_size > max_block_size)
        return PyramidFailure::block_too_large;

    const std::size_t entries = static_cast<std::size_t>(top) + 1;
    int *steps = static_cast<int *>(std::malloc(entries * sizeof *level_step));
    Pyramid cur = static_cast<Pyramid>(std::malloc(entries * sizeof *cur_pyramid));
    Pyramid prev = static_cast<Pyramid>(std::malloc(entries * sizeof *prev_pyramid));
    if (steps == nullptr || cur == nullptr || prev == nullptr) {
        std::free(steps);
        std::free(cur);
        std::free(prev);
        return PyramidFailure::tables;
    }
    // What is made so far, freed should the next image fail.
    const auto give_up = [&](int made) {
        std::free(steps);
        free_levels(cur, made);
        free_levels(prev, made);
        return PyramidFailure::images;
    };

    steps[0] = 1;
    for (int k = 1; k <= top; k++)
        steps[k] = 2 * steps[k - 1];

    for (int k = 0; k <= top; k++) {
        cur[k] = create_int_image(settings.width, settings.height);
        if (cur[k] == nullptr)
            return give_up(k);
        prev[k] = create_int_image(settings.width, settings.height);
        if (prev[k] == nullptr) {
            free_int_image(cur[k]);
            return give_up(k);
        }
    }
    Image cur_copy = create_image(settings.width, settings.height);
    Image prev_copy = cur_copy == nullptr ? nullptr : create_image(settings.width, settings.height);
    if (prev_copy == nullptr) {
        free_image(cur_copy);
        return give_up(top + 1);
    }
    levels = top;
    level_step = steps;
    cur_pyramid = cur;
    prev_pyramid = prev;
    cur_bytes = cur_copy;
    prev_bytes = prev_copy;
    return PyramidFailure::none;
}

// Sets row r of a level from two rows s apart of the level below: four
// squares of side s tile one of side 2s. The loop is plain so that the
// compiler vectorises it for each target.
BLOCKMOTION_INLINE void sum_row(const std::int32_t *__restrict upper, std::ptrdiff_t s,
                                std::int32_t *__restrict out, std::ptrdiff_t columns)
{
    const std::int32_t *__restrict lower = upper + s * settings.width;
    for (std::ptrdiff_t c = 0; c < columns; c++)
        out[c] = upper[c] + upper[c + s] + lower[c] + lower[c + s];
}

// All levels in one sweep down the frame. Row r of level k + 1 needs rows r
// and r + 2^k of level k, so once row t of level 0 is made, row t - (2^k - 1)
// of every level k can follow; the rows it reads were made a few rows
// before and are still in the cache, so each level costs about one write of
// its samples instead of a read and a write. Row t - (2^k - 1) is in the
// valid domain of level k exactly when it is not negative.
//
// Level 0's byte copy, when there is one, is made with level 0, from the
// same row of the frame.
//
// On several threads the frame is cut into bands of level-0 rows, one sweep
// each. The sweep of the band [t0, t1) makes the rows of level k from t0 on
// that need no row below t1, rows t0 to t1 - 2^k: it reads only rows that it
// made itself. The rest of each level k, rows t1 - (2^k - 1) to t1 - 1 where
// the level reaches so far, needs the next band's rows; finish_band makes
// them once every sweep is done, level by level upwards. A band is at least
// 2^levels rows high, so the rows it reads there are of its own finish or
// of the next band's sweep. The last band reaches the foot of the frame: its
// sweep makes all of its rows, as the one sweep of a single band does.
BLOCKMOTION_INLINE void fill_band(Image frame, Pyramid pyramid, Image bytes, std::ptrdiff_t t0, std::ptrdiff_t t1)
{
    const std::ptrdiff_t width = settings.width;
    for (std::ptrdiff_t t = t0; t < t1; t++) {
        // Level 0: the frame's bytes as integers.
        const std::uint8_t *__restrict source = frame[0] + t * width;
        std::int32_t *__restrict level0 = pyramid[0][0] + t * width;
        for (std::ptrdiff_t c = 0; c < width; c++)
            level0[c] = source[c];
        if (bytes != nullptr)
            std::memcpy(bytes[0] + t * width, source, static_cast<std::size_t>(width));

        for (int k = 0; k < levels; k++) {
            const std::ptrdiff_t s = level_step[k];
            const std::ptrdiff_t side = level_step[k + 1];
            const std::ptrdiff_t r = t - (side - 1);
            if (r < t0 || width < side)
                break;
            sum_row(pyramid[k][0] + r * width, s, pyramid[k + 1][0] + r * width, width - side + 1);
        }
    }
}

// Makes the rows of the band [t0, t1) that its sweep left for want of the next
// band's rows, lower levels first.
BLOCKMOTION_INLINE void finish_band(Pyramid pyramid, std::ptrdiff_t t0, std::ptrdiff_t t1)
{
    const std::ptrdiff_t width = settings.width;
    const std::ptrdiff_t height = settings.height;
    for (int k = 0; k < levels; k++) {
        const std::ptrdiff_t s = level_step[k];
        const std::ptrdiff_t side = level_step[k + 1];
        if (width < side)
            break;
        const std::ptrdiff_t end = std::min(t1, height - side + 1);
        for (std::ptrdiff_t r = std::max(t0, t1 - (side - 1)); r < end; r++)
            sum_row(pyramid[k][0] + r * width, s, pyramid[k + 1][0] + r * width, width - side + 1);
    }
}

// A build shared out in bands: what its tasks read, made by fill_pyramid
// before it hands them out.
struct BandedBuild {
    Image frame;
    Pyramid pyramid;
    Image bytes;  // level 0's byte copy, or null
    int bands;
};

// Returns the first level-0 row of band b of build; bands is the end of the last.
static std::ptrdiff_t band_start(const BandedBuild &build, int b)
{
    return static_cast<std::ptrdiff_t>(std::int64_t{settings.height} * b / build.bands);
}

// The sweep and the finish of one band, compiled once for AVX2 and once for
// the baseline: the tasks that the pool runs.
BLOCKMOTION_AVX2 static void fill_band_avx2(const BandedBuild *build, int b)
{
    fill_band(build->frame, build->pyramid, build->bytes, band_start(*build, b), band_start(*build, b + 1));
}

static void fill_band_baseline(const BandedBuild *build, int b)
{
    fill_band(build->frame, build->pyramid, build->bytes, band_start(*build, b), band_start(*build, b + 1));
}

BLOCKMOTION_AVX2 static void finish_band_avx2(const BandedBuild *build, int b)
{
    finish_band(build->pyramid, band_start(*build, b), band_start(*build, b + 1));
}

static void finish_band_baseline(const BandedBuild *build, int b)
{
    finish_band(build->pyramid, band_start(*build, b), band_start(*build, b + 1));
}

void fill_pyramid(Image frame, Pyramid pyramid)
{
    // One band a thread, each at least as high as a block.
    const int most_bands = settings.height >> levels;
    const BandedBuild build = {
        frame, pyramid, pyramid == cur_pyramid ? cur_bytes : pyramid == prev_pyramid ? prev_bytes : nullptr,
        std::max(1, std::min(pool_threads(), most_bands))};
    const bool avx2 = avx2_kernels() != 0;
    run_parts(avx2 ? fill_band_avx2 : fill_band_baseline, &build, build.bands);
    // The last band has nothing left to finish.
    run_parts(avx2 ? finish_band_avx2 : finish_band_baseline, &build, build.bands - 1);
}

void build_pyramid(Image frame)
{
    fill_pyramid(frame, cur_pyramid);
}

void swap_pyramids()
{
    Pyramid previous = prev_pyramid;
    prev_pyramid = cur_pyramid;
    cur_pyramid = previous;
    Image previous_bytes = prev_bytes;
    prev_bytes = cur_bytes;
    cur_bytes = previous_bytes;
}
