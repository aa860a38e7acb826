#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "driver/driver.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"

// One candidate of a stage; cost is a lower bound of its SAD, exact at level 0.
struct SearchNode {
    std::int32_t row;
    std::int32_t col;
    std::int32_t level;
    std::int32_t cost;
};

// The nine candidate slots and the min-heap of slot numbers over them. Heap
// operations move slot numbers only; slots are written in place.
static SearchNode search_nodes[9];
static std::int32_t heap[9];

// The eight neighbours of a stage's centre, in the order they are tried.
static constexpr int directions[8][2] = {
    {+1, 0}, {-1, 0}, {0, +1}, {0, -1}, {+1, +1}, {-1, +1}, {+1, -1}, {-1, -1},
};

// Returns the level-k cost of the candidate at (y, x) for the block at (r, c):
// the sum of absolute differences of the level-k squares that tile the block.
static std::int32_t level_cost(int k, int r, int c, int y, int x)
{
    const int block_size = settings.block_size;
    const int step = level_step[k];
    IntImage cur = cur_pyramid[k];
    IntImage prev = prev_pyramid[k];
    std::int32_t cost = 0;
    for (int i = 0; i < block_size; i += step) {
        const std::int32_t *cur_row = cur[r + i] + c;
        const std::int32_t *prev_row = prev[y + i] + x;
        for (int j = 0; j < block_size; j += step)
            cost += std::abs(cur_row[j] - prev_row[j]);
    }
    return cost;
}

// Moves the entry at heap position p down below every child of lower cost;
// the left child wins ties, and an entry never passes a child of equal cost.
static void sift_down(int p, int n)
{
    const std::int32_t v = heap[p];
    const std::int32_t key = search_nodes[v].cost;
    while (p < n / 2) {
        int child = 2 * p + 1;
        if (child + 1 < n && search_nodes[heap[child + 1]].cost < search_nodes[heap[child]].cost)
            child++;
        if (key <= search_nodes[heap[child]].cost)
            break;
        heap[p] = heap[child];
        p = child;
    }
    heap[p] = v;
}

void search_block(int row, int col, int &ref_row, int &ref_col)
{
    const std::int64_t block_size = settings.block_size;
    const std::int64_t range = settings.search_range;

    // The window is centred on the block's own position for the whole search;
    // 64-bit bounds keep ranges near the 32-bit limits exact.
    const std::int64_t row_min = std::max<std::int64_t>(row - range, 0);
    const std::int64_t row_max = std::min<std::int64_t>(row + range, settings.height - block_size);
    const std::int64_t col_min = std::max<std::int64_t>(col - range, 0);
    const std::int64_t col_max = std::min<std::int64_t>(col + range, settings.width - block_size);

    for (int p = 0; p < 9; p++)
        heap[p] = p;
    search_nodes[0] = {row, col, 0, level_cost(0, row, col, row, col)};

    for (std::int64_t step = (range + 1) / 2; step > 0; step = step == 1 ? 0 : (step + 1) / 2) {
        const SearchNode &centre = search_nodes[heap[0]];
        const std::int64_t centre_row = centre.row;
        const std::int64_t centre_col = centre.col;

        // Neighbours inside the window enter at heap positions 1, 2, ... in
        // direction order, costed at the top level.
        int n = 1;
        for (const auto &d : directions) {
            const std::int64_t y = centre_row + step * d[0];
            const std::int64_t x = centre_col + step * d[1];
            if (y < row_min || y > row_max || x < col_min || x > col_max)
                continue;
            const int yi = static_cast<int>(y);
            const int xi = static_cast<int>(x);
            search_nodes[heap[n]] = {yi, xi, levels, level_cost(levels, row, col, yi, xi)};
            n++;
        }
        for (int p = n / 2 - 1; p >= 0; p--)
            sift_down(p, n);

        // Refine only the top entry, a level at a time, until it is exact.
        while (search_nodes[heap[0]].level > 0) {
            SearchNode &top = search_nodes[heap[0]];
            top.level--;
            top.cost = level_cost(top.level, row, col, top.row, top.col);
            sift_down(0, n);
        }
    }

    ref_row = search_nodes[heap[0]].row;
    ref_col = search_nodes[heap[0]].col;
}

void estimate_frame()
{
    const int block_size = settings.block_size;
    const int row_end = settings.height - block_size + 1;
    const int col_end = settings.width - block_size + 1;
    for (int row = 0; row < row_end; row += block_size) {
        for (int col = 0; col < col_end; col += block_size) {
            int ref_row;
            int ref_col;
            search_block(row, col, ref_row, ref_col);
        }
    }
}
