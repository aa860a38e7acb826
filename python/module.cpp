// The Python module blockmotion: argument checks, the set-up of the core for
// a call, and the module's definition. The searches are in video.cpp, the
// flow files and the figures against true motion in flow.cpp.
#include "python/module.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>

#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "settings/settings.h"
#include "util/util.h"

void value_error(const char *format, ...)
{
    char message[1024];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    throw py::value_error(message);
}

py::array array_argument(const char *name, const py::handle &value)
{
    if (!py::isinstance<py::array>(value))
        throw py::type_error(std::string(name) + ": expected a numpy array, got " +
                             py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
    return py::reinterpret_borrow<py::array>(value);
}

// Returns the shape of array as Python shows it, "(2, 3)".
static std::string shape_text(const py::array &array)
{
    return py::str(array.attr("shape")).cast<std::string>();
}

FrameStack::FrameStack(const char *name, const py::handle &value, int dims)
    : name_(name), array_(array_argument(name, value))
{
    if (!array_.dtype().is(py::dtype::of<std::uint8_t>()))
        value_error("%s: dtype %s, expected uint8 (8-bit grey levels)", name,
                    py::str(array_.dtype()).cast<std::string>().c_str());
    if (array_.ndim() != dims)
        value_error("%s: shape %s, expected %s", name, shape_text(array_).c_str(),
                    dims == 2 ? "2-D (height, width)" : "3-D (frames, height, width)");
    const py::ssize_t *shape = array_.shape();
    frames_ = dims == 3 ? shape[0] : 1;
    const py::ssize_t height = shape[dims - 2], width = shape[dims - 1];
    // A level of the pyramids holds 32-bit sums: at most 2^31 - 1 bytes.
    constexpr py::ssize_t most_pixels = std::numeric_limits<std::int32_t>::max() / 4;
    if (width > most_pixels || height > most_pixels || width * height > most_pixels)
        value_error("%s: frames of %zd x %zd pixels, more than the %zd a frame may have", name, width, height,
                    most_pixels);
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    rows_.resize(height_ > 0 ? static_cast<std::size_t>(height_) : 1);
}

Image FrameStack::frame(std::int64_t t)
{
    const int dims = static_cast<int>(array_.ndim());
    const py::ssize_t *strides = array_.strides();
    auto *first = static_cast<std::uint8_t *>(const_cast<void *>(array_.data())) + (dims == 3 ? t * strides[0] : 0);
    const py::ssize_t row_stride = strides[dims - 2], column_stride = strides[dims - 1];
    // Rows of one frame back to back, as the core walks them: C-contiguous.
    const bool contiguous = (column_stride == 1 || width_ <= 1) && (row_stride == width_ || height_ <= 1);
    std::uint8_t *start = first;
    if (!contiguous) {
        copy_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
        for (int r = 0; r < height_; r++)
            for (int c = 0; c < width_; c++)
                copy_[static_cast<std::size_t>(r) * width_ + c] = first[r * row_stride + c * column_stride];
        start = copy_.data();
    }
    for (int r = 0; r < height_; r++)
        rows_[r] = start + static_cast<std::ptrdiff_t>(r) * width_;
    if (height_ == 0)
        rows_[0] = start;
    return rows_.data();
}

void check_same_size(const FrameStack &a, const FrameStack &b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.frames() != b.frames())
        value_error("%s and %s differ in shape: %s has %lld frames of %d x %d pixels (width x height), %s %lld of "
                    "%d x %d",
                    a.name(), b.name(), a.name(), static_cast<long long>(a.frames()), a.width(), a.height(),
                    b.name(), static_cast<long long>(b.frames()), b.width(), b.height());
}

int checked_block(long long block)
{
    if (block < 1 || block > max_block_size || (block & (block - 1)) != 0)
        value_error("block %lld: expected a power of two from 1 to %d", block, max_block_size);
    return static_cast<int>(block);
}

VectorStack::VectorStack(const char *name, const py::handle &value, std::int64_t frames, int width, int height,
                         int block)
    : rows_(height / block), cols_(width / block)
{
    const py::array array = array_argument(name, value);
    const char kind = array.dtype().kind();
    if (kind != 'i' && kind != 'u')
        value_error("%s: dtype %s, expected whole numbers (int32, as estimate gives them)", name,
                    py::str(array.dtype()).cast<std::string>().c_str());
    const int dims = frames > 0 ? 4 : 3;
    bool fits = array.ndim() == dims;
    if (fits) {
        const py::ssize_t *shape = array.shape();
        fits = (frames == 0 || shape[0] == frames) && shape[dims - 3] == rows_ && shape[dims - 2] == cols_ &&
               shape[dims - 1] == 2;
    }
    if (!fits) {
        if (frames > 0)
            value_error("%s: shape %s, expected (%lld, %d, %d, 2): (dy, dx) for each block of %lld frames of %d x "
                        "%d pixels in blocks of %d",
                        name, shape_text(array).c_str(), static_cast<long long>(frames), rows_, cols_,
                        static_cast<long long>(frames), width, height, block);
        value_error("%s: shape %s, expected (%d, %d, 2): (dy, dx) for each block of a frame of %d x %d pixels in "
                    "blocks of %d",
                    name, shape_text(array).c_str(), rows_, cols_, width, height, block);
    }
    // Any integer type, read as 64 bits and checked before it is narrowed.
    const auto wide = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!wide)
        throw py::error_already_set();
    const std::int64_t *v = wide.data();
    const std::int64_t count = std::max<std::int64_t>(frames, 1);
    values_.resize(static_cast<std::size_t>(wide.size()));
    for (std::int64_t t = 0; t < count; t++) {
        for (int i = 0; i < rows_; i++) {
            for (int j = 0; j < cols_; j++) {
                const std::size_t k = index(t, i, j);
                const std::int64_t row = std::int64_t{i} * block + v[k], col = std::int64_t{j} * block + v[k + 1];
                if (row < 0 || row > height - block || col < 0 || col > width - block) {
                    char where[64] = "";
                    if (frames > 0)
                        std::snprintf(where, sizeof where, "%lld, ", static_cast<long long>(t));
                    value_error("%s[%s%d, %d] = (%lld, %lld) puts the match of the block at row %d, col %d outside "
                                "the frame of %d x %d pixels",
                                name, where, i, j, static_cast<long long>(v[k]), static_cast<long long>(v[k + 1]),
                                i * block, j * block, width, height);
                }
                values_[k] = static_cast<int>(v[k]);
                values_[k + 1] = static_cast<int>(v[k + 1]);
            }
        }
    }
}

static std::mutex core_lock;
// Nonzero on the thread whose CoreCall holds core_lock.
static thread_local bool holding_core;

// Refuses a call into the core from a callback of a call that holds it, with
// the interpreter's lock still held; returns true for CoreCall's first member.
static bool not_within_core_call()
{
    if (holding_core)
        throw std::runtime_error("blockmotion is busy: a progress callback cannot call into blockmotion");
    return true;
}

CoreCall::CoreCall() : checked_(not_within_core_call()), held_(core_lock)
{
    holding_core = true;
}

CoreCall::~CoreCall()
{
    holding_core = false;
}

// The method names of the table, "pyramid, exhaustive, ... or hexbs".
static std::string method_list()
{
    std::string list;
    for (int m = 0; m < search_method_count; m++) {
        if (m > 0)
            list += m + 1 == search_method_count ? " or " : ", ";
        list += search_methods[m].name;
    }
    return list;
}

SearchParameters checked_parameters(long long block, long long range, const std::string &method, long long threads)
{
    SearchParameters parameters{};
    parameters.block = checked_block(block);
    if (range < 0 || range > std::numeric_limits<std::int32_t>::max())
        value_error("range %lld: expected a whole number of pixels from 0 to %d", range,
                    std::numeric_limits<std::int32_t>::max());
    parameters.range = static_cast<int>(range);
    parameters.method = find_search_method(method.c_str());
    if (parameters.method < 0)
        value_error("method '%s': expected %s", method.c_str(), method_list().c_str());
    if (threads < 0 || threads > 1024)
        value_error("threads %lld: expected 0 (one for each processor) to 1024", threads);
    parameters.threads = static_cast<int>(threads);
    return parameters;
}

// What the core was last set up for: the pyramids for a frame size and
// block with the images of some levels, the search states and marks for
// those, a range and the pool.
struct CoreSetup {
    int width = -1, height = -1, block = 0, range = -1, threads = 0;
    LevelSet levels = no_levels;
};
static CoreSetup pyramids_made, search_made;

void prepare_core(int width, int height, const SearchParameters &parameters)
{
    settings.width = width;
    settings.height = height;
    settings.block_size = parameters.block;
    settings.search_range = parameters.range;
    settings.threads = parameters.threads;
    const int threads = parameters.threads == 0 ? usable_processors() : parameters.threads;
    if (pool_threads() != threads) {
        search_made = {};
        // start_pool has said why on standard error.
        if (!start_pool(threads))
            throw std::runtime_error("cannot start " + std::to_string(threads) + " threads");
    }
    // The images of the levels the method reads are made here, where memory
    // that runs out is a MemoryError, not when the search asks for them.
    const bool same_size =
        pyramids_made.width == width && pyramids_made.height == height && pyramids_made.block == parameters.block;
    const LevelSet read = method_levels(parameters.method);
    if (!same_size || (read & ~pyramids_made.levels) != 0) {
        const LevelSet made = same_size ? pyramids_made.levels | read : read;
        pyramids_made = {};
        search_made = {};
        free_pyramids();
        // The block and the frame size are checked: only memory can fail.
        if (make_pyramids(made) != PyramidFailure::none)
            throw std::bad_alloc();
        pyramids_made = {width, height, parameters.block, 0, 0, made};
    }
    const CoreSetup wanted{width, height, parameters.block, parameters.range, threads};
    if (search_made.width != wanted.width || search_made.height != wanted.height ||
        search_made.block != wanted.block || search_made.range != wanted.range ||
        search_made.threads != wanted.threads) {
        search_made = {};
        prepare_search();
        // The classic searches' marks, sized by the window.
        if (!create_point_marks())
            throw std::bad_alloc();
        search_made = wanted;
    }
    // No level is built until the search asks for those it reads: not those
    // made above, nor those of an earlier call.
    forget_pyramid_frames();
}

void search_blocks(const SearchParameters &parameters, std::int32_t *out, MotionHistory *history)
{
    search_frame(parameters.method, out, history);
    const int rows = settings.height / parameters.block, cols = settings.width / parameters.block;
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < cols; j++, out += 2) {
            out[0] -= i * parameters.block;
            out[1] -= j * parameters.block;
        }
    }
}

// In the child of a fork (multiprocessing's workers), only the forking thread
// goes on: the pool's workers are not there, and a call into the core that
// another thread had in hand holds a lock that nobody will let go.
static void after_fork_in_child()
{
    forget_pool_in_child();
    new (&core_lock) std::mutex;
    holding_core = false;
    search_made = {};
}

PYBIND11_MODULE(blockmotion, m)
{
    pthread_atfork(nullptr, nullptr, after_fork_in_child);
    m.doc() = R"(Block motion estimation on NumPy arrays, by the searches of blockmotion.

Frames are 2-D uint8 arrays (height, width) of grey levels; a video is a 3-D
(frames, height, width) array or a file the programs read. Vectors are int32
arrays (rows, cols, 2) of (dy, dx) for each block in raster order, as the
CSV file of blockmotion-report gives them: the block at (i * block, j * block)
of the current frame matches the block at (i * block + dy, j * block + dx)
of the previous one, so content moving right gives dx < 0.)";
    m.attr("__version__") = BLOCKMOTION_VERSION;
    py::tuple names(search_method_count);
    for (int m_index = 0; m_index < search_method_count; m_index++)
        names[m_index] = search_methods[m_index].name;
    m.attr("methods") = names;
    // Not part of the module's use: what its tests read to see which
    // pyramid levels a call builds.
    m.def(
        "_levels_filled",
        [] {
            const CoreCall call;
            return levels_filled;
        },
          "Returns the number of pyramid level images the core has filled since the module was loaded.");
    add_video_functions(m);
    add_measure_functions(m);
    add_flow_functions(m);
}
