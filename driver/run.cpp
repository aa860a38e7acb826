#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "driver/driver.h"
#include "driver/source.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "util/util.h"

// The one frame buffer, held for the whole run like the pyramids; null when
// the frames are read in place.
static Image frame;
// Whether the source reads each frame straight into the byte copy of the
// pyramid that build_frame fills (a source that reads in bands on the pool):
// then build_frame has no copy to make, and a frame costs one pass over its
// bytes and one pool call fewer.
static bool frames_in_place;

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

// Tab completion gives the whole name, videorc.walk, where walk is meant: when
// the file looked for is missing and name is itself a run-control file, say
// which name to give.
static void suggest_name(const char *program, const char *name, const char *looked_for)
{
    constexpr char prefix[] = "videorc.";
    constexpr std::size_t prefix_length = sizeof prefix - 1;
    struct stat info;
    if (std::strncmp(name, prefix, prefix_length) != 0 || name[prefix_length] == '\0')
        return;
    if (stat(looked_for, &info) == 0 || errno != ENOENT)
        return;
    if (stat(name, &info) != 0 || !S_ISREG(info.st_mode))
        return;
    std::fprintf(stderr, "read_videorc(): %s is a run-control file: run '%s %s'\n", shown(name).text,
                 shown(program).text, shown(name + prefix_length).text);
}

bool frames_to_search()
{
    return settings.last_frame > settings.first_frame;
}

// Settings with which a run goes on but not as its user may mean: said once,
// before the first frame is read. When no frame is searched, only that.
static void warn_of_settings()
{
    const RunSettings &s = settings;
    if (!frames_to_search()) {
        std::fprintf(stderr, "start_run(): no frame will be searched: the last frame (to %d) is not "
                             "after the first (from %d)\n", s.last_frame, s.first_frame);
        return;
    }
    const std::size_t dest_length = std::strlen(s.dest_dir);
    const bool joined = dest_length > 0 && s.dest_dir[dest_length - 1] != '/';
    if (joined || s.output_name[0] == '\0') {
        // The name of the first frame searched, as its progress line will show it.
        make_frame_names(s.first_frame + 1);
        if (joined)
            std::fprintf(stderr, "start_run(): destination %s does not end in '/': output names join "
                                 "it straight to the stem, as in %s\n",
                         shown(s.dest_dir).text, shown(s.out_frame_name).text);
        if (s.output_name[0] == '\0')
            std::fprintf(stderr, "start_run(): no output line or an empty output value: output names "
                                 "have no stem, as in %s\n", shown(s.out_frame_name).text);
    }
    if (s.width / s.block_size == 0 || s.height / s.block_size == 0)
        std::fprintf(stderr, "start_run(): no block will be searched: the frame of %d x %d pixels is "
                             "smaller than a block of %d\n", s.width, s.height, s.block_size);
    else if (!range_line_read())
        std::fprintf(stderr, "start_run(): no range line: the search range is 0, every vector will be 0\n");
}

// The signal that asks the run to stop, 0 while none has come; read by the
// frame loop between frames, since nothing else is safe to do in a handler.
static volatile std::sig_atomic_t stop_signal;

static void note_stop_signal(int signal)
{
    stop_signal = signal;
}

// SA_RESTART: a read or write that the signal interrupts goes on, so that the
// frame in hand is finished whole. SA_RESETHAND: a second signal ends the
// program at once, for a frame that never ends (a frame file that is a pipe
// nobody writes). A signal ignored from the start stays ignored, as a shell
// wants for a program it runs in the background.
static void catch_stop_signals()
{
    struct sigaction action = {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction old;
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

const char *signal_name(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "signal";
}

// The most threads a run may ask for: far more than processors, fewer than a
// process can start.
static constexpr int max_threads = 1024;

// Starts the pool of the run: the threads the run-control file asks for, or
// one for every processor the process may run on when it asks for 0 or a
// negative number, or names none.
static void start_threads()
{
    const int asked = settings.threads;
    if (asked > max_threads) {
        std::fprintf(stderr, "start_run(): threads %d too many, at most %d\n", asked, max_threads);
        std::exit(1);
    }
    const int count = asked > 0 ? asked : usable_processors();
    if (asked < 0)
        std::fprintf(stderr, "start_run(): threads %d counts as 0: one thread for each processor\n", asked);
    if (!start_pool(count))
        std::exit(1);
}

// The source of the run's frames, opened by start_run and closed by end_run
// or the next run's start. Not destroyed at the end of the process: a thread
// that reads ahead may still wait on a pipe.
static FrameSource *source;

bool input_frame_rate(std::int64_t &numerator, std::int64_t &denominator)
{
    return source != nullptr && source->frame_rate(numerator, denominator);
}

static void close_source()
{
    delete source;
    source = nullptr;
}

std::int64_t source_frame_count()
{
    return source != nullptr ? source->frame_count() : -1;
}

// Where the next frame is read in place: the run's first frame, or a frame
// of the loop before or after the exchange of the pyramids.
enum class NextFrame { first, before_exchange, after_exchange };

// Brings the next frame of the source into the frame buffer, or, read in
// place, into the byte copy that is current once the pyramids are exchanged,
// the frame before beside it for the rest of a short frame (the first frame
// has none: the rest is what its copy holds); returns false when the source
// has ended before it.
static bool take_next_frame(NextFrame next)
{
    if (!frames_in_place) {
        // A source that reads ahead hands back a buffer of its own in frame.
        if (!source->read_frame(frame, frame))
            return false;
    } else {
        // A frame read beside the last frame's pass comes in a buffer of the
        // source's own, which takes the copy's for its next read.
        Image &copy = next == NextFrame::before_exchange ? prev_bytes : cur_bytes;
        Image target = copy;
        if (!source->read_frame(target, next == NextFrame::after_exchange ? prev_bytes : cur_bytes))
            return false;
        copy = target;
    }
    source->frame_taken();
    return true;
}

// The frame in hand, as build_frame takes it.
static Image frame_in_hand()
{
    return frames_in_place ? cur_bytes : frame;
}

// Whether the process ends with the run (end_runs_with_process).
static bool process_ends_with_run;

void end_runs_with_process()
{
    process_ends_with_run = true;
}

void end_run()
{
    close_source();
    // Ending 14 threads one join after another took 3.7 ms and more on a
    // busy machine, a twentieth of a 1080p run on 15 threads; they hold no
    // output and wait idle on the pool's locks, which are never destroyed.
    if (!process_ends_with_run)
        start_pool(1);
}

void start_run(const char *program, const char *name)
{
    hold_standard_descriptors();
    catch_stop_signals();
    if (name != nullptr) {
        const std::string videorc_name = std::string("videorc.") + name;
        if (!read_videorc(videorc_name.c_str())) {
            suggest_name(program, name, videorc_name.c_str());
            std::exit(1);
        }
    }
    apply_options(name != nullptr);
    close_source();
    // A YUV4MPEG2 header gives the frame size.
    source = open_frame_source().release();

    // Made even when the frames are read in place, so that a frame size too
    // large fails here, as before, with the same message.
    frame = create_image(settings.width, settings.height);
    if (frame == nullptr)
        std::exit(1);
    frames_in_place = source->reads_in_bands();
    if (frames_in_place) {
        free_image(frame);
        frame = nullptr;
    }

    // No pyramid level yet: the run's consumers ask for those they read.
    initialize(no_levels);
    // A short first frame then leaves zeros rather than indeterminate bytes.
    std::memset(frame_in_hand()[0], 0,
                static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height));
    warn_of_settings();
    start_threads();
    prepare_search();
    // A frame read in bands is already shared out on the pool.
    if (pool_threads() > 1 && frames_to_search() && !source->reads_in_bands()) {
        const std::int64_t frames = std::int64_t{settings.last_frame} - settings.first_frame + 1;
        std::unique_ptr<FrameSource> plain(source);
        source = nullptr;
        source = read_ahead_of(std::move(plain), frames).release();
    }

    // The first frame only gets its byte copy and the levels asked for; a
    // source ends the run when it ends before it.
    make_frame_names(settings.first_frame);
    take_next_frame(NextFrame::first);
    build_frame(frame_in_hand());
}

// The progress line on a terminal: its text as last drawn, the number of
// characters now shown (0: none), and when it was drawn.
static char progress_text[128];
static int progress_shown;
static double progress_drawn_at;

// Seconds on a clock that only moves forward.
static double monotonic_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Writes the bytes of the progress line to the terminal of standard error,
// past the stream that blanks the line before a message.
static void put_progress(const char *text)
{
    write_whole(2, text, std::strlen(text));
}

// Writes text from the first column, blanks over what a longer text left, and
// goes back to the first column, so that whatever is written next, a message
// above all, starts there.
static void show_progress(const char *text)
{
    const int length = static_cast<int>(std::strlen(text));
    char line[2 * sizeof progress_text + 2];
    std::snprintf(line, sizeof line, "%s%*s\r", text, std::max(progress_shown - length, 0), "");
    put_progress(line);
    progress_shown = length;
}

void hide_progress()
{
    if (progress_shown > 0) {
        char blanks[sizeof progress_text + 2];
        std::snprintf(blanks, sizeof blanks, "%*s\r", progress_shown, "");
        put_progress(blanks);
        progress_shown = 0;
    }
}

// Standard error while the progress line may be shown: each message written
// there, by whichever part of the program, blanks the line first, so that
// none is mixed with what is left of a longer progress line.
static std::FILE *messages_stream;
static std::FILE *plain_stderr;

static ssize_t write_message(void *, const char *data, std::size_t size)
{
    hide_progress();
    return static_cast<ssize_t>(write_whole(2, data, size));
}

// Puts the stream of write_message in place of standard error, unbuffered as
// standard error is; where it cannot be made, messages go out as before.
static void blank_progress_before_messages()
{
    if (messages_stream == nullptr) {
        cookie_io_functions_t functions = {};
        functions.write = write_message;
        messages_stream = fopencookie(nullptr, "w", functions);
        if (messages_stream == nullptr)
            return;
        std::setvbuf(messages_stream, nullptr, _IONBF, 0);
    }
    plain_stderr = stderr;
    stderr = messages_stream;
}

static void restore_standard_error()
{
    if (plain_stderr != nullptr) {
        stderr = plain_stderr;
        plain_stderr = nullptr;
    }
}

// Frame done of total, the rate since the loop began and the time the rest
// takes at that rate; without the total and the time left when total is
// unknown (below 0: a stream on a pipe). Drawn at most four times a second,
// so that fast frames do not flood the terminal, and whenever hidden since.
static void draw_progress(std::int64_t done, std::int64_t total, double started)
{
    const double now = monotonic_seconds();
    if (progress_shown > 0 && now - progress_drawn_at < 0.25 && (total < 0 || done < total))
        return;
    progress_drawn_at = now;
    const double rate = static_cast<double>(done) / std::max(now - started, 1e-6);
    if (total < 0) {
        std::snprintf(progress_text, sizeof progress_text, "frame %lld, %.1f frames/s", static_cast<long long>(done),
                      rate);
    } else {
        // A YUV4MPEG2 file's count is an upper bound, never below the frames read.
        total = std::max(total, done);
        const auto left = static_cast<long long>(static_cast<double>(total - done) / rate + 0.5);
        std::snprintf(progress_text, sizeof progress_text,
                      "frame %lld of %lld, %.1f frames/s, %lld:%02lld:%02lld left", static_cast<long long>(done),
                      static_cast<long long>(total), rate, left / 3600, left / 60 % 60, left % 60);
    }
    show_progress(progress_text);
}

// The frames the progress line counts to: those from first + 1 to last, or
// to the end of the source where it ends before last; -1 when the source
// does not know its length (a pipe, frame files to the end).
static std::int64_t frames_to_show(std::int64_t first, std::int64_t last)
{
    const std::int64_t count = source->frame_count();
    if (count < 0)
        return -1;
    return std::max<std::int64_t>(std::min(last, count - 1) - first, 0);
}

int run_frames(void (*frame_pass)(void *context, std::int32_t n), void *context)
{
    // 64-bit frame numbers, so that a last frame of 2^31 - 1 ends the loop.
    const std::int64_t first = settings.first_frame, last = settings.last_frame;
    const bool terminal = isatty(2) != 0;
    const std::int64_t progress_total = terminal ? frames_to_show(first, last) : 0;
    // With standard output on a terminal too, its lines go above the progress line.
    const bool output_on_terminal = terminal && isatty(1) != 0;
    const double started = monotonic_seconds();
    if (terminal)
        blank_progress_before_messages();
    int stopped = 0;
    for (std::int64_t n = first + 1; n <= last; n++) {
        if (stop_signal != 0) {
            stopped = stop_signal;
            break;
        }
        // A source that can tell it has no next frame (frame files to the end
        // of the sequence) ends the run before the frame's progress line.
        if (source->ended())
            break;
        // A source that may end shows it only to a read, which must come
        // before the progress line of a frame that may not be there. A signal
        // that came while the read waited has likely ended the program
        // writing the stream too: the run is still interrupted.
        const bool read_first = source->may_end();
        if (read_first && !take_next_frame(NextFrame::before_exchange)) {
            stopped = stop_signal;
            break;
        }
        swap_pyramids();
        make_frame_names(static_cast<std::int32_t>(n));
        if (output_on_terminal)
            hide_progress();
        std::printf("\nProcessing video fname: %s\n", settings.out_frame_name);
        if (output_on_terminal && progress_text[0] != '\0') {
            std::fflush(stdout);
            show_progress(progress_text);
        }
        if (!read_first)
            take_next_frame(NextFrame::after_exchange);
        build_frame(frame_in_hand());
        // The next frame may be read while this one is searched: the pass
        // reads this frame and the one before, not the buffer read into.
        if (frames_in_place && n < last)
            source->read_next_beside();
        frame_pass(context, static_cast<std::int32_t>(n));
        // Each frame's lines reach a pipe or a log as the frame ends.
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            stopped = stopped_by_output;
            break;
        }
        if (terminal)
            draw_progress(n - first, progress_total, started);
    }
    hide_progress();
    restore_standard_error();
    progress_text[0] = '\0';
    source->end_of_run();
    return stopped;
}

Image frame_buffer()
{
    return frame_in_hand();
}

// The help of --help, on standard output.
static void print_help(const char *program)
{
    std::printf("Usage: %s [OPTION]... [NAME]\n"
                "Estimates block motion in 8-bit grey video: raw frame files, one YUV4MPEG2 or\n"
                "raw planar file, or standard input.\n"
                "\n"
                "  blockmotion -i clips/walk.y4m   every frame of clips/walk.y4m, the defaults\n"
                "  blockmotion walk                the settings of the file videorc.walk\n"
                "  blockmotion walk --block 8      the same with blocks of 8 pixels\n"
                "\n",
                shown(program).text);
    print_option_help();
    std::printf("  -h, --help               print this help and exit with status 0\n"
                "      --version            print the version and exit with status 0\n"
                "\n");
    print_keyword_help();
    std::printf("\n"
                "A frame file holds width x height bytes of grey levels, row after row, and no\n"
                "header. With input, the frames come from one stream instead, a file or standard\n"
                "input: YUV4MPEG2, or raw planar frames back to back, of which the grey plane is\n"
                "read. Standard output: the settings read, and for each frame after the first\n"
                "a progress line with its output name. blockmotion writes no file: the output\n"
                "names are those of the files blockmotion-report writes. Warnings and errors go\n"
                "to standard error.\n"
                "\n"
                "Exit status: 0 when the run reaches its last frame or the end of its input, 1\n"
                "after an error, 130 or 143 after SIGINT (Ctrl-C) or SIGTERM, which stop the\n"
                "run after the frame in hand.\n");
}

// The echo and the progress lines are the program's whole output: a run
// that lost them has failed, as in run_report.
static int standard_output_status()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "run_blockmotion(): cannot write standard output\n");
        return 1;
    }
    return 0;
}

// The usage line of a wrong argument list, on standard error.
static void print_usage(const char *program)
{
    std::fprintf(stderr, "Usage: %s videorc\n", shown(program).text);
}

int run_blockmotion(int argc, char **argv)
{
    const char *program = argc > 0 ? argv[0] : "blockmotion";
    const char *name = nullptr;
    const Command command = parse_command_line(argc, argv, nullptr, print_usage, name);
    if (command == Command::help) {
        print_help(program);
        return standard_output_status();
    }
    if (command == Command::version) {
        std::printf("blockmotion %s\n", BLOCKMOTION_VERSION);
        return standard_output_status();
    }
    // The name of the run-control file is put together on the heap.
    try {
        start_run(program, name);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "run_blockmotion(): memory allocation error!\n");
        return 1;
    }
    // The positions found are not kept; the last frame searched is, for the
    // message of a run that stops early.
    std::int32_t last_done = settings.first_frame;
    const int stopped = run_frames(+[](std::int32_t *done, std::int32_t n) {
        estimate_frame();
        *done = n;
    }, &last_done);
    if (stopped > 0) {
        std::fprintf(stderr, "run_blockmotion(): interrupted by %s after frame %d\n", signal_name(stopped),
                     last_done);
        return 128 + stopped;
    }
    if (stopped == stopped_by_output) {
        std::fprintf(stderr, "run_blockmotion(): cannot write standard output\n");
        return 1;
    }
    end_run();
    return standard_output_status();
}
