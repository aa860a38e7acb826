// Support utilities: five wall-clock interval timers, the PGM/PPM image
// writer, the choice of vector kernels for the processor at hand, and the
// form in which messages show names and values.
#ifndef BLOCKMOTION_UTIL_UTIL_H
#define BLOCKMOTION_UTIL_UTIL_H

#include <cstdint>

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

// Writes rows (height entries of width pixels, three bytes each, red, green,
// blue, when rgb_input is nonzero, one grey byte otherwise) to path as a
// colour "P6" file when rgb_output is nonzero, a grey "P5" file otherwise,
// creating or truncating it; width or height 0 or less gives the header alone
// and rows is not read. Returns true when the whole file was written and
// closed, false after a message naming path on standard error when the file
// cannot be opened, a write fails or the close fails.
bool write_ppm_image(const char *path, std::uint8_t *const *rows, int width, int height,
                     int rgb_input, int rgb_output);

// Returns nonzero when the pyramid build and the block search use their AVX2
// kernels: by default whenever the processor has AVX2.
int avx2_kernels();

// Makes the pyramid build and the block search use their AVX2 kernels when
// allow is nonzero and the processor has AVX2, their baseline kernels (SSE2
// on x86-64) otherwise; returns the choice in force, as avx2_kernels does.
// For tests and benchmarks, which compare the two.
int set_avx2_kernels(int allow);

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

#endif
