// The straightforward readings of the pyramid build and of the block search,
// over the same process-wide settings and pyramids as the production code.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "settings/settings.h"
#include "tests/reference/reference.h"

// Entry (r, c) of a level sums the square whose top-left pixel is (r, c), so squares overlap. Each
// level adds four squares of the one below, s apart.
void plain_fill_pyramid(std::uint8_t **frame, std::int32_t ***pyramid)
{
    const std::ptrdiff_t width = settings.width;
    const std::ptrdiff_t height = settings.height;
    for (std::ptrdiff_t i = 0; i < width * height; i++)
        pyramid[0][0][i] = frame[0][i];
    for (int k = 0; k < levels; k++) {
        const std::ptrdiff_t s = level_step[k];
        const std::ptrdiff_t side = level_step[k + 1];
        // The larger square must fit: height 20 and side 16 give rows 0 to 4, and later entries
        // stay unwritten.
        for (std::ptrdiff_t r = 0; r <= height - side; r++) {
            const std::int32_t *upper = pyramid[k][r];
            const std::int32_t *lower = upper + s * width;
            for (std::ptrdiff_t c = 0; c <= width - side; c++)
                pyramid[k + 1][r][c] = upper[c] + upper[c + s] + lower[c] + lower[c + s];
        }
    }
}

namespace {

struct Node {
    std::int32_t row, col, level, cost;
};

// heap orders indices into nodes by cost: the best so far and up to eight neighbours. Both are
// shared between calls, so one search runs at a time.
Node nodes[9];
int heap[9];

constexpr int directions[8][2] = {
    {+1, 0}, {-1, 0}, {0, +1}, {0, -1}, {+1, +1}, {-1, +1}, {+1, -1}, {-1, -1},
};

// Level 0 gives the exact SAD. Coarser squares let differences of opposite sign cancel, so their
// cost is the same or less.
std::int32_t cost_at(int k, int r, int c, int y, int x)
{
    const int b = settings.block_size;
    const int step = level_step[k];
    std::int32_t cost = 0;
    for (int i = 0; i < b; i += step)
        for (int j = 0; j < b; j += step)
            cost += std::abs(cur_pyramid[k][r + i][c + j] - prev_pyramid[k][y + i][x + j]);
    return cost;
}

// Moves cheaper children up until v fits; positions from n / 2 on have none. Ties favour the left
// child and the entry's place, which decides between equal matches.
void sift(int p, int n)
{
    const int v = heap[p];
    const std::int32_t key = nodes[v].cost;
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

}  // namespace

int plain_level_cost(int level, int row, int col, int ref_row, int ref_col)
{
    return cost_at(level, row, col, ref_row, ref_col);
}

void plain_search_block(int row, int col, int &ref_row, int &ref_col)
{
    // In 64 bits, row + range cannot overflow even at a range of INT_MAX.
    const std::int64_t b = settings.block_size;
    const std::int64_t range = settings.search_range;
    const std::int64_t row_min = std::max<std::int64_t>(row - range, 0);
    const std::int64_t row_max = std::min<std::int64_t>(row + range, settings.height - b);
    const std::int64_t col_min = std::max<std::int64_t>(col - range, 0);
    const std::int64_t col_max = std::min<std::int64_t>(col + range, settings.width - b);

    for (int p = 0; p < 9; p++)
        heap[p] = p;
    nodes[0] = {row, col, 0, cost_at(0, row, col, row, col)};
    // Range 7 steps by 4, 2, 1, range 5 by 3, 2, 1, and zero or less not at all. Step 1 needs its
    // own end, as (1 + 1) / 2 is 1 again.
    for (std::int64_t s = (range + 1) / 2; s > 0; s = s == 1 ? 0 : (s + 1) / 2) {
        const std::int64_t yc = nodes[heap[0]].row;
        const std::int64_t xc = nodes[heap[0]].col;
        int n = 1;
        for (const auto &d : directions) {
            const std::int64_t y = yc + s * d[0];
            const std::int64_t x = xc + s * d[1];
            if (y < row_min || y > row_max || x < col_min || x > col_max)
                continue;
            // heap stays a permutation, so filling heap[1] onwards never overwrites the centre's
            // node in heap[0].
            nodes[heap[n]] = {static_cast<std::int32_t>(y), static_cast<std::int32_t>(x), levels,
                              cost_at(levels, row, col, static_cast<int>(y), static_cast<int>(x))};
            n++;
        }
        for (int p = n / 2 - 1; p >= 0; p--)
            sift(p, n);
        // Refines the cheapest candidate alone. Its cost can only hold or rise, so sifting down
        // suffices, and a top at level 0 cannot be beaten by the others, whose costs are lower
        // bounds.
        while (nodes[heap[0]].level > 0) {
            Node &top = nodes[heap[0]];
            top.level--;
            top.cost = cost_at(top.level, row, col, top.row, top.col);
            sift(0, n);
        }
    }
    ref_row = nodes[heap[0]].row;
    ref_col = nodes[heap[0]].col;
}

void plain_estimate_frame()
{
    const int b = settings.block_size;
    // Height 64 with blocks of 16 gives rows 0, 16, 32 and 48; partial blocks are skipped.
    const int row_end = settings.height - b + 1;
    const int col_end = settings.width - b + 1;
    for (int row = 0; row < row_end; row += b) {
        for (int col = 0; col < col_end; col += b) {
            int ref_row;
            int ref_col;
            plain_search_block(row, col, ref_row, ref_col);
        }
    }
}

int plain_search_block_exhaustive(int row, int col, int &ref_row, int &ref_col)
{
    int row_min, row_max, col_min, col_max;
    search_window(row, col, row_min, row_max, col_min, col_max);

    // Starts from a real position, and the strict comparison below then keeps the first of equal
    // sums.
    int best = block_sad(row, col, row_min, col_min);
    ref_row = row_min;
    ref_col = col_min;
    for (int y = row_min; y <= row_max; y++) {
        for (int x = col_min; x <= col_max; x++) {
            const int sad = block_sad(row, col, y, x);
            if (sad < best) {
                best = sad;
                ref_row = y;
                ref_col = x;
            }
        }
    }
    return best;
}
