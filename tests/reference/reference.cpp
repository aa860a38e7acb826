// Plain readings of the block-sum pyramid, of the staged best-first block
// search and of the optimal match. Square sums are added up pixel by pixel, every cost is recomputed
// from those sums, and every coordinate is held in 64 bits, so that nothing
// here shares a shortcut (or an overflow) with the fast code.
#include "tests/reference/reference.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

using i64 = std::int64_t;

// One candidate of the search: a position in the previous frame, the level at
// which its cost was last computed, and that cost (the exact SAD at level 0).
struct Node {
    i64 row = 0;
    i64 col = 0;
    int level = 0;
    i64 cost = 0;
};

// Unit displacements (row, column) in the order the neighbours are examined.
constexpr int directions[8][2] = {
    {+1, 0}, {-1, 0}, {0, +1}, {0, -1}, {+1, +1}, {-1, +1}, {+1, -1}, {-1, -1},
};

// Level-k cost of the candidate (y, x) for the block of cur at (r, c): the sum,
// over the side-2^k squares that tile the block, of the absolute difference
// of the two square sums.
i64 level_cost(const ReferenceFrame &prev, const ReferenceFrame &cur, int block_size,
               int level, i64 r, i64 c, i64 y, i64 x) {
    const int side = 1 << level;
    i64 total = 0;
    for (int i = 0; i < block_size; i += side) {
        for (int j = 0; j < block_size; j += side) {
            const i64 a = reference_square_sum(cur, side, static_cast<int>(r + i),
                                               static_cast<int>(c + j));
            const i64 b = reference_square_sum(prev, side, static_cast<int>(y + i),
                                               static_cast<int>(x + j));
            total += a > b ? a - b : b - a;
        }
    }
    return total;
}

// Sift down of heap position p in a heap of n entries keyed on cost: the right
// child is taken only when strictly cheaper than the left, and the entry stops
// above a child of equal cost.
void sift_down(int heap[9], const Node nodes[9], int n, int p) {
    const int v = heap[p];
    const i64 key = nodes[v].cost;
    while (p < n / 2) {
        int child = 2 * p + 1;
        if (child + 1 < n && nodes[heap[child + 1]].cost < nodes[heap[child]].cost) {
            child = child + 1;
        }
        if (key <= nodes[heap[child]].cost) {
            break;
        }
        heap[p] = heap[child];
        p = child;
    }
    heap[p] = v;
}

}  // namespace

std::int64_t reference_square_sum(const ReferenceFrame &frame, int side, int row, int col) {
    i64 total = 0;
    for (int i = 0; i < side; ++i) {
        const std::size_t start = static_cast<std::size_t>(row + i) * static_cast<std::size_t>(frame.width) +
                                  static_cast<std::size_t>(col);
        for (int j = 0; j < side; ++j) {
            total += frame.pixels[start + static_cast<std::size_t>(j)];
        }
    }
    return total;
}

int reference_golomb_bits(std::int64_t value) {
    const i64 code = value > 0 ? 2 * value - 1 : -2 * value;
    int after_first = 0;
    while (((code + 1) >> (after_first + 1)) != 0) {
        ++after_first;
    }
    return after_first + 1 + after_first;
}

std::int64_t reference_vector_bits(const ReferenceRate &rate, std::int64_t dy, std::int64_t dx) {
    return reference_golomb_bits(dy - rate.predicted_dy) + reference_golomb_bits(dx - rate.predicted_dx);
}

ReferenceRate reference_rate(std::int64_t lambda_milli, const std::vector<std::int64_t> &vectors, int per_row,
                             int i, int j) {
    const auto at = [&](int bi, int bj) { return &vectors[2 * (static_cast<std::size_t>(bi) * per_row + bj)]; };
    const i64 *left = j > 0 ? at(i, j - 1) : nullptr;
    const i64 *top = i > 0 ? at(i - 1, j) : nullptr;
    const i64 *top_right = nullptr;
    if (i > 0) {
        top_right = j + 1 < per_row ? at(i - 1, j + 1) : j > 0 ? at(i - 1, j - 1) : nullptr;
    }
    const i64 *known[3];
    int count = 0;
    for (const i64 *v : {left, top, top_right}) {
        if (v != nullptr) {
            known[count++] = v;
        }
    }
    ReferenceRate rate;
    rate.lambda_milli = lambda_milli;
    if (count == 1) {
        rate.predicted_dy = known[0][0];
        rate.predicted_dx = known[0][1];
        return rate;
    }
    i64 median[2];
    for (int a = 0; a < 2; ++a) {
        i64 values[3];
        int n = 0;
        for (const i64 *v : {left, top, top_right}) {
            values[n++] = v != nullptr ? v[a] : 0;
        }
        std::sort(values, values + 3);
        median[a] = values[1];
    }
    rate.predicted_dy = median[0];
    rate.predicted_dx = median[1];
    return rate;
}

void reference_search_block(const ReferenceFrame &prev, const ReferenceFrame &cur,
                            int block_size, int search_range, int row, int col,
                            int &ref_row, int &ref_col,
                            std::vector<std::pair<int, int>> *offered, const ReferenceRate *rate) {
    // The cost at a level, with the rate when there is one.
    const auto level_cost = [&](const ReferenceFrame &p, const ReferenceFrame &c, int size, int level, i64 r,
                                i64 col0, i64 y, i64 x) {
        const i64 cost = ::level_cost(p, c, size, level, r, col0, y, x);
        if (rate == nullptr) {
            return cost;
        }
        return 1000 * cost + rate->lambda_milli * reference_vector_bits(*rate, 4 * (y - r), 4 * (x - col0));
    };
    int top_level = 0;
    while ((1 << top_level) < block_size) {
        ++top_level;
    }

    // The window, centred on the block's own position for the whole search.
    const i64 range = search_range;
    const i64 row_min = std::max<i64>(i64{row} - range, 0);
    const i64 row_max = std::min<i64>(i64{row} + range, i64{cur.height} - block_size);
    const i64 col_min = std::max<i64>(i64{col} - range, 0);
    const i64 col_max = std::min<i64>(i64{col} + range, i64{cur.width} - block_size);

    Node nodes[9];
    int heap[9];
    for (int p = 0; p < 9; ++p) {
        heap[p] = p;
    }
    nodes[0] = Node{row, col, 0, level_cost(prev, cur, block_size, 0, row, col, row, col)};
    if (offered != nullptr) {
        offered->emplace_back(row, col);
    }

    // Stages of falling step, (R + 1) / 2 first and 1 last; none when R <= 0.
    i64 step = (range + 1) / 2;
    while (step > 0) {
        const i64 centre_row = nodes[heap[0]].row;
        const i64 centre_col = nodes[heap[0]].col;
        int n = 1;
        for (const auto &d : directions) {
            const i64 y = centre_row + step * d[0];
            const i64 x = centre_col + step * d[1];
            if (y < row_min || y > row_max || x < col_min || x > col_max) {
                continue;
            }
            nodes[heap[n]] = Node{y, x, top_level,
                                  level_cost(prev, cur, block_size, top_level, row, col, y, x)};
            if (offered != nullptr) {
                offered->emplace_back(static_cast<int>(y), static_cast<int>(x));
            }
            ++n;
        }
        for (int p = n / 2 - 1; p >= 0; --p) {
            sift_down(heap, nodes, n, p);
        }
        while (nodes[heap[0]].level > 0) {
            Node &top = nodes[heap[0]];
            top.level -= 1;
            top.cost = level_cost(prev, cur, block_size, top.level, row, col, top.row, top.col);
            sift_down(heap, nodes, n, 0);
        }
        if (step == 1) {
            break;
        }
        step = (step + 1) / 2;
    }

    ref_row = static_cast<int>(nodes[heap[0]].row);
    ref_col = static_cast<int>(nodes[heap[0]].col);
}

std::int64_t reference_best_match(const ReferenceFrame &prev, const ReferenceFrame &cur,
                                  int block_size, int search_range, int row, int col,
                                  int &ref_row, int &ref_col) {
    // Every position of the frame, kept when near enough: no window bounds to
    // get wrong at the edges or at the limits of the range.
    const i64 reach = std::max(search_range, 0);
    i64 best = -1;
    for (int y = 0; y + block_size <= cur.height; ++y) {
        if (std::abs(i64{y} - row) > reach) {
            continue;
        }
        for (int x = 0; x + block_size <= cur.width; ++x) {
            if (std::abs(i64{x} - col) > reach) {
                continue;
            }
            i64 sad = 0;
            for (int i = 0; i < block_size; ++i) {
                for (int j = 0; j < block_size; ++j) {
                    const int a = cur.pixels[static_cast<std::size_t>(row + i) * static_cast<std::size_t>(cur.width) +
                                             static_cast<std::size_t>(col + j)];
                    const int b = prev.pixels[static_cast<std::size_t>(y + i) * static_cast<std::size_t>(prev.width) +
                                              static_cast<std::size_t>(x + j)];
                    sad += a > b ? a - b : b - a;
                }
            }
            if (best < 0 || sad < best) {
                best = sad;
                ref_row = y;
                ref_col = x;
            }
        }
    }
    return best;
}
