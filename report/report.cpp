// blockmotion-report: the frame loop of blockmotion with the match positions
// kept and shown. For every frame after the first it times the block search,
// builds the compensated frame, and writes a picture of the motion field, the
// compensated frame and one CSV row per block into the destination folder,
// with one summary line per frame on standard output.
//
// A run that stops early leaves every file whole and no part of a frame: a
// frame's pictures and flow file are written under temporary names, its rows
// go to the CSV file in one write, and only then are the files renamed into
// place; on failure the temporary files are removed and the CSV file is cut
// back to the last whole frame.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "report/report.h"

#include "driver/driver.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "util/util.h"

// The options of the run, read from its arguments.
struct ReportOptions {
    bool exhaustive = false;           // compare every block with the optimum
    const char *truth_path = nullptr;  // --truth: the file of true vectors, or null
    bool flo = false;                  // write a flow file per frame
    int method = pyramid_method;       // the block search, a row of search_methods
    bool method_given = false;         // --method given: the summaries add the points
};

// The blocks of a frame and the figures of each block of the frame in hand,
// raster order: its match, its SAD and SSD against it and, with
// --exhaustive, the least SAD of its window.
struct FrameBlocks {
    int rows = 0, cols = 0;  // blocks per column and per row of a frame
    std::int32_t *positions = nullptr;  // ref_row, ref_col of each block
    int *sads = nullptr;
    int *optimal_sads = nullptr;
    std::int64_t *ssds = nullptr;
};

// The CSV file: its descriptor and name, the rows of the frame in hand,
// gathered whole and written in one go once the frame is done, so that no
// kill between two writes can cut a frame, and how far it is whole: the
// bytes written to it, its length after the last frame written whole and
// that frame's number (Totals::frames counts those frames).
struct CsvFile {
    int fd = -1;
    std::string name;
    char *rows = nullptr;
    std::size_t capacity = 0, used = 0;
    off_t written = 0, whole_length = 0;
    std::int32_t last_whole_frame = 0;
};

// Sums over the frames done so far. Doubles: whole numbers stay exact far
// beyond any real run, and a long run cannot overflow them.
struct Totals {
    std::int64_t frames = 0, blocks = 0;
    double pixels = 0, sad = 0, ssd = 0, search = 0, optimal_blocks = 0, optimal_sad = 0, points = 0;
};

// The files of the frame being finished: the name of its flow file, and the
// files whole under their temporary names, put in place together once the
// frame's rows are in the CSV file (its pictures' names are in its
// FramePictures).
struct FrameFiles {
    char flo_name[sizeof settings.out_frame_name + 16];
    ReplacementGroup group;
};

// Everything a run of the report holds, made once at start-up and held for
// the whole run; whether it has reached its end, after which nothing is cut
// back; and whether standard output is a terminal, whose lines must go above
// the progress line.
struct Report {
    ReportOptions options;
    FrameBlocks blocks;
    CsvFile csv;
    Totals totals;
    FrameFiles files;
    bool ended = false;
    bool output_on_terminal = false;
};

// The run in hand, for the procedures that are called without it: the
// reading of the report's options and the handler at exit.
static Report *report_in_hand;

// Returns the names of the search methods, or their names each with its
// description in brackets, as a list: "a, b or c".
static std::string method_list(bool described)
{
    std::string list;
    for (int m = 0; m < search_method_count; m++) {
        if (m > 0)
            list += m == search_method_count - 1 ? " or " : ", ";
        list += search_methods[m].name;
        if (described)
            list += std::string(" (") + search_methods[m].description + ")";
    }
    return list;
}

// Takes the report's own option at argv[i] into the options of the run in
// hand, each at most once: returns the arguments it takes, 0 when argv[i] is
// not one, -1 when it is given wrongly (twice, without its value, a
// --pictures value that names no kind). A --method value that names no
// search ends the run after a message that lists the names.
static int report_option(int argc, char **argv, int i)
{
    ReportOptions &options = report_in_hand->options;
    const char *arg = argv[i];
    const bool valued = i + 1 < argc;
    if (std::strcmp(arg, "--exhaustive") == 0) {
        if (options.exhaustive)
            return -1;
        options.exhaustive = true;
        return 1;
    }
    if (const int taken = picture_option(argc, argv, i); taken != 0)
        return taken;
    if (std::strcmp(arg, "--truth") == 0) {
        if (options.truth_path != nullptr || !valued)
            return -1;
        options.truth_path = argv[i + 1];
        return 2;
    }
    if (std::strcmp(arg, "--flo") == 0) {
        if (options.flo)
            return -1;
        options.flo = true;
        return 1;
    }
    if (std::strcmp(arg, "--method") == 0) {
        if (options.method_given || !valued)
            return -1;
        options.method = find_search_method(argv[i + 1]);
        if (options.method < 0) {
            std::fprintf(stderr, "run_report(): unknown method: %s: %s\n", shown(argv[i + 1]).text,
                         method_list(false).c_str());
            std::exit(1);
        }
        options.method_given = true;
        return 2;
    }
    return 0;
}

// The usage line of a wrong argument list, on standard error.
static void print_usage(const char *program)
{
    std::fprintf(stderr,
                 "Usage: %s [--exhaustive] [--method NAME] [--pictures ppm|png|none] [--truth FILE] [--flo] videorc\n",
                 shown(program).text);
}

// The width of the lines of --help, and the column where an option's text
// begins.
constexpr std::size_t help_width = 78;
constexpr std::size_t help_text_column = 27;

// Prints text on standard output after first (an option and blanks up to
// help_text_column), its words filling each line up to help_width, the lines
// after the first indented to the same column.
static void print_help_paragraph(const char *first, const std::string &text)
{
    std::string line = first;
    const std::string indent(help_text_column, ' ');
    std::size_t start = 0;
    bool line_empty = true;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line_empty && line.size() + 1 + word.size() > help_width) {
            std::printf("%s\n", line.c_str());
            line = indent;
            line_empty = true;
        }
        line += (line_empty ? "" : " ") + word;
        line_empty = false;
        start = end + 1;
    }
    std::printf("%s\n", line.c_str());
}

// The help of --help, on standard output.
static void print_help(const char *program)
{
    std::printf("Usage: %s [OPTION]... [NAME]\n"
                "Runs the block search of blockmotion and shows the match found for every\n"
                "block: pictures of the motion field and the compensated frames, a CSV file of\n"
                "the vectors and a summary line for each frame.\n"
                "\n"
                "  blockmotion-report -i clips/walk.y4m -o out   into out/walk.vectors.csv, ...\n"
                "  blockmotion-report --method tss walk          videorc.walk's run, three-step\n"
                "  blockmotion-report --video - -i walk.y4m | ffmpeg -i - walk.mp4   a video\n"
                "\n"
                "The report's own options, in any order with the others:\n"
                "  --exhaustive             also match every block by a search of every position\n"
                "                           of its window: the summaries add the optimal\n"
                "                           fraction and the SAD ratio\n",
                shown(program).text);
    print_help_paragraph("  --method NAME            ",
                         "the block search: " + method_list(true) +
                             "; the summaries add the points, the distinct positions examined per block");
    print_picture_help();
    std::printf("  --truth FILE             compare every vector with its true vector in FILE:\n"
                "                           lines \"frame row col dy dx\" as the sample\n"
                "                           generator writes them, or a CSV file whose header\n"
                "                           names those columns (this program's own); the\n"
                "                           summaries add the mean endpoint error and the\n"
                "                           fraction of blocks found exactly\n"
                "  --flo                    also write the motion of every pixel as a\n"
                "                           Middlebury flow file (.flo) for each frame\n"
                "\n");
    print_option_help();
    std::printf("  -h, --help               print this help and exit with status 0\n"
                "      --version            print the version and exit with status 0\n"
                "\n");
    print_keyword_help();
    std::printf("\n"
                "Files, in the destination folder, made when missing (here out/, output mv):\n"
                "  out/mv.7.ppm        for each frame after the first, the motion field in\n"
                "                      colour over the frame, named as its progress line says\n"
                "  out/mv.7.comp.pgm   the compensated frame: each block replaced by its match\n"
                "                      in the previous frame, the margins no block covers by\n"
                "                      the previous frame as it is\n"
                "  out/mv.vectors.csv  for the whole run, one row per block: frame, position,\n"
                "                      match, vector, SAD and SSD\n"
                "  out/mv.7.flo        with --flo: the flow from the previous frame, each\n"
                "                      pixel taking its block's motion (-dx, -dy), 1e10\n"
                "                      (unknown) where no block covers it\n"
                "  out/mv.7.flow.ppm   with --pictures ppm:flow, the flow in colour, and\n"
                "  out/mv.7.residual.pgm  with residual the residual; .png, .comp.png,\n"
                "                      .flow.png, .residual.png with --pictures png\n"
                "  out/mv.html         with --html: the page of the run\n"
                "Standard output: the settings read, the progress lines, a summary line for\n"
                "each frame and the totals. Warnings and errors go to standard error.\n"
                "\n"
                "A run that stops early leaves every file whole and says which frame was the\n"
                "last written whole.\n"
                "\n"
                "Exit status: 0 when the run reaches its last frame, or the end of its input,\n"
                "with every file written whole, 1 after an error, 130 or 143 after SIGINT\n"
                "(Ctrl-C) or SIGTERM, which stop the run after the frame in hand.\n");
}

// A run's figures and help are its output: one that lost them has failed.
static int standard_output_status()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "run_report(): cannot write standard output\n");
        return 1;
    }
    return 0;
}

// The folder the output names point into: dest_dir up to its last '/', since
// the names join dest_dir straight to output_name; "." when it holds none.
static std::string destination_folder()
{
    const std::string dest = settings.dest_dir;
    const std::size_t slash = dest.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : dest.substr(0, slash + 1);
}

static void *allocate(std::size_t bytes)
{
    void *memory = std::malloc(bytes > 0 ? bytes : 1);
    if (memory == nullptr) {
        std::fprintf(stderr, "run_report(): memory allocation error!\n");
        std::exit(1);
    }
    return memory;
}

// Returns the most characters %d or %lld writes for a number of magnitude at
// most largest, its sign included.
static std::size_t printed_width(std::int64_t largest)
{
    std::size_t width = 2;
    for (; largest >= 10; largest /= 10)
        width++;
    return width;
}

// Returns the length of the longest CSV row this run can write: a frame
// number between from and to; positions, and so vectors, within the frame;
// a SAD and an SSD of one block; eight commas and the newline. Bounding the
// row by the run's own sizes keeps a frame's rows in memory at a few times
// what they take.
static std::size_t csv_row_room()
{
    const std::int64_t frame = std::max(std::abs(std::int64_t{settings.first_frame}),
                                        std::abs(std::int64_t{settings.last_frame}));
    const std::int64_t side = std::max(settings.width, settings.height);
    const std::int64_t block_pixels = std::int64_t{settings.block_size} * settings.block_size;
    return printed_width(frame) + 6 * printed_width(side) + 2 * printed_width(block_pixels * 255 * 255) + 9;
}

// Writes size bytes of data to fd whole; false when a write fails.
static bool write_whole(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t done = write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// Writes out a frame's rows, size bytes; returns false after a message when
// the CSV file cannot take them.
static bool write_csv_rows(CsvFile &csv, const char *rows, std::size_t size)
{
    if (!write_whole(csv.fd, rows, size)) {
        hide_progress();
        std::fprintf(stderr, "run_report(): write error: %s\n", shown(csv.name.c_str()).text);
        return false;
    }
    csv.written += static_cast<off_t>(size);
    return true;
}

// Finishes a frame whose pictures are made: writes its picture files and
// flow file, whole under temporary names (the group of files), then its CSV
// rows, puts the files in place and counts the frame whole, then writes its
// video frame. Returns false after a message when one cannot be written
// whole, the frame's files then removed.
static bool finish_frame_whole(FramePictures &pictures)
{
    Report &report = *report_in_hand;
    FrameFiles &files = report.files;
    bool written = write_frame_pictures(pictures, files.group, picture);
    if (written && report.options.flo) {
        std::snprintf(files.flo_name, sizeof files.flo_name, "%s.flo", pictures.stem.c_str());
        written = write_flo_file(files.flo_name, pictures.positions.data(), pictures.block_rows, pictures.block_cols,
                                 &files.group);
    }
    // The rows go out before the files are renamed into place: should either
    // fail, the frame leaves nothing, its rows being cut back at exit.
    if (!written || !write_csv_rows(report.csv, pictures.csv_rows.data(), pictures.csv_rows.size())) {
        discard_group(files.group);
        return false;
    }
    if (!put_group_in_place(files.group))
        return false;
    report.csv.whole_length = report.csv.written;
    report.csv.last_whole_frame = pictures.frame;
    report.totals.frames++;
    return add_page_pictures(pictures) && write_video_frame(pictures);
}

// Set when a frame could not be finished: the frames after it are not.
static bool frames_abandoned;

// The finishing of frames by the picture stage: a frame that cannot be
// finished ends the run.
static void finish_frame(FramePictures &pictures)
{
    if (!finish_frame_whole(pictures)) {
        frames_abandoned = true;
        std::exit(1);
    }
}

// The finishing of the frames still in hand when the run ends early (a
// frame that cannot be read ends the process): they are finished, as they
// would have been had they been made in place, up to one that fails.
static void finish_frame_at_exit(FramePictures &pictures)
{
    if (!frames_abandoned && !finish_frame_whole(pictures))
        frames_abandoned = true;
}

// At exit, for a run that has not reached its end (an error, a signal, lost
// output): cuts the CSV file back to its last whole frame, which a failed
// write or a frame cut short may have passed, and says which frame that is.
static void end_report_early()
{
    const Report &report = *report_in_hand;
    if (report.ended)
        return;
    // The frames in hand are finished first, as a run of one thread would have.
    finish_all_pictures(finish_frame_at_exit);
    if (ftruncate(report.csv.fd, report.csv.whole_length) != 0) {
        // Nothing more can be done: the file ends where the failed write left it.
    }
    hide_progress();
    if (report.totals.frames > 0)
        std::fprintf(stderr, "run_report(): the last frame written whole is %d\n", report.csv.last_whole_frame);
    else
        std::fprintf(stderr, "run_report(): no frame was written whole\n");
}

// Creates the CSV file with its header, replacing whatever file or link had
// its name; ends the run after a message when it cannot.
static void create_csv(Report &report)
{
    CsvFile &csv = report.csv;
    csv.name = std::string(settings.dest_dir) + settings.output_name + ".vectors.csv";
    char temp_name[replacement_name_size];
    csv.fd = create_replacement("run_report", csv.name.c_str(), temp_name, sizeof temp_name);
    if (csv.fd < 0)
        std::exit(1);
    static const char header[] = "frame,row,col,ref_row,ref_col,dy,dx,sad,ssd\n";
    if (!write_whole(csv.fd, header, std::size(header) - 1)) {
        std::fprintf(stderr, "run_report(): write error: %s\n", shown(csv.name.c_str()).text);
        unlink(temp_name);
        std::exit(1);
    }
    if (!put_in_place("run_report", temp_name, csv.name.c_str()))
        std::exit(1);
    csv.written = csv.whole_length = static_cast<off_t>(std::size(header) - 1);
    csv.last_whole_frame = settings.first_frame;
    std::atexit(end_report_early);
}

// Makes the folder path and the folders above it that are missing, as
// mkdir -p does; ends the run after a message when one cannot be made.
static void make_folders(const std::string &path)
{
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "run_report(): cannot make destination folder: %s: %s\n",
                         shown(folder.c_str()).text, std::strerror(errno));
            std::exit(1);
        }
        if (end == std::string::npos || end + 1 == path.size())
            return;
    }
}

// Checks the destination, made when missing, and makes everything the frame
// pass needs, so that nothing fails for want of a folder or memory once
// frames are searched. A run that searches no frame makes nothing, so that
// the files of an earlier run stay as they are.
static void start_report(Report &report)
{
    const std::string folder = destination_folder();
    struct stat info;
    if (frames_to_search() && stat(folder.c_str(), &info) != 0 && errno == ENOENT)
        make_folders(folder);
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        access(folder.c_str(), W_OK | X_OK) != 0) {
        std::fprintf(stderr, "run_report(): cannot write in destination folder: %s\n",
                     shown(folder.c_str()).text);
        std::exit(1);
    }
    if (!frames_to_search())
        return;

    const ReportOptions &options = report.options;
    FrameBlocks &blocks = report.blocks;
    const int block_size = settings.block_size;
    blocks.rows = settings.height / block_size;
    blocks.cols = settings.width / block_size;
    const std::size_t count = static_cast<std::size_t>(blocks.rows) * static_cast<std::size_t>(blocks.cols);
    blocks.positions = static_cast<std::int32_t *>(allocate(2 * sizeof(std::int32_t) * count));
    blocks.sads = static_cast<int *>(allocate(sizeof(int) * count));
    blocks.ssds = static_cast<std::int64_t *>(allocate(sizeof(std::int64_t) * count));
    if (options.exhaustive)
        blocks.optimal_sads = static_cast<int *>(allocate(sizeof(int) * count));
    CsvFile &csv = report.csv;
    // Room for every row of a frame and the null byte snprintf ends them with.
    csv.capacity = count * csv_row_room() + 1;
    csv.rows = static_cast<char *>(allocate(csv.capacity));

    if (old_field_drawn() && !create_picture())
        std::exit(1);
    if (options.flo && !create_flo_row())
        std::exit(1);
    comp_frame = create_image(settings.width, settings.height);
    if (comp_frame == nullptr)
        std::exit(1);
    if (options.method_given && !create_point_marks()) {
        std::fprintf(stderr, "run_report(): memory allocation error!\n");
        std::exit(1);
    }

    create_csv(report);
    start_pictures();
    report.output_on_terminal = isatty(1) != 0;
}

// The figures of a summary line after its count of blocks, of the frame in
// hand or, with totals nonzero, of the run.
struct Figures {
    double pixels, sad, ssd, search, blocks, optimal_blocks, optimal_sad, points;
};

// The mean absolute difference, PSNR, search time, with --exhaustive the
// comparison with the optimum, with --truth that with the true vectors, and
// with --method the points per block.
static void print_figures(const ReportOptions &options, const Figures &f, int totals)
{
    std::printf(", mean abs diff %.3f", f.sad / f.pixels);
    if (f.ssd == 0.0)
        std::printf(", PSNR inf dB");
    else
        std::printf(", PSNR %.2f dB", 10.0 * std::log10(255.0 * 255.0 / (f.ssd / f.pixels)));
    std::printf(", search %.3f s", f.search);
    if (options.exhaustive) {
        std::printf(", optimal fraction %.3f", f.optimal_blocks / f.blocks);
        if (f.optimal_sad == 0.0)
            std::printf(", SAD ratio %s", f.sad == 0.0 ? "1" : "inf");
        else
            std::printf(", SAD ratio %.4f", f.sad / f.optimal_sad);
    }
    if (options.truth_path != nullptr)
        print_truth_figures(totals);
    if (options.method_given)
        std::printf(", points %.2f", f.points / f.blocks);
    std::printf("\n");
}

// The figures of a summary line for the page, as print_figures has them.
static PageFigures page_figures(double pixels, double sad, double ssd, double search, double points)
{
    const double psnr = ssd == 0.0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / (ssd / pixels));
    return PageFigures{sad / pixels, psnr, search, points};
}

// Gives the margins of the compensated frame, which no block covers, the
// previous frame's pixels at the same place (no motion), so that it is a
// whole prediction; level 0 of the previous pyramid holds them.
static void fill_margins(const FrameBlocks &blocks)
{
    const IntImage previous = prev_pyramid[0];
    const int covered_rows = blocks.rows * settings.block_size, covered_cols = blocks.cols * settings.block_size;
    for (int r = 0; r < settings.height; r++)
        for (int c = r < covered_rows ? covered_cols : 0; c < settings.width; c++)
            comp_frame[r][c] = static_cast<std::uint8_t>(previous[r][c]);
}

// Predicts every block of row of blocks i from its match into comp_frame and
// measures it, the optimum searched in state; each block writes its own
// pixels and figures, so the rows go to the threads of the pool in any order.
static void measure_row(Report *report, SearchState &state, int i)
{
    const FrameBlocks &blocks = report->blocks;
    const int block_size = settings.block_size;
    for (int j = 0; j < blocks.cols; j++) {
        const std::size_t k = static_cast<std::size_t>(i) * static_cast<std::size_t>(blocks.cols) +
                              static_cast<std::size_t>(j);
        const int row = i * block_size, col = j * block_size;
        const int ref_row = blocks.positions[2 * k], ref_col = blocks.positions[2 * k + 1];
        // Exact: at most 65025 per pixel and fewer than 2^31 pixels.
        blocks.ssds[k] = static_cast<std::int64_t>(predict_block(row, col, ref_row, ref_col));
        blocks.sads[k] = block_sad(row, col, ref_row, ref_col);
        if (report->options.exhaustive) {
            int best_row, best_col;
            blocks.optimal_sads[k] =
                motion_kernels.method_search[exhaustive_method](state, row, col, best_row, best_col);
        }
    }
}

// The pass over frame n: times the search of every block, predicts every block
// from its match, and writes the frame's picture and compensated frame, then
// its CSV rows, puts the files in place, then writes its summary line. The
// search, the count of its points, the prediction and the measures, and the
// dimming of the frame are shared out to the pool; the sums, the CSV rows and
// the arrows, which overlap, follow in raster order.
static void report_frame(Report *run, std::int32_t n)
{
    Report &report = *run;
    const ReportOptions &options = report.options;
    FrameBlocks &blocks = report.blocks;
    CsvFile &csv = report.csv;
    const int block_size = settings.block_size;

    my_timer(0, 0);
    std::int64_t points = search_frame(options.method, blocks.positions);
    const double search = my_timer(0, 2);
    // Counted apart, so that the search time is the search's alone.
    if (options.method_given && search_methods[options.method].points != nullptr)
        points = count_frame_points(options.method);

    const bool drawn = old_field_drawn();
    if (drawn)
        draw_frame(frame_buffer());
    run_search_parts(measure_row, &report, blocks.rows);
    const double scale = std::max(1.0, static_cast<double>(block_size) / std::max(settings.search_range, 1));
    std::int64_t sad_sum = 0, ssd_sum = 0, optimal_blocks = 0, optimal_sad = 0;
    const std::int32_t *position = blocks.positions;
    std::size_t k = 0;
    for (int i = 0; i < blocks.rows; i++) {
        for (int j = 0; j < blocks.cols; j++, position += 2, k++) {
            const int row = i * block_size, col = j * block_size;
            const int ref_row = position[0], ref_col = position[1];
            const std::int64_t ssd = blocks.ssds[k];
            const int sad = blocks.sads[k];
            sad_sum += sad;
            ssd_sum += ssd;
            if (options.exhaustive) {
                const int best = blocks.optimal_sads[k];
                optimal_sad += best;
                optimal_blocks += sad == best;
            }
            csv.used += static_cast<std::size_t>(std::snprintf(
                csv.rows + csv.used, csv.capacity - csv.used, "%d,%d,%d,%d,%d,%d,%d,%d,%lld\n", n, row, col, ref_row,
                ref_col, ref_row - row, ref_col - col, sad, static_cast<long long>(ssd)));
            if (drawn)
                draw_vector(row, col, ref_row, ref_col, scale);
            if (options.truth_path != nullptr)
                compare_with_truth(n, row, col, ref_row - row, ref_col - col);
        }
    }

    if (pictures_made())
        fill_margins(blocks);
    // The frame's files are finished once its pictures are made: here and now
    // with one thread or PPM files, else by a later frame or the end of the run.
    FramePictures &frame_pictures = free_pictures_slot(finish_frame);
    try {
        fill_pictures(frame_pictures, n, frame_buffer(), comp_frame, blocks.positions, blocks.rows, blocks.cols);
        frame_pictures.csv_rows.assign(csv.rows, csv.rows + csv.used);
    } catch (const std::bad_alloc &) {
        hide_progress();
        std::fprintf(stderr, "run_report(): memory allocation error!\n");
        std::exit(1);
    }
    csv.used = 0;
    hand_over_pictures(frame_pictures, finish_frame);
    Totals &totals = report.totals;

    if (report.output_on_terminal)
        hide_progress();
    const std::int64_t frame_blocks = std::int64_t{blocks.rows} * blocks.cols;
    if (frame_blocks == 0) {
        std::printf("frame %d: no block, the frame of %d x %d pixels is smaller than a block of %d\n", n,
                    settings.width, settings.height, block_size);
        return;
    }
    const double pixels = static_cast<double>(frame_blocks) * block_size * block_size;
    std::printf("frame %d: blocks %lld", n, static_cast<long long>(frame_blocks));
    print_figures(options,
                  {pixels, static_cast<double>(sad_sum), static_cast<double>(ssd_sum), search,
                   static_cast<double>(frame_blocks), static_cast<double>(optimal_blocks),
                   static_cast<double>(optimal_sad), static_cast<double>(points)},
                  0);
    try {
        add_page_frame(search_methods[options.method].name, n,
                       page_figures(pixels, static_cast<double>(sad_sum), static_cast<double>(ssd_sum), search,
                                    static_cast<double>(points) / static_cast<double>(frame_blocks)));
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "run_report(): memory allocation error!\n");
        std::exit(1);
    }

    totals.blocks += frame_blocks;
    totals.pixels += pixels;
    totals.sad += static_cast<double>(sad_sum);
    totals.ssd += static_cast<double>(ssd_sum);
    totals.search += search;
    totals.optimal_blocks += static_cast<double>(optimal_blocks);
    totals.optimal_sad += static_cast<double>(optimal_sad);
    totals.points += static_cast<double>(points);
}

int run_report(int argc, char **argv)
{
    const char *program = argc > 0 ? argv[0] : "blockmotion-report";
    // Held to the end of the process: the handler at exit reads it.
    static Report report;
    report_in_hand = &report;
    const char *name = nullptr;
    const Command command = parse_command_line(argc, argv, report_option, print_usage, name);
    if (command == Command::help) {
        print_help(program);
        return standard_output_status();
    }
    if (command == Command::version) {
        std::printf("blockmotion-report %s\n", BLOCKMOTION_VERSION);
        return standard_output_status();
    }
    prepare_video_output();
    const ReportOptions &options = report.options;
    // File names are put together on the heap; the frame loop makes none.
    try {
        start_run(program, name);
        if (options.truth_path != nullptr)
            read_truth(options.truth_path);
        start_report(report);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "run_report(): memory allocation error!\n");
        return 1;
    }
    const int stopped = run_frames(report_frame, &report);
    finish_all_pictures(finish_frame);
    // The message of the last whole frame follows at exit (end_report_early).
    if (stopped > 0) {
        std::fprintf(stderr, "run_report(): interrupted by %s\n", signal_name(stopped));
        return 128 + stopped;
    }
    if (stopped == stopped_by_output) {
        std::fprintf(stderr, "run_report(): cannot write standard output\n");
        return 1;
    }

    const Totals &totals = report.totals;
    std::printf("\ntotal: frames %lld, blocks %lld", static_cast<long long>(totals.frames),
                static_cast<long long>(totals.blocks));
    if (totals.blocks > 0)
        print_figures(options,
                      {totals.pixels, totals.sad, totals.ssd, totals.search, static_cast<double>(totals.blocks),
                       totals.optimal_blocks, totals.optimal_sad, totals.points},
                      1);
    else
        std::printf("\n");
    if (options.truth_path != nullptr && totals.blocks > 0)
        report_truth_mismatches(totals.blocks);

    report.ended = true;
    end_run();
    int status = 0;
    const PageFigures page_totals =
        page_figures(totals.pixels, totals.sad, totals.ssd, totals.search,
                     totals.points / std::max<double>(static_cast<double>(totals.blocks), 1));
    if (!finish_pictures(search_methods[options.method].name, totals.blocks, page_totals, options.method_given))
        status = 1;
    if (report.csv.fd >= 0 && close(report.csv.fd) != 0) {
        std::fprintf(stderr, "run_report(): close error: %s\n", shown(report.csv.name.c_str()).text);
        status = 1;
    }
    if (standard_output_status() != 0)
        status = 1;
    return status;
}
