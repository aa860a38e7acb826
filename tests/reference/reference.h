// Plain readings of the block-sum pyramid and the block search, written apart
// from the production code and straight from the algorithm's description.
// They are slow on purpose and serve as the reference the fast code must match.
#ifndef BLOCKMOTION_TESTS_REFERENCE_REFERENCE_H
#define BLOCKMOTION_TESTS_REFERENCE_REFERENCE_H

#include <cstdint>
#include <utility>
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

// A rate term: every cost becomes 1000 x the cost + lambda_milli x the bits
// of the candidate's vector against the predicted one, in quarter pixels.
struct ReferenceRate {
    std::int64_t lambda_milli = 0;
    std::int64_t predicted_dy = 0;
    std::int64_t predicted_dx = 0;
};

// Returns the length of the signed Exp-Golomb code of value: its code number
// (2v - 1 for v > 0, -2v otherwise) written as that many leading zeros as
// the number + 1 has bits after its first, then the number + 1.
int reference_golomb_bits(std::int64_t value);

// Returns the bits of the vector (dy, dx), in quarter pixels, under rate.
std::int64_t reference_vector_bits(const ReferenceRate &rate, std::int64_t dy, std::int64_t dx);

// Returns the rate term of block (i, j) of a frame of per_row blocks a row,
// weight lambda_milli, from the vectors (quarter pixels, dy then dx, raster
// order) of the blocks before it: the top-right neighbour outside the frame
// replaced by the top-left one, a lone neighbour in the frame taken as it
// is, else the median of the three with those outside as zero.
ReferenceRate reference_rate(std::int64_t lambda_milli, const std::vector<std::int64_t> &vectors, int per_row,
                             int i, int j);

// Delivers in ref_row, ref_col the match that the staged best-first search
// finds for the block of cur at (row, col) in prev, with the given block size
// (a power of two) and search range; when offered is not null, appends to it
// the block's own position and every neighbour a stage takes in, in order.
// With rate, every stored cost carries the candidate's rate.
void reference_search_block(const ReferenceFrame &prev, const ReferenceFrame &cur,
                            int block_size, int search_range, int row, int col,
                            int &ref_row, int &ref_col,
                            std::vector<std::pair<int, int>> *offered = nullptr,
                            const ReferenceRate *rate = nullptr);

// Returns the least sum of absolute differences between the block of cur at
// (row, col) and a block of prev whose corner lies within search_range of
// (row, col) along each axis (only the block's own position when the range is
// below 1), and delivers in ref_row, ref_col the first position of that least
// sum in raster order: every position of the frame tried, pixel by pixel.
std::int64_t reference_best_match(const ReferenceFrame &prev, const ReferenceFrame &cur,
                                  int block_size, int search_range, int row, int col,
                                  int &ref_row, int &ref_col);

// The straightforward readings over the process-wide pyramids, as the fast
// code must behave: one level from the level below with four lookups per
// sample, and the search with every cost summed lookup by lookup. They serve
// as the baseline of the benchmarks and as the second reference of the tests.

// Fills every level of pyramid from frame over each level's valid domain.
void plain_fill_pyramid(std::uint8_t **frame, std::int32_t ***pyramid);

// Returns the level-k cost of the candidate (ref_row, ref_col) for the block at
// (row, col), as level_cost does.
int plain_level_cost(int level, int row, int col, int ref_row, int ref_col);

// Delivers the match of the block at (row, col) as search_block does.
void plain_search_block(int row, int col, int &ref_row, int &ref_col);

// Searches every block of the frame as estimate_frame does.
void plain_estimate_frame();

// Delivers the optimal match of the block at (row, col) as
// search_block_exhaustive does and returns its SAD: block_sad at every
// position of the search window, in raster order, the first least one kept.
int plain_search_block_exhaustive(int row, int col, int &ref_row, int &ref_col);

#endif
