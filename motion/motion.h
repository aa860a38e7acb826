// Motion estimation: the pass over all blocks of a frame, the best-first block
// search on the two block-sum pyramids, the exact search of the whole window,
// the classic block searches for comparison, and block prediction into a
// compensated frame.
#ifndef BLOCKMOTION_MOTION_MOTION_H
#define BLOCKMOTION_MOTION_MOTION_H

#include <cstdint>

#include "image/image.h"

// Searches every block that lies wholly inside the frame against the previous
// frame, the rows of blocks shared out to the threads of the pool (one thread:
// in raster order); the positions found, the same for every number of
// threads, are dropped, or stored in match_positions. Needs both pyramids
// built.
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
// Successive elimination through the pyramid levels: the result of computing
// every SAD of the window, without computing most of them.
int search_block_exhaustive(int row, int col, int &ref_row, int &ref_col);

// Returns the number of distinct positions that the stages of search_block
// offer for the block at (row, col): the block's own position and every
// neighbour a stage takes in, each counted once however often it comes back.
// Needs what search_block needs.
int count_pyramid_points(int row, int col);

// The classic searches. Each starts at the block's own position, computes the
// SAD of a position at most once, passes over positions outside the window of
// search_window, and keeps the first position examined among equal SADs (the
// points of a pattern are examined in raster order after its centre). Each
// delivers its match in ref_row, ref_col and returns the number of distinct
// positions whose SAD it computed. They need both pyramids built and the marks
// of create_point_marks, and work in process-wide storage: one search at a
// time.

// Makes the table in which the classic searches mark the positions examined,
// for the window that settings give (frame size, block size, range). Returns
// false when memory runs out. Called again after the settings change; frees
// the table made before.
bool create_point_marks();

// The three-step search: the centre and its eight neighbours at a step that
// halves from stage to stage down to 1, the first step the least power of two
// whose steps sum to the range or more (4, 2, 1 for a range of 7), each stage
// around the best so far.
int search_block_tss(int row, int col, int &ref_row, int &ref_col);

// The new three-step search: a first stage of the three-step search's first
// ring and the eight neighbours at step 1; it stops there when the centre is
// best, ends with the eight neighbours of a best neighbour at step 1, and
// otherwise goes on as the three-step search from the best of the outer ring.
int search_block_ntss(int row, int col, int &ref_row, int &ref_col);

// The four-step search: up to three stages of the eight neighbours at step 2
// around the best so far, the next one only when a neighbour beat the centre,
// then the eight neighbours at step 1 around the best.
int search_block_4ss(int row, int col, int &ref_row, int &ref_col);

// The diamond search: the large diamond (two rows or two columns away along
// an axis, and the four diagonal neighbours) around the best until its centre
// is best, then the small diamond (the four neighbours along the axes).
int search_block_ds(int row, int col, int &ref_row, int &ref_col);

// The hexagon-based search: the large hexagon (two positions 2 columns to
// either side, four 2 rows up or down and 1 column to either side) around the
// best until its centre is best, then the four neighbours along the axes.
int search_block_hexbs(int row, int col, int &ref_row, int &ref_col);

#endif
