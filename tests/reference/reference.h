// Plain readings of the block-sum pyramid and the block search, written apart
// from the production code and straight from the algorithm's description.
// They are slow on purpose and serve as the reference the fast code must match.
#ifndef BLOCKMOTION_TESTS_REFERENCE_REFERENCE_H
#define BLOCKMOTION_TESTS_REFERENCE_REFERENCE_H

#include <cstdint>
#include <vector>

// A grey frame, row-major, width * height bytes.
struct ReferenceFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Returns the sum of the side x side square of pixels whose top-left corner is
// (row, col); the square must lie inside the frame.
std::int64_t reference_square_sum(const ReferenceFrame &frame, int side, int row, int col);

// Delivers in ref_row, ref_col the match that the staged best-first search
// finds for the block of cur at (row, col) in prev, with the given block size
// (a power of two) and search range.
void reference_search_block(const ReferenceFrame &prev, const ReferenceFrame &cur,
                            int block_size, int search_range, int row, int col,
                            int &ref_row, int &ref_col);

#endif
