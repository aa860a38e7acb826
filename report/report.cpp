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
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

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
    bool npz = false;                  // write the arrays of the run as an .npz file
    bool json = false;                 // write the record of the run as a JSON file
    // The block searches, rows of search_methods in the order --method names
    // them; the program's own search alone by default.
    int methods[max_search_methods] = {pyramid_method};
    int method_count = 1;
    bool method_given = false;         // --method given: the summaries add the points
    int subpel = 1;                    // --subpel: 2 half, 4 quarter pixels; 1 whole pixels only
    SubpelCost cost = SubpelCost::sad; // --cost: the refinement's cost
    bool cost_given = false;           // --cost given
    // --lambda: the weight of a bit of a vector in thousandths; -1 without.
    std::int64_t lambda_milli = -1;
};

// The blocks of a frame and the figures of each block of the frame in hand
// for one method, raster order: its match, and its SAD and SSD against it.
struct FrameBlocks {
    int rows = 0, cols = 0;  // blocks per column and per row of a frame
    std::int32_t *positions = nullptr;  // ref_row, ref_col of each block
    int *sads = nullptr;
    std::int64_t *ssds = nullptr;
    // With --subpel: the refined vector of each block in quarter pixels (dy, dx).
    std::int32_t *vectors = nullptr;
    // With --lambda: the final vector of each block in quarter pixels (dy, dx),
    // from which the next blocks predict theirs.
    std::int32_t *rated_vectors = nullptr;
    // The parts of a frame pass, each a run of consecutive blocks of a row:
    // segments of them a row. Each part's sums (part_sum_count of them) and
    // the bytes of its CSV rows, which it writes at its own place of the CSV
    // buffer.
    int segments = 1;
    std::int64_t *part_sums = nullptr;
    std::size_t *part_text = nullptr;
};

// The sums of a part: its blocks' SADs and SSDs and, with --exhaustive,
// those that found their least SAD and the sum of those SADs.
enum { part_sad, part_ssd, part_optimal_blocks, part_optimal_sad, part_sum_count };

// The CSV file: its descriptor and name, the rows of the frame in hand,
// gathered whole and written in one go once the frame is done, so that no
// kill between two writes can cut a frame (each block's row has block_room
// bytes of its own, so that the rows are made side by side on the pool, and
// are gathered once made), and how far it is whole: the bytes written to it,
// its length after the last frame written whole and that frame's number.
struct CsvFile {
    int fd = -1;
    std::string name;
    char *rows = nullptr;
    std::size_t block_room = 0;
    off_t written = 0, whole_length = 0;
    std::int32_t last_whole_frame = 0;
};

// The arrays of the .npz file, in its order: the frame numbers, the vectors
// (dy, dx) of the blocks, their SADs and SSDs and, with --exhaustive, their
// least SADs.
enum { npz_frame, npz_vectors, npz_sad, npz_ssd, npz_optimal_sad };

// The name of the flow file of one method of the frame being finished, held
// while it waits in the frame's group (its pictures' names are in its
// FramePictures).
struct FrameNames {
    char flo[sizeof settings.out_frame_name + 32];
};

// One method of the run: its row of search_methods; the figures of its
// blocks in the frame in hand; its CSV and .npz files; the sums of the
// figures of the frames written whole (each frame's go to the run's record);
// the figures and the names of the files of the frame in hand.
struct MethodRun {
    int method = pyramid_method;
    FrameBlocks blocks;
    CsvFile csv;
    NpzFile npz;
    FrameFigures totals{};
    FrameFigures frame{};  // the figures of the frame in hand
    FrameNames names;
    // The vectors of the frame before, for the searches that start from them.
    MotionHistory history;
};

// The files of the frame being finished, whole under their temporary names,
// put in place together once its rows are in the CSV files.
struct FrameFiles {
    ReplacementGroup group;
};

// Everything a run of the report holds, made once at start-up and held for
// the whole run: the options, the methods, the least SAD of each block with
// --exhaustive and its true vector with --truth (the same for every method),
// the frame's files and, with --npz, its vectors as the arrays take them;
// the run's record (program, options, each method's files and the figures of
// its frames) and its file's name; whether the run has reached its end,
// after which nothing is cut back, else what stopped it; and whether
// standard output is a terminal, whose lines must go above the progress
// line.
struct Report {
    ReportOptions options;
    MethodRun methods[max_search_methods];
    int method_count = 0;
    int *optimal_sads = nullptr;
    BlockTruth *truth = nullptr;
    FrameFiles files;
    std::int32_t *frame_vectors = nullptr;
    // With --subpel: the previous frame and its half-sample planes.
    SubpelReference reference{};
    RunRecord record;
    std::string record_name;
    bool ended = false;
    std::string stopped_by = "error";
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
    if (std::strcmp(arg, "--json") == 0) {
        if (options.json)
            return -1;
        options.json = true;
        return 1;
    }
    if (std::strcmp(arg, "--npz") == 0) {
        if (options.npz)
            return -1;
        options.npz = true;
        return 1;
    }
    if (std::strcmp(arg, "--method") == 0) {
        if (options.method_given || !valued)
            return -1;
        // Names split at commas, each known and given once.
        const std::string list = argv[i + 1];
        options.method_count = 0;
        for (std::size_t at = 0;;) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            const std::string name = list.substr(at, comma - at);
            const int method = find_search_method(name.c_str());
            if (name.empty()) {
                std::fprintf(stderr, "run_report(): a method name is missing in the list: %s\n",
                             shown(list.c_str()).text);
                std::exit(1);
            }
            if (method < 0) {
                std::fprintf(stderr, "run_report(): unknown method: %s: %s\n", shown(name.c_str()).text,
                             method_list(false).c_str());
                std::exit(1);
            }
            for (int m = 0; m < options.method_count; m++)
                if (options.methods[m] == method) {
                    std::fprintf(stderr, "run_report(): method named twice: %s\n", shown(name.c_str()).text);
                    std::exit(1);
                }
            options.methods[options.method_count++] = method;
            if (comma == list.size())
                break;
            at = comma + 1;
        }
        options.method_given = true;
        return 2;
    }
    if (std::strcmp(arg, "--subpel") == 0) {
        if (options.subpel != 1 || !valued || (std::strcmp(argv[i + 1], "2") != 0 && std::strcmp(argv[i + 1], "4") != 0))
            return -1;
        options.subpel = argv[i + 1][0] - '0';
        return 2;
    }
    if (std::strcmp(arg, "--lambda") == 0) {
        if (options.lambda_milli >= 0 || !valued)
            return -1;
        if (!parse_lambda(argv[i + 1], options.lambda_milli)) {
            std::fprintf(stderr,
                         "run_report(): --lambda takes a number from 0 to %lld with at most %d digits after the "
                         "point: %s\n",
                         static_cast<long long>(max_lambda), lambda_decimals, shown(argv[i + 1]).text);
            std::exit(1);
        }
        return 2;
    }
    if (std::strcmp(arg, "--cost") == 0) {
        if (options.cost_given || !valued || (std::strcmp(argv[i + 1], "sad") != 0 && std::strcmp(argv[i + 1], "satd") != 0))
            return -1;
        options.cost = std::strcmp(argv[i + 1], "sad") == 0 ? SubpelCost::sad : SubpelCost::satd;
        options.cost_given = true;
        return 2;
    }
    return 0;
}

// The usage line of a wrong argument list, on standard error.
static void print_usage(const char *program)
{
    std::fprintf(stderr,
                 "Usage: %s [--exhaustive] [--method NAME[,NAME]...] [--subpel 2|4] [--cost sad|satd] [--lambda L] [--pictures ppm|png|none] [--truth FILE] [--flo] "
                 "[--npz] [--json] videorc\n",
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
    print_help_paragraph("  --method NAME[,NAME]...  ",
                         "the block search: " + method_list(true) +
                             "; the summaries add the points, the distinct positions examined per block. "
                             "Several, split by commas, search each frame in turn, each with its own files "
                             "(the method's name before their ending, as in mv.tss.vectors.csv), and a table "
                             "of the methods side by side ends the summaries");
    print_picture_help();
    std::printf("  --truth FILE|PATTERN     compare every vector with its true vector in FILE:\n"
                "                           lines \"frame row col dy dx\" as the sample\n"
                "                           generator writes them (dy and dx may have\n"
                "                           fractions), or a CSV file whose header names those\n"
                "                           columns (this program's own); or with a PATTERN\n"
                "                           such as flow/frame_%%04d.flo, in the flow file of\n"
                "                           each frame (.flo, the mean flow of each block's\n"
                "                           pixels); the summaries add the mean endpoint error\n"
                "                           and the fraction of blocks found to the pixel\n"
                "  --flo                    also write the motion of every pixel as a\n"
                "                           Middlebury flow file (.flo) for each frame\n"
                "  --npz                    also write the vectors, SAD and SSD of every block\n"
                "                           of the run as NumPy arrays in one .npz file\n"
                "  --json                   also write the record of the run, its settings and\n"
                "                           the figures of every frame, as a JSON file\n"
                "  --subpel 2|4             refine every match to half (2) or quarter (4)\n"
                "                           pixels (H.264's luma interpolation): the CSV's dy,\n"
                "                           dx become decimals, ref_row, ref_col stay the\n"
                "                           whole-pixel match; the compensated frame, the\n"
                "                           figures and the flow use the refined vectors\n"
                "  --cost sad|satd          the refinement's cost: SAD (the default) or the\n"
                "                           4x4 Hadamard-transformed differences\n");
    print_help_paragraph("  --lambda L               ",
                         "weigh the rate of every vector: every method, and the refinement, minimises "
                         "the cost (SAD, or the refinement's) + L x bits, the bits those of the signed "
                         "Exp-Golomb codes of the vector's difference from the median of the left, top "
                         "and top-right blocks' final vectors, in quarter pixels (top-left for a top-right "
                         "outside the frame; a lone neighbour in the frame is the prediction; one outside "
                         "counts as zero otherwise); L from 0 to 1000000 with at most 3 decimals; the "
                         "blocks are searched in wavefronts and the summaries add the mean bits of a vector");
    std::printf("\n");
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
                "  out/mv.run.json     with --json: the record of the run, its settings and\n"
                "                      options, and the figures of every frame and of the\n"
                "                      run, in numbers\n"
                "  out/mv.npz          with --npz: the arrays frame, vectors (dy, dx), sad,\n"
                "                      ssd and, with --exhaustive, optimal_sad, frames first\n"
                "  With several methods, the CSV file, the .npz file and the files of each\n"
                "  frame of each carry its name: out/mv.tss.vectors.csv, out/mv.7.tss.ppm\n"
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
    // The 6: the fractions of dy and dx with --subpel.
    return printed_width(frame) + 6 * printed_width(side) + 2 * printed_width(block_pixels * 255 * 255) + 9 + 6;
}

// Writes out a frame's rows, size bytes; returns false after a message when
// the CSV file cannot take them.
static bool write_csv_rows(CsvFile &csv, const char *rows, std::size_t size)
{
    if (write_whole(csv.fd, rows, size) != size) {
        hide_progress();
        std::fprintf(stderr, "run_report(): write error: %s\n", shown(csv.name.c_str()).text);
        return false;
    }
    csv.written += static_cast<off_t>(size);
    return true;
}

// Writes, with --json, the run's record and, with --npz, each method's
// arrays, with the frames written whole so far. Returns false after a
// message when one of them cannot be written whole.
static bool write_run_files(Report &report)
{
    bool written = true;
    if (report.options.npz)
        for (int m = 0; m < report.method_count; m++)
            written = write_npz(report.methods[m].npz) && written;
    return (!report.options.json || write_run_json(report.record_name.c_str(), report.record)) && written;
}

static void finish_frame_at_exit(FramePictures &frame);

// At exit, for a run that has not reached its end (an error, a signal, lost
// output): cuts the CSV files back to their last whole frame, which a failed
// write or a frame cut short may have passed, writes the record and the
// arrays of the frames written whole, and says which frame was the last.
static void end_report_early()
{
    Report &report = *report_in_hand;
    if (report.ended)
        return;
    // The frames in hand are finished first, as a run of one thread would have.
    finish_all_pictures(finish_frame_at_exit);
    for (int m = 0; m < report.method_count; m++)
        if (ftruncate(report.methods[m].csv.fd, report.methods[m].csv.whole_length) != 0) {
            // Nothing more can be done: the file ends where the failed write left it.
        }
    hide_progress();
    report.record.complete = false;
    report.record.stopped_by = report.stopped_by;
    write_run_files(report);
    if (!report.record.methods[0].frames.empty())
        std::fprintf(stderr, "run_report(): the last frame written whole is %d\n",
                     report.methods[0].csv.last_whole_frame);
    else
        std::fprintf(stderr, "run_report(): no frame was written whole\n");
}

// The name of a file of the run that each method has its own of: the
// destination, the output stem, then with several methods the method's name,
// and ending.
static std::string method_file_name(const Report &report, const MethodRun &run, const char *ending)
{
    std::string name = std::string(settings.dest_dir) + settings.output_name;
    if (report.method_count > 1)
        name += std::string(".") + search_methods[run.method].name;
    return name + ending;
}

// Creates the CSV file of run with its header, replacing whatever file or
// link had its name; ends the run after a message when it cannot.
static void create_csv(const Report &report, MethodRun &run)
{
    CsvFile &csv = run.csv;
    csv.name = method_file_name(report, run, ".vectors.csv");
    char temp_name[replacement_name_size];
    csv.fd = create_replacement("run_report", csv.name.c_str(), temp_name, sizeof temp_name);
    if (csv.fd < 0)
        std::exit(1);
    static const char header[] = "frame,row,col,ref_row,ref_col,dy,dx,sad,ssd\n";
    if (write_whole(csv.fd, header, std::size(header) - 1) != std::size(header) - 1) {
        std::fprintf(stderr, "run_report(): write error: %s\n", shown(csv.name.c_str()).text);
        unlink(temp_name);
        std::exit(1);
    }
    if (!put_in_place("run_report", temp_name, csv.name.c_str()))
        std::exit(1);
    csv.written = csv.whole_length = static_cast<off_t>(std::size(header) - 1);
    csv.last_whole_frame = settings.first_frame;
}

// Starts the .npz file of run: its arrays, none of their frames yet,
// elements in the processor's byte order; ends the run after a message when
// it cannot.
static void open_run_npz(const Report &report, MethodRun &run)
{
    static_assert(sizeof(int) == 4, "the SADs go into the arrays as they are, 32-bit integers");
    const bool little = std::endian::native == std::endian::little;
    static_assert(sizeof(float) == 4, "the vectors go in as 32 bits a component, integers or floats");
    const char *const int32 = little ? "<i4" : ">i4", *const int64 = little ? "<i8" : ">i8";
    const char *const float32 = little ? "<f4" : ">f4";
    const auto rows = static_cast<std::size_t>(run.blocks.rows), cols = static_cast<std::size_t>(run.blocks.cols);
    // With --subpel the vectors have quarters: floats, which hold them exactly.
    std::vector<NpzArray> arrays = {{"frame", int32, 4, {}},
                                    {"vectors", report.options.subpel > 1 ? float32 : int32, 4, {rows, cols, 2}},
                                    {"sad", int32, sizeof(int), {rows, cols}},
                                    {"ssd", int64, 8, {rows, cols}}};
    if (report.options.exhaustive)
        arrays.push_back({"optimal_sad", int32, sizeof(int), {rows, cols}});
    if (!open_npz(run.npz, method_file_name(report, run, ".npz"), std::move(arrays)))
        std::exit(1);
}

// Takes the name path for a file written at the end of the run: removes the
// file or link of an earlier run that has it, so that no record or arrays of
// another run stand beside this run's CSV files should this one end before
// writing its own; ends the run after the message "OPERATION(): cannot
// replace file: PATH" when something else (a folder, a device) has it.
static void clear_name(const char *operation, const std::string &path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return;
    if ((!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) || unlink(path.c_str()) != 0) {
        std::fprintf(stderr, "%s(): cannot replace file: %s\n", operation, shown(path.c_str()).text);
        std::exit(1);
    }
}

// Creates the files of the run: each method's CSV file, and with --npz the
// unnamed files of its arrays; the run's record (--json) and the .npz files
// are written at the end of the run, or when it stops early, with the frames
// written whole. Ends the run after a message when one cannot be made.
static void create_run_files(Report &report)
{
    report.record_name = std::string(settings.dest_dir) + settings.output_name + ".run.json";
    if (report.options.json)
        clear_name("write_run_json", report.record_name);
    for (int m = 0; m < report.method_count; m++) {
        MethodRun &run = report.methods[m];
        create_csv(report, run);
        MethodRecord &record = report.record.methods[static_cast<std::size_t>(m)];
        record.csv = run.csv.name;
        if (report.options.npz) {
            open_run_npz(report, run);
            clear_name("write_npz", run.npz.path);
            record.npz = run.npz.path;
        }
    }
    report.record.block_rows = report.methods[0].blocks.rows;
    report.record.block_cols = report.methods[0].blocks.cols;
    report.record.threads_used = pool_threads();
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

// The frames the run will search at most, as far as is known before: from
// the one after from to to, or to the end of the input when it is known to
// end before; -1 when its end is not known.
static std::int64_t frames_expected()
{
    const std::int64_t count = source_frame_count();
    if (count < 0)
        return -1;
    const std::int64_t last = std::min<std::int64_t>(settings.last_frame, count - 1);
    return std::max<std::int64_t>(last - settings.first_frame, 0);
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
    const int block_size = settings.block_size;
    const int rows = settings.height / block_size, cols = settings.width / block_size;
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    const std::size_t block_room = csv_row_room();
    // The parts of the frame pass: as the block search cuts its rows, one a
    // row on one thread, enough to go round on more.
    const int threads = pool_threads();
    int segments = 1;
    if (threads > 1 && rows > 0 && cols > 0)
        segments = static_cast<int>(std::clamp<std::int64_t>((std::int64_t{8} * threads + rows - 1) / rows, 1, cols));
    const std::size_t parts = static_cast<std::size_t>(rows) * static_cast<std::size_t>(segments);
    // The figures of each frame for the record, room made for as many as
    // will be searched where that is known (and not too many to hold at once).
    const std::int64_t expected = frames_expected();
    report.method_count = options.method_count;
    report.record.methods.resize(static_cast<std::size_t>(report.method_count));
    for (int m = 0; m < report.method_count; m++) {
        MethodRun &run = report.methods[m];
        run.method = options.methods[m];
        run.blocks.rows = rows;
        run.blocks.cols = cols;
        run.blocks.positions = static_cast<std::int32_t *>(allocate(2 * sizeof(std::int32_t) * count));
        run.blocks.sads = static_cast<int *>(allocate(sizeof(int) * count));
        run.blocks.ssds = static_cast<std::int64_t *>(allocate(sizeof(std::int64_t) * count));
        if (options.subpel > 1)
            run.blocks.vectors = static_cast<std::int32_t *>(allocate(2 * sizeof(std::int32_t) * count));
        if (options.lambda_milli >= 0)
            run.blocks.rated_vectors = static_cast<std::int32_t *>(allocate(2 * sizeof(std::int32_t) * count));
        run.blocks.segments = segments;
        run.blocks.part_sums = static_cast<std::int64_t *>(allocate(sizeof(std::int64_t) * part_sum_count * parts));
        run.blocks.part_text = static_cast<std::size_t *>(allocate(sizeof(std::size_t) * parts));
        run.csv.block_room = block_room;
        run.csv.rows = static_cast<char *>(allocate(block_room * count));
        MethodRecord &record = report.record.methods[static_cast<std::size_t>(m)];
        record.name = search_methods[run.method].name;
        if (expected >= 0)
            record.frames.reserve(static_cast<std::size_t>(std::min<std::int64_t>(expected, 1 << 16)));
    }
    if (options.exhaustive)
        report.optimal_sads = static_cast<int *>(allocate(sizeof(int) * count));
    if (options.subpel > 1) {
        report.reference.whole = create_image(settings.width, settings.height);
        if (report.reference.whole == nullptr || !create_half_planes(report.reference))
            std::exit(1);
    }
    if (options.truth_path != nullptr)
        report.truth = static_cast<BlockTruth *>(allocate(sizeof(BlockTruth) * count));
    if (options.npz)
        report.frame_vectors = static_cast<std::int32_t *>(allocate(2 * sizeof(std::int32_t) * count));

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

    create_run_files(report);
    start_pictures();
    report.output_on_terminal = isatty(1) != 0;
}

// The PSNR of the figures f: 10 log10(255^2 / (SSD / pixels)), infinite for
// an exact prediction.
static double psnr_of(const FrameFigures &f)
{
    return 10.0 * std::log10(255.0 * 255.0 / (f.ssd / f.pixels));
}

// The mean absolute difference, PSNR, search time, with --exhaustive the
// comparison with the optimum, with --truth that with the true vectors, and
// with --method the points per block, of the figures f of a frame or of the
// run, after a line's count of blocks.
static void print_figures(const ReportOptions &options, const FrameFigures &f)
{
    const auto blocks = static_cast<double>(f.blocks);
    std::printf(", mean abs diff %.3f", f.sad / f.pixels);
    if (f.ssd == 0.0)
        std::printf(", PSNR inf dB");
    else
        std::printf(", PSNR %.2f dB", psnr_of(f));
    std::printf(", search %.6f s", static_cast<double>(f.search_us) / 1e6);
    if (options.exhaustive) {
        std::printf(", optimal fraction %.3f", f.optimal_blocks / blocks);
        if (f.optimal_sad == 0.0)
            std::printf(", SAD ratio %s", f.sad == 0.0 ? "1" : "inf");
        else
            std::printf(", SAD ratio %.4f", f.sad / f.optimal_sad);
    }
    if (options.truth_path != nullptr) {
        if (f.truth_blocks == 0.0)
            std::printf(", no true vector");
        else
            std::printf(", endpoint error %.3f, exact fraction %.3f", f.truth_error / f.truth_blocks,
                        f.truth_exact / f.truth_blocks);
    }
    if (options.method_given)
        std::printf(", points %.2f", f.points / blocks);
    if (options.lambda_milli >= 0)
        std::printf(", bits %.2f", f.bits / blocks);
    std::printf("\n");
}

// Adds the figures of a frame to the sums of the run.
static void add_figures(FrameFigures &totals, const FrameFigures &f)
{
    totals.blocks += f.blocks;
    totals.pixels += f.pixels;
    totals.sad += f.sad;
    totals.ssd += f.ssd;
    totals.search_us += f.search_us;
    totals.points += f.points;
    totals.optimal_blocks += f.optimal_blocks;
    totals.optimal_sad += f.optimal_sad;
    totals.truth_blocks += f.truth_blocks;
    totals.truth_exact += f.truth_exact;
    totals.truth_error += f.truth_error;
    totals.bits += f.bits;
}

// The table of the methods side by side that ends the summaries of a run of
// several: the PSNR, the points per block and the search time of each, and
// its optimal fraction with --exhaustive and endpoint error with --truth.
static void print_side_by_side(const Report &report)
{
    const ReportOptions &options = report.options;
    std::printf("\n%-10s %8s %8s %10s", "method", "PSNR dB", "points", "search s");
    if (options.exhaustive)
        std::printf(" %16s", "optimal fraction");
    if (options.truth_path != nullptr)
        std::printf(" %14s", "endpoint error");
    if (options.lambda_milli >= 0)
        std::printf(" %8s", "bits");
    std::printf("\n");
    for (int m = 0; m < report.method_count; m++) {
        const MethodRun &run = report.methods[m];
        const FrameFigures &t = run.totals;
        const auto blocks = static_cast<double>(t.blocks);
        std::printf("%-10s", search_methods[run.method].name);
        if (t.blocks == 0) {
            std::printf(" %8s %8s %10.6f\n", "-", "-", static_cast<double>(t.search_us) / 1e6);
            continue;
        }
        if (t.ssd == 0.0)
            std::printf(" %8s", "inf");
        else
            std::printf(" %8.2f", psnr_of(t));
        std::printf(" %8.2f %10.6f", t.points / blocks, static_cast<double>(t.search_us) / 1e6);
        if (options.exhaustive)
            std::printf(" %16.3f", t.optimal_blocks / blocks);
        if (options.truth_path != nullptr) {
            if (t.truth_blocks == 0.0)
                std::printf(" %14s", "-");
            else
                std::printf(" %14.3f", t.truth_error / t.truth_blocks);
        }
        if (options.lambda_milli >= 0)
            std::printf(" %8.2f", t.bits / blocks);
        std::printf("\n");
    }
}

// Gives the margins of the compensated frame, which no block covers, the
// previous frame's pixels at the same place (no motion), so that it is a
// whole prediction; the byte copy of the previous frame holds them.
static void fill_margins(const FrameBlocks &blocks)
{
    const int covered_rows = blocks.rows * settings.block_size, covered_cols = blocks.cols * settings.block_size;
    for (int r = 0; r < settings.height; r++) {
        const int first = r < covered_rows ? covered_cols : 0;
        std::memcpy(comp_frame[r] + first, byte_at(prev_bytes, r, first),
                    static_cast<std::size_t>(settings.width - first));
    }
}

// The measures of one method's blocks, a task of the pool: the run, the
// method, whether the least SAD of each block is to be found too (once a
// frame, with the first method), the frame's number for the CSV rows, and
// whether the compensated frame is made (only pictures read it).
struct MeasureTask {
    Report *report;
    MethodRun *run;
    bool optimum;
    std::int32_t frame;
    bool compensate;
};

// The blocks of part of a frame pass: row of blocks i, columns of blocks
// first to end - 1.
static void part_blocks(const FrameBlocks &blocks, int part, int &i, int &first, int &end)
{
    i = part / blocks.segments;
    const std::int64_t segment = part % blocks.segments;
    first = static_cast<int>(segment * blocks.cols / blocks.segments);
    end = static_cast<int>((segment + 1) * blocks.cols / blocks.segments);
}

// Predicts every block of part of the frame pass from its match into
// comp_frame and measures it, the optimum searched in state, then writes
// their CSV rows at their place of the CSV buffer and the part's sums; each
// part writes its own pixels, figures and text, so the parts go to the
// threads of the pool in any order. The whole-pixel prediction reads the byte
// copies of both frames.
static void measure_part(MeasureTask *task, SearchState &state, int part)
{
    const FrameBlocks &blocks = task->run->blocks;
    const int block_size = settings.block_size;
    int i, first, end;
    part_blocks(blocks, part, i, first, end);
    const std::size_t row_first = static_cast<std::size_t>(i) * static_cast<std::size_t>(blocks.cols);
    std::int64_t sad_sum = 0, ssd_sum = 0, optimal_blocks = 0, optimal_sad = 0;
    for (int j = first; j < end; j++) {
        const std::size_t k = row_first + static_cast<std::size_t>(j);
        const int row = i * block_size, col = j * block_size;
        const int ref_row = blocks.positions[2 * k], ref_col = blocks.positions[2 * k + 1];
        // Exact: at most 65025 per pixel and fewer than 2^31 pixels.
        if (blocks.vectors != nullptr) {
            const SubpelReference &reference = task->report->reference;
            const int vector_row = blocks.vectors[2 * k], vector_col = blocks.vectors[2 * k + 1];
            blocks.ssds[k] = static_cast<std::int64_t>(
                predict_block_subpel(frame_buffer(), reference, row, col, vector_row, vector_col));
            blocks.sads[k] = subpel_cost(frame_buffer(), reference, row, col, vector_row, vector_col, SubpelCost::sad);
        } else {
            blocks.ssds[k] = predict_block_bytes(row, col, ref_row, ref_col, blocks.sads[k], task->compensate);
        }
        sad_sum += blocks.sads[k];
        ssd_sum += blocks.ssds[k];
        if (task->optimum) {
            int best_row, best_col;
            task->report->optimal_sads[k] =
                motion_kernels.method_search[exhaustive_method](state, row, col, best_row, best_col);
        }
        if (task->report->options.exhaustive) {
            const int best = task->report->optimal_sads[k];
            optimal_sad += best;
            optimal_blocks += blocks.sads[k] == best;
        }
    }
    std::int64_t *sums = blocks.part_sums + part_sum_count * static_cast<std::size_t>(part);
    sums[part_sad] = sad_sum;
    sums[part_ssd] = ssd_sum;
    sums[part_optimal_blocks] = optimal_blocks;
    sums[part_optimal_sad] = optimal_sad;

    const CsvFile &csv = task->run->csv;
    char *const start = csv.rows + csv.block_room * (row_first + static_cast<std::size_t>(first));
    char *text = start;
    for (int j = first; j < end; j++) {
        const std::size_t k = row_first + static_cast<std::size_t>(j);
        const int row = i * block_size, col = j * block_size;
        const std::int32_t *position = blocks.positions + 2 * k;
        if (blocks.vectors == nullptr)
            text = put_csv_row(text, task->frame, row, col, position[0], position[1], position[0] - row,
                               position[1] - col, 1, blocks.sads[k], blocks.ssds[k]);
        else
            text = put_csv_row(text, task->frame, row, col, position[0], position[1], blocks.vectors[2 * k],
                               blocks.vectors[2 * k + 1], 4, blocks.sads[k], blocks.ssds[k]);
    }
    blocks.part_text[part] = static_cast<std::size_t>(text - start);
}

// Nanoseconds of the system's monotonic clock, for the search times.
static std::int64_t nanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// A frame pass that searches the blocks of each part and measures them right
// after, while their pixels and their windows are in the processor's cache:
// the measures, the search of a method whose blocks do not wait for their
// neighbours, the sum of what its searches returned, and the time spent in
// searches and in measures, over all threads.
struct SearchAndMeasure {
    MeasureTask *task;
    BlockSearch search;
    // The search of two neighbours at once where the method has one, null
    // otherwise.
    PairSearch pair;
    std::atomic<std::int64_t> points{0}, search_ns{0}, measure_ns{0};
};

// Searches the blocks of part from left to right, as the block search's own
// frame pass does (two at a time where the pass has a pair search, an odd
// last one alone), storing their matches, then measures them; a task of the
// pool.
static void search_and_measure_part(SearchAndMeasure *pass, SearchState &state, int part)
{
    FrameBlocks &blocks = pass->task->run->blocks;
    const int block_size = settings.block_size;
    int i, first, end;
    part_blocks(blocks, part, i, first, end);
    const std::int64_t started = nanoseconds();
    std::int64_t points = 0;
    std::int32_t *match = blocks.positions + 2 * (static_cast<std::size_t>(i) * blocks.cols + first);
    int j = first;
    if (pass->pair != nullptr)
        for (; j + 1 < end; j += 2, match += 4)
            pass->pair(state, i * block_size, j * block_size, match);
    for (; j < end; j++, match += 2)
        points += pass->search(state, i * block_size, j * block_size, match[0], match[1]);
    const std::int64_t searched = nanoseconds();
    measure_part(pass->task, state, part);
    const std::int64_t measured = nanoseconds();
    pass->points.fetch_add(points, std::memory_order_relaxed);
    pass->search_ns.fetch_add(searched - started, std::memory_order_relaxed);
    pass->measure_ns.fetch_add(measured - searched, std::memory_order_relaxed);
}

// The refinement of one method's matches: the run and the method.
struct RefineTask {
    Report *report;
    MethodRun *run;
};

// Refines the whole-pixel matches of row of blocks i into the method's vectors.
static void refine_row(RefineTask *task, int i)
{
    FrameBlocks &blocks = task->run->blocks;
    const int block_size = settings.block_size;
    const Image cur = frame_buffer();
    for (int j = 0; j < blocks.cols; j++) {
        const std::size_t k = static_cast<std::size_t>(i) * static_cast<std::size_t>(blocks.cols) +
                              static_cast<std::size_t>(j);
        const int row = i * block_size, col = j * block_size;
        refine_subpel(cur, task->report->reference, row, col, blocks.positions[2 * k], blocks.positions[2 * k + 1],
                      task->report->options.subpel, task->report->options.cost, blocks.vectors[2 * k],
                      blocks.vectors[2 * k + 1]);
    }
}

// The rows of the frame that part of parts of the pool takes: disjoint
// ranges that cover the frame.
static void part_rows(int part, int parts, int &begin, int &end)
{
    const std::int64_t height = settings.height;
    begin = static_cast<int>(height * part / parts);
    end = static_cast<int>(height * (part + 1) / parts);
}

// Copies part of the previous frame's rows from its byte copy into the
// reference's bytes; a task of the pool.
static void copy_previous_rows(Report *report, int part)
{
    int begin, end;
    part_rows(part, pool_threads(), begin, end);
    const Image whole = report->reference.whole;
    for (int r = begin; r < end; r++)
        std::memcpy(whole[r], byte_at(prev_bytes, r, 0), static_cast<std::size_t>(settings.width));
}

// Fills part of the rows of the half-sample planes; a task of the pool.
static void fill_half_rows(Report *report, int part)
{
    int begin, end;
    part_rows(part, pool_threads(), begin, end);
    fill_half_planes(report->reference, begin, end);
}

// Refines every block's match of run to the sub-pixel vector of least cost,
// the planes of the frame made first when fill is true (for the first method
// of the frame; the others read them). On one thread the half-sample planes
// are filled in bands just ahead of each row of blocks, so that the row reads
// them from the cache; on several, in disjoint ranges of rows on the pool,
// then the rows of blocks are refined there. Each block's vector depends on
// the planes alone, the same for every schedule.
static void refine_frame(Report &report, MethodRun &run, bool fill)
{
    const int parts = pool_threads();
    RefineTask task{&report, &run};
    if (!fill) {
        run_parts(refine_row, &task, run.blocks.rows);
        return;
    }
    run_parts(copy_previous_rows, &report, parts);
    if (parts > 1) {
        run_parts(fill_half_rows, &report, parts);
        run_parts(refine_row, &task, run.blocks.rows);
        return;
    }
    int filled = 0;
    for (int i = 0; i < run.blocks.rows; i++) {
        const int needed = half_rows_needed(i * settings.block_size);
        if (needed > filled) {
            fill_half_planes(report.reference, filled, needed);
            filled = needed;
        }
        refine_row(&task, i);
    }
    // The measures and the other methods read the planes whole.
    if (filled < settings.height)
        fill_half_planes(report.reference, filled, settings.height);
}

// Makes the previous frame's bytes and its half-sample planes whole, on the
// pool: a rated frame pass refines each block as it goes, in wavefronts.
static void fill_planes(Report &report)
{
    const int parts = pool_threads();
    run_parts(copy_previous_rows, &report, parts);
    run_parts(fill_half_rows, &report, parts);
}

// Microseconds of the system's monotonic clock, for the search times.
static std::int64_t microseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// Adds method m's part of frame's arrays to its .npz file, from what the
// frame loop kept of them: the vectors, made from the matches into
// frame_vectors, the SADs and SSDs, and with --exhaustive the least SADs.
// Returns false after a message when one cannot be written.
static bool append_frame_arrays(Report &report, MethodRun &run, const FramePictures &frame, int m)
{
    const MethodPictures &part = frame.methods[static_cast<std::size_t>(m)];
    const std::size_t count = static_cast<std::size_t>(frame.block_rows) * static_cast<std::size_t>(frame.block_cols);
    const int block_size = settings.block_size;
    std::int32_t *vector = report.frame_vectors;
    for (int i = 0; i < frame.block_rows; i++)
        for (int j = 0; j < frame.block_cols; j++) {
            const std::int32_t *match = part.positions.data() + 2 * (static_cast<std::size_t>(i) * frame.block_cols + j);
            *vector++ = match[0] - i * block_size;
            *vector++ = match[1] - j * block_size;
        }
    const void *vectors = report.frame_vectors;
    if (report.options.subpel > 1)
        vectors = part.fractional_vectors.data();
    NpzFile &npz = run.npz;
    const std::int32_t n = frame.frame;
    return append_npz(npz, npz_frame, &n, sizeof n) &&
           append_npz(npz, npz_vectors, vectors, 2 * sizeof(float) * count) &&
           append_npz(npz, npz_sad, part.sads.data(), sizeof(int) * count) &&
           append_npz(npz, npz_ssd, part.ssds.data(), sizeof(std::int64_t) * count) &&
           (!report.options.exhaustive ||
            append_npz(npz, npz_optimal_sad, frame.optimal_sads.data(), sizeof(int) * count));
}

// Finishes a frame whose pictures are made: writes each method's picture
// files and flow file, whole under temporary names (the group of files),
// then its CSV rows and with --npz its arrays, puts the files in place and
// counts the frame whole, each method's figures going to the record and the
// totals, then writes its video frame. Returns false after a message when one
// cannot be written whole, the frame's files then removed.
static bool finish_frame_whole(FramePictures &frame)
{
    Report &report = *report_in_hand;
    FrameFiles &files = report.files;
    bool written = true;
    for (int m = 0; m < report.method_count && written; m++) {
        MethodRun &run = report.methods[m];
        const MethodPictures &part = frame.methods[static_cast<std::size_t>(m)];
        written = write_frame_pictures(frame, m, files.group);
        if (written && report.options.flo) {
            std::snprintf(run.names.flo, sizeof run.names.flo, "%s.flo", part.stem.c_str());
            const std::vector<std::int32_t> &flow = part.flo_unit > 1 ? part.flo_positions : part.positions;
            written = write_flo_file(run.names.flo, flow.data(), frame.block_rows, frame.block_cols, &files.group,
                                     part.flo_unit);
        }
    }
    // The rows go out before the files are renamed into place: should either
    // fail, the frame leaves nothing, its rows being cut back at exit.
    for (int m = 0; m < report.method_count && written; m++) {
        const MethodPictures &part = frame.methods[static_cast<std::size_t>(m)];
        written = write_csv_rows(report.methods[m].csv, part.csv_rows.data(), part.csv_rows.size()) &&
                  (!report.options.npz || append_frame_arrays(report, report.methods[m], frame, m));
    }
    if (!written) {
        discard_group(files.group);
        return false;
    }
    if (!put_group_in_place(files.group))
        return false;
    for (int m = 0; m < report.method_count; m++) {
        MethodRun &method = report.methods[m];
        const MethodPictures &part = frame.methods[static_cast<std::size_t>(m)];
        method.csv.whole_length = method.csv.written;
        method.csv.last_whole_frame = frame.frame;
        if (report.options.npz)
            mark_npz_frame(method.npz);
        // Room was made before the frame was handed over.
        report.record.methods[static_cast<std::size_t>(m)].frames.push_back(part.figures);
        add_figures(method.totals, part.figures);
    }
    return add_page_pictures(frame) && write_video_frame(frame);
}

// Set when a frame could not be finished: the frames after it are not.
static bool frames_abandoned;

// The finishing of frames by the picture stage: a frame that cannot be
// finished ends the run.
static void finish_frame(FramePictures &frame)
{
    if (!finish_frame_whole(frame)) {
        frames_abandoned = true;
        std::exit(1);
    }
}

// The finishing of the frames still in hand when the run ends early (a
// frame that cannot be read ends the process): they are finished, as they
// would have been had they been made in place, up to one that fails.
static void finish_frame_at_exit(FramePictures &frame)
{
    if (!frames_abandoned && !finish_frame_whole(frame))
        frames_abandoned = true;
}

// Searches frame n by run's method, timed, and measures its blocks: puts the
// frame's rows of run's CSV file in its buffer, sums its figures in
// run.frame, and keeps in part what its files will be made from (its rows,
// matches, compensated frame, PPM field and, with --npz, the blocks' figures).
static void report_method(Report &report, MethodRun &run, bool first, std::int32_t n, MethodPictures &part)
{
    const ReportOptions &options = report.options;
    FrameBlocks &blocks = run.blocks;
    CsvFile &csv = run.csv;
    const int block_size = settings.block_size;

    const bool drawn = old_field_drawn();
    if (drawn)
        draw_frame(frame_buffer());
    MeasureTask task{&report, &run, first && options.exhaustive, n, pictures_made()};
    const int parts = blocks.rows * blocks.segments;
    // The blocks are measured in the pass that searches them, but for the
    // searches that wait for their neighbours, are rated, or are refined over
    // the whole frame, whose blocks are measured in a pass of their own.
    const bool measured_in_search = blocks.vectors == nullptr && options.lambda_milli < 0 &&
                                    !search_methods[run.method].needs_neighbours;
    std::int64_t points = 0, bits = 0, search_us;
    if (measured_in_search) {
        // A pass of its own, not search_frame's: it asks for the levels the method reads.
        need_pyramid_levels(method_levels(run.method));
        // The pair search counts no points: the method's search counts none
        // either, its points are counted apart.
        SearchAndMeasure pass{&task, motion_kernels.method_search[run.method], method_pair_search(run.method)};
        const std::int64_t started = nanoseconds();
        run_search_parts(search_and_measure_part, &pass, parts);
        const std::int64_t wall = nanoseconds() - started;
        // The search time is the pass's share spent in the searches: their
        // own time with one thread, and on several the pass's time in the
        // proportion of their time to the measures'.
        const std::int64_t search_ns = pass.search_ns.load(), measure_ns = pass.measure_ns.load();
        search_us = static_cast<std::int64_t>(static_cast<double>(wall) * static_cast<double>(search_ns) /
                                              static_cast<double>(std::max<std::int64_t>(search_ns + measure_ns, 1)) /
                                              1000.0);
        points = pass.points.load();
    } else {
        const std::int64_t started = microseconds();
        if (options.lambda_milli >= 0) {
            // The rated searches count their points as they search, and refine
            // each block in the same pass, so the planes are filled first.
            if (blocks.vectors != nullptr && first)
                fill_planes(report);
            const VectorRate rate{options.lambda_milli, options.subpel,       options.cost,
                                  frame_buffer(),       &report.reference,    blocks.rated_vectors};
            points = search_frame_rated(run.method, blocks.positions, &run.history, rate);
            const std::size_t count = static_cast<std::size_t>(blocks.rows) * static_cast<std::size_t>(blocks.cols);
            if (blocks.vectors != nullptr)
                std::copy(blocks.rated_vectors, blocks.rated_vectors + 2 * count, blocks.vectors);
            bits = frame_vector_bits(blocks.rated_vectors, blocks.rows, blocks.cols);
        } else {
            points = search_frame(run.method, blocks.positions, &run.history);
            if (blocks.vectors != nullptr)
                refine_frame(report, run, first);
        }
        search_us = microseconds() - started;
        run_search_parts(measure_part, &task, parts);
    }
    // Counted apart, so that the search time is the search's alone.
    if (options.method_given && search_methods[run.method].points != nullptr && options.lambda_milli < 0)
        points = count_frame_points(run.method);
    FrameFigures &f = run.frame;
    f = FrameFigures{};
    f.frame = n;
    f.blocks = std::int64_t{blocks.rows} * blocks.cols;
    f.pixels = static_cast<double>(f.blocks) * block_size * block_size;
    f.search_us = search_us;
    f.points = static_cast<double>(points);
    f.bits = static_cast<double>(bits);
    // Whole numbers, so that the order of the parts' sums changes nothing.
    std::int64_t sad_sum = 0, ssd_sum = 0, optimal_blocks = 0, optimal_sad = 0;
    for (int p = 0; p < parts; p++) {
        const std::int64_t *sums = blocks.part_sums + part_sum_count * static_cast<std::size_t>(p);
        sad_sum += sums[part_sad];
        ssd_sum += sums[part_ssd];
        optimal_blocks += sums[part_optimal_blocks];
        optimal_sad += sums[part_optimal_sad];
    }
    // The endpoint errors are summed in raster order, and the arrows overlap.
    if (options.truth_path != nullptr || drawn) {
        const double scale = std::max(1.0, static_cast<double>(block_size) / std::max(settings.search_range, 1));
        const std::int32_t *position = blocks.positions;
        std::size_t k = 0;
        for (int i = 0; i < blocks.rows; i++) {
            for (int j = 0; j < blocks.cols; j++, position += 2, k++) {
                const int row = i * block_size, col = j * block_size;
                const int ref_row = position[0], ref_col = position[1];
                if (options.truth_path != nullptr) {
                    if (blocks.vectors == nullptr)
                        add_truth_figures(f, report.truth[k], ref_row - row, ref_col - col);
                    else
                        add_truth_figures(f, report.truth[k], blocks.vectors[2 * k] / 4.0,
                                          blocks.vectors[2 * k + 1] / 4.0);
                }
                if (drawn)
                    draw_vector(row, col, ref_row, ref_col, scale);
            }
        }
    }
    f.sad = static_cast<double>(sad_sum);
    f.ssd = static_cast<double>(ssd_sum);
    f.optimal_blocks = static_cast<double>(optimal_blocks);
    f.optimal_sad = static_cast<double>(optimal_sad);

    if (pictures_made())
        fill_margins(blocks);
    try {
        fill_method_pictures(part, report.method_count > 1 ? search_methods[run.method].name : nullptr,
                             blocks.positions, blocks.rows, blocks.cols, comp_frame, picture);
        part.csv_rows.clear();
        for (int p = 0; p < parts; p++) {
            int i, first_block, end_block;
            part_blocks(blocks, p, i, first_block, end_block);
            const char *rows = csv.rows + csv.block_room * (static_cast<std::size_t>(i) * blocks.cols + first_block);
            part.csv_rows.insert(part.csv_rows.end(), rows, rows + blocks.part_text[p]);
        }
        const std::size_t count = static_cast<std::size_t>(blocks.rows) * static_cast<std::size_t>(blocks.cols);
        if (options.npz) {
            part.sads.assign(blocks.sads, blocks.sads + count);
            part.ssds.assign(blocks.ssds, blocks.ssds + count);
            part.fractional_vectors.resize(blocks.vectors != nullptr ? 2 * count : 0);
            for (std::size_t v = 0; v < part.fractional_vectors.size(); v++)
                part.fractional_vectors[v] = static_cast<float>(blocks.vectors[v]) / 4.0f;
        }
        // With --subpel the flow is the refined vectors': quarter-pixel
        // positions.
        part.flo_unit = 1;
        part.flo_positions.clear();
        if (options.flo && blocks.vectors != nullptr) {
            part.flo_unit = 4;
            part.flo_positions.resize(2 * count);
            for (std::size_t b = 0; b < count; b++) {
                const int row = static_cast<int>(b / static_cast<std::size_t>(blocks.cols)) * block_size;
                const int col = static_cast<int>(b % static_cast<std::size_t>(blocks.cols)) * block_size;
                part.flo_positions[2 * b] = 4 * row + blocks.vectors[2 * b];
                part.flo_positions[2 * b + 1] = 4 * col + blocks.vectors[2 * b + 1];
            }
        }
    } catch (const std::bad_alloc &) {
        hide_progress();
        std::fprintf(stderr, "run_report(): memory allocation error!\n");
        std::exit(1);
    }
    part.figures = f;
}

// The pass over frame n: with --truth takes the true vectors of its blocks,
// then for each method times the search of every block, predicts every block
// from its match, and makes the frame's files; then writes the frame's CSV
// rows, puts the files in place, and writes the summary lines. The search,
// the count of its points, the prediction and the measures, and the dimming
// of the frame are shared out to the pool; the sums, the CSV rows and the
// arrows, which overlap, follow in raster order.
static void report_frame(Report *run, std::int32_t n)
{
    Report &report = *run;
    const ReportOptions &options = report.options;
    const int block_size = settings.block_size;
    // Before the search: a flow file missing here ends the run before it.
    if (options.truth_path != nullptr)
        frame_truth(n, report.methods[0].blocks.rows, report.methods[0].blocks.cols, report.truth);
    // The frame's files are finished once its pictures are made: here and now
    // with one thread or PPM files, else by a later frame or the end of the run.
    FramePictures &frame = free_pictures_slot(finish_frame);
    try {
        start_frame_pictures(frame, n, frame_buffer(), report.methods[0].blocks.rows, report.methods[0].blocks.cols,
                             report.method_count);
        if (options.npz && options.exhaustive)
            frame.optimal_sads.resize(static_cast<std::size_t>(report.methods[0].blocks.rows) *
                                      static_cast<std::size_t>(report.methods[0].blocks.cols));
    } catch (const std::bad_alloc &) {
        hide_progress();
        std::fprintf(stderr, "run_report(): memory allocation error!\n");
        std::exit(1);
    }
    for (int m = 0; m < report.method_count; m++)
        report_method(report, report.methods[m], m == 0, n, frame.methods[static_cast<std::size_t>(m)]);
    if (!frame.optimal_sads.empty())
        std::copy(report.optimal_sads, report.optimal_sads + frame.optimal_sads.size(), frame.optimal_sads.begin());
    // Room in the record for the figures of this frame and of those in hand,
    // made before anything of the frame goes out, so that nothing fails once
    // it does.
    try {
        for (MethodRecord &record : report.record.methods)
            if (record.frames.capacity() < record.frames.size() + static_cast<std::size_t>(picture_slots()) + 1)
                record.frames.reserve(std::max<std::size_t>(2 * record.frames.capacity(),
                                                            record.frames.size() + picture_slots() + 64));
        for (int m = 0; m < report.method_count; m++) {
            const FrameFigures &f = report.methods[m].frame;
            if (f.blocks > 0)
                add_page_frame(search_methods[report.methods[m].method].name, n,
                           {f.sad / f.pixels, f.ssd == 0.0 ? INFINITY : psnr_of(f),
                            static_cast<double>(f.search_us) / 1e6, f.points / static_cast<double>(f.blocks)});
        }
    } catch (const std::bad_alloc &) {
        hide_progress();
        std::fprintf(stderr, "run_report(): memory allocation error!\n");
        std::exit(1);
    }
    hand_over_pictures(frame, finish_frame);

    if (report.output_on_terminal)
        hide_progress();
    for (int m = 0; m < report.method_count; m++) {
        const MethodRun &method = report.methods[m];
        const FrameFigures &f = method.frame;
        std::printf("frame %d", n);
        if (report.method_count > 1)
            std::printf(" (%s)", search_methods[method.method].name);
        if (f.blocks == 0) {
            std::printf(": no block, the frame of %d x %d pixels is smaller than a block of %d\n", settings.width,
                        settings.height, block_size);
            continue;
        }
        std::printf(": blocks %lld", static_cast<long long>(f.blocks));
        print_figures(options, f);
    }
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
        RunRecord &record = report.record;
        record.program = "blockmotion-report";
        record.version = BLOCKMOTION_VERSION;
        for (int i = 1; i < argc; i++)
            record.arguments.push_back(argv[i]);
        if (name != nullptr)
            record.run_control = std::string("videorc.") + name;
        record.exhaustive = options.exhaustive;
        record.flo = options.flo;
        record.npz = options.npz;
        record.points = options.method_given;
        record.lambda_milli = options.lambda_milli;
        record.pictures = picture_format();
        if (options.truth_path != nullptr)
            record.truth = options.truth_path;
        start_run(program, name);
        // The prediction and the figures read the byte copies; the optimum, the exact search's levels.
        need_pyramid_levels(options.exhaustive ? method_levels(exhaustive_method) : no_levels);
        if (options.truth_path != nullptr)
            load_truth(options.truth_path);
        start_report(report);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "run_report(): memory allocation error!\n");
        return 1;
    }
    const int stopped = run_frames(report_frame, &report);
    finish_all_pictures(finish_frame);
    // The message of the last whole frame follows at exit (end_report_early).
    if (stopped > 0) {
        report.stopped_by = signal_name(stopped);
        std::fprintf(stderr, "run_report(): interrupted by %s\n", signal_name(stopped));
        return 128 + stopped;
    }
    if (stopped == stopped_by_output) {
        report.stopped_by = "output";
        std::fprintf(stderr, "run_report(): cannot write standard output\n");
        return 1;
    }

    std::printf("\n");
    std::int64_t blocks = 0;
    for (int m = 0; m < std::max(report.method_count, 1); m++) {
        const MethodRun &method = report.methods[m];
        const FrameFigures &totals = method.totals;
        const std::size_t frames =
            report.method_count > 0 ? report.record.methods[static_cast<std::size_t>(m)].frames.size() : 0;
        std::printf("total");
        if (report.method_count > 1)
            std::printf(" (%s)", search_methods[method.method].name);
        std::printf(": frames %lld, blocks %lld", static_cast<long long>(frames),
                    static_cast<long long>(totals.blocks));
        if (totals.blocks > 0)
            print_figures(options, totals);
        else
            std::printf("\n");
        blocks = totals.blocks;
    }
    if (report.method_count > 1)
        print_side_by_side(report);
    if (options.truth_path != nullptr && blocks > 0)
        report_truth_mismatches(blocks);

    report.ended = true;
    end_run();
    int status = 0;
    for (int m = 0; m < report.method_count; m++) {
        const FrameFigures &t = report.methods[m].totals;
        if (t.blocks > 0)
            add_page_totals(search_methods[report.methods[m].method].name, t.blocks,
                            {t.sad / t.pixels, t.ssd == 0.0 ? INFINITY : psnr_of(t),
                             static_cast<double>(t.search_us) / 1e6, t.points / static_cast<double>(t.blocks)});
    }
    if (!finish_pictures(options.method_given))
        status = 1;
    if (report.method_count > 0) {
        report.record.complete = true;
        if (!write_run_files(report))
            status = 1;
    }
    for (int m = 0; m < report.method_count; m++) {
        const CsvFile &csv = report.methods[m].csv;
        if (csv.fd >= 0 && close(csv.fd) != 0) {
            std::fprintf(stderr, "run_report(): close error: %s\n", shown(csv.name.c_str()).text);
            status = 1;
        }
        close_npz(report.methods[m].npz);
    }
    if (standard_output_status() != 0)
        status = 1;
    return status;
}
