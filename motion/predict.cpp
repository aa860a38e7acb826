#include <cstdint>
#include <cstdlib>

#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "settings/settings.h"

Image comp_frame;

double predict_block(int row, int col, int ref_row, int ref_col)
{
    const int block_size = settings.block_size;
    IntImage cur = cur_pyramid[0];
    IntImage prev = prev_pyramid[0];
    double sum = 0.0;
    for (int i = 0; i < block_size; i++) {
        for (int j = 0; j < block_size; j++) {
            const std::int32_t v = prev[ref_row + i][ref_col + j];
            comp_frame[row + i][col + j] = static_cast<std::uint8_t>(v & 0xff);
            // Level-0 samples are pixels, 0 to 255; as doubles nothing wraps.
            const double d = static_cast<double>(static_cast<std::uint32_t>(cur[row + i][col + j])) -
                             static_cast<double>(static_cast<std::uint32_t>(v));
            sum += d * d;
        }
    }
    return sum;
}

int block_sad(int row, int col, int ref_row, int ref_col)
{
    const int block_size = settings.block_size;
    IntImage cur = cur_pyramid[0];
    IntImage prev = prev_pyramid[0];
    int sad = 0;
    for (int i = 0; i < block_size; i++)
        for (int j = 0; j < block_size; j++)
            sad += std::abs(cur[row + i][col + j] - prev[ref_row + i][ref_col + j]);
    return sad;
}
