// blockmotion-report: the frame loop of blockmotion with the match positions
// kept and shown, as a picture of the motion field, the compensated frame,
// CSV rows of the vectors and summary lines.
#ifndef BLOCKMOTION_REPORT_REPORT_H
#define BLOCKMOTION_REPORT_REPORT_H

#include <cstdint>

#include "image/image.h"

// The report program, blockmotion-report [--exhaustive] [--pictures
// ppm|png|none] videorc: the same start-up and frame loop as blockmotion,
// writing a motion-field picture and the compensated frame (PPM and PGM, PNG,
// or neither) and CSV rows of the vectors into the destination folder, and one
// summary line per frame. Returns 0; 1 after a message when a file or standard
// output could not be written whole; 128 plus the signal's number after a
// message when SIGINT or SIGTERM stopped the run between frames. Other
// failures end the process with status 1. A run that stops early says on
// standard error which frame was the last written whole.
int run_report(int argc, char **argv);

// The motion-field picture: red, green and blue bytes, three per pixel of the
// frame. Made by create_picture; null before.
extern Image picture;

// Makes picture for the run's frame size. Returns false after a message on
// standard error when the frame is too wide for a colour row or memory runs
// out.
bool create_picture();

// Fills picture with the frame, dimmed so that the vectors drawn over it
// stand out.
void draw_frame(Image frame);

// Draws over picture the motion of the block at (row, col) whose match is at
// (ref_row, ref_col): an arrow from the block's centre in the direction its
// content moved, scale times its length, coloured by direction and length;
// a light dot when it stayed in place.
void draw_vector(int row, int col, int ref_row, int ref_col, double scale);

// write_ppm_image's contract for a PNG file: writes rows (height entries of
// width pixels, three bytes each when rgb_input is nonzero, one grey byte
// otherwise) to path as an 8-bit colour file when rgb_output is nonzero, grey
// otherwise, under a temporary name renamed to path once whole. Returns true
// when path holds the whole file; false after a message naming path on
// standard error ("write_png_image(): no pixels to write" when width or height
// is 0 or less, "... cannot open file", "... cannot replace file", "... write
// error", "... close error"), leaving path as it was.
bool write_png_image(const char *path, std::uint8_t *const *rows, int width, int height, int rgb_input,
                     int rgb_output);

#endif
