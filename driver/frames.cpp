#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"

// A name cut to fit its field would name another file, so a name too long
// for it ends the run.
static void check_name_length(int length, std::size_t capacity, std::int32_t n)
{
    if (length < 0 || static_cast<std::size_t>(length) >= capacity) {
        std::fprintf(stderr, "make_frame_names(): name of frame %d longer than %zu characters\n",
                     n, capacity - 1);
        std::exit(1);
    }
}

void make_frame_names(std::int32_t n)
{
    RunSettings &s = settings;
    constexpr std::size_t in_size = sizeof s.in_frame_name;
    constexpr std::size_t out_size = sizeof s.out_frame_name;
    if (s.count_type == 0) {
        check_name_length(std::snprintf(s.in_frame_name, in_size, "%s%s.%d",
                                        s.source_dir, s.sequence_name, n), in_size, n);
        check_name_length(std::snprintf(s.out_frame_name, out_size, "%s%s.%d.ppm",
                                        s.dest_dir, s.output_name, n), out_size, n);
    } else {
        check_name_length(std::snprintf(s.in_frame_name, in_size, "%s%s.%03d",
                                        s.source_dir, s.sequence_name, n), in_size, n);
        check_name_length(std::snprintf(s.out_frame_name, out_size, "%s%s.%03d.ppm",
                                        s.dest_dir, s.output_name, n), out_size, n);
    }
}

void read_frame(Image image)
{
    const char *name = settings.in_frame_name;
    std::FILE *file = std::fopen(name, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "read_frame(): cannot open file: %s\n", name);
        std::exit(1);
    }

    // The frame buffer is one block of width * height bytes from row 0.
    const std::size_t needed =
        static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height);
    const std::size_t got = std::fread(image[0], 1, needed, file);
    if (got < needed) {
        if (std::ferror(file)) {
            std::fprintf(stderr, "read_frame(): read error: %s\n", name);
            std::exit(1);
        }
        // The rest of the buffer keeps the previous frame's pixels.
        std::fprintf(stderr, "read_frame(): short frame file: %s holds %lld bytes, %lld needed\n",
                     name, static_cast<long long>(got), static_cast<long long>(needed));
    }
    std::fclose(file);
}
