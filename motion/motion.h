// Motion estimation: the pass over all blocks of a frame, the best-first block
// search on the two block-sum pyramids, the exact search of the whole window,
// the classic block searches for comparison, and block prediction into a
// compensated frame.
#ifndef BLOCKMOTION_MOTION_MOTION_H
#define BLOCKMOTION_MOTION_MOTION_H

#include <cstddef>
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

// Sub-pixel refinement. A vector (vector_row, vector_col) in quarter pixels
// puts the block of the current frame at (row, col) on the previous frame at
// (4 row + vector_row, 4 col + vector_col) quarter pixels. Fractional
// positions are interpolated as H.264 interpolates luma: half samples by the
// six-tap filter (1, -5, 20, 20, -5, 1), rounded ((x + 16) >> 5) and clipped
// to 0..255, the centre half sample filtered from the other direction's
// unrounded sums and rounded once ((x + 512) >> 10); quarter samples the
// rounded average (a + b + 1) >> 1 of the two whole or half samples beside
// them along an axis, or for the four diagonal ones the two nearest half
// samples on rows and columns of whole samples; samples beyond the frame's
// edge repeat the edge. A candidate of the refinement lies in the rectangle of
// the search window's positions (search_window): it never leaves the frame,
// and its vector is at most search_range pixels along either axis. Frames
// must be narrower and lower than 2^29 pixels, for their quarter positions to
// fit.

// The previous frame and its half-sample planes, each an Image of the frame's
// size: horizontal[y][x] is the sample at (y, x + 1/2), for x up to width - 2;
// vertical[y][x] the one at (y + 1/2, x), for y up to height - 2; centre[y][x]
// the one at (y + 1/2, x + 1/2), for both. whole is the frame itself (the
// previous frame's bytes), set by the caller.
struct SubpelReference {
    Image whole;
    Image horizontal;
    Image vertical;
    Image centre;
};

// Makes the three half-sample planes of reference at the frame size of the
// settings, leaving whole as it is. Returns false after a message on standard
// error when memory runs out, with nothing made.
bool create_half_planes(SubpelReference &reference);

// Fills rows row_begin to row_end - 1 of the half-sample planes from
// reference.whole; parts of a frame's rows may be filled on different threads.
void fill_half_planes(const SubpelReference &reference, int row_begin, int row_end);

// Returns the end of the rows of the half-sample planes that the refinement
// of the blocks at row reads: the planes need filling from 0 up to it (at most
// the frame's height), and the rows beyond may still be filled later, which
// keeps them in the cache for a one-thread frame pass that fills its planes
// just ahead of each row of blocks. The blocks must lie inside the frame.
int half_rows_needed(int row);

// Fills the entries of the half-sample planes in rows row_begin to
// row_end - 1 and columns col_begin to col_end - 1, a rectangle inside the
// frame, from reference.whole.
void fill_half_region(const SubpelReference &reference, int row_begin, int row_end, int col_begin, int col_end);

// The cost of a block at a vector: the SAD, or the SATD, the sum over the
// block's 4 x 4 sub-blocks of half the sum of the absolute values of the
// 4 x 4 Hadamard transform of the differences (halved as coders commonly do,
// and exactly: the sum is always even). Blocks of 1 and 2 pixels, which hold
// no 4 x 4 sub-block, take the SAD.
enum class SubpelCost { sad, satd };

// Returns the cost between the block of cur at (row, col) and the reference's
// block at the vector, which must lie inside the frame (4 row + vector_row
// from 0 to 4 (height - block_size), and the same for the columns); reads the
// half-sample planes filled over the rows that the block reaches.
int subpel_cost(Image cur, const SubpelReference &reference, int row, int col, int vector_row, int vector_col,
                SubpelCost cost);

// Refines the whole-pixel match (ref_row, ref_col) of the block of cur at
// (row, col), a position of its search window: with subpel 2 or 4, the eight
// half-pixel neighbours in raster order, then with 4 the eight quarter-pixel
// neighbours of the best so far, each passed over when outside the window's
// rectangle; the least cost wins, the whole-pixel position first among equals,
// then the first examined. Delivers the winner's vector and returns its cost;
// with subpel 1 (or any other value) the whole-pixel match's. Needs the
// half-sample planes filled; reads no other shared state but the settings,
// so blocks may be refined on several threads at once.
int refine_subpel(Image cur, const SubpelReference &reference, int row, int col, int ref_row, int ref_col,
                  int subpel, SubpelCost cost, int &vector_row, int &vector_col);

// Writes the reference's block at the vector of the block at (row, col),
// inside the frame as for subpel_cost, to out, rows out_stride apart.
void interpolate_block(const SubpelReference &reference, int row, int col, int vector_row, int vector_col,
                       std::uint8_t *out, std::ptrdiff_t out_stride);

// Writes the reference's block at the vector into comp_frame at (row, col)
// and returns its sum of squared differences from the block of cur there;
// the block inside the frame as for subpel_cost, and comp_frame must exist.
double predict_block_subpel(Image cur, const SubpelReference &reference, int row, int col, int vector_row,
                            int vector_col);

#endif
