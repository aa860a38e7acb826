// blockmotion-report: the frame loop of blockmotion with the match positions
// kept and shown, as a picture of the motion field, the compensated frame,
// CSV rows of the vectors and summary lines.
#ifndef BLOCKMOTION_REPORT_REPORT_H
#define BLOCKMOTION_REPORT_REPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/image.h"
#include "picture/picture.h"
#include "util/util.h"

// The report program, blockmotion-report [--exhaustive] [--method
// NAME[,NAME]...] [--pictures ppm|png|none] [--truth FILE] [--flo] [--npz]
// [--json] videorc: the same start-up and frame loop as blockmotion,
// searching by each method named (the program's own search by default),
// writing for each a motion-field picture and the compensated frame (PPM and
// PGM, PNG, or neither), with --flo a flow file, and CSV rows of the vectors
// into the destination folder, with --npz the arrays of the run, with --json
// its record, and one summary line per frame and method, with --truth
// compared with the true vectors of FILE. Returns 0; 1 after a message when a file or standard
// output could not be written whole; 128 plus the signal's number after a
// message when SIGINT or SIGTERM stopped the run between frames. Other
// failures end the process with status 1. A run that stops early says on
// standard error which frame was the last written whole.
int run_report(int argc, char **argv);

// The motion-field picture: red, green and blue bytes, three per pixel of the
// frame. Made by create_picture; null before.
extern Image picture;

// Makes picture for the run's frame size. Returns false after a message on
// standard error when the frame is too wide for a colour row or memory runs
// out.
bool create_picture();

// Fills picture with the frame, dimmed so that the vectors drawn over it
// stand out; bands of rows are shared out to the threads of the pool.
void draw_frame(Image frame);

// Draws over picture the motion of the block at (row, col) whose match is at
// (ref_row, ref_col): an arrow from the block's centre in the direction its
// content moved, scale times its length, coloured by direction and length;
// a light dot when it stayed in place.
void draw_vector(int row, int col, int ref_row, int ref_col, double scale);

// write_ppm_image's contract for a PNG file: writes rows (height entries of
// width pixels, three bytes each when rgb_input is nonzero, one grey byte
// otherwise) to path as an 8-bit colour file when rgb_output is nonzero, grey
// otherwise, under a temporary name renamed to path once whole. Returns true
// when path holds the whole file; false after a message naming path on
// standard error ("write_png_image(): no pixels to write" when width or height
// is 0 or less, "... memory allocation error" when the file cannot be made for
// want of memory, "... cannot open file", "... cannot replace file", "...
// write error", "... close error"), leaving path as it was.
bool write_png_image(const char *path, std::uint8_t *const *rows, int width, int height, int rgb_input,
                     int rgb_output);

// The bytes of a PNG file made in memory: data, of which size are used,
// capacity allocated; zero when empty, freed by the caller. out_of_memory:
// the last making failed for want of memory.
struct PngBytes {
    unsigned char *data;
    std::size_t size, capacity;
    bool out_of_memory;
};

// Makes in bytes, replacing what it held and growing it as needed, the file
// that write_png_image writes for the same arguments. Returns false when
// width or height is 0 or less, or libpng or memory fails; writes no file and
// no message, so that pictures can be made side by side on the pool.
bool encode_png_image(PngBytes &bytes, std::uint8_t *const *rows, int width, int height, int rgb_input,
                      int rgb_output);

// Writes bytes, made by encode_png_image, to path as write_png_image does,
// with its results and messages, or with a group adds the file to it whole
// (finish_replacement); encoded false (the making failed) gives its memory
// allocation error when memory failed, its write error otherwise.
bool write_png_file(const char *path, const PngBytes &bytes, bool encoded, ReplacementGroup *group = nullptr);

// Reads the true vectors of the file at path for frame_truth: lines of
// numbers "frame row col dy dx" (dy and dx with fractions or not, the others
// whole) and any further fields (as the sample
// generator writes them), split at blanks or, when the first line holds a
// comma, at commas; or the same after a header line that names the columns
// frame, row, col, dy and dx among others, in any order (as this program's
// CSV file). Returns when the file is read whole; otherwise ends the process
// with status 1 after a message on standard error: "read_truth(): cannot open
// file: PATH", "... read error: PATH", "... PATH: memory allocation error"
// when a line cannot be held, or "read_truth(): bad truth file PATH
// at line L: expected WHAT, found WHAT" for a malformed line, an empty file or
// two true vectors for one block.
void read_truth(const char *path);

// What take_truth throws where read_truth ends the process: read_truth's
// message, a whole line.
struct TruthRefused {
    std::string message;
};

// read_truth without its ending: replaces the true vectors with those of the
// file at path, or throws TruthRefused for a file that read_truth refuses
// (std::bad_alloc when memory fails in its own containers).
void take_truth(const char *path);

// Says on standard error, in a line each, how many of the blocks searched had
// no true vector and how many true vectors were for no block searched, with
// the first of each; nothing when every block had its true vector and every
// true vector its block.
void report_truth_mismatches(long long blocks);

// Makes the row buffer of write_flo_file for the run's frame width. Returns
// false after a message on standard error when memory runs out.
bool create_flo_row();

// Writes to path the motion field of a frame as a Middlebury flow file: each
// pixel of the block at (i * block_size, j * block_size), whose match is at
// positions[2 * (i * block_cols + j)] (row, then column, in 1/unit pixels: 4
// for quarter-pixel positions), gets the flow from
// the previous frame to this one, u = -dx and v = -dy; the pixels no block
// covers get 1e10, unknown. Written under a temporary name renamed to path
// once whole (open_replacement), or with a group added to it whole
// (finish_replacement). Returns true when path (or the group) holds the whole
// file, false after a message naming path on standard error
// ("write_flo_file(): cannot open file", "... cannot replace file", "... write
// error", "... close error"), leaving path as it was.
bool write_flo_file(const char *path, const int *positions, int block_rows, int block_cols,
                    ReplacementGroup *group = nullptr, int unit = 1);

// One array of an .npz file filled a frame at a time: a NumPy array whose
// first axis counts the frames, its other axes frame_shape. data is the
// descriptor of the unnamed file that holds its elements, written bytes of
// them, whole bytes those of the frames marked whole.
struct NpzArray {
    const char *name;                      // its name in the file, without ".npy"
    const char *descr;                     // NumPy's type of an element: "<i4", "<i8"
    std::size_t item_size;                 // bytes of an element
    std::vector<std::size_t> frame_shape;  // the axes of one frame's part
    int data = -1;
    std::uint64_t written = 0, whole = 0;
};

// An .npz file in the making: its name, its arrays, and the frames whole.
struct NpzFile {
    std::string path;
    std::vector<NpzArray> arrays;
    std::int64_t frames = 0;
};

// Starts npz for the file at path with arrays, none of their frames yet:
// makes for each array an unnamed file in path's folder. Returns false after
// a message on standard error ("write_npz(): cannot open file: PATH", or
// "... cannot replace file" when path names a folder or a device).
bool open_npz(NpzFile &npz, const std::string &path, std::vector<NpzArray> arrays);

// Adds bytes of data (elements in the order of the array's axes, little
// endian) to array number array of npz. Returns false after the message
// "write_npz(): write error: PATH" when they cannot be written.
bool append_npz(NpzFile &npz, std::size_t array, const void *data, std::size_t bytes);

// Counts one more frame whole: what each array has of it, one frame's part,
// goes into the file from now on; bytes added beyond it do not.
void mark_npz_frame(NpzFile &npz);

// Writes npz's file at its path with the frames whole so far (the first axis
// of every array as long as their count), as a zip archive of stored .npy
// files, under a temporary name renamed to path once whole; the same frames
// give the same bytes. Returns true when path holds the whole file; false
// after a message naming path on standard error ("write_npz(): cannot open
// file", "... cannot replace file", "... write error", "... close error",
// "... memory allocation error"), leaving path as it was.
bool write_npz(const NpzFile &npz);

// Closes the unnamed files of npz, which can then be written no more.
void close_npz(NpzFile &npz);

// Hook for tests: sizes and offsets from limit on take the zip64 form of the
// archive (by default from 2^32 - 1, where 32 bits no longer hold them).
void set_npz_zip64_limit(std::uint64_t limit);

// The text of the CSV rows (report/csv_text.cpp), written without stdio and
// without a null byte at the end; each returns the end of what it wrote.

// Writes value in decimal at out, as printf's %lld does: at most 20 bytes.
char *put_decimal(char *out, std::int64_t value);

// Writes a count of quarter pixels as an exact decimal, as "%s%lld%s" does
// with the sign, the whole part of the magnitude and its fraction ("-1.25",
// "0.5", "3", "-0.75"): at most 23 bytes.
char *put_quarters(char *out, std::int64_t quarters);

// Writes a block's row of the CSV file, as "%d,%d,%d,%d,%d,%d,%d,%d,%lld\n"
// does with frame, row, col, ref_row, ref_col, dy, dx, sad and ssd when unit
// is 1, and with dy and dx as put_quarters writes them when it is 4 (dy, dx
// in 1/unit pixels).
char *put_csv_row(char *out, std::int32_t frame, int row, int col, int ref_row, int ref_col, std::int32_t dy,
                  std::int32_t dx, int unit, int sad, std::int64_t ssd);

// The figures of one frame of one search method, as sums: blocks and pixels
// searched, their SAD and SSD against their matches, the search time in
// microseconds, with points the positions examined, with --exhaustive the
// blocks that found their least SAD and the sum of those least SADs, with
// --truth the blocks that had a true vector, those found to the nearest
// whole pixel and the sum of their endpoint errors.
struct FrameFigures {
    std::int32_t frame;
    std::int64_t blocks;
    double pixels, sad, ssd;
    std::int64_t search_us;
    double points, optimal_blocks, optimal_sad;
    double truth_blocks, truth_exact, truth_error;
    // With --lambda: the sum of the bits of the blocks' vectors.
    double bits;
};

// A search method of a run: its name, the files it wrote (npz empty when
// none) and the figures of each of its frames written whole.
struct MethodRecord {
    std::string name, csv, npz;
    std::vector<FrameFigures> frames;
};

// What the record of a run holds beyond the settings: its arguments, the
// run-control file (empty when none was read by name), the options (pictures "ppm", "png" or "none"; truth empty when none; points
// true when the summaries count the points), the threads the run uses, the
// blocks of a frame, the methods, and whether the run reached its end, or
// else what stopped it ("SIGINT", "SIGTERM", "error", "output").
struct RunRecord {
    std::string program, version, run_control;
    std::vector<std::string> arguments;
    bool exhaustive = false, flo = false, npz = false, points = false;
    // --lambda in thousandths; -1 without, when the record holds no bits.
    std::int64_t lambda_milli = -1;
    std::string pictures, truth;
    int threads_used = 1;
    int block_rows = 0, block_cols = 0;
    std::vector<MethodRecord> methods;
    bool complete = false;
    std::string stopped_by;
};

// Returns the record of a run as JSON text: the program and version, its
// arguments, every
// setting of settings in effect under its run-control keyword, the record's
// options, the frame and block sizes, the frames searched and, for every
// method, the figures of each frame and of the run, in numbers (sums, and the
// figures of the summary lines, null where one is infinite or not measured).
// Names that are not UTF-8 keep each stray byte as the escape \udcXX, as
// Python's file names do.
std::string run_json_text(const RunRecord &record);

// Writes run_json_text(record) to path under a temporary name renamed to path
// once whole. Returns true when path holds the whole file; false after a
// message naming path on standard error ("write_run_json(): cannot open
// file", "... cannot replace file", "... write error", "... close error"),
// leaving path as it was.
bool write_run_json(const char *path, const RunRecord &record);

// The true vector of a block, (dy, dx) in pixels as the CSV file's; known
// false when the block has none.
struct BlockTruth {
    double dy, dx;
    bool known;
};

// Takes the truth of --truth: a path with one conversion of the frame
// number, "%d" or with a width, "%4d" or "%04d" ("%%" for a percent sign),
// names a flow file for each frame (flow_pattern); any other path a file of
// true vectors, read by read_truth. Flow files are checked before any frame
// is searched, as check_flow_files does. Ends the process with status 1 after
// a message naming the file and the place when the truth is refused.
void load_truth(const char *path);

// Fills truth, an entry for each block of frame (block_rows rows of
// block_cols blocks of settings.block_size, raster order), with its true
// vector, and counts the blocks without one for report_truth_mismatches.
// With flow files, reads the frame's file (read_flow_truth).
void frame_truth(std::int32_t frame, int block_rows, int block_cols, BlockTruth *truth);

// Adds to figures the comparison of the vector (dy, dx) found for a block
// with its true vector, when known: one block more, its endpoint error, and
// whether it was found to the nearest whole pixel (within half a pixel along
// each axis, which for a whole true vector means exactly).
void add_truth_figures(FrameFigures &figures, const BlockTruth &truth, double dy, double dx);

// Returns true when path is a pattern of flow-file names: it holds one
// conversion of a frame number, "%d", "%Nd" or "%0Nd" with N from 1 to 9,
// and no other percent sign than "%%" (one in the name).
bool flow_pattern(const char *path);

// Returns the name of frame's flow file: pattern with the frame number in
// place of its conversion, as printf writes it, and "%" for "%%".
std::string flow_file_name(const char *pattern, std::int32_t frame);

// Checks, before any frame is searched, the flow file of every frame the run
// will search (from the one after "from" to "to", and no further than the
// input's frames when their number is known; up to the first missing file
// when it is not, on a pipe or frame files to the end of the sequence, a
// frame searched later without its file then ending the run at that frame,
// before it is searched): that it is there and whole, with
// the magic "PIEH", the frame's width and height, and 8 bytes for each
// pixel. Ends the process with status 1 after a message naming the file and
// the byte of the fault otherwise. Makes the buffers of read_flow_truth
// (throws std::bad_alloc when memory fails).
void check_flow_files(const char *pattern);

// Fills truth (as frame_truth) from the flow file of frame: the true vector
// of a block is minus the mean flow (u, v) of its pixels, dx = -u and dy =
// -v, as --flo writes them, over the pixels whose flow is known (a component
// above 1e9 in magnitude, or not a number, marks it unknown); known false
// when none is. Ends the process with status 1 after a message when the file
// cannot be read whole. Needs check_flow_files.
void read_flow_truth(const char *pattern, std::int32_t frame, int block_rows, int block_cols, BlockTruth *truth);

// The page of a run (report/page.cpp): one HTML file, its styles, charts
// (SVG) and thumbnails (PNG data) inline, that any browser shows offline.

// The figures of a summary line, or of the totals line.
struct PageFigures {
    double mean_abs_diff = 0, psnr = 0, search = 0, points = 0;  // psnr infinite for an exact prediction
};

// A searched frame on the page: its number and figures, the name of its
// picture beside the page and the base64 of its thumbnail (empty: none).
struct PageFrame {
    std::int32_t frame = 0;
    PageFigures figures;
    std::string picture, thumbnail;
};

// The frames of one method of search and its totals, over blocks blocks.
struct PageMethod {
    std::string name;
    std::vector<PageFrame> frames;
    long long blocks = 0;
    PageFigures totals;
};

// What the page shows: a title (the output name), the settings in order
// (name, value), whether the summaries count points, and one or more methods
// side by side.
struct PageRun {
    std::string title;
    std::vector<std::pair<std::string, std::string>> settings;
    bool points = false;
    std::vector<PageMethod> methods;
};

// Returns the page of run: its settings; a table of the totals, a row a
// method; a chart a figure (PSNR, mean absolute difference, points when
// counted, search time) of its value per frame, a line a method, each frame's
// value, as the summary line shows it, the title of its dot (shown on hover);
// and a strip of the first method's thumbnails linked to its pictures.
std::string page_html(const PageRun &run);

// Returns the base64 form of size bytes of data, as a data URL holds them.
std::string base64(const unsigned char *data, std::size_t size);

// Returns the base64 of a PNG file of picture reduced to 96 rows (each pixel
// the mean of those it covers), for the strip of the page; empty when the
// picture is empty or the making fails.
std::string thumbnail_png(const Picture &picture);

// Writes html to path under a temporary name renamed to path once whole.
// Returns true when path holds it; false after a message naming path on
// standard error ("write_page(): cannot open file", "... cannot replace
// file", "... write error", "... close error"), leaving path as it was.
bool write_page(const char *path, const std::string &html);

// The pictures of the frames (report/pictures.cpp, report/stage.cpp).

// The kinds of picture of a frame, in the order of their files.
enum { kind_field, kind_comp, kind_flow, kind_residual, picture_kinds };

// One method's part of a frame's pictures: what they and the frame's files
// are made from, copied from the frame loop (the stem of its file names, the
// matches (and those of the flow file), the compensated frame when a picture needs it, the PPM field when
// the frame loop drew it, the CSV rows, with --npz the blocks' SADs and SSDs,
// and the frame's figures), and what is made of them: the pictures by kind
// and their PNG files; the files' names once written.
struct MethodPictures {
    std::string stem;
    std::vector<std::int32_t> positions;
    // With --subpel and --flo, the positions of the refined vectors in
    // quarter pixels (flo_unit 4) for the flow file; else flo_unit 1.
    std::vector<std::int32_t> flo_positions;
    int flo_unit = 1;
    std::vector<std::uint8_t> compensated, old_field;
    std::vector<char> csv_rows;
    std::vector<int> sads;
    std::vector<std::int64_t> ssds;
    // With --subpel and --npz, the refined vectors (dy, dx) in pixels.
    std::vector<float> fractional_vectors;
    FrameFigures figures{};
    Picture pictures[picture_kinds];
    PngBytes png[picture_kinds] = {};
    bool encoded[picture_kinds] = {};
    std::string names[picture_kinds];
};

// One frame's pictures: its number and blocks, the frame when a picture
// needs it, with --npz and --exhaustive the blocks' least SADs, each method's
// part, and what is made of the first method's pictures: the video frame and
// the thumbnail.
struct FramePictures {
    std::int32_t frame = 0;
    int block_rows = 0, block_cols = 0;
    std::vector<std::uint8_t> image;
    std::vector<int> optimal_sads;
    std::vector<MethodPictures> methods;
    std::vector<std::uint8_t> video_frame;
    std::string thumbnail;
    bool failed = false;  // memory ran out while they were made
};

// Starts the picture stage: workers threads (none: every frame made and
// finished in place) that call make for the frames handed over, slots frames
// in hand at most. Returns false after a message when a thread cannot be
// started.
bool start_picture_stage(int workers, int slots, void (*make)(FramePictures &));

// Returns a free slot for the next frame's pictures, first calling finish, on
// this thread, for the frames handed over before whose pictures are made, in
// the order they were handed over, and waiting for them while no slot is free.
FramePictures &free_pictures_slot(void (*finish)(FramePictures &));

// Hands pictures, a slot of free_pictures_slot filled, to the workers; with
// none, makes them and calls finish at once.
void hand_over_pictures(FramePictures &pictures, void (*finish)(FramePictures &));

// Calls finish for every frame handed over and not yet finished, in order,
// once its pictures are made.
void finish_all_pictures(void (*finish)(FramePictures &));

// Returns the slots of the stage: the most frames in hand at once (1 before
// it starts).
int picture_slots();

// Stops the workers of the stage once they are idle, and returns when they
// have ended.
void stop_picture_stage();

// Takes the option at argv[i] when it is one of the pictures' (--pictures,
// --arrow-scale, --arrow-every, --video, --html), each at most once: returns
// the arguments it takes, 0 when it is none of them, -1 when given wrongly
// (twice, without its value, a --pictures format other than ppm, png and
// none). Ends the run after a message for a bad list of kinds or a bad value.
int picture_option(int argc, char **argv, int i);

// Prints the help lines of those options.
void print_picture_help();

// With --video -: moves standard output to the video, and the lines written
// to standard output to standard error. Ends the run after a message when
// standard output is a terminal.
void prepare_video_output();

// Returns true when the frame loop draws the field picture as PPM files
// always had it (create_picture, draw_frame, draw_vector).
bool old_field_drawn();

// Returns true when picture files are written.
bool picture_files_written();

// Returns true when frames have pictures to make: files, a video or the
// page's thumbnails.
bool pictures_made();

// Makes what the pictures need for the run: the video file with its header
// (named by --video, replaced as the CSV file is), the picture stage, with
// workers for PNG pictures when the pool has several threads. Ends the run
// after a message when the video cannot be written.
void start_pictures();

// Starts a slot on frame n, of block_rows x block_cols blocks, for methods
// methods: the frame's number and blocks, and the frame when a picture needs
// it. Throws std::bad_alloc when memory runs out.
void start_frame_pictures(FramePictures &pictures, std::int32_t n, Image frame, int block_rows, int block_cols,
                          int methods);

// Fills a method's part of a slot: the stem of its file names (out_frame_name
// without ".ppm", then method_name's "." and name when not null), its matches
// and, when a picture needs them, the compensated frame and the PPM field.
// Throws std::bad_alloc when memory runs out.
void fill_method_pictures(MethodPictures &part, const char *method_name, const std::int32_t *positions,
                          int block_rows, int block_cols, Image compensated, Image old_field);

// Writes method m's picture files of a frame into group, whole under
// temporary names. Returns true when all are; false after the writer's
// message, or "run_report(): memory allocation error!" when memory ran out as
// they were made or written.
bool write_frame_pictures(FramePictures &pictures, int m, ReplacementGroup &group);

// Returns the format of --pictures as the run's record names it: "ppm",
// "png" or "none".
const char *picture_format();

// Writes a frame's video frame, if any. Returns false after a message when
// the video cannot take it.
bool write_video_frame(const FramePictures &pictures);

// Adds frame n's figures to the page of the run, under method.
void add_page_frame(const char *method, std::int32_t n, const PageFigures &figures);

// Gives the page's frame of pictures its picture's name and thumbnail.
// Returns false after a message when memory runs out.
bool add_page_pictures(const FramePictures &pictures);

// Gives the page the totals of method, over blocks blocks.
void add_page_totals(const char *method, long long blocks, const PageFigures &totals);

// At the end of a run: stops the stage, closes the video, and with --html
// writes the page, its figures with points or not. Returns false after a
// message when one fails.
bool finish_pictures(bool points);

#endif
