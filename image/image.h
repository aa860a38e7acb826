// Image buffers: a table of row references over one contiguous block of samples.
//
// Images carry no dimensions; every image of a run has the frame's size, and
// users take it from the settings. Row r starts exactly r * width samples
// after row 0, so the whole image can also be walked flat from row 0.
#ifndef BLOCKMOTION_IMAGE_IMAGE_H
#define BLOCKMOTION_IMAGE_IMAGE_H

#include <cstdint>

// A grey image of 8-bit samples: image[row][col].
using Image = std::uint8_t **;
// The same layout with signed 32-bit samples, as used by the pyramid levels.
using IntImage = std::int32_t **;

// Returns a new image of height rows of width bytes, samples uninitialised,
// or null after a message on standard error when a size is negative, the
// sample count does not fit a signed 32-bit integer, or memory runs out.
// Zero sizes are valid and make an empty image.
Image create_image(int width, int height);

// Returns a new image of height rows of width 32-bit integers, or null after a
// message on standard error, on the same conditions as create_image and when
// the byte count (width * height * 4) does not fit a signed 32-bit integer.
IntImage create_int_image(int width, int height);

// Frees an image made by create_image, its rows and its samples; does
// nothing for null.
void free_image(Image image);

// Frees an image made by create_int_image likewise.
void free_int_image(IntImage image);

#endif
