// What blockmotion-report measures of a match, on arrays: the compensated
// frame, the SAD and SSD of every block, the PSNR of the compensation, and
// the comparison with the optimum of the window. Whole numbers throughout,
// and the PSNR by the report's own formula, so that every figure is the
// report's.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "python/module.h"

// Calls measure(block, match, width, t, i, j) for block (i, j) of every frame t
// of the stacks, in raster order, without the interpreter's lock: block its
// first pixel in cur, match that of its match in prev, rows width bytes apart.
template <typename Measure>
static void for_each_block(FrameStack &previous, FrameStack &current, const VectorStack &vectors, int block,
                           Measure measure)
{
    py::gil_scoped_release released;
    const std::ptrdiff_t width = current.width();
    for (std::int64_t t = 0; t < current.frames(); t++) {
        // Frame t of each stack: frame() may reuse its copy, so the two
        // stacks' frames are taken from their own FrameStack each.
        const std::uint8_t *cur = current.frame(t)[0];
        const std::uint8_t *prev = previous.frame(t)[0];
        for (int i = 0; i < vectors.rows(); i++) {
            for (int j = 0; j < vectors.cols(); j++) {
                const std::ptrdiff_t row = std::ptrdiff_t{i} * block, col = std::ptrdiff_t{j} * block;
                const std::uint8_t *a = cur + row * width + col;
                const std::uint8_t *b = prev + (row + vectors.dy(t, i, j)) * width + col + vectors.dx(t, i, j);
                measure(a, b, width, t, i, j);
            }
        }
    }
}

// The frames and vectors of sad, ssd and psnr: one pair of 2-D frames with
// (rows, cols, 2) vectors, or stacks of 3-D frames with (frames, rows, cols,
// 2) vectors, checked.
struct MeasuredFrames {
    FrameStack previous, current;
    int block;
    std::optional<VectorStack> vectors;
    bool stacked;

    MeasuredFrames(const py::handle &prev, const py::handle &cur, const py::handle &vectors_argument,
                   long long block_argument)
        : previous("prev", prev, dims_of(prev)), current("cur", cur, dims_of(prev)),
          block(checked_block(block_argument)), stacked(dims_of(prev) == 3)
    {
        check_same_size(previous, current);
        vectors.emplace("vectors", vectors_argument, stacked ? current.frames() : 0, current.width(),
                        current.height(), block);
    }

    // 3 for a stack, else 2 (which FrameStack refuses for anything but a
    // 2-D array).
    static int dims_of(const py::handle &prev)
    {
        return py::isinstance<py::array>(prev) && py::reinterpret_borrow<py::array>(prev).ndim() == 3 ? 3 : 2;
    }
};

// Returns an array shaped as the blocks of frames: (rows, cols), or (frames,
// rows, cols) for stacks.
template <typename Value>
static py::array_t<Value> block_array(const MeasuredFrames &frames)
{
    std::vector<py::ssize_t> shape;
    if (frames.stacked)
        shape.push_back(static_cast<py::ssize_t>(frames.current.frames()));
    shape.push_back(frames.vectors->rows());
    shape.push_back(frames.vectors->cols());
    return py::array_t<Value>(shape);
}

static py::array_t<std::int32_t> block_sads(const py::object &prev, const py::object &cur, const py::object &vectors,
                                            long long block)
{
    MeasuredFrames frames(prev, cur, vectors, block);
    py::array_t<std::int32_t> out = block_array<std::int32_t>(frames);
    std::int32_t *sad = out.mutable_data();
    const int size = frames.block;
    for_each_block(frames.previous, frames.current, *frames.vectors, size,
                   [&](const std::uint8_t *a, const std::uint8_t *b, std::ptrdiff_t width, std::int64_t, int, int) {
                       // At most 2048 * 2048 * 255, below 2^31.
                       std::int32_t sum = 0;
                       for (int r = 0; r < size; r++, a += width, b += width)
                           for (int c = 0; c < size; c++)
                               sum += std::abs(int{a[c]} - int{b[c]});
                       *sad++ = sum;
                   });
    return out;
}

// The SSD of every block, in raster order of every frame.
static std::vector<std::int64_t> ssd_values(MeasuredFrames &frames)
{
    std::vector<std::int64_t> values;
    values.reserve(static_cast<std::size_t>(frames.current.frames()) * frames.vectors->rows() * frames.vectors->cols());
    const int size = frames.block;
    for_each_block(frames.previous, frames.current, *frames.vectors, size,
                   [&](const std::uint8_t *a, const std::uint8_t *b, std::ptrdiff_t width, std::int64_t, int, int) {
                       std::int64_t sum = 0;
                       for (int r = 0; r < size; r++, a += width, b += width)
                           for (int c = 0; c < size; c++) {
                               const int d = int{a[c]} - int{b[c]};
                               sum += d * d;
                           }
                       values.push_back(sum);
                   });
    return values;
}

static py::array_t<std::int64_t> block_ssds(const py::object &prev, const py::object &cur, const py::object &vectors,
                                            long long block)
{
    MeasuredFrames frames(prev, cur, vectors, block);
    py::array_t<std::int64_t> out = block_array<std::int64_t>(frames);
    const std::vector<std::int64_t> values = ssd_values(frames);
    if (!values.empty())
        std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(std::int64_t));
    return out;
}

static double psnr(const py::object &prev, const py::object &cur, const py::object &vectors, long long block)
{
    MeasuredFrames frames(prev, cur, vectors, block);
    const std::vector<std::int64_t> values = ssd_values(frames);
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    // As the report sums and divides: whole sums, exact in doubles.
    std::int64_t ssd = 0;
    for (std::int64_t value : values)
        ssd += value;
    const double pixels = static_cast<double>(values.size()) * frames.block * frames.block;
    if (ssd == 0)
        return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / (static_cast<double>(ssd) / pixels));
}

static py::array_t<std::uint8_t> compensate(const py::object &prev, const py::object &vectors_argument,
                                            long long block_argument)
{
    FrameStack previous("prev", prev, 2);
    const int block = checked_block(block_argument);
    const VectorStack vectors("vectors", vectors_argument, 0, previous.width(), previous.height(), block);
    py::array_t<std::uint8_t> out({previous.height(), previous.width()});
    std::uint8_t *comp = out.mutable_data();
    {
        py::gil_scoped_release released;
        const std::uint8_t *source = previous.frame(0)[0];
        const std::size_t width = static_cast<std::size_t>(previous.width());
        // The margins no block covers keep the previous frame's pixels, as
        // the report's compensated frame does: all of them first.
        if (width > 0)
            std::memcpy(comp, source, width * static_cast<std::size_t>(previous.height()));
        for (int i = 0; i < vectors.rows(); i++)
            for (int j = 0; j < vectors.cols(); j++)
                for (int r = 0; r < block; r++) {
                    const std::size_t row = static_cast<std::size_t>(i) * block + r;
                    const std::size_t col = static_cast<std::size_t>(j) * block;
                    const std::size_t ref_row = row + vectors.dy(0, i, j);
                    const std::size_t ref_col = col + vectors.dx(0, i, j);
                    std::memcpy(comp + row * width + col, source + ref_row * width + ref_col,
                                static_cast<std::size_t>(block));
                }
    }
    return out;
}

// Whole numbers of two arrays of one shape, flattened: the SADs found and the
// optimal ones. Throws ValueError for another dtype or shape, or where a SAD
// lies below its optimum, which no search of the same window can give.
static void optimal_pair(const py::object &sads_argument, const py::object &optimal_argument,
                         std::vector<std::int64_t> &sads, std::vector<std::int64_t> &optimal)
{
    const py::array a = array_argument("sads", sads_argument), b = array_argument("optimal_sads", optimal_argument);
    for (const auto &[name, array] : {std::pair{"sads", a}, std::pair{"optimal_sads", b}}) {
        const char kind = array.dtype().kind();
        if (kind != 'i' && kind != 'u')
            value_error("%s: dtype %s, expected whole numbers (as sad and optimal_sad give them)", name,
                        py::str(array.dtype()).cast<std::string>().c_str());
    }
    if (!py::reinterpret_borrow<py::object>(a.attr("shape")).equal(b.attr("shape")))
        value_error("sads and optimal_sads differ in shape: %s and %s",
                    py::str(a.attr("shape")).cast<std::string>().c_str(),
                    py::str(b.attr("shape")).cast<std::string>().c_str());
    const auto wide_a = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(a);
    const auto wide_b = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(b);
    if (!wide_a || !wide_b)
        throw py::error_already_set();
    sads.assign(wide_a.data(), wide_a.data() + wide_a.size());
    optimal.assign(wide_b.data(), wide_b.data() + wide_b.size());
    for (std::size_t k = 0; k < sads.size(); k++)
        if (sads[k] < optimal[k] || optimal[k] < 0)
            value_error("sads: entry %zu (flat) is %lld, below its optimum %lld: not the optimum of the same "
                        "frames and window",
                        k, static_cast<long long>(sads[k]), static_cast<long long>(optimal[k]));
}

static double optimal_fraction(const py::object &sads_argument, const py::object &optimal_argument)
{
    std::vector<std::int64_t> sads, optimal;
    optimal_pair(sads_argument, optimal_argument, sads, optimal);
    if (sads.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::int64_t found = 0;
    for (std::size_t k = 0; k < sads.size(); k++)
        found += sads[k] == optimal[k];
    return static_cast<double>(found) / static_cast<double>(sads.size());
}

static double sad_ratio(const py::object &sads_argument, const py::object &optimal_argument)
{
    std::vector<std::int64_t> sads, optimal;
    optimal_pair(sads_argument, optimal_argument, sads, optimal);
    if (sads.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::int64_t sad_sum = 0, optimal_sum = 0;
    for (std::size_t k = 0; k < sads.size(); k++) {
        sad_sum += sads[k];
        optimal_sum += optimal[k];
    }
    if (optimal_sum == 0)
        return sad_sum == 0 ? 1.0 : std::numeric_limits<double>::infinity();
    return static_cast<double>(sad_sum) / static_cast<double>(optimal_sum);
}

static py::array_t<std::int32_t> optimal_sad(const py::object &prev, const py::object &cur, long long block,
                                             long long range, long long threads)
{
    const py::object vectors = estimate_pair(prev, cur, block, range, "exhaustive", threads);
    return block_sads(prev, cur, vectors, block);
}

void add_measure_functions(py::module_ &m)
{
    using namespace pybind11::literals;
    m.def("compensate", &compensate, "prev"_a, "vectors"_a, "block"_a = 16,
          R"(Returns the compensated frame: every block replaced by its match in prev.

prev: a 2-D uint8 array; vectors: (height // block, width // block, 2) whole
numbers (dy, dx), as estimate gives them. The margins that no block covers
(the right and bottom strips when the size is not a multiple of the block)
keep prev's pixels, as blockmotion-report's compensated frame does; the
result is that frame, pixel for pixel. Raises ValueError for a vector that
puts its match outside the frame, naming the block.)");

    m.def("sad", &block_sads, "prev"_a, "cur"_a, "vectors"_a, "block"_a = 16,
          R"(Returns the sum of absolute differences of every block and its match.

prev, cur: 2-D uint8 frames and vectors (rows, cols, 2), or stacks: 3-D
(frames, height, width) with vectors (frames, rows, cols, 2), frame t of
prev the reference of frame t of cur (for a video v and its vectors,
sad(v[:-1], v[1:], vectors)). Returns int32 (rows, cols), or (frames, rows,
cols): the sad column of blockmotion-report's CSV file.)");

    m.def("ssd", &block_ssds, "prev"_a, "cur"_a, "vectors"_a, "block"_a = 16,
          R"(Returns the sum of squared differences of every block and its match.

Arguments as for sad; returns int64 (rows, cols), or (frames, rows, cols):
the ssd column of blockmotion-report's CSV file.)");

    m.def("psnr", &psnr, "prev"_a, "cur"_a, "vectors"_a, "block"_a = 16,
          R"(Returns the PSNR of the compensation in dB, as blockmotion-report gives it.

Arguments as for sad. 10 log10(255^2 / (SSD / pixels)) over the pixels the
blocks cover (not the margins), of one frame or of the whole stack (the
report's totals line); inf when the prediction is exact, nan when no block
fits the frame.)");

    m.def("optimal_sad", &optimal_sad, "prev"_a, "cur"_a, "block"_a = 16, "range"_a = 7, "threads"_a = 0,
          R"(Returns the least SAD of every block's search window: the optimum of blockmotion-report --exhaustive.

Arguments as for estimate; the same as sad(prev, cur, estimate(prev, cur,
block, range, "exhaustive")), int32 (rows, cols).)");

    m.def("optimal_fraction", &optimal_fraction, "sads"_a, "optimal_sads"_a,
          R"(Returns the share of blocks whose SAD is optimal: blockmotion-report's optimal fraction.

sads: the SADs of a search (sad of its vectors); optimal_sads: those of the
optimum of the same window (optimal_sad), of any one shape, a frame or a
stack of frames (the report's totals). nan when there is no block. Raises
ValueError where a SAD lies below its optimum.)");

    m.def("sad_ratio", &sad_ratio, "sads"_a, "optimal_sads"_a,
          R"(Returns the total SAD over the optimal total: blockmotion-report's SAD ratio.

Arguments as for optimal_fraction. At least 1; 1 when both totals are 0, inf
when only the optimal total is 0; nan when there is no block.)");
}
