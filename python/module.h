// The Python module blockmotion: what its source files share. Arguments are
// checked here before anything reaches the core, which is process-wide and
// ends the process on some failures: every refusal is a Python exception.
#ifndef BLOCKMOTION_PYTHON_MODULE_H
#define BLOCKMOTION_PYTHON_MODULE_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "motion/motion.h"
#include <string>
#include <vector>

#include "image/image.h"

namespace py = pybind11;

// Throws ValueError with the message printf would make of format.
[[noreturn]] __attribute__((format(printf, 1, 2))) void value_error(const char *format, ...);

// Returns the argument named name as a NumPy array, or throws TypeError
// naming it and the type it has when it is none.
py::array array_argument(const char *name, const py::handle &value);

// Frames of uint8 samples as the core reads them, rows width bytes apart
// from row 0: the array's own bytes when its frames are C-contiguous, else a
// copy of one frame at a time.
class FrameStack {
public:
    // Takes argument name, a 2-D (height, width) array when frames is 0 and
    // dims 2, or a 3-D (frames, height, width) array when dims is 3. Throws
    // TypeError when it is no array, ValueError when its dtype is not uint8,
    // it has another number of dimensions, or its frame size does not fit the
    // core (more than 2^31 - 1 bytes in a pyramid level).
    FrameStack(const char *name, const py::handle &value, int dims);

    int width() const { return width_; }
    int height() const { return height_; }
    // The frames of the stack: 1 for a 2-D array.
    std::int64_t frames() const { return frames_; }
    const char *name() const { return name_; }

    // Returns frame t as the core's Image: its row table over the array's
    // bytes, or over a copy made here when the frame is not C-contiguous (the
    // copy of the frame asked for before is then overwritten). Reads only
    // the array: safe without the interpreter's lock while the stack lives.
    Image frame(std::int64_t t);

    // Returns the address of the first byte the core reads of frame t, for
    // the tests of reading without a copy.
    const std::uint8_t *first_byte(std::int64_t t) { return frame(t)[0]; }

private:
    const char *name_;
    py::array array_;
    int width_, height_;
    std::int64_t frames_;
    std::vector<std::uint8_t *> rows_;
    std::vector<std::uint8_t> copy_;
};

// Throws ValueError unless a and b have the same frame size (and, for
// stacks, the same number of frames).
void check_same_size(const FrameStack &a, const FrameStack &b);

// Returns block when it is a power of two from 1 to 2048, the block sizes of
// the programs; throws ValueError otherwise.
int checked_block(long long block);

// Vectors of blocks, (rows, cols, 2) of (dy, dx) for one frame or
// (frames, rows, cols, 2) for a stack, as whole numbers.
class VectorStack {
public:
    // Takes argument name for frames of width x height in blocks of block:
    // throws TypeError when it is no array, ValueError when its dtype is not
    // an integer type, its shape is not (rows, cols, 2) (with frames in
    // front when frames is not 0, dims then 4) for height / block rows and
    // width / block cols, or a vector puts its block's match outside the
    // frame, naming the block.
    VectorStack(const char *name, const py::handle &value, std::int64_t frames, int width, int height, int block);

    // The vector (dy, dx) of block (i, j) of frame t.
    int dy(std::int64_t t, int i, int j) const { return values_[index(t, i, j)]; }
    int dx(std::int64_t t, int i, int j) const { return values_[index(t, i, j) + 1]; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }

private:
    std::size_t index(std::int64_t t, int i, int j) const
    {
        return 2 * ((static_cast<std::size_t>(t) * rows_ + i) * cols_ + j);
    }
    int rows_, cols_;
    std::vector<int> values_;
};

// The core is process-wide (its settings, pyramids, search states and pool of
// threads), so the module's calls into it run one at a time: a CoreCall
// releases the interpreter's lock, then holds the core's. A call made from a
// progress callback, which already holds it, throws RuntimeError instead of
// waiting for itself.
class CoreCall {
public:
    CoreCall();
    ~CoreCall();
    CoreCall(const CoreCall &) = delete;
    CoreCall &operator=(const CoreCall &) = delete;

private:
    bool checked_;  // the refusal of a call within a call, made first
    py::gil_scoped_release released_;
    std::unique_lock<std::mutex> held_;
};

// The parameters of a search, checked.
struct SearchParameters {
    int block, range, method, threads;
};

// Checks the parameters that estimate and estimate_video take: block (a
// power of two from 1 to 2048), range (0 to 2^30), method (a name of the
// table of search methods) and threads (0 for every processor the process
// may run on, up to 1024); throws ValueError naming the one that is not.
SearchParameters checked_parameters(long long block, long long range, const std::string &method, long long threads);

// Sets the core up for frames of width x height searched with parameters,
// within a CoreCall: the settings, the pyramids when the size or block
// changes (with the images of the levels the method reads, none built yet),
// the pool of threads and the search states. Throws MemoryError when memory
// runs out, RuntimeError when a thread cannot be started.
void prepare_core(int width, int height, const SearchParameters &parameters);

// Searches every block of the current frame against the previous one (both
// byte copies filled by build_frame) by the method of parameters, within a
// CoreCall after prepare_core, building first the levels the method reads
// that are not built, and writes the vectors into out, (dy, dx) for each block in
// raster order. A search from predicted vectors keeps the vectors of a video
// in history when it is given, from frame to frame.
void search_blocks(const SearchParameters &parameters, std::int32_t *out, MotionHistory *history = nullptr);

// The function estimate of the module: the vectors of the blocks of cur
// against prev.
py::array_t<std::int32_t> estimate_pair(const py::object &prev, const py::object &cur, long long block,
                                        long long range, const std::string &method, long long threads);

// The Python functions of each source file, added to module m.
void add_video_functions(py::module_ &m);
void add_measure_functions(py::module_ &m);
void add_flow_functions(py::module_ &m);

#endif
