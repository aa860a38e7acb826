#include "pyramid/pyramid.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "settings/settings.h"
#include "util/simd.h"
#include "util/util.h"

int levels;
int *level_step;
Pyramid cur_pyramid;
Pyramid prev_pyramid;
Image cur_bytes;
Image prev_bytes;
std::int64_t levels_filled;

// What each pyramid holds of a frame: how many levels from level 0 up are
// built from it, and whether its byte copy holds it. Exchanged with the
// pyramids; made empty with them.
struct PyramidContent {
    int levels_built;
    bool bytes_held;
};
static PyramidContent cur_content;
static PyramidContent prev_content;

// How many levels from level 0 up build_frame builds.
static int frame_levels;

// Returns how many levels from level 0 up hold the levels of wanted and those
// below them, in a pyramid whose top level is top.
static int levels_through(LevelSet wanted, int top)
{
    int count = 0;
    for (int k = 0; k <= top && k < 32; k++)
        if ((wanted & level_bit(k)) != 0)
            count = k + 1;
    return count;
}

void initialize(LevelSet made)
{
    switch (make_pyramids(made)) {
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

// Frees the table of a pyramid and the first made of its level images (a
// level left out is null).
static void free_levels(Pyramid pyramid, int made)
{
    if (pyramid == nullptr)
        return;
    for (int k = 0; k < made; k++)
        free_int_image(pyramid[k]);
    std::free(pyramid);
}

// Makes the images of the first count levels of pyramid that are null.
// Returns false, after the message of create_int_image, when one cannot be
// made; those made stay.
static bool make_levels(Pyramid pyramid, int count)
{
    for (int k = 0; k < count; k++) {
        if (pyramid[k] == nullptr)
            pyramid[k] = create_int_image(settings.width, settings.height);
        if (pyramid[k] == nullptr)
            return false;
    }
    return true;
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
    cur_content = prev_content = {};
    frame_levels = 0;
}

PyramidFailure make_pyramids(LevelSet made)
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
    const auto give_up = [&](int images) {
        std::free(steps);
        free_levels(cur, images);
        free_levels(prev, images);
        return PyramidFailure::images;
    };

    steps[0] = 1;
    for (int k = 1; k <= top; k++)
        steps[k] = 2 * steps[k - 1];

    const int made_count = levels_through(made, top);
    for (int k = 0; k <= top; k++)
        cur[k] = prev[k] = nullptr;
    for (int k = 0; k < made_count; k++) {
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
        return give_up(made_count);
    }
    levels = top;
    level_step = steps;
    cur_pyramid = cur;
    prev_pyramid = prev;
    cur_bytes = cur_copy;
    prev_bytes = prev_copy;
    cur_content = prev_content = {};
    frame_levels = made_count;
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

// The levels first to end - 1 in one sweep down the frame, the levels below
// first already built (all levels: first 0 and end levels + 1). Row r of
// level k + 1 needs rows r and r + 2^k of level k, so once row t of level 0
// is made, row t - (2^k - 1) of every level k can follow; the rows it reads
// were made a few rows before and are still in the cache, so each level
// costs about one write of its samples instead of a read and a write. Row
// t - (2^k - 1) is in the valid domain of level k exactly when it is not
// negative.
//
// Level 0's byte copy, when there is one, is made with level 0, from the
// same row of the frame; with no level to build, it is all the sweep makes.
//
// On several threads the frame is cut into bands of level-0 rows, one sweep
// each. The sweep of the band [t0, t1) makes the rows of level k from t0 on
// that need no row below t1, rows t0 to t1 - 2^k: it reads only rows that it
// made itself, or of levels built before. The rest of each level k, rows
// t1 - (2^k - 1) to t1 - 1 where the level reaches so far, needs the next
// band's rows; finish_band makes them once every sweep is done, level by
// level upwards. A band is at least 2^levels rows high, so the rows it reads
// there are of its own finish or of the next band's sweep. The last band
// reaches the foot of the frame: its sweep makes all of its rows, as the one
// sweep of a single band does.
BLOCKMOTION_INLINE void fill_band(Image frame, Pyramid pyramid, Image bytes, int first, int end, std::ptrdiff_t t0,
                                  std::ptrdiff_t t1)
{
    const std::ptrdiff_t width = settings.width;
    for (std::ptrdiff_t t = t0; t < t1; t++) {
        const std::uint8_t *__restrict source = frame[0] + t * width;
        if (bytes != nullptr)
            std::memcpy(bytes[0] + t * width, source, static_cast<std::size_t>(width));
        // Level 0: the frame's bytes as integers.
        if (first == 0 && end > 0) {
            std::int32_t *__restrict level0 = pyramid[0][0] + t * width;
            for (std::ptrdiff_t c = 0; c < width; c++)
                level0[c] = source[c];
        }

        for (int k = std::max(first, 1); k < end; k++) {
            const std::ptrdiff_t s = level_step[k - 1];
            const std::ptrdiff_t side = level_step[k];
            const std::ptrdiff_t r = t - (side - 1);
            if (r < t0 || width < side)
                break;
            sum_row(pyramid[k - 1][0] + r * width, s, pyramid[k][0] + r * width, width - side + 1);
        }
    }
}

// Makes the rows of levels first to end - 1 of the band [t0, t1) that its
// sweep left for want of the next band's rows, lower levels first.
BLOCKMOTION_INLINE void finish_band(Pyramid pyramid, int first, int end, std::ptrdiff_t t0, std::ptrdiff_t t1)
{
    const std::ptrdiff_t width = settings.width;
    const std::ptrdiff_t height = settings.height;
    for (int k = std::max(first, 1); k < end; k++) {
        const std::ptrdiff_t s = level_step[k - 1];
        const std::ptrdiff_t side = level_step[k];
        if (width < side)
            break;
        const std::ptrdiff_t last_end = std::min(t1, height - side + 1);
        for (std::ptrdiff_t r = std::max(t0, t1 - (side - 1)); r < last_end; r++)
            sum_row(pyramid[k - 1][0] + r * width, s, pyramid[k][0] + r * width, width - side + 1);
    }
}

// A build shared out in bands: what its tasks read, made by fill_levels
// before it hands them out.
struct BandedBuild {
    Image frame;
    Pyramid pyramid;
    Image bytes;  // level 0's byte copy to fill, or null
    int first;    // the levels built: first to end - 1
    int end;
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
    fill_band(build->frame, build->pyramid, build->bytes, build->first, build->end, band_start(*build, b),
              band_start(*build, b + 1));
}

static void fill_band_baseline(const BandedBuild *build, int b)
{
    fill_band(build->frame, build->pyramid, build->bytes, build->first, build->end, band_start(*build, b),
              band_start(*build, b + 1));
}

BLOCKMOTION_AVX2 static void finish_band_avx2(const BandedBuild *build, int b)
{
    finish_band(build->pyramid, build->first, build->end, band_start(*build, b), band_start(*build, b + 1));
}

static void finish_band_baseline(const BandedBuild *build, int b)
{
    finish_band(build->pyramid, build->first, build->end, band_start(*build, b), band_start(*build, b + 1));
}

// Builds levels first to end - 1 of pyramid from frame, the levels below first
// already built from it, and fills bytes (null: none) with the frame.
static void fill_levels(Image frame, Pyramid pyramid, Image bytes, int first, int end)
{
    if (bytes == nullptr && first >= end)
        return;
    // One band a thread, each at least as high as a block.
    const int most_bands = settings.height >> levels;
    const BandedBuild build = {frame, pyramid, bytes, first, end, std::max(1, std::min(pool_threads(), most_bands))};
    const bool avx2 = avx2_kernels() != 0;
    run_parts(avx2 ? fill_band_avx2 : fill_band_baseline, &build, build.bands);
    // The last band has nothing left to finish.
    if (end > std::max(first, 1))
        run_parts(avx2 ? finish_band_avx2 : finish_band_baseline, &build, build.bands - 1);
    levels_filled += std::max(end - first, 0);
}

void fill_pyramid(Image frame, Pyramid pyramid)
{
    if (!make_levels(pyramid, levels + 1))
        std::exit(1);
    const bool cur = pyramid == cur_pyramid, prev = pyramid == prev_pyramid;
    fill_levels(frame, pyramid, cur ? cur_bytes : prev ? prev_bytes : nullptr, 0, levels + 1);
    if (cur || prev)
        (cur ? cur_content : prev_content) = {levels + 1, true};
}

void build_pyramid(Image frame)
{
    fill_pyramid(frame, cur_pyramid);
}

void build_frame(Image frame)
{
    fill_levels(frame, cur_pyramid, cur_bytes, 0, frame_levels);
    cur_content = {frame_levels, true};
}

void need_pyramid_levels(LevelSet wanted)
{
    const int count = levels_through(wanted, levels);
    if (count <= frame_levels && cur_content.levels_built >= count && prev_content.levels_built >= count)
        return;
    if (!make_levels(cur_pyramid, count) || !make_levels(prev_pyramid, count))
        std::exit(1);
    frame_levels = std::max(frame_levels, count);
    // From the byte copy, which holds the same frame as the levels built.
    const struct {
        Pyramid pyramid;
        Image bytes;
        PyramidContent &content;
    } pyramids[] = {{cur_pyramid, cur_bytes, cur_content}, {prev_pyramid, prev_bytes, prev_content}};
    for (const auto &p : pyramids) {
        if (p.content.bytes_held && p.content.levels_built < count) {
            fill_levels(p.bytes, p.pyramid, nullptr, p.content.levels_built, count);
            p.content.levels_built = count;
        }
    }
}

void swap_pyramids()
{
    Pyramid previous = prev_pyramid;
    prev_pyramid = cur_pyramid;
    cur_pyramid = previous;
    Image previous_bytes = prev_bytes;
    prev_bytes = cur_bytes;
    cur_bytes = previous_bytes;
    std::swap(cur_content, prev_content);
}
