// Helpers shared by the unit tests: settings for a run without a run-control
// file, frames built in memory, pyramids set up as the frame loop does it,
// release of the start-up allocations so that one test process can set up
// many runs, and files and shell commands for the tests that run programs.
#ifndef BLOCKMOTION_TESTS_SUPPORT_H
#define BLOCKMOTION_TESTS_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"

// Clears settings and sets the frame size, block size and search range, and
// chooses the compiled copies for them (choose_motion_kernels) with the
// kernels in force.
void set_run(int width, int height, int block_size, int search_range);

// Frees the pyramids, their byte copies of level 0 and the step table made by
// initialize, if any.
void release_pyramids();

// Frees an image made by create_image or create_int_image.
void release_image(Image image);
void release_image(IntImage image);

// Returns a new frame of the run's size holding pixels (row-major, width * height).
Image make_frame(const std::vector<std::uint8_t> &pixels);

// Sets up a run of the given size, block size and range (set_run, initialize,
// prepare_search with the kernels in force) and builds the previous and the
// current pyramid from the two frames (width * height bytes each) as the
// frame loop does: build, exchange, build; frees the pyramids of an earlier
// set-up first.
void load_pyramids(int width, int height, int block_size, int search_range,
                   const std::vector<std::uint8_t> &prev, const std::vector<std::uint8_t> &cur);

// Returns width * height bytes of seeded pseudo-random grey levels.
std::vector<std::uint8_t> random_pixels(int width, int height, std::uint32_t seed);

// Returns the frame prev (width * height bytes) with its content moved by
// (dy, dx): the pixel at (r, c) of prev is at (r + dy, c + dx), and the edge
// pixels of prev are repeated where nothing moves in.
std::vector<std::uint8_t> shifted(const std::vector<std::uint8_t> &prev, int width, int height, int dy,
                                  int dx);

// Returns the content of a file, or an empty string when it cannot be read.
std::string read_file(const std::string &path);

// Writes bytes to a file, replacing it.
void write_file(const std::string &path, const std::string &bytes);

// Returns a fresh empty folder under the system's temporary folder.
std::string make_temp_dir();

// Returns text as one word of a POSIX shell command: in single quotes, each
// single quote in it written as '\''.
std::string shell_quoted(const std::string &text);

// What a run of blockmotion-report ended with: its exit status (-1 when it
// did not exit) and its standard output and error.
struct ReportOutcome {
    int status;
    std::string out, err;
};

// Runs blockmotion-report with args (already quoted for the shell) in folder.
ReportOutcome report_in(const std::string &folder, const std::string &args);

// Returns the lines of text, without their line feeds.
std::vector<std::string> lines_of(const std::string &text);

#endif
