#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "driver/driver.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"

// The one frame buffer, held for the whole run like the pyramids.
static Image frame;

// Puts /dev/null, read-only, on each of descriptors 0, 1 and 2 that is
// closed. Otherwise the next file opened would take that number: the echo and
// progress lines, or the messages, would be written into a CSV file or a
// picture. Writes to a read-only descriptor fail, so a closed standard output
// is still reported at the end of the run.
static void hold_standard_descriptors()
{
    int fd;
    while ((fd = open("/dev/null", O_RDONLY)) >= 0 && fd <= 2) {
    }
    if (fd > 2)
        close(fd);
}

void start_run(const char *name)
{
    hold_standard_descriptors();
    const std::string videorc_name = std::string("videorc.") + name;
    read_videorc(videorc_name.c_str());

    frame = create_image(settings.width, settings.height);
    if (frame == nullptr)
        std::exit(1);
    // A short first frame then leaves zeros rather than indeterminate bytes.
    std::memset(frame[0], 0,
                static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height));

    initialize();

    // The first frame only gets its pyramid.
    make_frame_names(settings.first_frame);
    read_frame(frame);
    build_pyramid(frame);
}

void run_frames(void (*frame_pass)(std::int32_t n))
{
    // 64-bit frame numbers, so that a last frame of 2^31 - 1 ends the loop.
    const std::int64_t last = settings.last_frame;
    for (std::int64_t n = std::int64_t{settings.first_frame} + 1; n <= last; n++) {
        swap_pyramids();
        make_frame_names(static_cast<std::int32_t>(n));
        std::printf("\nProcessing video fname: %s\n", settings.out_frame_name);
        read_frame(frame);
        build_pyramid(frame);
        frame_pass(static_cast<std::int32_t>(n));
    }
}

Image frame_buffer()
{
    return frame;
}

int run_blockmotion(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s videorc\n", argc > 0 ? argv[0] : "blockmotion");
        std::exit(1);
    }
    // The name of the run-control file is put together on the heap.
    try {
        start_run(argv[1]);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "run_blockmotion(): memory allocation error!\n");
        return 1;
    }
    // The positions found are not kept.
    run_frames([](std::int32_t) { estimate_frame(); });

    // The echo and the progress lines are the program's whole output: a run
    // that lost them has failed, as in run_report.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "run_blockmotion(): cannot write standard output\n");
        return 1;
    }
    return 0;
}
