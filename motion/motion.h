// Motion estimation: the pass over all blocks of a frame, the best-first block
// search on the two block-sum pyramids, an exhaustive search for reference,
// and block prediction into a compensated frame.
#ifndef BLOCKMOTION_MOTION_MOTION_H
#define BLOCKMOTION_MOTION_MOTION_H

#include <cstdint>

#include "image/image.h"

// Searches every block that lies wholly inside the frame, in raster order,
// against the previous frame; the positions found are dropped, or stored in
// match_positions. Needs both pyramids built.
void estimate_frame();

// Delivers in ref_row, ref_col the top-left corner of the best match in the
// previous frame for the block of the current frame at (row, col), found by
// the staged best-first pyramid search within search_range along each axis.
// The caller guarantees that the block lies wholly inside the frame.
void search_block(int row, int col, int &ref_row, int &ref_col);

// When not null, estimate_frame stores here the match of every block it
// searches, ref_row then ref_col, in raster order: two entries per block of
// the frame. Null by default, when the positions are dropped.
extern std::int32_t *match_positions;

// Delivers the search window of the block at (row, col): the least and
// greatest row and column of a candidate's top-left corner, at most
// search_range (a negative range counting as 0) from the block's own position
// and with the candidate inside the frame. The block must lie inside the frame.
void search_window(int row, int col, int &row_min, int &row_max, int &col_min, int &col_max);

// The compensated frame, written only by predict_block. Nothing makes it but
// the programs that use block prediction; it must then be an Image of the
// frame's size.
extern Image comp_frame;

// Copies the previous frame's block at (ref_row, ref_col) into comp_frame at
// (row, col) and returns the sum of squared differences between the current
// block at (row, col) and that copy. Both blocks must lie inside the frame and
// comp_frame must exist.
double predict_block(int row, int col, int ref_row, int ref_col);

// Returns the sum of absolute differences between the current frame's block at
// (row, col) and the previous frame's block at (ref_row, ref_col), both inside
// the frame.
int block_sad(int row, int col, int ref_row, int ref_col);

// Delivers in ref_row, ref_col an optimal match for the block at (row, col):
// the position of least SAD among all positions of the search window of
// search_block, the first in raster order among equals, and returns that SAD.
// A plain exhaustive search, the reference for optimal costs.
int search_block_exhaustive(int row, int col, int &ref_row, int &ref_col);

#endif
