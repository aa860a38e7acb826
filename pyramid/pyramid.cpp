#include "pyramid/pyramid.h"

#include <algorithm>
#include <bit>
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

// What each pyramid holds of a frame: the levels built from it, and whether
// its byte copy holds it. Exchanged with the pyramids; made empty with them.
struct PyramidContent {
    LevelSet levels_built;
    bool bytes_held;
    std::int64_t frame;  // its number from frames_held, 0 for none
};
static PyramidContent cur_content;
static PyramidContent prev_content;
// The frames put in a byte copy since the process started.
static std::int64_t frames_held;

// The levels that build_frame builds.
static LevelSet frame_levels;

// The scratch rows of the levels summed from the frame's bytes, for every
// band of a build: grown by fill_levels, freed with the pyramids.
static std::int32_t *band_scratch;
static std::size_t band_scratch_entries;

// Returns the levels of a pyramid whose top level is top: 0 to top.
static LevelSet levels_up_to(int top)
{
    return top >= 31 ? every_level : level_bit(top + 1) - 1;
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

// Frees the table of a pyramid whose top level is top and its level images
// (a level left out is null).
static void free_levels(Pyramid pyramid, int top)
{
    if (pyramid == nullptr)
        return;
    for (int k = 0; k <= top; k++)
        free_int_image(pyramid[k]);
    std::free(pyramid);
}

// Makes the images of the levels of wanted that are null in pyramid. Returns
// false, after the message of create_int_image, when one cannot be made;
// those made stay.
static bool make_levels(Pyramid pyramid, LevelSet wanted)
{
    for (int k = 0; k <= levels; k++) {
        if ((wanted & level_bit(k)) != 0 && pyramid[k] == nullptr)
            pyramid[k] = create_int_image(settings.width, settings.height);
        if ((wanted & level_bit(k)) != 0 && pyramid[k] == nullptr)
            return false;
    }
    return true;
}

void free_pyramids()
{
    free_levels(cur_pyramid, levels);
    free_levels(prev_pyramid, levels);
    std::free(level_step);
    std::free(band_scratch);
    band_scratch = nullptr;
    band_scratch_entries = 0;
    free_image(cur_bytes);
    free_image(prev_bytes);
    cur_pyramid = prev_pyramid = nullptr;
    level_step = nullptr;
    cur_bytes = prev_bytes = nullptr;
    cur_content = prev_content = {};
    frame_levels = no_levels;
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
    const auto give_up = [&] {
        std::free(steps);
        free_levels(cur, top);
        free_levels(prev, top);
        return PyramidFailure::images;
    };

    steps[0] = 1;
    for (int k = 1; k <= top; k++)
        steps[k] = 2 * steps[k - 1];

    made &= levels_up_to(top);
    for (int k = 0; k <= top; k++)
        cur[k] = prev[k] = nullptr;
    for (int k = 0; k <= top; k++) {
        if ((made & level_bit(k)) == 0)
            continue;
        cur[k] = create_int_image(settings.width, settings.height);
        if (cur[k] == nullptr)
            return give_up();
        prev[k] = create_int_image(settings.width, settings.height);
        if (prev[k] == nullptr)
            return give_up();
    }
    Image cur_copy = create_image(settings.width, settings.height);
    Image prev_copy = cur_copy == nullptr ? nullptr : create_image(settings.width, settings.height);
    if (prev_copy == nullptr) {
        free_image(cur_copy);
        return give_up();
    }
    levels = top;
    level_step = steps;
    cur_pyramid = cur;
    prev_pyramid = prev;
    cur_bytes = cur_copy;
    prev_bytes = prev_copy;
    cur_content = prev_content = {};
    frame_levels = made;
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

// A build shared out in bands of level-0 rows: what its tasks read, made by
// fill_levels before it hands them out. Each level built is summed either
// from the level below it, when that level is built too or already there
// (chained), or else straight from the frame's bytes (direct), so that no
// level is built but those asked for.
struct BandedBuild {
    Image frame;
    Pyramid pyramid;
    Image bytes;       // level 0's byte copy to fill, or null
    LevelSet build;    // the levels built
    LevelSet direct;   // those of them summed from the bytes, not level 0
    int bands;
    int direct_side;   // the side of the largest direct level, or 0
    std::int32_t *scratch;  // three rows a direct level, for every band
    std::ptrdiff_t scratch_per_band;
};

// Returns the first level-0 row of band b of build; bands is the end of the last.
static std::ptrdiff_t band_start(const BandedBuild &build, int b)
{
    return static_cast<std::ptrdiff_t>(std::int64_t{settings.height} * b / build.bands);
}

// Adds (sign 1) or takes away (sign -1) a row of bytes from column sums.
template <int sign>
BLOCKMOTION_INLINE void add_bytes(std::int32_t *__restrict sums, const std::uint8_t *__restrict row,
                                  std::ptrdiff_t columns)
{
    for (std::ptrdiff_t c = 0; c < columns; c++)
        sums[c] += sign * std::int32_t{row[c]};
}

// Sets out[c], for c up to columns - side, to the sum of sums[c] to
// sums[c + side - 1], by doubling spans through two scratch rows.
BLOCKMOTION_INLINE void sum_spans(const std::int32_t *sums, std::ptrdiff_t side, std::int32_t *__restrict out,
                                  std::int32_t *__restrict spare0, std::int32_t *__restrict spare1,
                                  std::ptrdiff_t columns)
{
    const std::int32_t *from = sums;
    for (std::ptrdiff_t s = 1; s < side; s *= 2) {
        std::int32_t *__restrict to = 2 * s == side ? out : from == spare0 ? spare1 : spare0;
        const std::ptrdiff_t count = columns - 2 * s + 1;
        const std::int32_t *__restrict source = from;
        for (std::ptrdiff_t c = 0; c < count; c++)
            to[c] = source[c] + source[c + s];
        from = to;
    }
}

// The levels of build in one sweep down the band [t0, t1). Row r of level k
// needs rows r to r + 2^k - 1 of the frame, so once row t of the frame is
// reached, row t - (2^k - 1) of every level k can follow; the rows of a level
// below that a chained level reads were made a few rows before and are still
// in the cache, so each level costs about one write of its samples. Row t -
// (2^k - 1) is in the valid domain of level k exactly when it is not
// negative.
//
// A direct level keeps the column sums of the frame's last 2^k rows in a
// scratch row, and sums spans of them along the row; it reads the frame
// alone, so its sweep goes on past the band's last row until it has made
// every row of the band.
//
// Level 0's byte copy, when there is one, is made with level 0, from the
// same row of the frame; with no level to build, it is all the sweep makes.
//
// On several threads the frame is cut into bands, one sweep each. The sweep
// of the band [t0, t1) makes the rows of a chained level k from t0 on that
// need no row below t1, rows t0 to t1 - 2^k: it reads only rows that it made
// itself, or of levels built before. The rest of each chained level k, rows
// t1 - (2^k - 1) to t1 - 1 where the level reaches so far, needs the next
// band's rows; finish_band makes them once every sweep is done, level by
// level upwards. A band is at least 2^levels rows high, so the rows it reads
// there are of its own finish or of the next band's sweep. The last band
// reaches the foot of the frame: its sweep makes all of its rows, as the one
// sweep of a single band does.
BLOCKMOTION_INLINE void fill_band(const BandedBuild &build, int b)
{
    const std::ptrdiff_t width = settings.width;
    const std::ptrdiff_t height = settings.height;
    const std::ptrdiff_t t0 = band_start(build, b), t1 = band_start(build, b + 1);
    std::int32_t *scratch = build.scratch + b * build.scratch_per_band;
    if (build.direct != no_levels)
        std::memset(scratch, 0, static_cast<std::size_t>(build.scratch_per_band) * sizeof *scratch);
    const Pyramid pyramid = build.pyramid;
    const std::ptrdiff_t sweep_end = std::min(height, t1 + std::max<std::ptrdiff_t>(build.direct_side - 1, 0));
    for (std::ptrdiff_t t = t0; t < sweep_end; t++) {
        const bool in_band = t < t1;
        const std::uint8_t *__restrict source = build.frame[0] + t * width;
        if (in_band && build.bytes != nullptr)
            std::memcpy(build.bytes[0] + t * width, source, static_cast<std::size_t>(width));
        // Level 0: the frame's bytes as integers.
        if (in_band && (build.build & level_bit(0)) != 0) {
            std::int32_t *__restrict level0 = pyramid[0][0] + t * width;
            for (std::ptrdiff_t c = 0; c < width; c++)
                level0[c] = source[c];
        }
        std::int32_t *sums = scratch;
        for (int k = 1; k <= levels; k++) {
            if ((build.build & level_bit(k)) == 0)
                continue;
            const std::ptrdiff_t side = level_step[k];
            const std::ptrdiff_t r = t - (side - 1);
            if ((build.direct & level_bit(k)) != 0) {
                std::int32_t *own = sums;
                sums += 3 * width;
                if (width < side)
                    continue;
                // The column sums of rows t - side + 1 to t, from t0 on.
                if (t - side >= t0)
                    add_bytes<-1>(own, build.frame[0] + (t - side) * width, width);
                add_bytes<1>(own, source, width);
                if (r >= t0 && r < t1)
                    sum_spans(own, side, pyramid[k][0] + r * width, own + width, own + 2 * width, width);
            } else if (in_band && r >= t0 && width >= side) {
                sum_row(pyramid[k - 1][0] + r * width, level_step[k - 1], pyramid[k][0] + r * width,
                        width - side + 1);
            }
        }
    }
}

// Makes the rows of the chained levels of build in the band b that its sweep
// left for want of the next band's rows, lower levels first.
BLOCKMOTION_INLINE void finish_band(const BandedBuild &build, int b)
{
    const std::ptrdiff_t width = settings.width;
    const std::ptrdiff_t height = settings.height;
    const std::ptrdiff_t t0 = band_start(build, b), t1 = band_start(build, b + 1);
    const Pyramid pyramid = build.pyramid;
    for (int k = 1; k <= levels; k++) {
        if ((build.build & ~build.direct & level_bit(k)) == 0)
            continue;
        const std::ptrdiff_t s = level_step[k - 1];
        const std::ptrdiff_t side = level_step[k];
        if (width < side)
            break;
        const std::ptrdiff_t last_end = std::min(t1, height - side + 1);
        for (std::ptrdiff_t r = std::max(t0, t1 - (side - 1)); r < last_end; r++)
            sum_row(pyramid[k - 1][0] + r * width, s, pyramid[k][0] + r * width, width - side + 1);
    }
}

// The sweep and the finish of one band, compiled once for AVX2 and once for
// the baseline: the tasks that the pool runs.
BLOCKMOTION_AVX2 static void fill_band_avx2(const BandedBuild *build, int b)
{
    fill_band(*build, b);
}

static void fill_band_baseline(const BandedBuild *build, int b)
{
    fill_band(*build, b);
}

BLOCKMOTION_AVX2 static void finish_band_avx2(const BandedBuild *build, int b)
{
    finish_band(*build, b);
}

static void finish_band_baseline(const BandedBuild *build, int b)
{
    finish_band(*build, b);
}

// Builds the levels of wanted in pyramid from frame, those of present already
// built from it, and fills bytes (null: none) with the frame. Ends the process
// with status 1 after a message when the scratch rows cannot be made.
static void fill_levels(Image frame, Pyramid pyramid, Image bytes, LevelSet wanted, LevelSet present)
{
    wanted &= levels_up_to(levels);
    if (bytes == nullptr && wanted == no_levels)
        return;
    // A level is chained when the level below it will be there, direct otherwise.
    LevelSet direct = no_levels;
    int direct_count = 0, direct_side = 0;
    for (int k = 1; k <= levels; k++) {
        if ((wanted & level_bit(k)) != 0 && ((wanted | present) & level_bit(k - 1)) == 0) {
            direct |= level_bit(k);
            direct_count++;
            direct_side = level_step[k];
        }
    }
    // One band a thread, each at least as high as a block.
    const int most_bands = settings.height >> levels;
    const int bands = std::max(1, std::min(pool_threads(), most_bands));
    const std::ptrdiff_t per_band = std::ptrdiff_t{3} * direct_count * settings.width;
    const std::size_t entries = static_cast<std::size_t>(per_band) * static_cast<std::size_t>(bands);
    if (entries > band_scratch_entries) {
        std::free(band_scratch);
        band_scratch = static_cast<std::int32_t *>(std::malloc(entries * sizeof *band_scratch));
        band_scratch_entries = band_scratch == nullptr ? 0 : entries;
        if (band_scratch == nullptr) {
            std::fprintf(stderr, "fill_levels(): malloc error.\n");
            std::exit(1);
        }
    }
    const BandedBuild build = {frame, pyramid, bytes, wanted, direct, bands, direct_side, band_scratch, per_band};
    const bool avx2 = avx2_kernels() != 0;
    run_parts(avx2 ? fill_band_avx2 : fill_band_baseline, &build, build.bands);
    // The last band has nothing left to finish.
    if ((wanted & ~direct & ~level_bit(0)) != 0)
        run_parts(avx2 ? finish_band_avx2 : finish_band_baseline, &build, build.bands - 1);
    levels_filled += std::popcount(wanted);
}

void fill_pyramid(Image frame, Pyramid pyramid)
{
    const LevelSet all = levels_up_to(levels);
    if (!make_levels(pyramid, all))
        std::exit(1);
    const bool cur = pyramid == cur_pyramid, prev = pyramid == prev_pyramid;
    fill_levels(frame, pyramid, cur ? cur_bytes : prev ? prev_bytes : nullptr, all, no_levels);
    if (cur || prev)
        (cur ? cur_content : prev_content) = {all, true, ++frames_held};
}

void build_pyramid(Image frame)
{
    fill_pyramid(frame, cur_pyramid);
}

void build_frame(Image frame)
{
    // A frame read in place into the byte copy needs no copy.
    fill_levels(frame, cur_pyramid, frame == cur_bytes ? nullptr : cur_bytes, frame_levels, no_levels);
    cur_content = {frame_levels, true, ++frames_held};
}

std::int64_t prev_bytes_frame()
{
    return prev_content.frame;
}

void need_pyramid_levels(LevelSet wanted)
{
    wanted &= levels_up_to(levels);
    if ((wanted & ~frame_levels) == 0 && (wanted & ~cur_content.levels_built) == 0 &&
        (wanted & ~prev_content.levels_built) == 0)
        return;
    if (!make_levels(cur_pyramid, wanted) || !make_levels(prev_pyramid, wanted))
        std::exit(1);
    frame_levels |= wanted;
    // From the byte copy, which holds the same frame as the levels built.
    const struct {
        Pyramid pyramid;
        Image bytes;
        PyramidContent &content;
    } pyramids[] = {{cur_pyramid, cur_bytes, cur_content}, {prev_pyramid, prev_bytes, prev_content}};
    for (const auto &p : pyramids) {
        const LevelSet missing = wanted & ~p.content.levels_built;
        if (p.content.bytes_held && missing != no_levels) {
            fill_levels(p.bytes, p.pyramid, nullptr, missing, p.content.levels_built);
            p.content.levels_built |= missing;
        }
    }
}

void forget_pyramid_frames()
{
    cur_content = prev_content = {};
    frame_levels = no_levels;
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
