#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "util/util.h"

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

// Frame files longer than a frame in this run: the first is reported as it
// is read, the others only counted, so that a long run says it once.
static long long long_frames;
static long long long_frame_needed;

// What the size of a long frame file may mean, when it can tell: the frame
// size of the run-control file cannot be checked otherwise. Width and height
// swapped (a rotated video) give the same size and cannot be told at all.
static const char *size_hint(long long size, long long needed)
{
    if (size == 2 * needed)
        return ": twice the bytes, 16-bit samples? this program reads 8-bit frames";
    if (2 * size == 3 * needed)
        return ": 1.5 times the bytes, a 4:2:0 frame with its colour planes? this program reads "
               "the grey plane alone";
    return "";
}

// Reports a frame file of more than needed bytes, of which only the first
// needed are read; only regular files have a size to compare.
static void check_long_frame(std::FILE *file, const char *name, long long needed)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= needed)
        return;
    if (long_frames++ > 0)
        return;
    long_frame_needed = needed;
    std::fprintf(stderr, "read_frame(): long frame file: %s holds %lld bytes, %lld needed%s\n",
                 shown(name).text, static_cast<long long>(info.st_size), needed,
                 size_hint(info.st_size, needed));
}

void read_frame(Image image)
{
    const char *name = settings.in_frame_name;
    std::FILE *file = std::fopen(name, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "read_frame(): cannot open file: %s\n", shown(name).text);
        std::exit(1);
    }

    // The frame buffer is one block of width * height bytes from row 0.
    const std::size_t needed =
        static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height);
    const std::size_t got = std::fread(image[0], 1, needed, file);
    if (got < needed) {
        if (std::ferror(file)) {
            std::fprintf(stderr, "read_frame(): read error: %s\n", shown(name).text);
            std::exit(1);
        }
        // The rest of the buffer keeps the previous frame's pixels.
        std::fprintf(stderr, "read_frame(): short frame file: %s holds %lld bytes, %lld needed\n",
                     shown(name).text, static_cast<long long>(got), static_cast<long long>(needed));
    } else {
        check_long_frame(file, name, static_cast<long long>(needed));
    }
    std::fclose(file);
}

void report_long_frames()
{
    const long long more = long_frames - 1;
    if (more == 1)
        std::fprintf(stderr, "read_frame(): 1 more frame file was longer than %lld bytes\n",
                     long_frame_needed);
    else if (more > 1)
        std::fprintf(stderr, "read_frame(): %lld more frame files were longer than %lld bytes\n",
                     more, long_frame_needed);
    long_frames = 0;
}
