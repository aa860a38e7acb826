// The searches of the module: estimate for two frames, estimate_video for the
// frames of an array or of any input the programs read, optimal_sad.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/source.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "python/module.h"
#include "settings/settings.h"

// Returns a new int32 array of the given shape.
static py::array_t<std::int32_t> int32_array(std::vector<py::ssize_t> shape)
{
    return py::array_t<std::int32_t>(std::move(shape));
}

py::array_t<std::int32_t> estimate_pair(const py::object &prev, const py::object &cur, long long block,
                                        long long range, const std::string &method, long long threads)
{
    const SearchParameters parameters = checked_parameters(block, range, method, threads);
    FrameStack previous("prev", prev, 2), current("cur", cur, 2);
    check_same_size(previous, current);
    const int rows = current.height() / parameters.block, cols = current.width() / parameters.block;
    py::array_t<std::int32_t> vectors = int32_array({rows, cols, 2});
    std::int32_t *out = vectors.mutable_data();
    {
        CoreCall call;
        prepare_core(current.width(), current.height(), parameters);
        // The byte copies alone: the search builds the levels its method reads.
        build_frame(previous.frame(0));
        swap_pyramids();
        build_frame(current.frame(0));
        search_blocks(parameters, out);
    }
    return vectors;
}

// Calls progress(done, total), total None when unknown, with the
// interpreter's lock taken back for it, and lets a pending signal (Ctrl-C)
// stop the run; an exception of either ends the run.
static void tell_progress(const py::object &progress, std::int64_t done, std::int64_t total)
{
    py::gil_scoped_acquire acquired;
    if (!progress.is_none()) {
        if (total >= 0)
            progress(done, total);
        else
            progress(done, py::none());
    }
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
}

// The vectors of a run whose length is known only at its end, frame after
// frame.
struct GrowingVectors {
    int rows = 0, cols = 0;
    std::vector<std::int32_t> values;

    std::int32_t *next_frame()
    {
        const std::size_t per_frame = 2 * static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
        values.resize(values.size() + per_frame);
        return values.data() + values.size() - per_frame;
    }

    py::array_t<std::int32_t> array() const
    {
        const std::size_t per_frame = 2 * static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
        const auto frames = static_cast<py::ssize_t>(per_frame > 0 ? values.size() / per_frame : 0);
        py::array_t<std::int32_t> out = int32_array({frames, rows, cols, 2});
        if (!values.empty())
            std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(std::int32_t));
        return out;
    }
};

static py::array_t<std::int32_t> estimate_array(const py::handle &frames_argument,
                                                const SearchParameters &parameters, const py::object &progress)
{
    FrameStack frames("frames", frames_argument, 3);
    if (frames.frames() == 0)
        value_error("frames: no frame; estimate_video needs at least one");
    const int rows = frames.height() / parameters.block, cols = frames.width() / parameters.block;
    const std::int64_t searched = frames.frames() - 1;
    py::array_t<std::int32_t> vectors = int32_array({static_cast<py::ssize_t>(searched), rows, cols, 2});
    std::int32_t *out = vectors.mutable_data();
    const std::size_t per_frame = 2 * static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    {
        CoreCall call;
        prepare_core(frames.width(), frames.height(), parameters);
        build_frame(frames.frame(0));
        MotionHistory history;
        for (std::int64_t t = 1; t <= searched; t++) {
            swap_pyramids();
            build_frame(frames.frame(t));
            search_blocks(parameters, out + static_cast<std::size_t>(t - 1) * per_frame, &history);
            tell_progress(progress, t, searched);
        }
    }
    return vectors;
}

// Holds the messages of frame reads on this thread while it lives, as the
// thread that reads ahead holds them, so that a failed read throws ReadFailed
// instead of ending the process.
class HeldReads {
public:
    HeldReads() { hold_messages(&messages_); }
    ~HeldReads() { hold_messages(nullptr); }
    HeldReads(const HeldReads &) = delete;
    HeldReads &operator=(const HeldReads &) = delete;

    // Takes the messages held so far, emptied.
    std::string take()
    {
        std::string text(messages_.text, messages_.length);
        messages_.length = 0;
        return text;
    }

private:
    HeldMessages messages_{};
};

// Gives each held line as a Python warning, with the interpreter's lock.
static void warn_lines(const std::string &text)
{
    if (text.empty())
        return;
    py::gil_scoped_acquire acquired;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start && PyErr_WarnEx(PyExc_RuntimeWarning, text.substr(start, end - start).c_str(), 1) != 0)
            throw py::error_already_set();
        start = end + 1;
    }
}

// Copies text into a field of settings of size bytes; throws ValueError,
// naming what it is, when it does not fit.
template <std::size_t size>
static void set_field(char (&field)[size], const std::string &text, const char *what)
{
    if (text.size() >= size)
        value_error("%s '%s' longer than %zu characters", what, text.c_str(), size - 1);
    if (text.find('\0') != std::string::npos)
        value_error("%s holds a zero byte", what);
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
}

// How estimate_video reads a path: as the programs read "input PATH", or
// frame files PATH.000, PATH.001, ... (or PATH.0, PATH.1, ...).
struct PathInput {
    std::string path;
    int width = 0, height = 0;
    std::string chroma;
    long long first = 0, last = -1;  // last -1: to the end
};

static bool exists(const std::string &name)
{
    struct stat info;
    return stat(name.c_str(), &info) == 0;
}

// Returns the settings of a run over input, as a run-control file would
// give them; throws what the programs would refuse before they read:
// FileNotFoundError when neither the file nor frame files are there,
// IsADirectoryError for a folder, ValueError for a chroma that names no
// layout, frame numbers out of order, frame files without their size, names
// too long for their fields.
static RunSettings input_settings(const PathInput &input)
{
    RunSettings s{};
    s.width = input.width;
    s.height = input.height;
    if (input.first < 0 || input.first > std::numeric_limits<std::int32_t>::max())
        value_error("first %lld: expected a frame number from 0 to %d", input.first,
                    std::numeric_limits<std::int32_t>::max());
    if (input.last != -1 && (input.last < input.first || input.last > std::numeric_limits<std::int32_t>::max()))
        value_error("last %lld: expected a frame number from first (%lld) to %d, or None for the end", input.last,
                    input.first, std::numeric_limits<std::int32_t>::max());
    s.first_frame = static_cast<std::int32_t>(input.first);
    s.to_end = input.last == -1 ? 1 : 0;
    s.last_frame =
        input.last == -1 ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(input.last);
    static const char *const layouts[] = {"gray", "420", "422", "444"};
    bool known = false;
    for (const char *layout : layouts)
        known = known || input.chroma == layout;
    if (!known)
        value_error("chroma '%s': expected gray, 420, 422 or 444", input.chroma.c_str());
    set_field(s.chroma, input.chroma, "chroma");

    struct stat info;
    if (stat(input.path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, input.path.c_str());
            throw py::error_already_set();
        }
        set_field(s.input_name, input.path, "path");
        s.input_given = 1;
        return s;
    }
    // Frame files: the folder joined straight to the stem, as "source" is.
    const std::size_t slash = input.path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : input.path.substr(0, slash + 1);
    const std::string stem = slash == std::string::npos ? input.path : input.path.substr(slash + 1);
    const std::string first = std::to_string(input.first);
    const std::string padded = std::string(first.size() < 3 ? 3 - first.size() : 0, '0') + first;
    if (exists(input.path + "." + padded))
        s.count_type = 1;
    else if (!exists(input.path + "." + first)) {
        PyErr_Format(PyExc_FileNotFoundError, "no file %s, nor frame files %s.%s or %s.%s", input.path.c_str(),
                     input.path.c_str(), padded.c_str(), input.path.c_str(), first.c_str());
        throw py::error_already_set();
    }
    if (input.width <= 0 || input.height <= 0)
        value_error("frame files %s.%s: give their size, size=(width, height)", input.path.c_str(),
                    s.count_type != 0 ? padded.c_str() : first.c_str());
    set_field(s.source_dir, folder, "folder");
    set_field(s.sequence_name, stem, "frame file stem");
    // The longest frame name, the number of ten digits, must fit its field.
    if (folder.size() + stem.size() + 12 >= sizeof s.in_frame_name)
        value_error("frame file names %s.N longer than %zu characters", input.path.c_str(),
                    sizeof s.in_frame_name - 1);
    return s;
}

// Raises the exception of a read that failed with message, the core's: an
// OSError for a file that cannot be opened or read, a ValueError for what it
// holds (a malformed header or frame marker, another frame size, samples of
// more than 8 bits, a stream that ends before its first frame).
[[noreturn]] static void raise_read_failure(std::string message)
{
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    if (message.find("cannot open file") != std::string::npos || message.find("read error") != std::string::npos) {
        PyErr_SetString(PyExc_OSError, message.c_str());
        throw py::error_already_set();
    }
    throw py::value_error(message);
}

static py::array_t<std::int32_t> estimate_path(const PathInput &input, const SearchParameters &parameters,
                                               const py::object &progress)
{
    const RunSettings run = input_settings(input);
    GrowingVectors vectors;
    std::string failure;
    {
        CoreCall call;
        HeldReads held;
        try {
            settings = run;
            std::unique_ptr<FrameSource> source = open_frame_source();
            warn_lines(held.take());
            // The source has settled the frame size, from a header where the
            // stream has one.
            constexpr std::int64_t most_pixels = std::numeric_limits<std::int32_t>::max() / 4;
            if (std::int64_t{settings.width} * settings.height > most_pixels)
                value_error("%s: frames of %d x %d pixels, more than the %lld a frame may have", input.path.c_str(),
                            settings.width, settings.height, static_cast<long long>(most_pixels));
            const int width = settings.width, height = settings.height;
            prepare_core(width, height, parameters);
            vectors.rows = height / parameters.block;
            vectors.cols = width / parameters.block;

            // One frame buffer: a short frame file leaves the rest of the frame
            // before, as the programs do.
            std::vector<std::uint8_t> pixels(std::max<std::size_t>(
                1, static_cast<std::size_t>(width) * static_cast<std::size_t>(height)));
            std::vector<std::uint8_t *> rows(std::max(height, 1));
            for (int r = 0; r < height; r++)
                rows[r] = pixels.data() + static_cast<std::size_t>(r) * width;
            if (height == 0)
                rows[0] = pixels.data();
            Image frame = rows.data();

            // The frames to search, when the source knows how many it holds.
            const std::int64_t count = source->frame_count();
            const std::int64_t last = run.last_frame, first = run.first_frame;
            std::int64_t total = -1;
            if (count == FrameSource::endless)
                total = last - first;
            else if (count >= 0)
                total = std::max<std::int64_t>(0, std::min(last, count - 1) - first);

            // The first frame: a source that has none says so and fails.
            source->read_frame(frame, frame);
            source->frame_taken();
            warn_lines(held.take());
            build_frame(frame);
            MotionHistory history;
            for (std::int64_t n = first + 1, done = 1; n <= last; n++, done++) {
                if (source->ended() || !source->read_frame(frame, frame))
                    break;
                source->frame_taken();
                swap_pyramids();
                build_frame(frame);
                search_blocks(parameters, vectors.next_frame(), &history);
                warn_lines(held.take());
                tell_progress(progress, done, total);
            }
            warn_lines(held.take());
            source->end_of_run();
            warn_lines(held.take());
        } catch (const ReadFailed &) {
            failure = held.take();
        }
    }
    if (!failure.empty())
        raise_read_failure(failure);
    return vectors.array();
}

// The path of an argument that is a str, bytes or an os.PathLike, or none.
static bool path_argument(const py::handle &value, std::string &path)
{
    if (!py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) && !py::hasattr(value, "__fspath__"))
        return false;
    const py::module_ os = py::module_::import("os");
    path = os.attr("fsencode")(value).cast<std::string>();
    return true;
}

static py::array_t<std::int32_t> estimate_video(const py::object &frames_or_path, long long block, long long range,
                                                const std::string &method, long long threads,
                                                const py::object &size, const std::string &chroma, long long first,
                                                const py::object &last, const py::object &progress)
{
    const SearchParameters parameters = checked_parameters(block, range, method, threads);
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress: expected a callable progress(done, total), or None");
    PathInput input;
    if (!path_argument(frames_or_path, input.path)) {
        if (!py::isinstance<py::array>(frames_or_path))
            throw py::type_error("frames_or_path: expected a numpy array (frames, height, width) or a path, got " +
                                 py::str(py::type::handle_of(frames_or_path).attr("__name__")).cast<std::string>());
        if (!size.is_none() || chroma != "420" || first != 0 || !last.is_none())
            value_error("size, chroma, first and last are for a path; an array gives its frames itself");
        return estimate_array(frames_or_path, parameters, progress);
    }
    if (!size.is_none()) {
        bool good = py::isinstance<py::tuple>(size) || py::isinstance<py::list>(size);
        if (good && py::len(size) == 2) {
            const py::sequence pair = py::reinterpret_borrow<py::sequence>(size);
            good = py::isinstance<py::int_>(pair[0]) && py::isinstance<py::int_>(pair[1]);
            if (good) {
                const long long width = pair[0].cast<long long>(), height = pair[1].cast<long long>();
                good = width > 0 && height > 0 && width <= std::numeric_limits<std::int32_t>::max() &&
                       height <= std::numeric_limits<std::int32_t>::max();
                input.width = static_cast<int>(width);
                input.height = static_cast<int>(height);
            }
        } else {
            good = false;
        }
        if (!good)
            value_error("size %s: expected (width, height), two whole numbers above 0",
                        py::repr(size).cast<std::string>().c_str());
    }
    input.chroma = chroma;
    input.first = first;
    if (!last.is_none()) {
        if (!py::isinstance<py::int_>(last))
            throw py::type_error("last: expected a frame number or None");
        input.last = last.cast<long long>();
        if (input.last < 0)
            value_error("last %lld: expected a frame number from first (%lld), or None for the end", input.last,
                        first);
    }
    return estimate_path(input, parameters, progress);
}

void add_video_functions(py::module_ &m)
{
    using namespace pybind11::literals;
    m.def("estimate", &estimate_pair, "prev"_a, "cur"_a, "block"_a = 16, "range"_a = 7, "method"_a = "pyramid",
          "threads"_a = 0,
          R"(Returns the motion vectors of the blocks of cur against prev.

prev, cur: 2-D uint8 arrays (height, width) of one size, read in place when
  C-contiguous (a copy is made of any other layout).
block: the block size, a power of two from 1 to 2048.
range: the largest displacement searched along each axis, in pixels.
method: one of blockmotion.methods: "pyramid" (the programs' own search),
  "exhaustive" (the position of least SAD in the window), "tss", "ntss",
  "4ss", "ds", "hexbs".
threads: threads that share the search, 0 for one for each processor.

Returns an int32 array (height // block, width // block, 2) of (dy, dx): the
block at (i * block, j * block) matches prev at (i * block + dy,
j * block + dx), the vectors of blockmotion-report's CSV file for the same
settings. The search runs without the interpreter's lock.
Raises TypeError for an argument that is no array, ValueError for a dtype,
shape, block, range, method or thread count that is not taken, MemoryError
when memory runs out.)");

    m.def("estimate_video", &estimate_video, "frames_or_path"_a, "block"_a = 16, "range"_a = 7,
          "method"_a = "pyramid", "threads"_a = 0, py::kw_only(), "size"_a = py::none(), "chroma"_a = "420",
          "first"_a = 0, "last"_a = py::none(), "progress"_a = py::none(),
          R"(Returns the motion vectors of every frame of a video after its first.

frames_or_path: a 3-D uint8 array (frames, height, width), or the path of
  what the programs read: a YUV4MPEG2 file (its header gives the size), a raw
  planar file of frames back to back (size and chroma needed), compressed
  video where the build decodes it, or the stem of frame files PATH.000,
  PATH.001, ... or PATH.0, PATH.1, ... (size needed). A path's frames are
  read one at a time: memory stays flat however long the video.
block, range, method, threads: as for estimate.
size: (width, height) of the frames of a raw file or of frame files.
chroma: the layout of a raw file: "gray", "420" (the default), "422", "444".
first, last: the first frame read and the last searched, counting the
  file's frames from 0 (frame files by their numbers); last None: to the end.
progress: called as progress(done, total) after each frame searched, total
  None where the input does not tell its length; an exception it raises
  ends the run, as does Ctrl-C.

Returns an int32 array (frames - 1, height // block, width // block, 2),
entry t the vectors of frame t + 1 against frame t, as estimate gives them.
Raises as estimate does; for a path also FileNotFoundError, OSError when
it cannot be read, ValueError for what the programs refuse (a malformed
header, a frame size that disagrees, samples of more than 8 bits), with
their message. Warnings of the programs (a short frame file, a stream that
ends before last) come as RuntimeWarning.)");
}
