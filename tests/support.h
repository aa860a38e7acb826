// Helpers shared by the unit tests: settings for a run without a run-control
// file, frames built in memory, and release of the start-up allocations so
// that one test process can set up many runs.
#ifndef BLOCKMOTION_TESTS_SUPPORT_H
#define BLOCKMOTION_TESTS_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"

// Clears settings and sets the frame size, block size and search range.
void set_run(int width, int height, int block_size, int search_range);

// Frees the pyramids and step table made by initialize, if any.
void release_pyramids();

// Frees an image made by create_image or create_int_image.
void release_image(Image image);
void release_image(IntImage image);

// Returns a new frame of the run's size holding pixels (row-major, width * height).
Image make_frame(const std::vector<std::uint8_t> &pixels);

// Sets up a run of the given size, block size and range and builds the
// previous and the current pyramid from the two frames (width * height bytes
// each); frees the pyramids of an earlier set-up first.
void load_pyramids(int width, int height, int block_size, int search_range,
                   const std::vector<std::uint8_t> &prev, const std::vector<std::uint8_t> &cur);

// Returns width * height bytes of seeded pseudo-random grey levels.
std::vector<std::uint8_t> random_pixels(int width, int height, std::uint32_t seed);

// Returns the content of a file, or an empty string when it cannot be read.
std::string read_file(const std::string &path);

// Writes bytes to a file, replacing it.
void write_file(const std::string &path, const std::string &bytes);

// Returns a fresh empty folder under the system's temporary folder.
std::string make_temp_dir();

#endif
