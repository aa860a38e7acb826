// The classic block searches, for comparison with the program's own: the
// three-step, new three-step, four-step, diamond and hexagon-based searches,
// each as its original description defines it, over the window of
// search_window and the SAD kernels of motion/kernels.h on the byte copies of
// level 0.
//
// Each search is a walk of patterns around the best position so far. The
// best is replaced only by a strictly smaller SAD, and every pattern holds
// the best so far as its centre, examined before the pattern's other points:
// so the best is always the first position examined among those of least
// SAD, and a position examined before can never win again. Marking the
// positions examined therefore changes no result; it saves the SADs the
// descriptions save (the points a pattern shares with the one before) and
// the rarer returns to older positions, and it counts the distinct positions.
//
// Like the program's search, each is compiled once for AVX2 and once for the
// baseline for every block size up to 64, and once for the others; each
// works in the search state it is given, its marks made by
// create_point_marks, so that the frame pass runs them on the pool.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "motion/copies.h"
#include "motion/kernels.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "settings/settings.h"
#include "util/simd.h"
#include "util/util.h"

// A classic search in hand: its state (packed block and marks), the block,
// its window, the best position so far and its SAD, and the count of
// positions whose SAD it computed.
struct Walk {
    SearchState &state;
    int block_row, block_col;
    int window_row_min, window_row_max, window_col_min, window_col_max;
    std::int32_t best_row, best_col, best_sad;
    int points;
};

// The points of the patterns other than their centre, as (row, column)
// offsets in raster order: the square of the eight neighbours (at a step),
// the large and the small diamond, and the large hexagon.
static constexpr int square_pattern[8][2] = {
    {-1, -1}, {-1, 0}, {-1, +1}, {0, -1}, {0, +1}, {+1, -1}, {+1, 0}, {+1, +1},
};
static constexpr int large_diamond[8][2] = {
    {-2, 0}, {-1, -1}, {-1, +1}, {0, -2}, {0, +2}, {+1, -1}, {+1, +1}, {+2, 0},
};
static constexpr int small_diamond[4][2] = {
    {-1, 0}, {0, -1}, {0, +1}, {+1, 0},
};
static constexpr int large_hexagon[6][2] = {
    {-2, -1}, {-2, +1}, {0, -2}, {0, +2}, {+2, -1}, {+2, +1},
};

// Computes the SAD of the position (y, x) if it lies in the window and has
// not been examined in this search, and makes it the best when it is
// strictly below the best so far.
template <int block, KernelPath path>
BLOCKMOTION_INLINE void examine(Walk &walk, std::int64_t y, std::int64_t x)
{
    if (y < walk.window_row_min || y > walk.window_row_max || x < walk.window_col_min || x > walk.window_col_max)
        return;
    SearchState &state = walk.state;
    std::uint32_t &mark = state.point_marks[(y - walk.window_row_min) * state.marks_cols + (x - walk.window_col_min)];
    if (mark == state.mark_stamp)
        return;
    mark = state.mark_stamp;
    walk.points++;
    const std::int32_t sad =
        exact_sad<block, path>(state.packed_block, byte_at(cur_bytes, walk.block_row, walk.block_col),
                               byte_at(prev_bytes, y, x), settings.width, settings.block_size);
    if (sad < walk.best_sad) {
        walk.best_sad = sad;
        walk.best_row = static_cast<std::int32_t>(y);
        walk.best_col = static_cast<std::int32_t>(x);
    }
}

// Starts the search of the block at (row, col) in state: its window, a new
// stamp, the block packed, and its own position examined.
template <int block, KernelPath path>
BLOCKMOTION_INLINE Walk start_search(SearchState &state, int row, int col)
{
    Walk walk{state, row, col, 0, 0, 0, 0, 0, 0, std::numeric_limits<std::int32_t>::max(), 0};
    search_window(row, col, walk.window_row_min, walk.window_row_max, walk.window_col_min, walk.window_col_max);
    if (++state.mark_stamp == 0) {
        // After 2^32 - 1 searches the stamps start again from a cleared table.
        std::memset(state.point_marks, 0,
                    static_cast<std::size_t>(state.marks_rows * state.marks_cols) * sizeof(std::uint32_t));
        state.mark_stamp = 1;
    }
    pack_block<block, path>(byte_at(cur_bytes, row, col), settings.width, state.packed_block);
    examine<block, path>(walk, row, col);
    return walk;
}

// Delivers the best position and returns the count of positions examined.
BLOCKMOTION_INLINE int end_search(const Walk &walk, int &ref_row, int &ref_col)
{
    ref_row = walk.best_row;
    ref_col = walk.best_col;
    return walk.points;
}

// Examines the points of pattern, each offset times step, around the best so
// far; returns true when one of them beat it, so that the best moved.
template <int block, KernelPath path, int n>
BLOCKMOTION_INLINE bool examine_pattern(Walk &walk, const int (&pattern)[n][2], std::int64_t step)
{
    const std::int64_t y = walk.best_row;
    const std::int64_t x = walk.best_col;
    for (const auto &d : pattern)
        examine<block, path>(walk, y + step * d[0], x + step * d[1]);
    return walk.best_row != y || walk.best_col != x;
}

// The first step of the three-step searches: the least power of two whose
// steps, halving down to 1, sum to the range or more; 0 for no range.
static std::int64_t first_step()
{
    const std::int64_t range = std::max(settings.search_range, 0);
    if (range == 0)
        return 0;
    std::int64_t step = 1;
    while (2 * step - 1 < range)
        step *= 2;
    return step;
}

// The three-step search: the centre and its eight neighbours at a step that
// halves from stage to stage down to 1, the first step the least power of two
// whose steps sum to the range or more (4, 2, 1 for a range of 7), each stage
// around the best so far.
struct ThreeStep {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(SearchState &state, int row, int col, int &ref_row, int &ref_col)
    {
        Walk walk = start_search<block, path>(state, row, col);
        for (std::int64_t step = first_step(); step > 0; step /= 2)
            examine_pattern<block, path>(walk, square_pattern, step);
        return end_search(walk, ref_row, ref_col);
    }
};

// The new three-step search: a first stage of the three-step search's first
// ring and the eight neighbours at step 1; it stops there when the centre is
// best, ends with the eight neighbours of a best neighbour at step 1, and
// otherwise goes on as the three-step search from the best of the outer ring.
struct NewThreeStep {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(SearchState &state, int row, int col, int &ref_row, int &ref_col)
    {
        Walk walk = start_search<block, path>(state, row, col);
        const std::int64_t step = first_step();
        if (step == 0)
            return end_search(walk, ref_row, ref_col);
        // The first pattern, the ring at the first step and the ring at 1, in
        // raster order over both (with a first step of 1 they are one ring).
        const std::int64_t offsets[5] = {-step, -1, 0, 1, step};
        for (int i = 0; i < 5; i++) {
            for (int j = 0; j < 5; j++) {
                const bool outer = i % 2 == 0 && j % 2 == 0;
                const bool inner = i >= 1 && i <= 3 && j >= 1 && j <= 3;
                if (outer || inner)
                    examine<block, path>(walk, row + offsets[i], col + offsets[j]);
            }
        }
        const std::int64_t dy = walk.best_row - row, dx = walk.best_col - col;
        if (dy == 0 && dx == 0)
            return end_search(walk, ref_row, ref_col);
        if (dy >= -1 && dy <= 1 && dx >= -1 && dx <= 1) {
            // A best neighbour at step 1: its own eight neighbours, then stop.
            examine_pattern<block, path>(walk, square_pattern, 1);
            return end_search(walk, ref_row, ref_col);
        }
        for (std::int64_t s = step / 2; s > 0; s /= 2)
            examine_pattern<block, path>(walk, square_pattern, s);
        return end_search(walk, ref_row, ref_col);
    }
};

// The four-step search: up to three stages of the eight neighbours at step 2
// around the best so far, the next one only when a neighbour beat the centre,
// then the eight neighbours at step 1 around the best.
struct FourStep {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(SearchState &state, int row, int col, int &ref_row, int &ref_col)
    {
        Walk walk = start_search<block, path>(state, row, col);
        for (int stage = 0; stage < 3; stage++)
            if (!examine_pattern<block, path>(walk, square_pattern, 2))
                break;
        examine_pattern<block, path>(walk, square_pattern, 1);
        return end_search(walk, ref_row, ref_col);
    }
};

// The diamond search: the large diamond (two rows or two columns away along
// an axis, and the four diagonal neighbours) around the best until its centre
// is best, then the small diamond (the four neighbours along the axes).
struct Diamond {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(SearchState &state, int row, int col, int &ref_row, int &ref_col)
    {
        Walk walk = start_search<block, path>(state, row, col);
        // Each move lowers the best SAD, so the walk ends.
        while (examine_pattern<block, path>(walk, large_diamond, 1)) {
        }
        examine_pattern<block, path>(walk, small_diamond, 1);
        return end_search(walk, ref_row, ref_col);
    }
};

// The hexagon-based search: the large hexagon (two positions 2 columns to
// either side, four 2 rows up or down and 1 column to either side) around the
// best until its centre is best, then the four neighbours along the axes.
struct Hexagon {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(SearchState &state, int row, int col, int &ref_row, int &ref_col)
    {
        Walk walk = start_search<block, path>(state, row, col);
        while (examine_pattern<block, path>(walk, large_hexagon, 1)) {
        }
        examine_pattern<block, path>(walk, small_diamond, 1);
        return end_search(walk, ref_row, ref_col);
    }
};

constinit const SearchCopies three_step_copies = Compiled<ThreeStep, SearchSignature>::make<SearchCopies>();
constinit const SearchCopies new_three_step_copies = Compiled<NewThreeStep, SearchSignature>::make<SearchCopies>();
constinit const SearchCopies four_step_copies = Compiled<FourStep, SearchSignature>::make<SearchCopies>();
constinit const SearchCopies diamond_copies = Compiled<Diamond, SearchSignature>::make<SearchCopies>();
constinit const SearchCopies hexagon_copies = Compiled<Hexagon, SearchSignature>::make<SearchCopies>();
