// The pictures, video and page of a run of the report: the options that
// choose them, the making of a frame's pictures (on the workers of the
// picture stage for PNG files, in place otherwise), the writing of its files
// and video frame when the frame is finished, and the page at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "driver/driver.h"
#include "motion/motion.h"
#include "report/report.h"
#include "util/util.h"

namespace {

// The picture files --pictures writes.
enum class Format { ppm, png, none };

const char *const kind_names[picture_kinds] = {"field", "comp", "flow", "residual"};
// The endings of each kind's files, PPM and PGM, then PNG.
const char *const ppm_endings[picture_kinds] = {".ppm", ".comp.pgm", ".flow.ppm", ".residual.pgm"};
const char *const png_endings[picture_kinds] = {".png", ".comp.png", ".flow.png", ".residual.png"};

// The choices of the options, and what start_pictures makes of them.
struct PictureRun {
    Format format = Format::ppm;
    bool format_given = false;
    // The kinds written, in the order given; the first is the video's.
    int kinds[picture_kinds] = {kind_field, kind_comp};
    int kind_count = 2;
    FieldStyle style;
    bool scale_given = false, every_given = false;
    const char *video_path = nullptr;
    bool html = false;

    // Made at start-up.
    bool started = false;
    int video_fd = -1;         // the video stream, or -1
    std::string video_name;    // as messages name it
    int video_kind = kind_field;
    int threads = 1;           // the pool's threads, for the page
    PageRun page;
    // The page's thumbnails: those of every thumbnail_stride-th frame, so
    // many kept.
    std::size_t thumbnail_stride = 1, thumbnails = 0;
};

// The most thumbnails the page holds: every frame's of a short run, every
// second, fourth... frame's of a longer one, so that the page stays small
// (a 1080p thumbnail is some 40 kB of the page).
constexpr std::size_t page_thumbnails = 120;

// On the heap and never destroyed: the workers read it until the process ends.
PictureRun &run = *new PictureRun;

bool kind_written(int kind)
{
    return std::find(run.kinds, run.kinds + run.kind_count, kind) != run.kinds + run.kind_count;
}

// Reads a --pictures value, FORMAT or FORMAT:KINDS, into run. Returns false
// when FORMAT names no format; ends the run after a message for a list of
// kinds that names an unknown one, one twice or none.
bool take_pictures_value(const char *value)
{
    const char *colon = std::strchr(value, ':');
    const std::string format(value, colon != nullptr ? static_cast<std::size_t>(colon - value) : std::strlen(value));
    if (format == "ppm")
        run.format = Format::ppm;
    else if (format == "png")
        run.format = Format::png;
    else if (format == "none" && colon == nullptr)
        run.format = Format::none;
    else
        return false;
    if (colon == nullptr)
        return true;
    run.kind_count = 0;
    std::string list = colon + 1;
    for (std::size_t begin = 0;;) {
        const std::size_t end = std::min(list.find(',', begin), list.size());
        const std::string name = list.substr(begin, end - begin);
        int kind = -1;
        for (int k = 0; k < picture_kinds; k++)
            if (name == kind_names[k])
                kind = k;
        if (kind < 0 || kind_written(kind)) {
            std::fprintf(stderr, "run_report(): --pictures %s: expected %s:KINDS, KINDS a list of field, comp, "
                                 "flow and residual, each at most once, between commas\n",
                         shown(value).text, format.c_str());
            std::exit(1);
        }
        run.kinds[run.kind_count++] = kind;
        if (end == list.size())
            return true;
        begin = end + 1;
    }
}

[[noreturn]] void bad_value(const char *option, const char *value, const char *expected)
{
    std::fprintf(stderr, "run_report(): %s %s: expected %s\n", option, shown(value).text, expected);
    std::exit(1);
}

// The stem of a frame's file names: out_frame_name without its ".ppm".
std::string frame_stem(const char *out_frame_name)
{
    const std::size_t length = std::strlen(out_frame_name);
    return std::string(out_frame_name, length >= 4 ? length - 4 : length);
}

// A picture's kind drawn new, for the video, the thumbnails or a file: every
// kind but the PPM field, which the frame loop draws as it always has.
bool new_picture_needed(int kind)
{
    const bool file = run.format != Format::none && kind_written(kind) && !(run.format == Format::ppm && kind == kind_field);
    const bool first = (run.video_fd >= 0 || (run.html && run.format != Format::none)) && kind == run.video_kind;
    return file || first;
}

// The pictures of each kind needed, their PNG files, the video frame and the
// thumbnail of a frame.
void make_pictures_of_kinds(FramePictures &pictures)
{
    const int width = settings.width, height = settings.height;
    for (MethodPictures &part : pictures.methods) {
        const MotionField field{settings.block_size, pictures.block_rows, pictures.block_cols, part.positions.data()};
        for (int kind = 0; kind < picture_kinds; kind++) {
            if (!new_picture_needed(kind))
                continue;
            Picture &made = part.pictures[kind];
            switch (kind) {
            case kind_field:
                draw_field_picture(made, pictures.image.data(), width, height, field,
                                   choose_field_layout(field, width, run.style));
                break;
            case kind_comp:
                reset_picture(made, width, height, 1, 0);
                std::copy(part.compensated.begin(), part.compensated.end(), made.pixels.begin());
                break;
            case kind_flow: draw_flow_picture(made, width, height, field, flow_wheel_radius(field)); break;
            default: draw_residual_picture(made, pictures.image.data(), part.compensated.data(), width, height);
            }
            if (run.format == Format::png && kind_written(kind)) {
                std::vector<std::uint8_t *> rows;
                picture_rows(made, rows);
                const int rgb = made.channels == 3;
                part.encoded[kind] = encode_png_image(part.png[kind], rows.data(), made.width, made.height, rgb, rgb);
            }
        }
    }
    if (pictures.methods.empty())
        return;
    const Picture &first = pictures.methods.front().pictures[run.video_kind];
    if (run.video_fd >= 0)
        y4m_frame(pictures.video_frame, first);
    if (run.html && run.format != Format::none)
        pictures.thumbnail = thumbnail_png(first);
}

// Makes a frame's pictures from the inputs in pictures: each kind needed, its
// PNG file when PNG files are written, its video frame and its thumbnail;
// marks them failed when memory runs out.
void make_pictures(FramePictures &pictures)
{
    try {
        make_pictures_of_kinds(pictures);
        pictures.failed = false;
    } catch (const std::bad_alloc &) {
        pictures.failed = true;
    }
}

// The frame rate of the video: the input's where it says one, else 25 a second.
void video_rate(int &numerator, int &denominator)
{
    std::int64_t n = 0, d = 0;
    if (input_frame_rate(n, d) && n > 0 && d > 0 && n <= INT32_MAX && d <= INT32_MAX) {
        numerator = static_cast<int>(n);
        denominator = static_cast<int>(d);
    } else {
        numerator = 25;
        denominator = 1;
    }
}


}  // namespace

int picture_option(int argc, char **argv, int i)
{
    const char *arg = argv[i];
    const bool valued = i + 1 < argc;
    const char *value = valued ? argv[i + 1] : nullptr;
    if (std::strcmp(arg, "--pictures") == 0) {
        if (run.format_given || !valued || !take_pictures_value(value))
            return -1;
        run.format_given = true;
        return 2;
    }
    if (std::strcmp(arg, "--arrow-scale") == 0) {
        if (run.scale_given || !valued)
            return -1;
        char *end = nullptr;
        const double scale = std::strtod(value, &end);
        if (end == value || *end != '\0' || !(scale > 0) || scale > 1000)
            bad_value(arg, value, "a number above 0, at most 1000: the arrows' length per pixel of motion");
        run.style.arrow_scale = scale;
        run.scale_given = true;
        return 2;
    }
    if (std::strcmp(arg, "--arrow-every") == 0) {
        if (run.every_given || !valued)
            return -1;
        char *end = nullptr;
        const long every = std::strtol(value, &end, 10);
        if (end == value || *end != '\0' || every < 1 || every > 4096)
            bad_value(arg, value, "a whole number from 1 to 4096: the blocks along each side of an arrow's group");
        run.style.arrow_every = static_cast<int>(every);
        run.every_given = true;
        return 2;
    }
    if (std::strcmp(arg, "--video") == 0) {
        if (run.video_path != nullptr || !valued)
            return -1;
        if (*value == '\0')
            bad_value(arg, value, "a file name, or - for standard output");
        run.video_path = value;
        return 2;
    }
    if (std::strcmp(arg, "--html") == 0) {
        if (run.html)
            return -1;
        run.html = true;
        return 1;
    }
    return 0;
}

void print_picture_help()
{
    std::printf("  --pictures ppm|png|none  the picture files: PPM and PGM files (the default),\n"
                "                           PNG files, or none: the CSV file and the summaries\n"
                "                           only; ppm:KINDS or png:KINDS chooses the kinds, a\n"
                "                           list of field (the motion field over the frame),\n"
                "                           comp (the compensated frame), flow (the colour\n"
                "                           coding of optical flow) and residual (the frame's\n"
                "                           difference from its compensation, times 4), field\n"
                "                           and comp when not given: png:field,flow,residual.\n"
                "                           The PNG field reads at any size: arrows scaled to\n"
                "                           the motion, one per group of blocks, a legend under\n"
                "                           the frame; the PPM field is as it always was\n"
                "  --arrow-scale X          the PNG field's arrows X times as long as the\n"
                "                           motion (default: chosen per frame, shown in the\n"
                "                           legend)\n"
                "  --arrow-every N          one arrow per N x N blocks, their median motion\n"
                "                           (default: chosen from the frame's width)\n"
                "  --video FILE             also the pictures of the first kind as one\n"
                "                           YUV4MPEG2 video (4:2:0, the input's frame rate or\n"
                "                           25 a second); - for standard output, the lines of\n"
                "                           standard output then going to standard error\n"
                "  --html                   also the page of the run (out/mv.html below): its\n"
                "                           settings, totals, charts of the summaries per\n"
                "                           frame and the pictures' thumbnails, for any browser\n");
}

void prepare_video_output()
{
    if (run.video_path == nullptr || std::strcmp(run.video_path, "-") != 0)
        return;
    if (isatty(1) != 0) {
        std::fprintf(stderr, "run_report(): --video -: standard output is a terminal; send the video to a "
                             "file or a pipe\n");
        std::exit(1);
    }
    // The video takes standard output; the lines meant for it go to standard error.
    std::fflush(stdout);
    run.video_fd = dup(1);
    if (run.video_fd < 0 || dup2(2, 1) < 0) {
        std::fprintf(stderr, "run_report(): cannot write standard output\n");
        std::exit(1);
    }
    run.video_name = "standard output";
}

bool old_field_drawn()
{
    return run.format == Format::ppm && kind_written(kind_field);
}

bool picture_files_written()
{
    return run.format != Format::none && run.kind_count > 0;
}

bool pictures_made()
{
    return picture_files_written() || run.video_path != nullptr || run.html;
}

void start_pictures()
{
    run.video_kind = run.format != Format::none ? run.kinds[0] : kind_field;
    if (run.video_path != nullptr && run.video_fd < 0) {
        // A file replaced as the CSV file is: a link at its name replaced, not followed.
        char temp_name[replacement_name_size];
        run.video_name = run.video_path;
        run.video_fd = create_replacement("run_report", run.video_path, temp_name, sizeof temp_name);
        if (run.video_fd < 0)
            std::exit(1);
        if (!put_in_place("run_report", temp_name, run.video_path))
            std::exit(1);
    }
    if (run.video_fd >= 0) {
        int numerator, denominator;
        video_rate(numerator, denominator);
        const bool legend = run.video_kind == kind_field || run.video_kind == kind_flow;
        const std::string header = y4m_header(settings.width, settings.height + (legend ? legend_height(settings.width) : 0),
                                              numerator, denominator);
        if (write_whole(run.video_fd, header.data(), header.size()) != header.size()) {
            std::fprintf(stderr, "run_report(): write error: %s\n", shown(run.video_name.c_str()).text);
            std::exit(1);
        }
    }
    // PNG files are made on workers, so that the frame loop goes on while
    // they are encoded; the PPM field is drawn by the frame loop, in place.
    int workers = 0;
    const bool encoded = run.format == Format::png || run.video_fd >= 0 || run.html;
    if (run.format != Format::ppm && encoded && pool_threads() > 1)
        workers = std::max(1, pool_threads() - 1);
    if (!start_picture_stage(workers, workers + 2, make_pictures))
        std::exit(1);
    run.threads = pool_threads();
    run.started = true;
}

void start_frame_pictures(FramePictures &pictures, std::int32_t n, Image frame, int block_rows, int block_cols,
                          int methods)
{
    const std::size_t pixels = static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height);
    pictures.frame = n;
    pictures.block_rows = block_rows;
    pictures.block_cols = block_cols;
    const bool frame_needed = new_picture_needed(kind_field) || new_picture_needed(kind_residual);
    pictures.image.assign(frame_needed && pixels > 0 ? frame[0] : nullptr,
                          frame_needed && pixels > 0 ? frame[0] + pixels : nullptr);
    pictures.methods.resize(static_cast<std::size_t>(methods));
    pictures.failed = false;
}

void fill_method_pictures(MethodPictures &part, const char *method_name, const std::int32_t *positions,
                          int block_rows, int block_cols, Image compensated, Image old_field)
{
    const std::size_t pixels = static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height);
    part.stem = frame_stem(settings.out_frame_name);
    if (method_name != nullptr)
        part.stem = part.stem + "." + method_name;
    part.positions.assign(positions, positions + 2 * static_cast<std::size_t>(block_rows) * block_cols);
    const bool comp_needed = new_picture_needed(kind_comp) || new_picture_needed(kind_residual);
    part.compensated.assign(comp_needed && pixels > 0 ? compensated[0] : nullptr,
                            comp_needed && pixels > 0 ? compensated[0] + pixels : nullptr);
    const bool old = old_field != nullptr && old_field_drawn() && pixels > 0;
    part.old_field.assign(old ? old_field[0] : nullptr, old ? old_field[0] + 3 * pixels : nullptr);
    for (bool &encoded : part.encoded)
        encoded = false;
}

const char *picture_format()
{
    return run.format == Format::png ? "png" : run.format == Format::none ? "none" : "ppm";
}

// write_frame_pictures, memory permitting.
static bool write_picture_files(MethodPictures &part, ReplacementGroup &group)
{
    if (run.format == Format::none)
        return true;
    const int width = settings.width, height = settings.height;
    for (int k = 0; k < run.kind_count; k++) {
        const int kind = run.kinds[k];
        const bool png = run.format == Format::png;
        part.names[kind] = part.stem + (png ? png_endings : ppm_endings)[kind];
        const char *name = part.names[kind].c_str();
        bool written;
        if (png && (width <= 0 || height <= 0)) {
            // No pixels: write_png_image's own message.
            written = write_png_image(name, nullptr, width, height, 1, 1);
        } else if (png) {
            written = write_png_file(name, part.png[kind], part.encoded[kind], &group);
        } else if (kind == kind_field) {
            // The PPM field as the frame loop drew it, rows of 3 * width bytes.
            std::vector<std::uint8_t *> rows(static_cast<std::size_t>(std::max(height, 0)));
            for (int r = 0; r < height; r++)
                rows[static_cast<std::size_t>(r)] = part.old_field.data() + static_cast<std::size_t>(r) * 3 * width;
            written = write_ppm_image(name, rows.data(), width, height, 1, 1, &group);
        } else {
            std::vector<std::uint8_t *> rows;
            Picture &drawn = part.pictures[kind];
            picture_rows(drawn, rows);
            const int rgb = drawn.channels == 3;
            written = write_ppm_image(name, rows.data(), drawn.width, drawn.height, rgb, rgb, &group);
        }
        if (!written)
            return false;
    }
    return true;
}

// add_page_pictures, memory permitting.
static void add_page_thumbnail(const FramePictures &pictures)
{
    if (!run.html || run.page.methods.empty() || pictures.methods.empty())
        return;
    std::vector<PageFrame> &frames = run.page.methods.front().frames;
    for (std::size_t k = frames.size(); k-- > 0;) {
        if (frames[k].frame != pictures.frame)
            continue;
        const std::string &name = pictures.methods.front().names[run.video_kind];
        // Beside the page: the name without the destination's folder.
        const std::size_t slash = name.rfind('/');
        frames[k].picture = slash == std::string::npos ? name : name.substr(slash + 1);
        if (k % run.thumbnail_stride != 0 || pictures.thumbnail.empty())
            return;
        frames[k].thumbnail = pictures.thumbnail;
        if (++run.thumbnails <= page_thumbnails)
            return;
        // Too many: every other one of those kept goes.
        run.thumbnail_stride *= 2;
        run.thumbnails = 0;
        for (std::size_t j = 0; j < frames.size(); j++) {
            if (j % run.thumbnail_stride != 0)
                frames[j].thumbnail.clear();
            run.thumbnails += !frames[j].thumbnail.empty();
        }
        return;
    }
}

bool write_frame_pictures(FramePictures &pictures, int m, ReplacementGroup &group)
{
    try {
        if (!pictures.failed)
            return write_picture_files(pictures.methods[static_cast<std::size_t>(m)], group);
    } catch (const std::bad_alloc &) {
    }
    std::fprintf(stderr, "run_report(): memory allocation error!\n");
    return false;
}

bool add_page_pictures(const FramePictures &pictures)
{
    try {
        add_page_thumbnail(pictures);
        return true;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "run_report(): memory allocation error!\n");
        return false;
    }
}


bool write_video_frame(const FramePictures &pictures)
{
    if (run.video_fd < 0)
        return true;
    if (write_whole(run.video_fd, pictures.video_frame.data(), pictures.video_frame.size()) == pictures.video_frame.size())
        return true;
    std::fprintf(stderr, "run_report(): write error: %s\n", shown(run.video_name.c_str()).text);
    return false;
}

void add_page_frame(const char *method, std::int32_t n, const PageFigures &figures)
{
    if (!run.html)
        return;
    if (run.page.methods.empty() || run.page.methods.back().name != method) {
        bool found = false;
        for (const PageMethod &m : run.page.methods)
            found = found || m.name == method;
        if (!found)
            run.page.methods.push_back(PageMethod{method, {}, 0, {}});
    }
    for (PageMethod &m : run.page.methods)
        if (m.name == method)
            m.frames.push_back(PageFrame{n, figures, {}, {}});
}



void add_page_totals(const char *method, long long blocks, const PageFigures &totals)
{
    if (!run.html || !run.started)
        return;
    for (PageMethod &m : run.page.methods)
        if (m.name == method) {
            m.blocks = blocks;
            m.totals = totals;
            return;
        }
    run.page.methods.push_back(PageMethod{method, {}, blocks, totals});
}

bool finish_pictures(bool points)
{
    bool fine = true;
    stop_picture_stage();
    if (run.video_fd >= 0 && close(run.video_fd) != 0) {
        std::fprintf(stderr, "run_report(): close error: %s\n", shown(run.video_name.c_str()).text);
        fine = false;
    }
    run.video_fd = -1;
    if (!run.html || !run.started)
        return fine;
    run.page.title = settings.output_name;
    run.page.points = points;
    const RunSettings &s = settings;
    auto &rows = run.page.settings;
    rows.clear();
    if (s.input_given != 0)
        rows.push_back({"input", s.input_name});
    else
        rows.push_back({"source", std::string(s.source_dir) + s.sequence_name});
    rows.push_back({"destination", std::string(s.dest_dir) + s.output_name});
    rows.push_back({"frames", std::to_string(s.first_frame) + " to " +
                                  (s.to_end != 0 ? std::string("the end") : std::to_string(s.last_frame))});
    rows.push_back({"frame size", std::to_string(s.width) + " x " + std::to_string(s.height)});
    rows.push_back({"block", std::to_string(s.block_size)});
    rows.push_back({"range", std::to_string(s.search_range)});
    rows.push_back({"threads", std::to_string(run.threads)});
    std::string methods;
    for (const PageMethod &m : run.page.methods)
        methods += (methods.empty() ? "" : ", ") + m.name;
    rows.push_back({run.page.methods.size() > 1 ? "methods" : "method", methods});
    const std::string path = std::string(s.dest_dir) + s.output_name + ".html";
    return write_page(path.c_str(), page_html(run.page)) && fine;
}
