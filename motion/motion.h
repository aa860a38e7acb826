// Motion estimation: the pass over all blocks of a frame and the best-first
// block search on the two block-sum pyramids.
#ifndef BLOCKMOTION_MOTION_MOTION_H
#define BLOCKMOTION_MOTION_MOTION_H

// Searches every block that lies wholly inside the frame, in raster order,
// against the previous frame; the positions found are dropped. Needs both
// pyramids built.
void estimate_frame();

// Delivers in ref_row, ref_col the top-left corner of the best match in the
// previous frame for the block of the current frame at (row, col), found by
// the staged best-first pyramid search within search_range along each axis.
// The caller guarantees that the block lies wholly inside the frame.
void search_block(int row, int col, int &ref_row, int &ref_col);

#endif
