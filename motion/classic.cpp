// The classic block searches, for comparison with the program's own: the
// three-step, new three-step, four-step, diamond and hexagon-based searches,
// each as its original description defines it, over the window of
// search_window and the SAD kernels of motion/kernels.h on the byte copies of
// level 0.
//
// Each search is a walk of patterns around the best position so far. The
// best is replaced only by a strictly smaller SAD (in a rated frame pass, a
// smaller SAD + rate, a cost fixed by the position), and every pattern holds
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
    // The cost of the best so far: its SAD, or in a rated frame pass its
    // rated cost.
    std::int64_t best_cost;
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

// Returns the cost of the candidate (ref_row, ref_col) for the block at
// (row, col), packed in state: its SAD, delivered in sad too, or in a rated
// frame pass its rated cost. Every search of this file weighs a candidate
// through it alone, so that the rate term joins them all here.
template <int block, KernelPath path>
BLOCKMOTION_INLINE std::int64_t candidate_cost(SearchState &state, int row, int col, std::int64_t ref_row,
                                               std::int64_t ref_col, std::int32_t &sad)
{
    sad = exact_sad<block, path>(state.packed_block, byte_at(cur_bytes, row, col), byte_at(prev_bytes, ref_row, ref_col),
                                 settings.width, settings.block_size);
    if (state.rate == nullptr)
        return sad;
    return rated_cost(state.rate_term, sad, 4 * (ref_row - row), 4 * (ref_col - col));
}

// Computes the cost of the position (y, x) if it lies in the window and has
// not been examined in this search, and makes it the best when it is
// strictly below the best so far; returns that cost, or -1 for a position
// outside the window or examined before.
template <int block, KernelPath path>
BLOCKMOTION_INLINE std::int64_t examine(Walk &walk, std::int64_t y, std::int64_t x)
{
    if (y < walk.window_row_min || y > walk.window_row_max || x < walk.window_col_min || x > walk.window_col_max)
        return -1;
    SearchState &state = walk.state;
    std::uint32_t &mark = state.point_marks[(y - walk.window_row_min) * state.marks_cols + (x - walk.window_col_min)];
    if (mark == state.mark_stamp)
        return -1;
    mark = state.mark_stamp;
    walk.points++;
    std::int32_t sad;
    const std::int64_t cost = candidate_cost<block, path>(state, walk.block_row, walk.block_col, y, x, sad);
    if (cost < walk.best_cost) {
        walk.best_cost = cost;
        walk.best_sad = sad;
        walk.best_row = static_cast<std::int32_t>(y);
        walk.best_col = static_cast<std::int32_t>(x);
    }
    return cost;
}

// Starts the search of the block at (row, col) in state: its window, a new
// stamp and the block packed, no position examined yet.
template <int block, KernelPath path>
BLOCKMOTION_INLINE Walk start_walk(SearchState &state, int row, int col)
{
    Walk walk{state, row, col, 0, 0, 0, 0, 0, 0, std::numeric_limits<std::int32_t>::max(), 0,
              std::numeric_limits<std::int64_t>::max()};
    search_window(row, col, walk.window_row_min, walk.window_row_max, walk.window_col_min, walk.window_col_max);
    if (++state.mark_stamp == 0) {
        // After 2^32 - 1 searches the stamps start again from a cleared table.
        std::memset(state.point_marks, 0,
                    static_cast<std::size_t>(state.marks_rows * state.marks_cols) * sizeof(std::uint32_t));
        state.mark_stamp = 1;
    }
    pack_block<block, path>(byte_at(cur_bytes, row, col), settings.width, state.packed_block);
    return walk;
}

// Starts the search as start_walk does, the block's own position examined.
template <int block, KernelPath path>
BLOCKMOTION_INLINE Walk start_search(SearchState &state, int row, int col)
{
    Walk walk = start_walk<block, path>(state, row, col);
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

// The searches from predicted vectors. A vector is (dy, dx), the match's
// corner less the block's. The neighbours are those of the frame in hand
// that the frame pass has searched before the block (left, above, above
// right; above left in place of above right where that lies outside, as
// H.264 takes it), and the co-located block of the frame before.
struct Predictors {
    bool left_known, top_known, top_right_known, colocated_known;
    int left[2], top[2], top_right[2], median[2], colocated[2];
    // The costs of the neighbours' matches, for the thresholds of epzs.
    std::int32_t left_cost, top_cost, top_right_cost;
};

// Returns the median of three.
static int median_of(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Returns the predictors of the block at (row, col) from the vectors that
// state holds: none known outside a frame pass. The median is that of the
// left, above and above-right vectors, an unknown one taken as zero, or the
// left vector alone when it is the only one known, as in H.264.
static Predictors predictors_of(const SearchState &state, int row, int col)
{
    Predictors p{};
    if (state.field_current == nullptr)
        return p;
    const int per_row = state.field_blocks_per_row;
    const int i = row / settings.block_size, j = col / settings.block_size;
    const auto take = [&](const std::int32_t *field, int bi, int bj, int (&vector)[2], std::int32_t *cost) {
        const std::int32_t *entry = field + 3 * (static_cast<std::int64_t>(bi) * per_row + bj);
        vector[0] = entry[0];
        vector[1] = entry[1];
        if (cost != nullptr)
            *cost = entry[2];
        return true;
    };
    if (j > 0)
        p.left_known = take(state.field_current, i, j - 1, p.left, &p.left_cost);
    if (i > 0) {
        p.top_known = take(state.field_current, i - 1, j, p.top, &p.top_cost);
        if (j + 1 < per_row)
            p.top_right_known = take(state.field_current, i - 1, j + 1, p.top_right, &p.top_right_cost);
        else if (j > 0)
            p.top_right_known = take(state.field_current, i - 1, j - 1, p.top_right, &p.top_right_cost);
    }
    if (p.left_known && !p.top_known && !p.top_right_known) {
        p.median[0] = p.left[0];
        p.median[1] = p.left[1];
    } else {
        for (int a = 0; a < 2; a++)
            p.median[a] = median_of(p.left_known ? p.left[a] : 0, p.top_known ? p.top[a] : 0,
                                    p.top_right_known ? p.top_right[a] : 0);
    }
    if (state.field_previous != nullptr)
        p.colocated_known = take(state.field_previous, i, j, p.colocated, nullptr);
    return p;
}

// Examines the position the vector points at from the block.
template <int block, KernelPath path>
BLOCKMOTION_INLINE void examine_vector(Walk &walk, const int (&vector)[2])
{
    examine<block, path>(walk, std::int64_t{walk.block_row} + vector[0], std::int64_t{walk.block_col} + vector[1]);
}

// Delivers the best position as end_search does, and writes its vector and
// cost at the block's entry of the frame's vectors when a frame pass keeps
// them.
BLOCKMOTION_INLINE int end_predicted_search(const Walk &walk, int &ref_row, int &ref_col)
{
    SearchState &state = walk.state;
    if (state.field_current != nullptr) {
        const int i = walk.block_row / settings.block_size, j = walk.block_col / settings.block_size;
        std::int32_t *entry = state.field_current + 3 * (static_cast<std::int64_t>(i) * state.field_blocks_per_row + j);
        entry[0] = walk.best_row - walk.block_row;
        entry[1] = walk.best_col - walk.block_col;
        entry[2] = walk.best_sad;
    }
    return end_search(walk, ref_row, ref_col);
}

// The thresholds of epzs for a block of area pixels: T1 = 256 and
// T2 = 1.2 min + 128 for 16 x 16 blocks (Tourapis), scaled by the area.
static std::int64_t epzs_first_threshold(std::int64_t area)
{
    return area;
}

static std::int64_t epzs_second_threshold(std::int64_t area, std::int64_t least_neighbour_cost)
{
    return least_neighbour_cost * 6 / 5 + area / 2;
}

// The predictors of an epzs search that lay in the window and were new, in
// the order examined, with their costs: the median, the zero vector, three
// spatial, nine temporal and 24 window predictors at most.
struct PredictorList {
    int count;
    std::int64_t row[40], col[40];
    std::int64_t cost[40];
};

// Examines the position (y, x) as a predictor, kept in list when it is new.
template <int block, KernelPath path>
BLOCKMOTION_INLINE void examine_predictor(Walk &walk, PredictorList &list, std::int64_t y, std::int64_t x)
{
    const std::int64_t cost = examine<block, path>(walk, y, x);
    if (cost >= 0) {
        list.row[list.count] = y;
        list.col[list.count] = x;
        list.cost[list.count] = cost;
        list.count++;
    }
}

// The predictors of epzs refined after the best one, in the extended search.
static constexpr int epzs_further_refinements = 3;

// The enhanced predictive zonal search, extended (Tourapis): the median
// predictor, the search ending there when its SAD is below T1; then the zero
// vector, the left, above and above-right vectors, the co-located vector of
// the frame before and those of its eight neighbours there, and the window
// predictors, the eight points of the square ring at the range, half and a
// quarter of it around the block's own position. The small diamond around
// the best until its centre stays best; the search ends there when the best
// SAD is below T2, from the least SAD of the known neighbours. Otherwise the
// same descent from each of the next three predictors by cost (the SAD, with
// a rate the rated cost; the first examined among equals), each moving to the
// least new cost of its diamond while that is below its own; the least cost
// of all is the match.
struct Epzs {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(SearchState &state, int row, int col, int &ref_row, int &ref_col)
    {
        const Predictors p = predictors_of(state, row, col);
        Walk walk = start_walk<block, path>(state, row, col);
        const std::int64_t area = std::int64_t{settings.block_size} * settings.block_size;
        PredictorList list;
        list.count = 0;
        const auto predict = [&](const int (&vector)[2]) {
            examine_predictor<block, path>(walk, list, std::int64_t{row} + vector[0], std::int64_t{col} + vector[1]);
        };
        predict(p.median);
        if (walk.points > 0 && walk.best_sad < epzs_first_threshold(area))
            return end_predicted_search(walk, ref_row, ref_col);
        examine_predictor<block, path>(walk, list, row, col);
        std::int64_t least = std::numeric_limits<std::int64_t>::max();
        if (p.left_known) {
            predict(p.left);
            least = std::min<std::int64_t>(least, p.left_cost);
        }
        if (p.top_known) {
            predict(p.top);
            least = std::min<std::int64_t>(least, p.top_cost);
        }
        if (p.top_right_known) {
            predict(p.top_right);
            least = std::min<std::int64_t>(least, p.top_right_cost);
        }
        if (p.colocated_known) {
            predict(p.colocated);
            // The co-located block's neighbours of the frame before, those
            // that lie in the frame, as Tourapis's temporal predictors.
            const int i = row / settings.block_size, j = col / settings.block_size;
            const int per_row = state.field_blocks_per_row;
            const int rows = settings.height / settings.block_size;
            for (const auto &d : square_pattern) {
                const int ni = i + d[0], nj = j + d[1];
                if (ni < 0 || nj < 0 || ni >= rows || nj >= per_row)
                    continue;
                const std::int32_t *entry = state.field_previous + 3 * (static_cast<std::int64_t>(ni) * per_row + nj);
                const int vector[2] = {entry[0], entry[1]};
                predict(vector);
            }
        }
        // The window predictors, which find the motion that no neighbour
        // has yet; rings beyond the window hold no position of it.
        const std::int64_t range = std::max(settings.search_range, 0);
        for (std::int64_t ring = range; ring >= 1 && ring >= range / 4; ring /= 2)
            for (const auto &d : square_pattern)
                examine_predictor<block, path>(walk, list, row + ring * d[0], col + ring * d[1]);
        const std::int64_t first_row = walk.best_row, first_col = walk.best_col;
        while (examine_pattern<block, path>(walk, small_diamond, 1)) {
        }
        if (least != std::numeric_limits<std::int64_t>::max() && walk.best_sad < epzs_second_threshold(area, least))
            return end_predicted_search(walk, ref_row, ref_col);
        // The next predictors by cost, the first examined among equals.
        int order[40];
        for (int k = 0; k < list.count; k++)
            order[k] = k;
        std::stable_sort(order, order + list.count, [&](int a, int b) { return list.cost[a] < list.cost[b]; });
        int refined = 0;
        for (int k = 0; k < list.count && refined < epzs_further_refinements; k++) {
            std::int64_t y = list.row[order[k]], x = list.col[order[k]];
            if (y == first_row && x == first_col)
                continue;
            refined++;
            std::int64_t cost = list.cost[order[k]];
            for (bool moved = true; moved;) {
                moved = false;
                const std::int64_t centre_row = y, centre_col = x;
                for (const auto &d : small_diamond) {
                    const std::int64_t found = examine<block, path>(walk, centre_row + d[0], centre_col + d[1]);
                    if (found >= 0 && found < cost) {
                        cost = found;
                        y = centre_row + d[0];
                        x = centre_col + d[1];
                        moved = true;
                    }
                }
            }
        }
        return end_predicted_search(walk, ref_row, ref_col);
    }
};

// The sixteen points of the hexagon of the uneven multi-hexagon search, at
// a scale of 1: four rows and four columns away.
static constexpr int sixteen_point_hexagon[16][2] = {
    {-4, 0}, {-3, -2}, {-3, +2}, {-2, -4}, {-2, +4}, {-1, -4}, {-1, +4}, {0, -4},
    {0, +4}, {+1, -4}, {+1, +4}, {+2, -4}, {+2, +4}, {+3, -2}, {+3, +2}, {+4, 0},
};

// The uneven multi-hexagon search: the median predictor, the zero vector and
// the left, above and above-right vectors; around the best of them the uneven
// cross (every second column out to the range, every second row out to half
// the range); the 5 x 5 square around the best; the sixteen-point hexagon at
// scales 1 to range / 4 around the best of the square; then the large hexagon
// until its centre stays best, and the small diamond.
struct Umh {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(SearchState &state, int row, int col, int &ref_row, int &ref_col)
    {
        const Predictors p = predictors_of(state, row, col);
        Walk walk = start_walk<block, path>(state, row, col);
        examine_vector<block, path>(walk, p.median);
        examine<block, path>(walk, row, col);
        if (p.left_known)
            examine_vector<block, path>(walk, p.left);
        if (p.top_known)
            examine_vector<block, path>(walk, p.top);
        if (p.top_right_known)
            examine_vector<block, path>(walk, p.top_right);
        // Beyond the frame's larger side every point of the cross and of the
        // hexagons lies outside the window, so the rings stop there.
        const std::int64_t side = std::max(settings.width, settings.height);
        const std::int64_t range = std::min<std::int64_t>(std::max(settings.search_range, 0), side);
        std::int64_t y = walk.best_row, x = walk.best_col;
        for (std::int64_t d = 2; d <= range; d += 2) {
            examine<block, path>(walk, y, x - d);
            examine<block, path>(walk, y, x + d);
        }
        for (std::int64_t d = 2; d <= range / 2; d += 2) {
            examine<block, path>(walk, y - d, x);
            examine<block, path>(walk, y + d, x);
        }
        y = walk.best_row;
        x = walk.best_col;
        for (std::int64_t dy = -2; dy <= 2; dy++)
            for (std::int64_t dx = -2; dx <= 2; dx++)
                examine<block, path>(walk, y + dy, x + dx);
        y = walk.best_row;
        x = walk.best_col;
        for (std::int64_t scale = 1; scale <= range / 4; scale++)
            for (const auto &d : sixteen_point_hexagon)
                examine<block, path>(walk, y + scale * d[0], x + scale * d[1]);
        while (examine_pattern<block, path>(walk, large_hexagon, 1)) {
        }
        examine_pattern<block, path>(walk, small_diamond, 1);
        return end_predicted_search(walk, ref_row, ref_col);
    }
};

// The four points of the cross at a step, along the axes.
static constexpr int axis_cross[4][2] = {
    {-1, 0}, {0, -1}, {0, +1}, {+1, 0},
};

// The two-dimensional logarithmic search (Jain and Jain): the centre and the
// cross at a step around the best, the first step 2^(ceil(log2(range + 1)) - 2)
// (2 for a range of 7, 16 for 32); the step halves when the centre stays
// best or the best lies on the edge of the window, and at a step of 1 the
// eight neighbours of the best end the search.
struct Tdls {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(SearchState &state, int row, int col, int &ref_row, int &ref_col)
    {
        Walk walk = start_search<block, path>(state, row, col);
        const std::int64_t range = std::max(settings.search_range, 0);
        if (range == 0)
            return end_search(walk, ref_row, ref_col);
        std::int64_t step = 1;
        while (4 * step < range + 1)
            step *= 2;
        while (step > 1) {
            const bool moved = examine_pattern<block, path>(walk, axis_cross, step);
            const bool on_edge = walk.best_row == walk.window_row_min || walk.best_row == walk.window_row_max ||
                                 walk.best_col == walk.window_col_min || walk.best_col == walk.window_col_max;
            if (!moved || on_edge)
                step /= 2;
        }
        examine_pattern<block, path>(walk, square_pattern, 1);
        return end_search(walk, ref_row, ref_col);
    }
};

// The zero-motion threshold of arps for a block of area pixels: 512 for
// 16 x 16 blocks (Nie and Ma), scaled by the area.
static std::int64_t arps_zero_threshold(std::int64_t area)
{
    return 2 * area;
}

// The adaptive rood pattern search (Nie and Ma): the zero vector, the search
// ending there when its SAD is below the zero-motion threshold; then the rood
// of four arms of length the larger component of the left block's vector
// (2 for a block of the first column) and the position the left vector
// points at; then the unit rood around the best until its centre stays best.
struct Arps {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(SearchState &state, int row, int col, int &ref_row, int &ref_col)
    {
        const Predictors p = predictors_of(state, row, col);
        Walk walk = start_search<block, path>(state, row, col);
        const std::int64_t area = std::int64_t{settings.block_size} * settings.block_size;
        if (walk.points > 0 && walk.best_sad < arps_zero_threshold(area))
            return end_predicted_search(walk, ref_row, ref_col);
        const std::int64_t arm =
            p.left_known ? std::max(std::abs(std::int64_t{p.left[0]}), std::abs(std::int64_t{p.left[1]})) : 2;
        if (arm > 0)
            for (const auto &d : axis_cross)
                examine<block, path>(walk, row + arm * d[0], col + arm * d[1]);
        if (p.left_known)
            examine_vector<block, path>(walk, p.left);
        while (examine_pattern<block, path>(walk, small_diamond, 1)) {
        }
        return end_predicted_search(walk, ref_row, ref_col);
    }
};

constinit const SearchCopies epzs_copies = Compiled<Epzs, SearchSignature>::make<SearchCopies>();
constinit const SearchCopies umh_copies = Compiled<Umh, SearchSignature>::make<SearchCopies>();
constinit const SearchCopies tdls_copies = Compiled<Tdls, SearchSignature>::make<SearchCopies>();
constinit const SearchCopies arps_copies = Compiled<Arps, SearchSignature>::make<SearchCopies>();

constinit const SearchCopies three_step_copies = Compiled<ThreeStep, SearchSignature>::make<SearchCopies>();
constinit const SearchCopies new_three_step_copies = Compiled<NewThreeStep, SearchSignature>::make<SearchCopies>();
constinit const SearchCopies four_step_copies = Compiled<FourStep, SearchSignature>::make<SearchCopies>();
constinit const SearchCopies diamond_copies = Compiled<Diamond, SearchSignature>::make<SearchCopies>();
constinit const SearchCopies hexagon_copies = Compiled<Hexagon, SearchSignature>::make<SearchCopies>();
