// The rate of a vector (--lambda): the predicted vector of a block, the bits
// of a vector, the rated searches of the methods pyramid and exhaustive, and
// the steps of a rated frame pass around each block's search. The classic
// searches weigh the rate in their own cost of a candidate; these two are
// written here apart from the fast unrated searches, plainly: every cost is
// summed from the frames' bytes, so that they read no pyramid level but the
// bytes of level 0, and the staged search follows its heap procedure at
// every stage. They are slower than the unrated searches, and only a run
// with --lambda takes them.
//
// Costs are compared exactly as 64-bit integers, 1000 SAD + the weight of a
// bit in thousandths x the bits: the largest, for blocks of 2^11, is about
// 1.1e12 + 1e9 x 140, far inside the range.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "motion/copies.h"
#include "motion/kernels.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "settings/settings.h"

bool parse_lambda(const char *text, std::int64_t &lambda_milli)
{
    std::int64_t whole = 0;
    int whole_digits = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; p++, whole_digits++) {
        whole = 10 * whole + (*p - '0');
        if (whole > max_lambda)
            return false;
    }
    std::int64_t fraction = 0;
    int fraction_digits = 0;
    if (*p == '.') {
        for (p++; *p >= '0' && *p <= '9'; p++, fraction_digits++) {
            if (fraction_digits == lambda_decimals)
                return false;
            fraction = 10 * fraction + (*p - '0');
        }
        // A point needs a digit after it.
        if (fraction_digits == 0)
            return false;
    }
    if (*p != '\0' || whole_digits + fraction_digits == 0)
        return false;
    for (int d = fraction_digits; d < lambda_decimals; d++)
        fraction *= 10;
    const std::int64_t value = 1000 * whole + fraction;
    if (value > 1000 * max_lambda)
        return false;
    lambda_milli = value;
    return true;
}

// Returns the median of three.
static std::int32_t median_of(std::int32_t a, std::int32_t b, std::int32_t c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

void predicted_vector(const std::int32_t *vectors, int per_row, int i, int j, std::int32_t (&predicted)[2])
{
    const std::int32_t zero[2] = {0, 0};
    const auto at = [&](int bi, int bj) { return vectors + 2 * (static_cast<std::int64_t>(bi) * per_row + bj); };
    const std::int32_t *left = j > 0 ? at(i, j - 1) : nullptr;
    const std::int32_t *top = i > 0 ? at(i - 1, j) : nullptr;
    const std::int32_t *top_right = nullptr;
    if (i > 0 && j + 1 < per_row)
        top_right = at(i - 1, j + 1);
    else if (i > 0 && j > 0)
        top_right = at(i - 1, j - 1);
    const int known = (left != nullptr) + (top != nullptr) + (top_right != nullptr);
    if (known == 1) {
        const std::int32_t *only = left != nullptr ? left : top != nullptr ? top : top_right;
        predicted[0] = only[0];
        predicted[1] = only[1];
        return;
    }
    const std::int32_t *a = left != nullptr ? left : zero;
    const std::int32_t *b = top != nullptr ? top : zero;
    const std::int32_t *c = top_right != nullptr ? top_right : zero;
    for (int axis = 0; axis < 2; axis++)
        predicted[axis] = median_of(a[axis], b[axis], c[axis]);
}

std::int64_t frame_vector_bits(const std::int32_t *vectors, int rows, int per_row)
{
    std::int64_t bits = 0;
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < per_row; j++) {
            std::int32_t predicted[2];
            predicted_vector(vectors, per_row, i, j, predicted);
            const std::int32_t *v = vectors + 2 * (static_cast<std::int64_t>(i) * per_row + j);
            bits += vector_bits(v[0], v[1], predicted);
        }
    return bits;
}

// Returns the sum of the 2^k x 2^k square of bytes whose top-left corner is
// (y, x).
static std::int64_t square_sum(Image bytes, std::int64_t y, std::int64_t x, int side)
{
    std::int64_t sum = 0;
    for (int i = 0; i < side; i++) {
        const std::uint8_t *p = byte_at(bytes, y + i, x);
        for (int j = 0; j < side; j++)
            sum += p[j];
    }
    return sum;
}

// Returns the level-k cost of the candidate (y, x) for the block at (r, c):
// the sum, over the squares of side 2^k that tile the block, of the absolute
// difference of the two squares' sums; at level 0 the SAD.
static std::int64_t level_cost(int r, int c, int y, int x, int k)
{
    const int block_size = settings.block_size;
    if (k == 0)
        return motion_kernels.exact_sad(block_size, byte_at(cur_bytes, r, c), byte_at(prev_bytes, y, x),
                                        settings.width);
    const int side = 1 << k;
    std::int64_t cost = 0;
    for (int i = 0; i < block_size; i += side)
        for (int j = 0; j < block_size; j += side)
            cost += std::llabs(square_sum(cur_bytes, std::int64_t{r} + i, std::int64_t{c} + j, side) -
                               square_sum(prev_bytes, std::int64_t{y} + i, std::int64_t{x} + j, side));
    return cost;
}

// Returns the rated level-k cost of the candidate (y, x) for the block at
// (row, col): a lower bound of its rated cost, exact at level 0.
static std::int64_t rated_level_cost(const RateTerm &rate, int row, int col, int y, int x, int k)
{
    return rated_cost(rate, level_cost(row, col, y, x, k), 4 * (std::int64_t{y} - row), 4 * (std::int64_t{x} - col));
}

// One entry of a stage of the rated staged search.
struct RatedNode {
    int row, col, level;
    std::int64_t cost;
};

// The eight neighbours of a stage's centre, in the order they are tried.
static constexpr int directions[8][2] = {
    {+1, 0}, {-1, 0}, {0, +1}, {0, -1}, {+1, +1}, {-1, +1}, {+1, -1}, {-1, -1},
};

// Moves the entry at heap position p down below every child of lower cost;
// the left child wins ties, and an entry never passes a child of equal cost.
static void sift_down(int *heap, const RatedNode *nodes, int p, int n)
{
    const int v = heap[p];
    const std::int64_t key = nodes[v].cost;
    while (p < n / 2) {
        int child = 2 * p + 1;
        if (child + 1 < n && nodes[heap[child + 1]].cost < nodes[heap[child]].cost)
            child++;
        if (key <= nodes[heap[child]].cost)
            break;
        heap[p] = heap[child];
        p = child;
    }
    heap[p] = v;
}

int rated_pyramid_search(SearchState &state, int row, int col, int &ref_row, int &ref_col)
{
    const RateTerm &rate = state.rate_term;
    int row_min, row_max, col_min, col_max;
    search_window(row, col, row_min, row_max, col_min, col_max);
    RatedNode best{row, col, 0, rated_level_cost(rate, row, col, row, col, 0)};
    state.offered_count = 0;
    for (std::int64_t step = (std::int64_t{settings.search_range} + 1) / 2; step > 0;
         step = step == 1 ? 0 : (step + 1) / 2) {
        // The centre, exact, at heap position 0; the neighbours in the window
        // after it in direction order, at the top level's bound.
        RatedNode nodes[9];
        int heap[9];
        nodes[0] = best;
        int n = 1;
        for (const auto &d : directions) {
            const std::int64_t y = best.row + step * d[0];
            const std::int64_t x = best.col + step * d[1];
            if (y < row_min || y > row_max || x < col_min || x > col_max)
                continue;
            const int yi = static_cast<int>(y), xi = static_cast<int>(x);
            nodes[n++] = {yi, xi, levels, rated_level_cost(rate, row, col, yi, xi, levels)};
        }
        for (int p = 0; p < n; p++) {
            heap[p] = p;
            state.offered[state.offered_count++] = std::int64_t{nodes[p].row} * settings.width + nodes[p].col;
        }
        for (int p = n / 2 - 1; p >= 0; p--)
            sift_down(heap, nodes, p, n);
        // Only the top is refined, a level at a time, until it is exact.
        while (nodes[heap[0]].level > 0) {
            RatedNode &top = nodes[heap[0]];
            top.level--;
            top.cost = rated_level_cost(rate, row, col, top.row, top.col, top.level);
            sift_down(heap, nodes, 0, n);
        }
        best = nodes[heap[0]];
    }
    ref_row = best.row;
    ref_col = best.col;
    // The block's own position opens the first stage; with no stage it is
    // the only position.
    if (state.offered_count == 0)
        return 1;
    std::int64_t *const offered = state.offered;
    std::sort(offered, offered + state.offered_count);
    return static_cast<int>(std::unique(offered, offered + state.offered_count) - offered);
}

int rated_exact_search(SearchState &state, int row, int col, int &ref_row, int &ref_col)
{
    const RateTerm &rate = state.rate_term;
    int row_min, row_max, col_min, col_max;
    search_window(row, col, row_min, row_max, col_min, col_max);
    std::int64_t best_cost = std::numeric_limits<std::int64_t>::max();
    int best_row = row_min, best_col = col_min;
    // Whether (y, x) comes before the best in raster order, which it must to
    // win with an equal cost.
    const auto before_best = [&](int y, int x) { return y < best_row || (y == best_row && x < best_col); };
    // Offers (y, x); the rate alone, a lower bound of the cost, spares the SAD
    // of a candidate that cannot win.
    const auto offer = [&](int y, int x) {
        const std::int64_t rate_alone =
            rate.lambda_milli * vector_bits(4 * (std::int64_t{y} - row), 4 * (std::int64_t{x} - col), rate.predicted);
        if (rate_alone > best_cost || (rate_alone == best_cost && !before_best(y, x)))
            return;
        const std::int64_t cost = 1000 * level_cost(row, col, y, x, 0) + rate_alone;
        if (cost < best_cost || (cost == best_cost && before_best(y, x))) {
            best_cost = cost;
            best_row = y;
            best_col = x;
        }
    };
    // The predicted vector's whole-pixel position first, where it lies in the
    // window, for a low bar early; the order decides nothing but the time.
    const std::int64_t py = row + rate.predicted[0] / 4, px = col + rate.predicted[1] / 4;
    if (py >= row_min && py <= row_max && px >= col_min && px <= col_max)
        offer(static_cast<int>(py), static_cast<int>(px));
    for (int y = row_min; y <= row_max; y++)
        for (int x = col_min; x <= col_max; x++)
            offer(y, x);
    ref_row = best_row;
    ref_col = best_col;
    return static_cast<int>(std::int64_t{row_max - row_min + 1} * (col_max - col_min + 1));
}

void start_rated_block(SearchState &state, const VectorRate &rate, int row, int col)
{
    const int block_size = settings.block_size;
    state.rate_term.lambda_milli = rate.lambda_milli;
    predicted_vector(rate.vectors, settings.width / block_size, row / block_size, col / block_size,
                     state.rate_term.predicted);
}

void end_rated_block(SearchState &state, const VectorRate &rate, int row, int col, int ref_row, int ref_col)
{
    const int block_size = settings.block_size;
    const std::int64_t k = static_cast<std::int64_t>(row / block_size) * (settings.width / block_size) +
                           col / block_size;
    int vector_row = 4 * (ref_row - row), vector_col = 4 * (ref_col - col);
    if (rate.subpel > 1)
        refine_subpel_rated(rate.cur, *rate.reference, row, col, ref_row, ref_col, rate.subpel, rate.cost,
                            state.rate_term, vector_row, vector_col);
    rate.vectors[2 * k] = vector_row;
    rate.vectors[2 * k + 1] = vector_col;
}
