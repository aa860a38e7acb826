#include <algorithm>
#include <cstdint>

#include "driver/settings.h"
#include "motion/motion.h"

int search_block_exhaustive(int row, int col, int &ref_row, int &ref_col)
{
    const std::int64_t block_size = settings.block_size;
    const std::int64_t range = std::max(settings.search_range, 0);

    // The same window as the block search, in 64 bits for ranges near the limits.
    const int row_min = static_cast<int>(std::max<std::int64_t>(row - range, 0));
    const int row_max = static_cast<int>(std::min<std::int64_t>(row + range, settings.height - block_size));
    const int col_min = static_cast<int>(std::max<std::int64_t>(col - range, 0));
    const int col_max = static_cast<int>(std::min<std::int64_t>(col + range, settings.width - block_size));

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
