// Run control and frame driver: the run-control file, which fills the
// settings, the names and reading of the raw frame files, and the frame loop,
// which reads its frames through a frame source (driver/source.h).
#ifndef BLOCKMOTION_DRIVER_DRIVER_H
#define BLOCKMOTION_DRIVER_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "image/image.h"
#include "settings/settings.h"

// Reads the run-control file named path into settings, printing one echo line
// per setting line on standard output; a UTF-8 byte-order mark before the
// first line is skipped. Warns on standard error, naming the line, of a line
// whose first word is near a keyword but is none (in another letter case,
// after blanks, or with a letter or two wrong), and of a number value that
// does not start with a number, read as 0. Returns true once the file is read, false after a
// message on standard error when it cannot be opened. Ends the process with
// status 1 after a message when the file cannot be read, when a "sequence"
// or "output" value is longer than 79 characters, or a "chroma" value longer
// than 15.
bool read_videorc(const char *path);

// Applies one run-control line (without its line feed) as read_videorc
// applies each line of the file: sets its keyword's setting and prints the
// echo line; a line without a keyword changes nothing. Ends the process as
// read_videorc does for a text value too long for its field.
void apply_setting_line(const char *line);

// Returns true when the run-control file read last had a "range" line.
bool range_line_read();

// Prints on standard output one line for each keyword of the run-control
// file, saying what it sets, for the programs' help.
void print_keyword_help();

// The command line of both programs (driver/options.cpp): options that give
// the settings, kept as the run-control lines they stand for and applied after
// the run-control file, if any, as if they ended it.

// An option of the table: --NAME VALUE, --NAME=VALUE, and -X VALUE or -XVALUE
// for one with a short name.
struct RunOption {
    const char *name;        // after "--"
    char short_name;         // after "-"; 0: none
    const char *value_name;  // the value in the help: N, FILE, gray|420|422|444
    const char *expected;    // what a good value is, for the messages
    // Writes into lines the run-control lines that value stands for (none for
    // -c, whose file apply_options reads); returns false when value is not good.
    bool (*parse)(const char *value, std::string &lines);
    const char *default_value;  // taken without a run-control file; null: none
    const char *help;           // its lines after the first follow a '\n'
};

// Returns the options of both programs, in the order of the help.
std::span<const RunOption> run_options();

// A program's options beyond those of run_options, read by the program: at
// argv[i] (of argc arguments), returns how many arguments its option takes,
// 1, or 2 with a value; 0 when argv[i] is not one; -1 when it is one given
// wrongly (twice, without its value, a value it does not take), for which the
// program's usage line is printed.
using ProgramOptions = int (*)(int argc, char **argv, int i);

// What a command line asks a program to do.
enum class Command { run, help, version };

// Reads a program's command line: the options of run_options and of own (null
// for none), in any order around at most one run-control NAME, "--" ending
// the options. Keeps the options for apply_options and returns run with name
// set to NAME or null; returns help for a lone --help or -h, version for a
// lone --version. An argument like an option that is none is NAME when
// videorc.ARGUMENT exists, as before there were options. Ends the process with
// status 1: after print_usage(program) when there is no argument, a second
// NAME, --help or --version not alone, or own says so; after a message naming
// the option and the value for an unknown option, a missing or bad value, a
// setting given twice, NAME given with -c; and without a run-control file, for
// no input (neither -i nor --sequence), frame files without a size, or an
// output stem of over 79 characters from the input's name.
Command parse_command_line(int argc, char **argv, ProgramOptions own, void (*print_usage)(const char *program),
                           const char *&name);

// Applies the options that parse_command_line kept as their run-control
// lines, echoed, in the order of the keywords in print_keyword_help: after
// reading the file of -c, if given; without it or NAME's (file_read false),
// with the defaults of the options not given, the output stem from the
// input's name; then forgets them. Ends the process with status 1 when the
// file of -c cannot be read.
void apply_options(bool file_read);

// Prints the help lines of the options of run_options, for the programs' help.
void print_option_help();

// Builds in_frame_name and out_frame_name for frame number n, in the numbering
// style that count_type selects.
void make_frame_names(std::int32_t n);

// Builds in name (size bytes) the name of the frame file of frame n, as
// make_frame_names builds in_frame_name; returns false when it does not fit.
bool input_frame_name(std::int32_t n, char *name, std::size_t size);

// Fills the frame buffer image (width * height bytes) from the file named by
// in_frame_name. A short file is reported on standard error and leaves the
// rest of the buffer as it was; a longer one, of which only the first bytes
// are read, is reported the first time in a run and counted after that. Ends
// the process with status 1 after a message when the file cannot be opened or
// read.
void read_frame(Image image);

// read_frame's reading part, for the file name into image: a short file
// leaves the rest of image as it is in previous (unless null or image
// itself) and is reported. Returns the file's size when it was read whole and
// is a regular file, 0 otherwise, for tell_frame_file. Its messages go
// through read_message, and a failure ends the run through end_read
// (driver/source.h), so that a read ahead holds them.
long long take_frame_file(Image image, const char *name, Image previous);

// read_frame's reporting part, on the frame loop's thread: reports the frame
// file name of size bytes (from take_frame_file) when it is longer than a
// frame, or counts it.
void tell_frame_file(const char *name, long long size);

// Says on standard error, at the end of a run, how many more frame files were
// longer than a frame after the one read_frame reported, if any, and starts
// the count afresh.
void report_long_frames();

// Returns true when the run has frames to search: last_frame lies after
// first_frame.
bool frames_to_search();

// Returns true, with the frames a second numerator / denominator, when the
// run's frame source says its frame rate (a YUV4MPEG2 input's F tag); false
// otherwise, and before start_run.
bool input_frame_rate(std::int64_t &numerator, std::int64_t &denominator);

// Returns how many frames the run's input holds, frame 0 of its numbering
// included, once start_run has opened it: exact, or at most that for
// YUV4MPEG2 (whose frame markers may carry tags); INT64_MAX for frame files
// to the run's last frame, each of which must be there; -1 when unknown (a
// pipe, frame files to the end of the sequence, or before start_run).
std::int64_t source_frame_count();

// Start-up of a run: puts /dev/null, read-only, on any of descriptors 0 to 2
// that is closed, so that no file of the run takes its number; ignores
// SIGPIPE, so that a closed pipe on standard output shows as a write error,
// and makes SIGINT and SIGTERM only mark the run to stop between two frames;
// reads the run-control file "videorc." followed by name, opens the run's
// frame source (open_frame_source), creates the frame buffer and the
// pyramids, warns on standard error of settings that make a run search
// nothing, leave every vector at 0 (no range line) or name its outputs oddly,
// starts the threads of the pool (the threads setting, more than 1024
// refused) and, with more than one, reads ahead (read_ahead_of), and reads
// the first frame and fills its byte copy of level 0 (build_frame). The
// pyramids start with no level: each consumer of the run asks for the levels
// it reads with need_pyramid_levels (the frame pass of a method does it
// itself), on the frame loop's thread, after this and before it reads them;
// from then on every frame builds them. program, the name the program was
// run by, appears in the hint given when name is itself the full name of a
// run-control file. A run before this one in the same process has its source
// closed first. Ends the process with status 1 after a message on any
// failure.
void start_run(const char *program, const char *name);

// What run_frames returns when standard output could not be written.
inline constexpr int stopped_by_output = -1;

// The frame loop over every frame after the first: exchanges the pyramids,
// names the frame, prints its progress line, reads it from the run's source,
// builds its byte copy and the levels asked for (build_frame), calls
// frame_pass with context and its number and flushes standard output. A
// source that may end before the last frame (a stream) is read before the
// progress line, so that a frame that is not there has none. Reading ahead, the next frame is read while this one is
// built and searched, and its messages are shown where the loop would have
// read it, so that the output is that of a run without it. At the end, or
// when it stops, has the source say what it keeps for the end (the long
// frame files). Returns 0 after the last frame; before that, between two
// frames, the number of the signal (SIGINT or SIGTERM) that arrived, also
// when the source then ended, or stopped_by_output after a frame whose output
// could not be written. When standard error is a terminal, keeps a progress
// line there, rewritten after each frame and erased at the end and before
// any message written on standard error meanwhile. Ends the process with
// status 1 after a message when a frame cannot be read.
int run_frames(void (*frame_pass)(void *context, std::int32_t n), void *context);

// run_frames with a context of the frame pass's own type: calls
// frame_pass(context, n) for every frame likewise.
template <typename Context>
int run_frames(void (*frame_pass)(Context *context, std::int32_t n), Context *context)
{
    struct Pass {
        void (*frame_pass)(Context *, std::int32_t);
        Context *context;
    } pass{frame_pass, context};
    return run_frames([](void *bound, std::int32_t n) {
        const Pass &held = *static_cast<const Pass *>(bound);
        held.frame_pass(held.context, n);
    }, static_cast<void *>(&pass));
}

// Stops the threads of a run that has reached its end, the pool's and the one
// that reads ahead, and closes its source; returns once the threads have
// ended, so that a process ends with no thread of its own left; the pool is
// then the calling thread alone. After end_runs_with_process, the pool's
// threads are left running, idle, for the process's end.
void end_run();

// Tells end_run that the process ends with the run, from main: waiting for
// the pool's threads to end would only delay its exit, which ends them.
void end_runs_with_process();

// Erases the progress line of run_frames from the terminal, if one is shown,
// so that a message or a line of standard output starts on a clear line;
// run_frames draws it again after the frame.
void hide_progress();

// Returns "SIGINT" or "SIGTERM" for those signals, "signal" otherwise.
const char *signal_name(int signal);

// Returns the frame buffer made by start_run (null before it), holding the
// frame in hand: the one last read, or the one read before when the next is
// being read ahead into a buffer of its own; for a source read in bands, the
// current byte copy of level 0 (cur_bytes), which it is read into.
Image frame_buffer();

// The whole program: argument test, start-up and frame loop; a lone argument
// --help or --version prints the help or the version instead. Returns the exit
// status: 0 for a run that reaches its end; 1 after a message when standard
// output could not be written whole (the run stops after that frame); 128
// plus the signal's number after a message when SIGINT or SIGTERM stopped it.
// Fatal errors end the process with status 1.
int run_blockmotion(int argc, char **argv);

#endif
