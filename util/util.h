// Support utilities: five wall-clock interval timers, the PGM/PPM image
// writer and the replacing of output files whole, the choice of vector kernels
// for the processor at hand, the form in which messages show names and
// values, and the pool of threads that shares out the work of a frame.
#ifndef BLOCKMOTION_UTIL_UTIL_H
#define BLOCKMOTION_UTIL_UTIL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Acts on timer slot number (0 to 4): operation 0 clears and starts it,
// 1 starts a stopped slot or stops a running one, 2 stops it. Returns the
// slot's total seconds after a stop, its unchanged total after 2 on a stopped
// slot, and 0.0 after a start; returns 0.0, changing nothing, after a message
// on standard error when number is above 4 (tested first, unsigned) or
// operation is not 0, 1 or 2.
double my_timer(unsigned int number, int operation);

// Hook for tests: makes the timers read clock, in seconds, instead of the
// wall clock; null restores the wall clock.
void set_timer_clock(double (*clock)());

// Writes size bytes of data to fd, again after an interrupted or partial
// write; returns the bytes written, size unless a write failed or took none.
std::size_t write_whole(int fd, const void *data, std::size_t size);

struct ReplacementGroup;

// Writes rows (height entries of width pixels, three bytes each, red, green,
// blue, when rgb_input is nonzero, one grey byte otherwise) to path as a
// colour "P6" file when rgb_output is nonzero, a grey "P5" file otherwise,
// under a temporary name renamed to path once whole (open_replacement), or
// with a group added to it whole (finish_replacement); width or height 0 or
// less gives the header alone and rows is not read. Returns true when path
// (or the group) holds the whole file, false after a message naming path on
// standard error ("write_ppm_image(): cannot open file", "... cannot replace
// file", "... write error", "... close error"), leaving path as it was.
bool write_ppm_image(const char *path, std::uint8_t *const *rows, int width, int height,
                     int rgb_input, int rgb_output, ReplacementGroup *group = nullptr);

// Room for a temporary name of create_replacement: a path as long as Linux
// allows and the eight characters the name adds.
inline constexpr std::size_t replacement_name_size = 4096 + 16;

// Creates an empty file for writing in path's folder under the temporary name
// ".NAME.XXXXXX" (NAME path's last component, XXXXXX made unique, created
// exclusively), with the mode a new file would get, and returns its
// descriptor with its name in temp_path (temp_size bytes). Returns -1 after
// the message "OPERATION(): cannot replace file: PATH" when path names
// something other than a file or a symbolic link (a folder, a device), or
// "OPERATION(): cannot open file: PATH" when no such file can be made.
int create_replacement(const char *operation, const char *path, char *temp_path, std::size_t temp_size);

// Renames temp_path to path, replacing the file or symbolic link of that name
// (never what a link points to). Returns true when done; false after the
// message "OPERATION(): cannot replace file: PATH", temp_path then removed.
bool put_in_place(const char *operation, const char *temp_path, const char *path);

// create_replacement with a stream on the descriptor. Returns null after one
// of its messages, or "OPERATION(): cannot open file: PATH" when the stream
// cannot be made, temp_path then removed.
std::FILE *open_replacement(const char *operation, const char *path, char *temp_path, std::size_t temp_size);

// Files written whole under their temporary names and kept there, to be put
// in place together (at most 80: the files of one frame), so that a set
// of files appears whole or not at all. Empty when zeroed.
struct ReplacementGroup {
    struct File {
        const char *operation; // the writer's name, for its messages
        const char *path;      // the name, held by the caller until the group ends
        char temp_path[replacement_name_size];
    };
    // The files of a frame of blockmotion-report: four pictures and a flow
    // file for each of up to 16 search methods.
    File files[80];
    int count;
};

// Closes file, a stream of open_replacement, and when written is true and the
// close succeeds puts temp_path in place of path, or with a group adds it to
// the group, to be put in place by put_group_in_place. Returns true when path
// (or, with a group, temp_path) holds the whole file; otherwise removes
// temp_path and returns false after the message "OPERATION(): write error:
// PATH" (written false), "... close error: PATH" or "... cannot replace file:
// PATH" (also when the group is full).
bool finish_replacement(const char *operation, std::FILE *file, bool written, const char *temp_path,
                        const char *path, ReplacementGroup *group = nullptr);

// Puts every file of group in place, in the order added, and empties it.
// Returns true when all are; otherwise, after put_in_place's message, removes
// the group's other files, those already put in place included, and returns
// false.
bool put_group_in_place(ReplacementGroup &group);

// Removes the temporary files of group, none of them put in place, and
// empties it.
void discard_group(ReplacementGroup &group);

// Returns nonzero when the pyramid build and the block search use their AVX2
// kernels: by default whenever the processor has AVX2.
int avx2_kernels();

// Makes the pyramid build and the block search use their AVX2 kernels when
// allow is nonzero and the processor has AVX2, their baseline kernels (SSE2
// on x86-64) otherwise; returns the choice in force, as avx2_kernels does.
// For tests and benchmarks, which compare the two.
int set_avx2_kernels(int allow);

// Returns nonzero when the exact search at blocks of 16 uses its AVX-512
// kernels: by default whenever the AVX2 kernels are in force and the
// processor has AVX-512 (foundation, bytes and words, 256-bit forms).
int avx512_kernels();

// Allows the AVX-512 kernels when allow is nonzero, where avx512_kernels
// finds them usable, and keeps to the AVX2 ones otherwise; returns the
// choice in force, as avx512_kernels does. For tests and benchmarks.
int set_avx512_kernels(int allow);

// A name or value as a message on standard error shows it, in a buffer of
// its own so that one message can show several.
struct ShownText {
    char text[4096];
};

// Returns text with each control character written as an escape, \r, \t, \n
// or \xNN, and every other byte as it is, so that a name or value quoted in a
// message cannot move the terminal's cursor; an escaped form longer than 4095
// characters is cut and ends in "...".
ShownText shown(const char *text);

// Returns shown's form of the size bytes at text, a NUL byte among them
// written as \x00.
ShownText shown(const char *text, std::size_t size);

// Returns the number of processors this process may run on (its affinity
// mask), at least 1.
int usable_processors();

// Makes the pool count threads strong, the calling thread included: stops the
// workers of an earlier pool, then starts count - 1 new ones, none when count
// is 1 or less. Returns true when all are started; false after a message on
// standard error when one cannot be, leaving a pool of the calling thread
// alone. Not to be called while run_parts is running.
bool start_pool(int count);

// Returns the number of threads of the pool, the calling thread included: 1
// before start_pool and after start_pool(1).
int pool_threads();

// For the child of a fork, which has the calling thread alone: forgets the
// pool's workers without waiting for them (they are not in the child) and
// makes the pool's locks afresh, leaving a pool of the calling thread alone
// that start_pool can grow again.
void forget_pool_in_child();

// Calls task(context, part) once for every part from 0 to parts - 1, on the
// pool's threads and the calling thread together, in no fixed order, and
// returns when every call has returned; nothing is called when parts is 0 or
// less. Calls from one thread at a time only: the pool runs one call at a time.
void run_parts(void (*task)(void *context, int part), void *context, int parts);

// Puts parts parts of task on context beside the next call of run_parts: that
// call hands them out before its own and returns when they are done too, so
// that work that needs no call of its own (reading the next frame) shares the
// pool's round with the search of this one. Returns at once; on the thread
// that calls run_parts, and at most one such set of parts at a time (a second
// runs the first now). Nothing is run when parts is 0 or less.
void run_beside_next_call(void (*task)(void *context, int part), void *context, int parts);

// Runs now, on the pool, the parts put beside the next call that no call has
// run yet, and returns when they are done; does nothing when there are none.
void run_parts_beside_now();

// run_parts with a context of its own type, so that a task cannot be handed
// the record of another: calls task(context, part) for every part likewise.
template <typename Context>
void run_parts(void (*task)(Context *context, int part), Context *context, int parts)
{
    struct Call {
        void (*task)(Context *, int);
        Context *context;
    } call{task, context};
    run_parts([](void *bound, int part) {
        const Call &held = *static_cast<const Call *>(bound);
        held.task(held.context, part);
    }, static_cast<void *>(&call), parts);
}

#endif
