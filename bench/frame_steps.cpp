// Where the time of a frame goes: the steps of the frame loop timed one by
// one over the frames of a run, each on the pool the run would use, with no
// reading ahead so that the read shows as what it costs in the loop's turn.
// Takes the command line of blockmotion (the run-control file and options,
// --threads among them) and prints, for each step, the median and the mean
// of its milliseconds a frame, after the echo of the settings: reading the frame, building what the
// run reads (the byte copy, none for a frame read in place into it, and no pyramid level), the
// block search, and their sum.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "driver/source.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "util/util.h"

// Milliseconds since an arbitrary start, on a clock that only moves forward.
static double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Prints the median and the mean of the milliseconds of one step.
static void print_step(const char *step, std::vector<double> times)
{
    if (times.empty())
        return;
    double sum = 0;
    for (const double t : times)
        sum += t;
    std::sort(times.begin(), times.end());
    std::printf("%-8s median %7.3f ms  mean %7.3f ms a frame\n", step, times[times.size() / 2],
                sum / static_cast<double>(times.size()));
}

static void print_usage(const char *program)
{
    std::fprintf(stderr, "Usage: %s [blockmotion's options]... [NAME]\n", program);
}

int main(int argc, char **argv)
{
    const char *name = nullptr;
    if (parse_command_line(argc, argv, nullptr, print_usage, name) != Command::run)
        return 2;
    if (name != nullptr) {
        const std::string videorc = std::string("videorc.") + name;
        if (!read_videorc(videorc.c_str()))
            return 1;
    }
    apply_options(name != nullptr);
    std::unique_ptr<FrameSource> source = open_frame_source();
    Image frame = create_image(settings.width, settings.height);
    if (frame == nullptr)
        return 1;
    std::memset(frame[0], 0, static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height));
    // As the frame loop: no pyramid level, the search reading the byte copies.
    initialize(no_levels);
    const int threads = settings.threads > 0 ? settings.threads : usable_processors();
    if (!start_pool(threads))
        return 1;
    prepare_search();

    std::vector<double> read, build, search, total;
    // A source read in bands is read, as in the frame loop, straight into the
    // byte copy that the search reads, the pyramids exchanged first.
    const bool in_place = source->reads_in_bands();
    Image first = in_place ? cur_bytes : frame;
    source->read_frame(first, first);
    source->frame_taken();
    build_frame(first);
    for (std::int64_t n = std::int64_t{settings.first_frame} + 1; n <= settings.last_frame; n++) {
        if (source->ended())
            break;
        const double t0 = now_ms();
        if (in_place)
            swap_pyramids();
        Image target = in_place ? cur_bytes : frame;
        if (!source->read_frame(target, in_place ? prev_bytes : frame))
            break;
        source->frame_taken();
        const double t1 = now_ms();
        if (!in_place)
            swap_pyramids();
        build_frame(target);
        const double t2 = now_ms();
        estimate_frame();
        const double t3 = now_ms();
        read.push_back(t1 - t0);
        build.push_back(t2 - t1);
        search.push_back(t3 - t2);
        total.push_back(t3 - t0);
    }
    source->end_of_run();
    std::printf("%d x %d, %zu frames searched, %d threads\n", settings.width, settings.height,
                 total.size(), threads);
    for (auto [step, times] : {std::pair{"read", &read}, {"build", &build}, {"search", &search}, {"frame", &total}})
        print_step(step, *times);
    return 0;
}
