// Block-sum pyramids: level k holds, at every pixel position (r, c) whose
// 2^k x 2^k square lies inside the frame, the sum of that square's pixels.
// Levels keep the full frame resolution, so the sum of a square at any pixel
// offset is one lookup.
#ifndef BLOCKMOTION_PYRAMID_PYRAMID_H
#define BLOCKMOTION_PYRAMID_PYRAMID_H

#include "image/image.h"
#include "settings/settings.h"

#include <cstdint>

// A table of levels + 1 integer images, indexed by level.
using Pyramid = IntImage *;

// The largest block size accepted: from 2^12 on, level sums of bright squares
// no longer fit a signed 32-bit integer.
inline constexpr int max_block_size = 1 << 11;

// Number of levels above level 0; block_size is 2^levels.
extern int levels;
// Entry k is 2^k, the side of a level-k square: 1, 2, 4, ..., block_size.
extern int *level_step;
// Sums of the frame being estimated, and of the frame before it.
extern Pyramid cur_pyramid;
extern Pyramid prev_pyramid;
// Level 0 of cur_pyramid and of prev_pyramid as bytes, the frame's own
// samples: the block search reads its exact SADs here, a quarter of the
// memory of level 0. Each is filled with its pyramid and exchanged with it.
extern Image cur_bytes;
extern Image prev_bytes;

// Returns the address of the sample at (r, c) of level k of pyramid, whose
// rows are settings.width samples apart.
inline const std::int32_t *sample_at(Pyramid pyramid, int k, std::int64_t r, std::int64_t c)
{
    return pyramid[k][0] + r * settings.width + c;
}

// Returns the address of the byte at (r, c) of a byte copy of level 0.
inline const std::uint8_t *byte_at(Image bytes, std::int64_t r, std::int64_t c)
{
    return bytes[0] + r * settings.width + c;
}

// A set of pyramid levels: bit k stands for level k. A level is summed from
// the level below it when that one is built too, and from the frame's bytes
// otherwise, so that a set builds and makes no level outside it.
using LevelSet = std::uint32_t;
inline constexpr LevelSet no_levels = 0;
inline constexpr LevelSet every_level = ~LevelSet{0};

// Returns the set of level k alone.
constexpr LevelSet level_bit(int k)
{
    return LevelSet{1} << k;
}

// Derives levels from block_size and creates level_step, the tables of both
// pyramids, their byte copies of level 0 at the frame size, and the level
// images of the levels in made (every level unless said otherwise): the
// levels that build_frame then builds. Ends the process
// with status 1 after a message when the block size is not a power of two or
// is above max_block_size, or when any table or image cannot be made.
void initialize(LevelSet made = every_level);

// What make_pyramids could not make.
enum class PyramidFailure { none, block_not_power_of_two, block_too_large, tables, images };

// initialize's work for a caller that goes on after a failure: derives
// levels and makes level_step, both pyramids (the level images of made, and
// null entries for the others) and their byte copies for the block and frame
// size of settings, in place of those the globals named (free_pyramids frees
// them first). Returns none; otherwise makes nothing, leaves the globals as
// they were, and says why: the block size is not a power of two, or above
// max_block_size; memory ran out for level_step or a pyramid's table (no
// message); a level or byte copy could not be made, after the message of
// create_int_image or create_image.
PyramidFailure make_pyramids(LevelSet made = every_level);

// Frees the pyramids, their byte copies and level_step, as make_pyramids or
// initialize made them for the current levels, and leaves them null.
void free_pyramids();

// Fills every level of pyramid from frame, over each level's valid domain
// (rows 0 to height - 2^k, columns 0 to width - 2^k), and, when pyramid is
// cur_pyramid or prev_pyramid, its byte copy of level 0; samples outside the
// domains are left untouched. Makes first the level images that
// make_pyramids left out, and ends the process with status 1 after the
// message of create_int_image when one cannot be made.
void fill_pyramid(Image frame, Pyramid pyramid);

// Fills cur_pyramid from frame.
void build_pyramid(Image frame);

// The frame loop's build: fills cur_bytes from frame (unless frame is
// cur_bytes itself, read in place), and of cur_pyramid only
// the levels that a consumer of the run reads, those made by make_pyramids
// and those asked for since with need_pyramid_levels; with none, no level.
void build_frame(Image frame);

// Says that a consumer is about to read the levels of wanted of both
// pyramids: makes the images of any that are not made, builds
// at once in each pyramid whose byte copy holds a frame (filled by
// build_frame or fill_pyramid) the levels it lacks, from that copy, and has
// build_frame build them for every later frame. Does nothing when the levels
// are there. Called on one thread while nothing reads the pyramids. Ends the
// process with status 1 after the message of create_int_image when an image
// cannot be made.
void need_pyramid_levels(LevelSet wanted);

// Starts another run on the pyramids as they are made: neither holds a
// frame, and build_frame builds no level until a consumer asks for it
// (need_pyramid_levels), as after make_pyramids(no_levels); the level images
// already made stay, to be filled again. For a caller that runs the frame
// loop several times in one process.
void forget_pyramid_frames();

// The number of level images filled since the process started, each level of
// each pyramid counted once a build: what the tests read to see which levels
// a run builds.
extern std::int64_t levels_filled;

// Returns a number that tells apart the frames that prev_bytes holds: another
// one for each frame that build_frame or fill_pyramid puts in a byte copy, so
// that a table made from prev_bytes knows whether it still holds its frame.
std::int64_t prev_bytes_frame();

// Exchanges cur_pyramid and prev_pyramid, and their byte copies of level 0;
// no sample is copied.
void swap_pyramids();

#endif
