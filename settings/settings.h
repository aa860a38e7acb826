// The settings of a run, read by every part of the program. A folder of its
// own at the foot of the structure that includes nothing of the project, so
// that the pyramid, the search and the prediction can read the sizes without
// depending on the frame driver.
#ifndef BLOCKMOTION_SETTINGS_SETTINGS_H
#define BLOCKMOTION_SETTINGS_SETTINGS_H

#include <cstdint>

// The settings of one run. Zero at program start; read_videorc fills all but
// the two frame names, which make_frame_names rewrites for every frame, and
// open_input takes a width or height left at 0 from a YUV4MPEG2 header.
struct RunSettings {
    // From the run-control file.
    char source_dir[1024];
    char dest_dir[1024];
    char sequence_name[80];
    char output_name[80];
    std::int32_t first_frame;
    std::int32_t last_frame;
    // Nonzero when "to" says end: last_frame is then 2^31 - 1, and the run
    // ends with its input, the end of the stream or the first missing frame
    // file, as a run that has reached its last frame.
    std::int32_t to_end;
    std::int32_t count_type;
    std::int32_t width;
    std::int32_t height;
    std::int32_t block_size;
    std::int32_t search_range;
    // The whole sequence in one file, "-" for standard input; input_given is
    // nonzero once an "input" line was read, since its value may be empty.
    char input_name[1024];
    std::int32_t input_given;
    // The layout of raw planar input: "gray", "420" (also when empty), "422",
    // "444".
    char chroma[16];
    // Threads of the search and the pyramid build: 1 for the calling thread
    // alone, 0 (no threads line) for every processor the process may run on.
    std::int32_t threads;

    // Built by make_frame_names for the frame in hand.
    char in_frame_name[1000];
    char out_frame_name[1000];
};

// The process-wide settings.
extern RunSettings settings;

#endif
