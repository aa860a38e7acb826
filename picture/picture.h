// Pictures of a motion field for people to read: the field as arrows over
// the dimmed frame with a legend strip under it, the colour coding of the
// optical-flow benchmarks, the amplified residual of the compensation, and
// the frames of a YUV4MPEG2 video of any of them. Plain data in, pixels out:
// nothing here reads the settings, writes a file or prints a message, so that
// the pictures of several frames can be made side by side.
#ifndef BLOCKMOTION_PICTURE_PICTURE_H
#define BLOCKMOTION_PICTURE_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A picture of width x height pixels of channels bytes each (3: red, green,
// blue; 1: grey), row after row with no gap.
struct Picture {
    int width = 0, height = 0, channels = 3;
    std::vector<std::uint8_t> pixels;

    std::uint8_t *row(int r) { return pixels.data() + static_cast<std::size_t>(r) * width * channels; }
    const std::uint8_t *row(int r) const
    {
        return pixels.data() + static_cast<std::size_t>(r) * width * channels;
    }
};

// Makes picture width x height of channels bytes a pixel, every byte value;
// keeps its memory when it had room.
void reset_picture(Picture &picture, int width, int height, int channels, std::uint8_t value);

// Writes into rows the address of every row of picture, for writers that take
// a table of rows.
void picture_rows(Picture &picture, std::vector<std::uint8_t *> &rows);

// The motion found for the blocks of a frame: block_rows x block_cols blocks
// of block_size pixels, the block at (i, j) having its top-left corner at
// (i * block_size, j * block_size) and its match at positions[2 * (i *
// block_cols + j)] (row, then column), in the previous frame.
struct MotionField {
    int block_size = 0, block_rows = 0, block_cols = 0;
    const std::int32_t *positions = nullptr;
};

// The colour of the flow (u, v) (pixels moved right and down) in the coding
// of the Middlebury optical-flow benchmark: the hue of its direction on the
// wheel of 55 colours (red, yellow, green, cyan, blue, magenta, 15, 6, 4, 11,
// 13 and 6 steps between them), at full saturation when its length is radius,
// paler toward white when shorter, and darkened to three quarters beyond.
// radius must be above 0.
void flow_colour(double u, double v, double radius, std::uint8_t rgb[3]);

// Returns the smallest of the round lengths 1, 1.5, 2, 3, 4, 5, 6, 8 times a
// power of ten that is at least length (1 for a length of at most 1): the edge
// of the colour wheel, so that it changes seldom from frame to frame.
double round_up_length(double length);

// Returns the largest of those round numbers that is at most value (0.01 when
// value is smaller): the arrow scale and the legend's arrow.
double round_down_number(double value);

// The choices of the field picture: the arrows' length per pixel of motion
// (0: chosen from the field), one arrow per arrow_every x arrow_every blocks
// (0: chosen from the frame's size).
struct FieldStyle {
    double arrow_scale = 0;
    int arrow_every = 0;
};

// What a field picture shows, as its legend says: the arrow scale, the blocks
// per arrow along each axis, the length at the edge of the colour wheel, and
// the unit of the drawing (line width and text size in pixels), from the
// frame's width.
struct FieldLayout {
    double arrow_scale = 1;
    int arrow_every = 1;
    double wheel_radius = 1;
    int unit = 1;
};

// Returns the drawing unit of a picture width pixels wide: 1 up to about 960
// pixels, then one more for every 640.
int drawing_unit(int width);

// Returns the height of the legend strip under a picture width pixels wide.
int legend_height(int width);

// Returns the layout of the field picture of field on a frame width pixels
// wide, following style where it chooses: one arrow per group of blocks at
// least 16 units apart; arrows scaled so that the 90th percentile of the
// groups' motions that are not zero reaches the next group, rounded down to
// a round number; the wheel's edge the longest motion, rounded up.
FieldLayout choose_field_layout(const MotionField &field, int width, FieldStyle style);

// Returns the motion of group (gi, gj) of layout.arrow_every blocks square
// (fewer at the right and bottom edges): the median of its blocks' motions
// along each axis, in pixels moved down (dy) and right (dx) from the previous
// frame to this one, the negated vectors; the mean of the two middle ones for
// an even count.
void group_motion(const MotionField &field, int every, int gi, int gj, double &down, double &right);

// Draws the field picture of a frame of width x height grey pixels (frame,
// row after row) into picture: width x (height + legend_height(width)) colour
// pixels: the frame dimmed, one arrow per group of layout's blocks from the
// group's centre along its motion, layout.arrow_scale times as long, in its
// flow colour (wheel edge layout.wheel_radius) with a dark edge, a light dot
// for a group that stayed in place; under it the legend: an arrow of a round
// number of pixels of motion with that number, the scale, the blocks per
// arrow, the dot, and the colour wheel with the length at its edge.
void draw_field_picture(Picture &picture, const std::uint8_t *frame, int width, int height,
                        const MotionField &field, const FieldLayout &layout);

// Draws the flow picture of field on a frame of width x height into picture:
// width x (height + legend_height(width)) colour pixels, each block in the
// flow colour of its motion (wheel edge radius), black where no block covers
// the frame; under it the legend: the colour wheel with the length at its
// edge.
void draw_flow_picture(Picture &picture, int width, int height, const MotionField &field, double radius);

// Returns the length at the edge of the wheel of the flow picture of field:
// its longest motion, rounded up.
double flow_wheel_radius(const MotionField &field);

// The gain of the residual picture: grey levels of the picture per grey level
// of difference.
inline constexpr int residual_gain = 4;

// Draws into picture the residual of a frame of width x height grey pixels
// and its compensation (both row after row): width x height grey pixels, each
// the absolute difference times residual_gain, at most 255.
void draw_residual_picture(Picture &picture, const std::uint8_t *frame, const std::uint8_t *compensated,
                           int width, int height);

// Blends colour rgb over the colour pixel (x, y) of picture, alpha of it (1:
// replaces it); nothing outside the picture.
void blend_pixel(Picture &picture, int x, int y, const std::uint8_t rgb[3], double alpha);

// Draws over a colour picture the segment from (x0, y0) to (x1, y1), in pixel
// units from the top-left corner of the picture (pixel (x, y) spans x to x +
// 1), width wide with round ends, its edges smoothed over a pixel.
void draw_segment(Picture &picture, double x0, double y0, double x1, double y1, double width,
                  const std::uint8_t rgb[3]);

// Draws over a colour picture the filled triangle of corners (xs[k], ys[k]),
// its edges smoothed over a pixel; nothing when its corners are in a line.
void draw_triangle(Picture &picture, const double xs[3], const double ys[3], const std::uint8_t rgb[3]);

// Draws over a colour picture the disc of centre (cx, cy) and radius, its
// edge smoothed over a pixel.
void draw_disc(Picture &picture, double cx, double cy, double radius, const std::uint8_t rgb[3]);

// Paints the pixels of a colour picture from (x, y), width x height of them,
// clipped to the picture.
void fill_rectangle(Picture &picture, int x, int y, int width, int height, const std::uint8_t rgb[3]);

// The font of the legends: a character's advance and a line's height, in dots.
inline constexpr int glyph_advance = 6, line_height = 10;

// Draws text (lower-case letters, digits, blank and .,:-/()=+%x) at column x,
// row y (the top of its line) in the font of the legends, scale pixels a dot,
// in colour rgb, clipped to picture; other characters leave a blank. Returns
// the column after its last character.
int draw_text(Picture &picture, int x, int y, const char *text, int scale, const std::uint8_t rgb[3]);

// Returns the width in pixels of text drawn at scale by draw_text.
int text_width(const char *text, int scale);

// The size of the frames of a video of pictures width x height: the next even
// numbers, so that 4:2:0 encoders take them.
int video_size(int size);

// Returns the header line of a YUV4MPEG2 stream of 4:2:0 frames of the video
// size of width x height at rate_numerator / rate_denominator frames a
// second, progressive, square pixels, studio range.
std::string y4m_header(int width, int height, int rate_numerator, int rate_denominator);

// Makes in frame the frame of a YUV4MPEG2 stream of y4m_header(picture's
// size): "FRAME\n", then the luma plane and the two chroma planes of half
// size, converted from the picture's red, green and blue (or grey) with the
// coefficients that players take for a stream of that size saying none
// (BT.709 from 1280 wide or above 576 high, BT.601 below), studio range, the
// last column and row repeated to the even size.
void y4m_frame(std::vector<std::uint8_t> &frame, const Picture &picture);

#endif
