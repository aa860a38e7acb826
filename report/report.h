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

// The report program, blockmotion-report [--exhaustive] [--method NAME]
// [--pictures ppm|png|none] [--truth FILE] [--flo] videorc: the same start-up
// and frame loop as blockmotion, searching by the method named (the program's
// own search by default), writing a motion-field picture and the compensated
// frame (PPM and PGM, PNG, or neither), with --flo a flow file, and CSV rows
// of the vectors into the destination folder, and one summary line per frame,
// with --truth compared with the true vectors of FILE. Returns 0; 1 after a message when a file or standard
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

// Reads the true vectors of the file at path for compare_with_truth: lines of
// whole numbers "frame row col dy dx" and any further fields (as the sample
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

// Compares the vector (dy, dx) found for the block at (row, col) of frame
// with its true vector, adding to the figures of the frame in hand, or counts
// the block as one without a true vector.
void compare_with_truth(std::int32_t frame, int row, int col, int dy, int dx);

// Prints the figures against the true vectors, ", endpoint error E, exact
// fraction F" (", no true vector" when no block compared had one), of the
// frame in hand, whose figures then go to the run's, or with totals nonzero
// those of the whole run.
void print_truth_figures(int totals);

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
// positions[2 * (i * block_cols + j)] (row, then column), gets the flow from
// the previous frame to this one, u = -dx and v = -dy; the pixels no block
// covers get 1e10, unknown. Written under a temporary name renamed to path
// once whole (open_replacement), or with a group added to it whole
// (finish_replacement). Returns true when path (or the group) holds the whole
// file, false after a message naming path on standard error
// ("write_flo_file(): cannot open file", "... cannot replace file", "... write
// error", "... close error"), leaving path as it was.
bool write_flo_file(const char *path, const int *positions, int block_rows, int block_cols,
                    ReplacementGroup *group = nullptr);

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

// One frame's pictures: what they are made from, copied from the frame loop
// (the frame and its compensation when a picture needs them, the matches,
// the frame's CSV rows, the stem of its file names), and what is made of
// them: the pictures by kind, their PNG files, the video frame and the
// thumbnail; the files' names once written.
struct FramePictures {
    std::int32_t frame = 0;
    std::string stem;
    int block_rows = 0, block_cols = 0;
    std::vector<std::uint8_t> image, compensated;
    std::vector<std::int32_t> positions;
    std::vector<char> csv_rows;
    Picture pictures[picture_kinds];
    PngBytes png[picture_kinds] = {};
    bool encoded[picture_kinds] = {};
    std::vector<std::uint8_t> video_frame;
    std::string thumbnail;
    std::string names[picture_kinds];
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

// Fills a slot with frame n's inputs (its frame, compensated frame and
// matches, the name of its files from out_frame_name).
void fill_pictures(FramePictures &pictures, std::int32_t n, Image frame, Image compensated,
                   const std::int32_t *positions, int block_rows, int block_cols);

// Writes a frame's picture files into group, whole under temporary names,
// old_field the PPM field picture when the frame loop drew it. Returns true
// when all are; false after the writer's message, or "run_report(): memory
// allocation error!" when memory ran out as they were made or written.
bool write_frame_pictures(FramePictures &pictures, ReplacementGroup &group, Image old_field);

// Writes a frame's video frame, if any. Returns false after a message when
// the video cannot take it.
bool write_video_frame(const FramePictures &pictures);

// Adds frame n's figures to the page of the run, under method.
void add_page_frame(const char *method, std::int32_t n, const PageFigures &figures);

// Gives the page's frame of pictures its picture's name and thumbnail.
// Returns false after a message when memory runs out.
bool add_page_pictures(const FramePictures &pictures);

// At the end of a run: stops the stage, closes the video, and with --html
// writes the page with the totals of method (over blocks blocks, with
// points or not). Returns false after a message when one fails.
bool finish_pictures(const char *method, long long blocks, const PageFigures &totals, bool points);

#endif
