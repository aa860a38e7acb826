// Flow files and true motion: Middlebury .flo files read and written, the
// flow of a field of block vectors as blockmotion-report --flo writes it, the
// true vector of each block from a dense flow, and the endpoint error and
// exact fraction of vectors against true ones, as the report figures them.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "python/module.h"

// Flow tools take a component above this in magnitude for unknown; the
// programs write 1e10 there.
static constexpr double unknown_above = 1e9;
// Lies above unknown_above, so known() rejects a pixel that flow_from_vectors marked with it, also
// after a trip through a file: a float holds 1e10 exactly.
static constexpr float unknown_flow = 1e10f;

// The first four bytes of a flow file, the float 202021.25 little-endian.
static constexpr char flo_magic[4] = {'P', 'I', 'E', 'H'};

// Raises OSError for errno and path, as Python's open would.
[[noreturn]] static void raise_os_error(const std::string &path)
{
    // The kind of OSError and its text come from errno as it stands at this call, so errno has to
    // hold the failure by then; that is why read_flo sets it by hand for a directory.
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// Closes the file on every way out of a function, a throw included. It drops the result of fclose,
// so write_flo takes the file back and closes it itself to learn of a late failure.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Builds the word by value, so the result does not depend on the byte order of the machine. Each
// byte is widened to 32 unsigned bits before its shift, which keeps the top byte out of a sign
// bit. Bytes 80 02 00 00 (hex) give 128 + 2 * 256 = 640.
static std::uint32_t little_endian_word(const unsigned char *bytes)
{
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// Checks what it can before it allocates: the magic, the size in the header, and the length of a
// regular file against that size. The samples are then read in pieces without the interpreter's
// lock, and a failure there is only noted, to be raised once the lock is held again.
static py::array_t<float> read_flo(const std::string &path)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        raise_os_error(path);
    // Asks about the open handle rather than the path, so the answer is for the very file being
    // read even if the path is replaced meanwhile.
    struct stat info;
    if (fstat(fileno(file.get()), &info) != 0)
        raise_os_error(path);
    // On some systems fopen opens a directory for reading and only the reads fail; testing here
    // gives the error that names the cause.
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        raise_os_error(path);
    }
    unsigned char header[12];
    // A short count means either a short file or a failed read, and ferror tells them apart: the
    // second is an OSError, the first goes on to the ValueErrors below.
    const std::size_t got = std::fread(header, 1, sizeof header, file.get());
    if (got < sizeof header && std::ferror(file.get()))
        raise_os_error(path);
    // Testing got first keeps memcmp off bytes that were never read. A file of 4 to 11 bytes that
    // does begin with the magic passes here and is reported as cut short in its header.
    if (got < 4 || std::memcmp(header, flo_magic, 4) != 0)
        value_error("%s: not a flow file: it does not begin with PIEH", path.c_str());
    if (got < sizeof header)
        value_error("%s: flow file cut short in its header, %zu of 12 bytes", path.c_str(), got);
    // A word of 2^31 or more turns negative in this cast and is refused below with the sizes that
    // are not above 0.
    const auto width = static_cast<std::int32_t>(little_endian_word(header + 4));
    const auto height = static_cast<std::int32_t>(little_endian_word(header + 8));
    // The product is taken in 64 bits, where two positive 32-bit sizes cannot overflow. The limit
    // also bounds the allocation that follows.
    if (width <= 0 || height <= 0 || std::int64_t{width} * height > std::numeric_limits<std::int32_t>::max())
        value_error("%s: flow file of %d x %d pixels (bytes 4 to 11): expected a size above 0 and below 2^31 pixels",
                    path.c_str(), width, height);
    // The header's 12 bytes and two 4-byte floats a pixel: 640 x 480 gives 12 + 8 * 307200 =
    // 2457612.
    const std::int64_t needed = 12 + 8 * std::int64_t{width} * height;
    // Only a regular file has a length to compare, and one too long is refused as well as one too
    // short. For a pipe, the count of floats read decides further down.
    if (S_ISREG(info.st_mode) && info.st_size != needed)
        value_error("%s: flow file of %d x %d pixels holds %lld bytes, %lld expected", path.c_str(), width, height,
                    static_cast<long long>(info.st_size), static_cast<long long>(needed));
    py::array_t<float> flow({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width), py::ssize_t{2}});
    const std::size_t values = 2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    float *out = flow.mutable_data();
    // Counts floats, not bytes; it is both the place of the next float in out and the measure of
    // how much arrived.
    std::size_t read = 0;
    bool failed = false;
    {
        // No Python object is touched in this block: out was fetched before it, and raising an
        // exception has to wait until the lock is back.
        py::gil_scoped_release released;
        // At most 2^20 floats (4 MiB) at a time, less for a small flow. values is at least 2 here,
        // so the buffer is never empty and the loop moves on.
        std::vector<unsigned char> bytes(std::min<std::size_t>(values, std::size_t{1} << 20) * 4);
        while (read < values) {
            const std::size_t want = std::min(values - read, bytes.size() / 4);
            const std::size_t words = std::fread(bytes.data(), 4, want, file.get());
            for (std::size_t k = 0; k < words; k++) {
                const std::uint32_t word = little_endian_word(bytes.data() + 4 * k);
                // Copies the bit pattern, so a NaN or an unknown mark arrives unchanged, and no
                // float is accessed through a pointer to another type.
                std::memcpy(out + read + k, &word, 4);
            }
            read += words;
            // fread returns fewer items than asked only at the end of the file or on an error, so
            // there is nothing to retry.
            if (words < want) {
                failed = std::ferror(file.get()) != 0;
                break;
            }
        }
    }
    if (failed)
        raise_os_error(path);
    // The byte named is the end of the last whole float: 10 floats read gives 12 + 4 * 10 = 52.
    if (read < values)
        value_error("%s: flow file of %d x %d pixels cut short at byte %lld", path.c_str(), width, height,
                    static_cast<long long>(12 + 4 * read));
    return flow;
}

// Returns argument name as an array of doubles of its own shape, after
// checking that it holds real numbers (integers taken too).
static py::array_t<double, py::array::c_style> real_array(const char *name, const py::handle &value)
{
    const py::array array = array_argument(name, value);
    const char kind = array.dtype().kind();
    // Booleans and complex numbers have other kinds and are refused, rather than converted by the
    // forcecast below.
    if (kind != 'f' && kind != 'i' && kind != 'u')
        value_error("%s: dtype %s, expected real numbers", name, py::str(array.dtype()).cast<std::string>().c_str());
    // The result is packed in row order, whatever the strides or type of the argument, which lets
    // the callers index data() as one flat run.
    auto wide = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!wide)
        throw py::error_already_set();
    return wide;
}

// Throws ValueError unless array is (height, width, 2) with both above 0.
static void check_flow_shape(const char *name, const py::array &array)
{
    // The number of dimensions is tested first, since asking for shape(2) of an array with fewer
    // would itself raise.
    if (array.ndim() != 3 || array.shape(2) != 2 || array.shape(0) <= 0 || array.shape(1) <= 0)
        value_error("%s: shape %s, expected (height, width, 2) of (u, v), height and width above 0", name,
                    py::str(array.attr("shape")).cast<std::string>().c_str());
}

// Both argument checks come before fopen, because opening with "wb" empties an existing file: a
// bad argument leaves it as it was.
static void write_flo(const std::string &path, const py::object &flow_argument)
{
    const auto flow = real_array("flow", flow_argument);
    check_flow_shape("flow", flow);
    const auto height = static_cast<std::int64_t>(flow.shape(0)), width = static_cast<std::int64_t>(flow.shape(1));
    // The same limit as in read_flo, so that a file written here is not refused there for its
    // size.
    if (width * height > std::numeric_limits<std::int32_t>::max())
        value_error("flow: %lld x %lld pixels, more than a flow file holds", static_cast<long long>(width),
                    static_cast<long long>(height));
    File file(std::fopen(path.c_str(), "wb"));
    if (!file)
        raise_os_error(path);
    bool written;
    {
        py::gil_scoped_release released;
        unsigned char header[12];
        std::memcpy(header, flo_magic, 4);
        for (int k = 0; k < 4; k++) {
            header[4 + k] = static_cast<unsigned char>(static_cast<std::uint32_t>(width) >> (8 * k));
            header[8 + k] = static_cast<unsigned char>(static_cast<std::uint32_t>(height) >> (8 * k));
        }
        written = std::fwrite(header, 1, sizeof header, file.get()) == sizeof header;
        const double *values = flow.data();
        // One row of 8 bytes a pixel, filled again for each row, so the memory needed does not
        // grow with the height.
        std::vector<unsigned char> row(static_cast<std::size_t>(width) * 8);
        for (std::int64_t r = 0; r < height && written; r++) {
            for (std::int64_t k = 0; k < 2 * width; k++) {
                const float value = static_cast<float>(values[r * 2 * width + k]);
                std::uint32_t word;
                std::memcpy(&word, &value, 4);
                for (int b = 0; b < 4; b++)
                    row[static_cast<std::size_t>(4 * k + b)] = static_cast<unsigned char>(word >> (8 * b));
            }
            written = std::fwrite(row.data(), 1, row.size(), file.get()) == row.size();
        }
        // fwrite may have left the last bytes in the stream's buffer; flushing brings out a
        // failure such as a full disk. A failure noted earlier stays noted.
        written = std::fflush(file.get()) == 0 && written;
    }
    if (!written)
        raise_os_error(path);
    // release() takes the file from its owner, which would otherwise close it a second time. The
    // result counts, since some file systems report a failed write only on closing.
    if (std::fclose(file.release()) != 0)
        raise_os_error(path);
}

// Returns the (rows, cols) of argument name, (rows, cols, 2) of real numbers.
static void block_field_shape(const char *name, const py::array &array, py::ssize_t &rows, py::ssize_t &cols)
{
    // Unlike check_flow_shape, this lets rows or cols be 0: a frame smaller than a block has no
    // blocks.
    if (array.ndim() != 3 || array.shape(2) != 2)
        value_error("%s: shape %s, expected (rows, cols, 2) of (dy, dx)", name,
                    py::str(array.attr("shape")).cast<std::string>().c_str());
    rows = array.shape(0);
    cols = array.shape(1);
}

// Works pixel by pixel, each pixel looking up the block that covers it, so blocks and uncovered
// margins are written in one pass in the order of the file.
static py::array_t<float> flow_from_vectors(const py::object &vectors_argument, long long block_argument,
                                            const py::object &shape)
{
    const int block = checked_block(block_argument);
    const auto vectors = real_array("vectors", vectors_argument);
    py::ssize_t rows, cols;
    block_field_shape("vectors", vectors, rows, cols);
    // These stay at -1 when shape is not a pair of Python integers, so the size test below refuses
    // a wrong type with the same message as a wrong size.
    long long height = -1, width = -1;
    if ((py::isinstance<py::tuple>(shape) || py::isinstance<py::list>(shape)) && py::len(shape) == 2) {
        const py::sequence pair = py::reinterpret_borrow<py::sequence>(shape);
        if (py::isinstance<py::int_>(pair[0]) && py::isinstance<py::int_>(pair[1])) {
            height = pair[0].cast<long long>();
            width = pair[1].cast<long long>();
        }
    }
    if (height <= 0 || width <= 0 || width * height > std::numeric_limits<std::int32_t>::max())
        value_error("shape %s: expected (height, width) of the frame, above 0",
                    py::repr(shape).cast<std::string>().c_str());
    // Whole division drops the partial blocks: 70 x 100 (height, width) in blocks of 16 needs
    // vectors of shape (4, 6, 2).
    if (rows != height / block || cols != width / block)
        value_error("vectors: shape %s, expected (%lld, %lld, 2) for a frame of %lld x %lld pixels in blocks of %d",
                    py::str(vectors.attr("shape")).cast<std::string>().c_str(), height / block, width / block,
                    width, height, block);
    py::array_t<float> flow({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width), py::ssize_t{2}});
    float *out = flow.mutable_data();
    const double *v = vectors.data();
    for (long long r = 0; r < height; r++) {
        // out moves on in the loop header, so that the continue for an uncovered pixel advances it
        // too.
        for (long long c = 0; c < width; c++, out += 2) {
            const long long i = r / block, j = c / block;
            // With width 100 and blocks of 16 there are 6 columns of blocks; pixels 96 to 99 give
            // j = 6 and are marked unknown.
            if (i >= rows || j >= cols) {
                out[0] = out[1] = unknown_flow;
                continue;
            }
            // The content moved from the match to the block: minus the vector.
            out[0] = static_cast<float>(0.0 - v[2 * (i * cols + j) + 1]);
            // The order swaps as well as the sign: vector (dy, dx) = (3, -2) becomes (u, v) = (2,
            // -3). Subtracting from 0.0 turns a zero into +0.0, where a unary minus would give
            // -0.0 and other bytes in the file.
            out[1] = static_cast<float>(0.0 - v[2 * (i * cols + j)]);
        }
    }
    return flow;
}

// Both components have to be in range, the bound itself included; one bad component makes the
// whole pixel unknown, and an infinity fails as well.
static bool known(double u, double v)
{
    // NaN fails both tests, and so counts as unknown.
    return std::fabs(u) <= unknown_above && std::fabs(v) <= unknown_above;
}

// The way back from flow_from_vectors: a flow that is constant over each block gives that block's
// vector again, to float precision. Pixels right of or below the last whole block are not read.
static py::array_t<double> vectors_from_flow(const py::object &flow_argument, long long block_argument)
{
    const int block = checked_block(block_argument);
    const auto flow = real_array("flow", flow_argument);
    check_flow_shape("flow", flow);
    const py::ssize_t height = flow.shape(0), width = flow.shape(1);
    const py::ssize_t rows = height / block, cols = width / block;
    py::array_t<double> vectors({rows, cols, py::ssize_t{2}});
    double *out = vectors.mutable_data();
    const double *f = flow.data();
    for (py::ssize_t i = 0; i < rows; i++) {
        for (py::ssize_t j = 0; j < cols; j++, out += 2) {
            // Summed row by row, each from the left, as the report sums them.
            double sum_u = 0.0, sum_v = 0.0, count = 0.0;
            for (py::ssize_t r = i * block; r < (i + 1) * block; r++) {
                for (py::ssize_t c = j * block; c < (j + 1) * block; c++) {
                    const double u = f[2 * (r * width + c)];
                    const double v = f[2 * (r * width + c) + 1];
                    // The pixel is skipped for both sums, so that one count serves as the divisor
                    // of both means.
                    if (!known(u, v))
                        continue;
                    sum_u += u;
                    sum_v += v;
                    count += 1.0;
                }
            }
            // dy comes from v and dx from u. Known v of 1, 2 and 3 give a mean of 2 and dy = -2.
            // The NaN of a block without known pixels is what tally later leaves out.
            out[0] = count > 0.0 ? 0.0 - sum_v / count : std::numeric_limits<double>::quiet_NaN();
            out[1] = count > 0.0 ? 0.0 - sum_u / count : std::numeric_limits<double>::quiet_NaN();
        }
    }
    return vectors;
}

// The tally of vectors against true ones: blocks with a true vector, those
// found to the nearest pixel, and the sum of their endpoint errors.
struct Tally {
    // The counts are doubles too, exact up to 2^53, so the callers divide without a conversion.
    double blocks = 0.0, exact = 0.0, error = 0.0;
};

// Tallies vectors against truth, two arrays (..., 2) of one shape, a true
// vector with a NaN component left out; a 4-D pair (frames, rows, cols, 2)
// summed a frame at a time and then over the frames, as the report's totals.
static Tally tally(const py::object &vectors_argument, const py::object &truth_argument)
{
    const auto vectors = real_array("vectors", vectors_argument);
    const auto truth = real_array("truth", truth_argument);
    if (vectors.ndim() < 1 || vectors.shape(vectors.ndim() - 1) != 2)
        value_error("vectors: shape %s, expected (..., 2) of (dy, dx)",
                    py::str(vectors.attr("shape")).cast<std::string>().c_str());
    // The shapes have to be equal, as no broadcasting is done: the loop walks both arrays with one
    // flat index.
    if (!py::reinterpret_borrow<py::object>(vectors.attr("shape")).equal(truth.attr("shape")))
        value_error("vectors and truth differ in shape: %s and %s",
                    py::str(vectors.attr("shape")).cast<std::string>().c_str(),
                    py::str(truth.attr("shape")).cast<std::string>().c_str());
    const py::ssize_t blocks = vectors.size() / 2;
    // Shape (3, 4, 5, 2) holds 60 blocks, 20 a frame. Frames without blocks give 0 here, but then
    // blocks is 0 too and the loop that takes a remainder by it does not run.
    const py::ssize_t per_frame = vectors.ndim() == 4 && vectors.shape(0) > 0 ? blocks / vectors.shape(0) : blocks;
    const double *v = vectors.data(), *t = truth.data();
    Tally run, frame;
    for (py::ssize_t k = 0; k < blocks; k++) {
        // Only truth is tested. A NaN in vectors still counts as a block, is not exact, and makes
        // the error sum NaN.
        if (!std::isnan(t[2 * k]) && !std::isnan(t[2 * k + 1])) {
            const double ey = v[2 * k] - t[2 * k], ex = v[2 * k + 1] - t[2 * k + 1];
            frame.blocks += 1.0;
            // To the nearest pixel: within half a pixel along each axis, which
            // for a whole true vector is the same vector.
            frame.exact += std::fabs(ey) <= 0.5 && std::fabs(ex) <= 0.5;
            frame.error += std::sqrt(ey * ey + ex * ex);
        }
        // blocks is a multiple of per_frame, so the last block always closes a frame and no
        // partial sum is lost. Adding frame sums rather than single blocks fixes how the error
        // rounds.
        if ((k + 1) % per_frame == 0) {
            run.blocks += frame.blocks;
            run.exact += frame.exact;
            run.error += frame.error;
            frame = Tally{};
        }
    }
    return run;
}

// Divides by the blocks with a true vector, not by all blocks. With none, or with empty arrays,
// the result is NaN rather than a division by zero.
static double endpoint_error(const py::object &vectors, const py::object &truth)
{
    const Tally t = tally(vectors, truth);
    return t.blocks > 0.0 ? t.error / t.blocks : std::numeric_limits<double>::quiet_NaN();
}

// A difference of exactly 0.5 counts as found, so for a true component of 2.5 both 2 and 3 are
// exact.
static double exact_fraction(const py::object &vectors, const py::object &truth)
{
    const Tally t = tally(vectors, truth);
    return t.blocks > 0.0 ? t.exact / t.blocks : std::numeric_limits<double>::quiet_NaN();
}

void add_flow_functions(py::module_ &m)
{
    using namespace pybind11::literals;
    // The names given with _a are the keywords Python callers may use, here and below, so renaming
    // one breaks their calls.
    m.def("read_flo", &read_flo, "path"_a,
          R"(Returns the flow of a Middlebury .flo file as float32 (height, width, 2) of (u, v).

u along the row (right positive), v down the frame; values above 1e9 in
magnitude mark a pixel unknown. Raises OSError when the file cannot be read,
ValueError when it is no flow file or not whole, naming the fault.)");

    m.def("write_flo", &write_flo, "path"_a, "flow"_a,
          R"(Writes flow, real numbers (height, width, 2) of (u, v), as a Middlebury .flo file.

The values are written as 32-bit little-endian floats after PIEH, the width
and the height. Raises OSError when the file cannot be written.)");

    m.def("flow_from_vectors", &flow_from_vectors, "vectors"_a, "block"_a, "shape"_a,
          R"(Returns the flow of a block field as blockmotion-report --flo writes it.

vectors: (rows, cols, 2) of (dy, dx), for a frame of shape (height, width)
in blocks of block. Every pixel of a block takes its motion from the
previous frame, u = -dx and v = -dy; the pixels no block covers get 1e10,
unknown. write_flo(path, flow_from_vectors(v, block, frame.shape)) writes
the report's file, byte for byte.)");

    m.def("vectors_from_flow", &vectors_from_flow, "flow"_a, "block"_a,
          R"(Returns the true vector of every block of a dense flow, float64 (rows, cols, 2) of (dy, dx).

A block's true vector is minus the mean flow of its pixels (dx = -u,
dy = -v) over the pixels whose flow is known, as the report takes true
motion from flow files; nan for a block with no known pixel.)");

    m.def("endpoint_error", &endpoint_error, "vectors"_a, "truth"_a,
          R"(Returns the mean distance in pixels between vectors and true vectors: the report's endpoint error.

vectors, truth: (..., 2) of (dy, dx) of one shape, a frame (rows, cols, 2)
or a stack (frames, rows, cols, 2); a true vector with a nan component (no
true motion) is left out. nan when no block has a true vector.)");

    m.def("exact_fraction", &exact_fraction, "vectors"_a, "truth"_a,
          R"(Returns the share of the blocks with a true vector whose vector is the true one to the nearest pixel.

Within half a pixel along each axis: for whole true vectors, the same
vector. Arguments as for endpoint_error; the report's exact fraction.)");
}
