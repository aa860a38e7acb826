#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"

// The one frame buffer, held for the whole run like the pyramids.
static Image frame;

void start_run(const char *name)
{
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
    start_run(argv[1]);
    // The positions found are not kept.
    run_frames([](std::int32_t) { estimate_frame(); });
    return 0;
}
