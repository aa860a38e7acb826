#include "motion/motion.h"

int search_block_exhaustive(int row, int col, int &ref_row, int &ref_col)
{
    int row_min, row_max, col_min, col_max;
    search_window(row, col, row_min, row_max, col_min, col_max);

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
