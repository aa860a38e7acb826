// The input stream of "input": YUV4MPEG2 and raw planar sequences read frame
// by frame from a file or a pipe, the streams refused, and whole runs from
// one stream against runs of the same frames as frame files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "driver/source.h"
#include "support.h"

namespace {

// The luma plane of frame n of a test stream: bytes that differ from frame
// to frame and along the plane, so that a plane read from the wrong place
// shows.
std::string luma(int n, int width, int height)
{
    std::string plane;
    for (int i = 0; i < width * height; i++)
        plane += static_cast<char>('A' + (n * 7 + i) % 53);
    return plane;
}

// A YUV4MPEG2 stream of count frames: the header's tags, then each frame's
// FRAME line (with frame_tags after FRAME), luma plane and chroma bytes of
// other planes.
std::string y4m(const std::string &tags, int width, int height, std::size_t chroma, int count,
                const std::string &frame_tags = "")
{
    std::string stream = "YUV4MPEG2 " + tags + "\n";
    for (int n = 0; n < count; n++)
        stream += "FRAME" + frame_tags + "\n" + luma(n, width, height) +
                  std::string(chroma, static_cast<char>(0x80 + n));
    return stream;
}

// Raw planar frames: the luma plane and chroma bytes of other planes each.
std::string raw(int width, int height, std::size_t chroma, int count)
{
    std::string stream;
    for (int n = 0; n < count; n++)
        stream += luma(n, width, height) + std::string(chroma, static_cast<char>(0x80 + n));
    return stream;
}

// The stream is read from a regular file, which is sought in, or from a
// pipe, which is read through.
enum class Source { file, pipe };

// A stream to read and the run-control settings it is read with.
struct Input {
    std::string stream;
    int width = 0, height = 0;  // of the run-control file; 0: left out
    const char *chroma = "";
    int from = 0, to = 5;
};

// The read end of the pipe that place made last, or -1.
int pipe_end = -1;

void close_pipe()
{
    if (pipe_end >= 0)
        close(pipe_end);
    pipe_end = -1;
}

// Puts the stream where open_frame_source finds it and fills the settings; returns
// the name the messages give it. A pipe holds the whole of a small stream.
std::string place(const Input &in, Source source, const std::string &dir)
{
    std::memset(&settings, 0, sizeof settings);
    std::string name = dir + "/stream";
    if (source == Source::file) {
        write_file(name, in.stream);
    } else {
        int ends[2];
        if (pipe(ends) != 0 || in.stream.size() > 60000 ||
            write(ends[1], in.stream.data(), in.stream.size()) != static_cast<ssize_t>(in.stream.size()))
            throw std::runtime_error("place: cannot fill a pipe");
        close(ends[1]);
        pipe_end = ends[0];
        name = "/dev/fd/" + std::to_string(ends[0]);
    }
    std::strcpy(settings.input_name, name.c_str());
    settings.input_given = 1;
    std::strcpy(settings.chroma, in.chroma);
    settings.width = in.width;
    settings.height = in.height;
    settings.first_frame = in.from;
    settings.last_frame = in.to;
    return name;
}

// Opens the input and reads frames from `from` on as the run does, until
// `to` or the stream's end; returns the luma planes read.
std::vector<std::string> read_all()
{
    const std::unique_ptr<FrameSource> source = open_frame_source();
    Image frame = create_image(settings.width, settings.height);
    const std::size_t bytes = static_cast<std::size_t>(settings.width) * settings.height;
    std::vector<std::string> planes;
    for (int n = settings.first_frame; n <= settings.last_frame && source->read_frame(frame, frame); n++)
        planes.emplace_back(reinterpret_cast<char *>(frame[0]), bytes);
    release_image(frame);
    return planes;
}

// Text matched literally inside a death test's regular expression.
std::string literal(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr)
            out += '\\';
        out += c;
    }
    return out;
}

class InputStream : public testing::TestWithParam<Source> {
protected:
    void SetUp() override { dir_ = make_temp_dir(); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

struct ReadCase {
    const char *what;
    Input in;
    int width, height;  // the stream's frame size
    int first, count;   // the frames read whole: first to first + count - 1
    std::string errors; // on standard error, NAME standing for the input's name
};

// Replaces each NAME in text with name.
std::string with_name(std::string text, const std::string &name)
{
    for (std::size_t at; (at = text.find("NAME")) != std::string::npos;)
        text.replace(at, 4, name);
    return text;
}

}  // namespace

// Every colour space, odd sizes, header and frame tags, raw layouts, frames
// skipped before from, and streams that end before to, whole or inside a
// frame. The chroma byte counts are those of a 7 x 3 frame worked out by
// hand; a reader that passes over more or fewer bytes reads the next frame's
// luma from the wrong place or finds no FRAME where one belongs.
TEST_P(InputStream, ReadsTheLumaOfEveryFrame)
{
    const char *const ends_after_2 = "read_input_frame(): NAME ends after frame 2, before the last frame (to 5)\n";
    const auto tagged = [](const char *c_tag, std::size_t chroma) {
        return Input{y4m(std::string("W7 H3 ") + c_tag, 7, 3, chroma, 3)};
    };
    const auto raw_in = [](const char *chroma_name, std::size_t chroma) {
        Input in{raw(7, 3, chroma, 3), 7, 3, chroma_name};
        return in;
    };
    const ReadCase cases[] = {
        {"no C tag: 4:2:0", Input{y4m("W7 H3", 7, 3, 16, 3)}, 7, 3, 0, 3, ends_after_2},
        {"C420jpeg", tagged("C420jpeg", 16), 7, 3, 0, 3, ends_after_2},
        {"C420mpeg2", tagged("C420mpeg2", 16), 7, 3, 0, 3, ends_after_2},
        {"C420paldv", tagged("C420paldv", 16), 7, 3, 0, 3, ends_after_2},
        {"C420", tagged("C420", 16), 7, 3, 0, 3, ends_after_2},
        {"C411", tagged("C411", 12), 7, 3, 0, 3, ends_after_2},
        {"C422", tagged("C422", 24), 7, 3, 0, 3, ends_after_2},
        {"C444", tagged("C444", 42), 7, 3, 0, 3, ends_after_2},
        {"C444alpha", tagged("C444alpha", 63), 7, 3, 0, 3, ends_after_2},
        {"Cmono", tagged("Cmono", 0), 7, 3, 0, 3, ends_after_2},
        {"one pixel, 4:2:0", Input{y4m("W1 H1", 1, 1, 2, 3)}, 1, 1, 0, 3, ends_after_2},
        {"every tag, in any order, and tags on FRAME lines",
         Input{y4m("F30000:1001 Ip A128:117 XYSCSS=420JPEG H3 Cmono W7", 7, 3, 0, 3, " Ip XFOO=bar")}, 7, 3,
         0, 3, ends_after_2},
        {"a size given that agrees", Input{y4m("W7 H3 Cmono", 7, 3, 0, 3), 7, 0}, 7, 3, 0, 3, ends_after_2},
        {"raw gray", raw_in("gray", 0), 7, 3, 0, 3, ends_after_2},
        {"raw 420 by default", raw_in("", 16), 7, 3, 0, 3, ends_after_2},
        {"raw 420", raw_in("420", 16), 7, 3, 0, 3, ends_after_2},
        {"raw 422", raw_in("422", 24), 7, 3, 0, 3, ends_after_2},
        {"raw 444", raw_in("444", 42), 7, 3, 0, 3, ends_after_2},
        {"a raw stream shorter than the signature looked for", Input{raw(2, 2, 0, 2), 2, 2, "gray"}, 2, 2, 0,
         2, "read_input_frame(): NAME ends after frame 1, before the last frame (to 5)\n"},
        {"from skips the first frames of YUV4MPEG2",
         Input{y4m("W7 H3 C422", 7, 3, 24, 5, " Ip"), 0, 0, "", 2, 5}, 7, 3, 2, 3,
         "read_input_frame(): NAME ends after frame 4, before the last frame (to 5)\n"},
        {"from skips the first raw frames", Input{raw(7, 3, 42, 5), 7, 3, "444", 3, 5}, 7, 3, 3, 2,
         "read_input_frame(): NAME ends after frame 4, before the last frame (to 5)\n"},
        {"a stream that goes on after to", Input{raw(7, 3, 0, 5), 7, 3, "gray", 1, 2}, 7, 3, 1, 2, ""},
        {"a partial raw frame", Input{raw(7, 3, 16, 3) + luma(3, 7, 3) + "xyz", 7, 3}, 7, 3, 0, 3,
         "read_input_frame(): partial frame 3 at the end of NAME: 24 of its 37 bytes, not searched\n"
         "read_input_frame(): NAME ends after frame 2, before the last frame (to 5)\n"},
        {"a partial luma plane", Input{y4m("W7 H3", 7, 3, 16, 3) + "FRAME\n" + luma(3, 7, 3).substr(0, 5)}, 7,
         3, 0, 3,
         "read_input_frame(): partial frame 3 at the end of NAME: 5 of its 37 bytes, not searched\n"
         "read_input_frame(): NAME ends after frame 2, before the last frame (to 5)\n"},
        {"a FRAME line alone", Input{y4m("W7 H3", 7, 3, 16, 3) + "FRAME\n"}, 7, 3, 0, 3,
         "read_input_frame(): partial frame 3 at the end of NAME: 0 of its 37 bytes, not searched\n"
         "read_input_frame(): NAME ends after frame 2, before the last frame (to 5)\n"},
        {"a FRAME line cut in its tags", Input{y4m("W7 H3 Cmono", 7, 3, 0, 3) + "FRAME Ixy"}, 7, 3, 0, 3,
         "read_input_frame(): partial frame 3 at the end of NAME: the stream ends inside its FRAME line, "
         "not searched\n"
         "read_input_frame(): NAME ends after frame 2, before the last frame (to 5)\n"},
        {"a FRAME line cut in its marker", Input{y4m("W7 H3 Cmono", 7, 3, 0, 3) + "FRA"}, 7, 3, 0, 3,
         "read_input_frame(): partial frame 3 at the end of NAME: the stream ends inside its FRAME line, "
         "not searched\n"
         "read_input_frame(): NAME ends after frame 2, before the last frame (to 5)\n"},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = place(c.in, GetParam(), dir_);
        testing::internal::CaptureStderr();
        const std::vector<std::string> planes = read_all();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), with_name(c.errors, name));
        EXPECT_EQ(settings.width, c.width);
        EXPECT_EQ(settings.height, c.height);
        ASSERT_EQ(planes.size(), static_cast<std::size_t>(c.count));
        for (int i = 0; i < c.count; i++)
            EXPECT_EQ(planes[static_cast<std::size_t>(i)], luma(c.first + i, c.width, c.height))
                << "frame " << c.first + i;
        close_pipe();
    }
}

// Streams and settings that end the run, with the message that says why.
TEST_P(InputStream, RefusesWhatItCannotRead)
{
    struct RefusedCase {
        const char *what;
        Input in;
        std::string message;  // NAME standing for the input's name
    };
    const std::string header = "YUV4MPEG2 W7 H3 Cmono\n";  // 22 bytes
    const std::string frame = "FRAME\n" + luma(0, 7, 3);
    const RefusedCase cases[] = {
        {"a header cut short", Input{"YUV4MPEG2 W7 H"},
         "open_input(): bad YUV4MPEG2 header in NAME at byte 14: expected the rest of the header up to its "
         "line feed, found the end of the stream"},
        {"a header without its line feed", Input{"YUV4MPEG2 W7 H3"},
         "open_input(): bad YUV4MPEG2 header in NAME at byte 15: expected the rest of the header up to its "
         "line feed, found the end of the stream"},
        {"no blank after the signature", Input{"YUV4MPEG2\nFRAME\n"},
         "open_input(): bad YUV4MPEG2 header in NAME at byte 9: expected a blank after YUV4MPEG2, found '\\n'"},
        {"an unknown tag", Input{"YUV4MPEG2 W7 H3 Q1\n" + frame},
         "open_input(): bad YUV4MPEG2 header in NAME at byte 16: expected a tag letter (W, H, C, I, F, A or X), "
         "found 'Q'"},
        {"a blank after the last tag", Input{"YUV4MPEG2 W7 H3 \n" + frame},
         "open_input(): bad YUV4MPEG2 header in NAME at byte 16: expected a tag letter (W, H, C, I, F, A or X), "
         "found '\\n'"},
        {"a width that is no number", Input{"YUV4MPEG2 W7x H3\n" + frame},
         "open_input(): bad YUV4MPEG2 header in NAME at byte 11: expected the frame width after W, a whole "
         "number from 1 to 2147483647, found '7x'"},
        {"a width of 0", Input{"YUV4MPEG2 W0 H3\n"},
         "open_input(): bad YUV4MPEG2 header in NAME at byte 11: expected the frame width after W, a whole "
         "number from 1 to 2147483647, found '0'"},
        {"a height beyond 32 bits", Input{"YUV4MPEG2 W7 H2147483648\n"},
         "open_input(): bad YUV4MPEG2 header in NAME at byte 14: expected the frame height after H, a whole "
         "number from 1 to 2147483647, found '2147483648'"},
        {"an empty width", Input{"YUV4MPEG2 W H3\n"},
         "open_input(): bad YUV4MPEG2 header in NAME at byte 11: expected the frame width after W, a whole "
         "number from 1 to 2147483647, found nothing"},
        {"no height", Input{"YUV4MPEG2 W7 Ip\n" + frame},
         "open_input(): bad YUV4MPEG2 header in NAME at byte 15: expected an H tag, the frame height, found "
         "the line feed that ends the header"},
        {"an unknown colour space", Input{"YUV4MPEG2 W7 H3 Cyuv420p\n" + frame},
         "open_input(): bad YUV4MPEG2 header in NAME at byte 17: expected a colour space: 420jpeg, 420mpeg2, "
         "420paldv, 420, 411, 422, 444, 444alpha or mono, found 'yuv420p'"},
        {"10-bit 4:2:0", Input{"YUV4MPEG2 W7 H3 F25:1 C420p10 XYSCSS=420P10\n"},
         "open_input(): NAME has 10-bit samples (C420p10): this program reads 8-bit samples"},
        {"16-bit grey", Input{"YUV4MPEG2 W7 H3 Cmono16\n"},
         "open_input(): NAME has 16-bit samples (Cmono16): this program reads 8-bit samples"},
        {"a size that disagrees", Input{header + frame, 7, 4},
         "open_input(): NAME holds frames of 7 x 3 pixels, the run-control file says 7 x 4"},
        {"a width alone that disagrees", Input{header + frame, 8, 0},
         "open_input(): NAME holds frames of 7 x 3 pixels, the run-control file says 8 x 0"},
        {"no FRAME", Input{header + "FRAMX\n"},
         "read_input_frame(): bad frame marker in NAME at byte 26: expected FRAME, the start of frame 0, "
         "found 'X'"},
        {"a frame one byte too long", Input{header + frame + "z" + frame},
         "read_input_frame(): bad frame marker in NAME at byte 49: expected FRAME, the start of frame 1, "
         "found 'z'"},
        {"FRAME run into another word", Input{header + "FRAMES\n"},
         "read_input_frame(): bad frame marker in NAME at byte 27: expected a blank or a line feed after "
         "FRAME, found 'S'"},
        {"an empty stream", Input{"", 7, 3}, "open_input(): NAME is empty"},
        {"a stream that ends before from", Input{raw(7, 3, 16, 2), 7, 3, "420", 3},
         "read_input_frame(): NAME ends before the first frame (from 3): it holds 2 whole frames"},
        {"a partial frame before from", Input{header + frame + "FRAME\nabc", 0, 0, "", 2},
         "read_input_frame(): partial frame 1 at the end of NAME: 3 of its 21 bytes, not searched\n"
         "read_input_frame(): NAME ends before the first frame (from 2): it holds 1 whole frame"},
        {"a raw stream without a height", Input{raw(7, 3, 16, 2), 7, 0},
         "open_input(): NAME has no YUV4MPEG2 header, and raw frames need a width and a height above 0: the "
         "run-control file gives 7 x 0"},
        {"a stream that ends inside its first frame", Input{raw(7, 3, 16, 1).substr(0, 30), 7, 3},
         "read_input_frame(): partial frame 0 at the end of NAME: 30 of its 37 bytes, not searched\n"
         "read_input_frame(): NAME ends before the first frame (from 0): it holds 0 whole frames"},
        {"an unknown chroma", Input{raw(7, 3, 16, 2), 7, 3, "yuv420p"},
         "open_input(): unknown chroma: yuv420p: gray, 420, 422 or 444"},
        {"a negative from", Input{header + frame, 0, 0, "", -1},
         "open_input(): the first frame (from -1) lies before the stream's first, frame 0"},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = place(c.in, GetParam(), dir_);
        std::string pattern = literal(with_name(c.message, name));
        pattern.insert(0, 1, '^');
        pattern.append("\n$");
        EXPECT_EXIT(read_all(), testing::ExitedWithCode(1), pattern);
        close_pipe();
    }
}

INSTANTIATE_TEST_SUITE_P(FromFileAndPipe, InputStream, testing::Values(Source::file, Source::pipe),
                         [](const testing::TestParamInfo<Source> &param) {
                             return param.param == Source::file ? "file" : "pipe";
                         });

TEST(InputName, EmptyOrMissingInputEndsTheRun)
{
    std::memset(&settings, 0, sizeof settings);
    settings.input_given = 1;
    EXPECT_EXIT(open_frame_source(), testing::ExitedWithCode(1),
                "^open_input\\(\\): empty input value: name a file, or - for standard input\n$");
    const std::string dir = make_temp_dir();
    const std::string missing = dir + "/missing.y4m";
    std::strcpy(settings.input_name, missing.c_str());
    EXPECT_EXIT(open_frame_source(), testing::ExitedWithCode(1),
                "^open_input\\(\\): cannot open file: " + literal(missing) + "\n$");
    std::strcpy(settings.input_name, dir.c_str());
    EXPECT_EXIT(open_frame_source(), testing::ExitedWithCode(1), "^open_input\\(\\): read error: " + literal(dir) + "\n$");
    std::filesystem::remove_all(dir);
}

namespace {

constexpr int run_block = 16, run_range = 7;

// Runs blockmotion-report in dir on the run-control file videorc.<name>, its
// standard input the output of the shell command feed (none: /dev/null), its
// standard output and error into out.txt and err.txt there. Returns its exit
// status, or -1 when it did not exit.
int run_report_in(const std::string &dir, const std::string &name, const std::string &feed = "")
{
    std::string command = "cd " + shell_quoted(dir) + " && ";
    if (!feed.empty())
        command += feed + " | ";
    command += shell_quoted(BLOCKMOTION_REPORT) + " " + name + " > out.txt 2> err.txt";
    if (feed.empty())
        command += " < /dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The rows of a vectors file for frames after first, header left out.
std::string rows_after(const std::string &csv, int first)
{
    std::string rows;
    std::size_t at = csv.find('\n') + 1;
    while (at < csv.size()) {
        const std::size_t end = csv.find('\n', at);
        const std::string row = csv.substr(at, end - at + 1);
        if (std::atoi(row.c_str()) > first)
            rows += row;
        at = end + 1;
    }
    return rows;
}

// The lines of a run-control file for a run into out/ of the given frames,
// after the lines that say where the frames come from.
std::string run_lines(int from, int to)
{
    return "destination out/\noutput mv\nfrom " + std::to_string(from) + "\nto " + std::to_string(to) +
           "\ntype 1\nblock " + std::to_string(run_block) + "\nrange " + std::to_string(run_range) + "\n";
}

// Runs blockmotion-report on frames (width x height luma planes) as frame
// files, and from one stream in four ways: a YUV4MPEG2 file with chroma
// planes and frame tags, to "to" past its end; a raw 4:2:2 file whose first
// frames are sought over; the YUV4MPEG2 stream through a pipe; raw grey
// frames through a pipe, the first ones read through. The vectors of every
// frame each run searches must equal those of the frame files.
void expect_stream_runs_match_frame_files(const std::vector<std::string> &frames, int width, int height)
{
    const int last = static_cast<int>(frames.size()) - 1;
    const int skipped = 3;
    ASSERT_GT(last, skipped + 1);
    const std::string dir = make_temp_dir();
    std::filesystem::create_directories(dir + "/frames");
    std::filesystem::create_directories(dir + "/out");
    const std::string size = "width " + std::to_string(width) + "\nheight " + std::to_string(height) + "\n";

    std::string y4m_stream = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                             " F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG\n";
    std::string yuv422, grey;
    const std::size_t chroma420 = 2 * static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
    const std::size_t chroma422 = 2 * static_cast<std::size_t>((width + 1) / 2) * height;
    for (int n = 0; n <= last; n++) {
        char name[64];
        std::snprintf(name, sizeof name, "/frames/seq.%03d", n);
        const std::string &plane = frames[static_cast<std::size_t>(n)];
        write_file(dir + name, plane);
        y4m_stream += (n % 2 == 0 ? "FRAME\n" : "FRAME Ip XFOO=1\n") + plane + std::string(chroma420, '\x80');
        yuv422 += plane + std::string(chroma422, '\x80');
        grey += plane;
    }
    write_file(dir + "/seq.y4m", y4m_stream);
    write_file(dir + "/seq.yuv", yuv422);
    write_file(dir + "/seq.grey", grey);

    write_file(dir + "/videorc.files", "source frames/\nsequence seq\n" + size + run_lines(0, last));
    ASSERT_EQ(run_report_in(dir, "files"), 0) << read_file(dir + "/err.txt");
    const std::string reference = read_file(dir + "/out/mv.vectors.csv");
    const std::string header = reference.substr(0, reference.find('\n') + 1);
    ASSERT_FALSE(rows_after(reference, 0).empty());

    struct StreamRun {
        const char *what;
        std::string lines;  // the run-control file
        std::string feed;   // the command that feeds standard input, if any
        int from;
        std::string errors;
    };
    const StreamRun runs[] = {
        {"YUV4MPEG2 file", "input seq.y4m\n" + run_lines(0, 2147483647), "", 0,
         "read_input_frame(): seq.y4m ends after frame " + std::to_string(last) +
             ", before the last frame (to 2147483647)\n"},
        {"raw 4:2:2 file from frame 3", "input seq.yuv\nchroma 422\n" + size + run_lines(skipped, last), "",
         skipped, ""},
        {"YUV4MPEG2 through a pipe", "input -\n" + run_lines(0, last), "cat seq.y4m", 0, ""},
        {"raw grey through a pipe from frame 3", "input -\nchroma gray\n" + size + run_lines(skipped, last),
         "cat seq.grey", skipped, ""},
    };
    for (const StreamRun &run : runs) {
        SCOPED_TRACE(run.what);
        std::filesystem::remove(dir + "/out/mv.vectors.csv");
        write_file(dir + "/videorc.stream", run.lines);
        EXPECT_EQ(run_report_in(dir, "stream", run.feed), 0);
        EXPECT_EQ(read_file(dir + "/err.txt"), run.errors);
        EXPECT_TRUE(read_file(dir + "/out/mv.vectors.csv") == header + rows_after(reference, run.from))
            << "the vectors differ from those of the frame files";
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

TEST(StreamRuns, SampleGivesTheVectorsOfItsFrameFiles)
{
    const std::string dir = make_temp_dir();
    const std::string command = shell_quoted(BLOCKMOTION_MAKE_SAMPLE) + " " + shell_quoted(dir) + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> frames;
    for (int n = 0; n < 10; n++) {
        char name[64];
        std::snprintf(name, sizeof name, "/frames/sample.%03d", n);
        frames.push_back(read_file(dir + name));
        ASSERT_EQ(frames.back().size(), 352u * 288u);
    }
    std::filesystem::remove_all(dir);
    expect_stream_runs_match_frame_files(frames, 352, 288);
}

TEST(StreamRuns, FootageGivesTheVectorsOfItsFrameFiles)
{
    const std::string footage = std::string(BLOCKMOTION_DATA_DIR) + "/foreman_cif8";
    if (!std::filesystem::exists(footage + "/foreman.000"))
        GTEST_SKIP() << "no camera footage in " << footage;
    std::vector<std::string> frames;
    for (int n = 0; n < 8; n++) {
        frames.push_back(read_file(footage + "/foreman.00" + std::to_string(n)));
        ASSERT_EQ(frames.back().size(), 352u * 288u);
    }
    expect_stream_runs_match_frame_files(frames, 352, 288);
}

// Frames larger than a band of a regular file's read, so that a run on
// several threads reads each in several bands; the pattern moves by a few
// pixels from frame to frame, so that the vectors are not all zero.
TEST(StreamRuns, FramesReadInBandsGiveTheVectorsOfAPipe)
{
    const int width = 640, height = 480;
    std::vector<std::string> frames;
    for (int n = 0; n < 6; n++) {
        std::string plane(static_cast<std::size_t>(width) * height, '\0');
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++) {
                const unsigned x = static_cast<unsigned>(c + 3 * n), y = static_cast<unsigned>(r + 2 * n);
                plane[static_cast<std::size_t>(r) * width + c] = static_cast<char>((x * x / 7 + y * 13 + (x ^ y)) & 0xff);
            }
        frames.push_back(plane);
    }
    expect_stream_runs_match_frame_files(frames, width, height);
}

// A short frame file in the frame loop keeps, past its bytes, the pixels of
// the frame before it, not of any frame earlier (frames are read straight
// into the buffers the search reads, which take turns): its vectors are
// those of a whole file holding the same, on one thread and read in bands
// on several.
TEST(StreamRuns, ShortFrameFileKeepsTheRestOfTheFrameBefore)
{
    const int width = 640, height = 480;
    const std::size_t size = static_cast<std::size_t>(width) * height, short_size = 100000;
    const std::string dir = make_temp_dir();
    std::filesystem::create_directories(dir + "/short");
    std::filesystem::create_directories(dir + "/whole");
    std::filesystem::create_directories(dir + "/out");
    std::string before;
    for (int n = 0; n < 5; n++) {
        std::string plane(size, '\0');
        for (std::size_t i = 0; i < size; i++) {
            const unsigned x = static_cast<unsigned>(i % width + 5 * n), y = static_cast<unsigned>(i / width + 3 * n);
            plane[i] = static_cast<char>((x * x / 5 + y * 11 + (x ^ y) + 40 * n) & 0xff);
        }
        char name[32];
        std::snprintf(name, sizeof name, "/seq.%03d", n);
        write_file(dir + "/short" + name, n == 3 ? plane.substr(0, short_size) : plane);
        write_file(dir + "/whole" + name, n == 3 ? plane.substr(0, short_size) + before.substr(short_size) : plane);
        before = plane;
    }
    for (const int threads : {1, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        std::string csv[2];
        for (int i = 0; i < 2; i++) {
            const std::string folder = i == 0 ? "short" : "whole";
            write_file(dir + "/videorc.t", "source " + folder + "/\nsequence seq\nwidth 640\nheight 480\nthreads " +
                                               std::to_string(threads) + "\n" + run_lines(0, 4));
            std::filesystem::remove(dir + "/out/mv.vectors.csv");
            ASSERT_EQ(run_report_in(dir, "t"), 0) << read_file(dir + "/err.txt");
            csv[i] = read_file(dir + "/out/mv.vectors.csv");
        }
        EXPECT_FALSE(csv[0].empty());
        EXPECT_TRUE(csv[0] == csv[1]) << "the short frame's vectors differ from those of its whole file";
        // Its message comes in its turn: after the frame before's progress line,
        // which reaches a file as that frame ends, and before the next one's.
        write_file(dir + "/videorc.t", "source short/\nsequence seq\nwidth 640\nheight 480\nthreads " +
                                           std::to_string(threads) + "\n" + run_lines(0, 4));
        const std::string command = "cd " + shell_quoted(dir) + " && " + shell_quoted(BLOCKMOTION_REPORT) +
                                    " t > all.txt 2>&1 < /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string all = read_file(dir + "/all.txt");
        const std::size_t message = all.find("read_frame(): short frame file: short/seq.003 holds 100000 bytes");
        ASSERT_NE(message, std::string::npos) << all;
        EXPECT_LT(all.find("mv.002.ppm"), message);
        EXPECT_GT(all.find("mv.004.ppm"), message);
    }
    std::filesystem::remove_all(dir);
}

// A read in bands gives the bytes of one read: those up to the end of the
// file, the rest of the buffer untouched, on one thread as on several.
TEST(ReadFileBands, GivesTheBytesOfOneRead)
{
    const std::string dir = make_temp_dir();
    const std::size_t size = 300007;
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i++)
        bytes[i] = static_cast<char>(i * 31 + i / 977);
    write_file(dir + "/file", bytes);
    const int fd = open((dir + "/file").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct ReadCase {
        const char *what;
        std::uint64_t offset, count, got;
    };
    const ReadCase cases[] = {
        {"the whole file", 0, size, size},
        {"from inside it, to before its end", 12345, 200000, 200000},
        {"past its end", 0, 400000, size},
        {"from inside it, past its end", 250000, 200000, size - 250000},
        {"from its end", size, 1000, 0},
        {"from past its end", size + 5000, 100000, 0},
        {"less than a band", 7, 100, 100},
    };
    for (const int threads : {1, 4}) {
        ASSERT_TRUE(start_pool(threads));
        for (const ReadCase &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
            std::string out(c.count + 16, '?');
            EXPECT_EQ(read_file_bands(fd, c.offset, reinterpret_cast<unsigned char *>(out.data()), c.count),
                      static_cast<std::int64_t>(c.got));
            EXPECT_EQ(out.substr(0, c.got), bytes.substr(std::min<std::size_t>(c.offset, size), c.got));
            EXPECT_EQ(out.substr(c.got), std::string(c.count + 16 - c.got, '?'));
        }
    }
    close(fd);
    // A read that fails says so.
    const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    unsigned char out[100000];
    errno = 0;
    EXPECT_EQ(read_file_bands(folder, 0, out, sizeof out), -1);
    EXPECT_EQ(errno, EISDIR);
    close(folder);
    start_pool(1);
    std::filesystem::remove_all(dir);
}

namespace {

// Runs blockmotion in dir on videorc.memory with a YUV4MPEG2 stream of count
// frames of 256 x 256 pixels in 4:4:4 written into its standard input, a
// pipe; returns the run's peak resident memory in kilobytes, or -1 when it
// did not end with status 0. Its messages go to dir/err.txt.
long peak_memory_of_stream_run(const std::string &dir, int count)
{
    constexpr int side = 256;
    write_file(dir + "/videorc.memory", "input -\n" + run_lines(0, 2147483647));
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        const int err = open((dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_WRONLY);
        if (err < 0 || null < 0 || dup2(ends[0], 0) < 0 || dup2(null, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(127);
        close(ends[0]);
        close(ends[1]);
        execl(BLOCKMOTION_PROGRAM, BLOCKMOTION_PROGRAM, "memory", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ends[0]);
    // A run that ends early must fail the test, not kill it.
    void (*const old_handler)(int) = std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::uint8_t> pixels = random_pixels(side, side, 7);
    std::string frame = "FRAME\n" + std::string(pixels.begin(), pixels.end()) +
                        std::string(2 * side * side, '\x80');
    const std::string header = "YUV4MPEG2 W256 H256 C444\n";
    bool written = write(ends[1], header.data(), header.size()) == static_cast<ssize_t>(header.size());
    for (int n = 0; written && n < count; n++) {
        frame[6 + static_cast<std::size_t>(n) % (side * side)] ^= 0x55;  // each frame its own
        for (std::size_t at = 0; written && at < frame.size();) {
            const ssize_t put = write(ends[1], frame.data() + at, frame.size() - at);
            written = put > 0;
            at += put > 0 ? static_cast<std::size_t>(put) : 0;
        }
    }
    close(ends[1]);
    int status = 0;
    struct rusage usage {};
    const bool waited = wait4(child, &status, 0, &usage) == child;
    std::signal(SIGPIPE, old_handler);
    return written && waited && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

}  // namespace

// One frame's luma is held at a time and the other planes are dropped as
// they come: a run of 600 frames (115 MiB through the pipe, 37 MiB of luma)
// peaks at the memory of a run of 3.
TEST(StreamRuns, MemoryDoesNotGrowWithTheStream)
{
    const std::string dir = make_temp_dir();
    const long short_run = peak_memory_of_stream_run(dir, 3);
    ASSERT_GT(short_run, 0) << read_file(dir + "/err.txt");
    const long long_run = peak_memory_of_stream_run(dir, 600);
    ASSERT_GT(long_run, 0) << read_file(dir + "/err.txt");
    EXPECT_EQ(read_file(dir + "/err.txt"),
              "read_input_frame(): standard input ends after frame 599, before the last frame (to 2147483647)\n");
    EXPECT_LT(long_run - short_run, 8 * 1024) << "peak " << short_run << " KiB for 3 frames, " << long_run
                                              << " KiB for 600";
    std::filesystem::remove_all(dir);
}

// The recipes of docs/input.md on a coded camera stream: ffmpeg's YUV4MPEG2
// through a pipe, grey alone or with its chroma planes, and a raw .yuv file
// read directly give the vectors of the same frames decoded to frame files.
TEST(StreamRuns, FfmpegRecipesGiveTheVectorsOfDecodedFrames)
{
    const std::string coded = std::string(BLOCKMOTION_DATA_DIR) + "/streams/foreman_352x288_300.264";
    if (!std::filesystem::exists(coded))
        GTEST_SKIP() << "no camera footage: " << coded;
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no ffmpeg on the PATH to decode " << coded;
    const std::string dir = make_temp_dir();
    std::filesystem::create_directories(dir + "/frames");
    std::filesystem::create_directories(dir + "/out");
    const std::string ffmpeg = "ffmpeg -v error -nostdin -i " + shell_quoted(coded) + " -frames:v 12 ";
    const std::string decode = "cd " + shell_quoted(dir) + " && " + ffmpeg +
                               "-vf extractplanes=y -c:v rawvideo -f image2 -start_number 0 frames/seq.%03d && " +
                               ffmpeg + "-f rawvideo seq.yuv";
    ASSERT_EQ(std::system(decode.c_str()), 0);

    write_file(dir + "/videorc.files", "source frames/\nsequence seq\nwidth 352\nheight 288\n" + run_lines(0, 11));
    ASSERT_EQ(run_report_in(dir, "files"), 0) << read_file(dir + "/err.txt");
    const std::string reference = read_file(dir + "/out/mv.vectors.csv");
    ASSERT_FALSE(rows_after(reference, 0).empty());

    struct Recipe {
        const char *what;
        std::string input, feed;
    };
    const Recipe recipes[] = {
        {"grey YUV4MPEG2 through a pipe", "-", ffmpeg + "-f yuv4mpegpipe -vf extractplanes=y -"},
        {"4:2:0 YUV4MPEG2 through a pipe", "-", ffmpeg + "-f yuv4mpegpipe -"},
        {"a raw .yuv file", "seq.yuv\nwidth 352\nheight 288", ""},
    };
    for (const Recipe &recipe : recipes) {
        SCOPED_TRACE(recipe.what);
        std::filesystem::remove(dir + "/out/mv.vectors.csv");
        write_file(dir + "/videorc.stream", "input " + recipe.input + "\n" + run_lines(0, 11));
        EXPECT_EQ(run_report_in(dir, "stream", recipe.feed), 0);
        EXPECT_EQ(read_file(dir + "/err.txt"), "");
        EXPECT_TRUE(read_file(dir + "/out/mv.vectors.csv") == reference)
            << "the vectors differ from those of the frame files";
    }
    std::filesystem::remove_all(dir);
}

namespace {

// What a scripted source saw, kept outside it since reading ahead owns it.
struct Script {
    int fail_at = -1;      // the read that fails, as a failed read does
    int in_place_at = -1;  // the read that may not be made ahead
    bool in_bands = false;  // the source reads its frames in bands on the pool
    int reads = 0;
    std::vector<std::string> log;  // reads and takes, in order
    std::vector<bool> on_caller;   // each read made on the calling thread
    std::vector<int> previous;     // each read's previous frame, by its pixel
    std::thread::id caller = std::this_thread::get_id();
};

// A source of endless frames of 2 x 2 pixels, frame n all n, each read saying
// so through read_message.
class ScriptedSource : public FrameSource {
public:
    explicit ScriptedSource(Script &script) : s(script) {}
    std::int64_t frame_count() const override { return -1; }
    bool may_end() const override { return true; }
    bool read_frame(Image &image, Image previous) override
    {
        const int n = s.reads++;
        s.log.push_back("read " + std::to_string(n));
        s.on_caller.push_back(std::this_thread::get_id() == s.caller);
        s.previous.push_back(previous[0][0]);
        read_message("read %d\n", n);
        if (n == s.fail_at)
            end_read();
        std::memset(image[0], n, 4);
        return true;
    }
    void frame_taken() override { s.log.push_back("taken " + std::to_string(s.reads - 1)); }
    bool can_read_ahead() const override { return s.reads != s.in_place_at; }
    bool reads_in_bands() const override { return s.in_bands; }

private:
    Script &s;
};

}  // namespace

// Reading ahead gives the frames and the messages of reads in place, each
// where its frame is taken: frame 0 read in place, the others on the thread
// that reads ahead, told the frame in hand, but one that may not be read
// ahead; each frame taken before the next is read, and none read past the
// run's frames.
TEST(ReadAhead, GivesEveryFrameAndItsMessagesWhereItIsTaken)
{
    set_run(2, 2, 1, 0);
    Script script;
    script.in_place_at = 3;
    {
        const std::unique_ptr<FrameSource> source =
            read_ahead_of(std::make_unique<ScriptedSource>(script), 5);
        Image frame = make_frame({9, 9, 9, 9});
        for (int n = 0; n < 5; n++) {
            testing::internal::CaptureStderr();
            ASSERT_TRUE(source->read_frame(frame, frame));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "read " + std::to_string(n) + "\n");
            EXPECT_EQ(std::vector<int>(frame[0], frame[0] + 4), std::vector<int>(4, n)) << "frame " << n;
            source->frame_taken();
        }
        release_image(frame);
    }
    EXPECT_EQ(script.log, (std::vector<std::string>{"read 0", "taken 0", "read 1", "taken 1", "read 2", "taken 2",
                                                    "read 3", "taken 3", "read 4", "taken 4"}));
    EXPECT_EQ(script.on_caller, (std::vector<bool>{true, false, false, true, false}));
    EXPECT_EQ(script.previous, (std::vector<int>{9, 0, 1, 2, 3}));
}

// A source that reads its frames in bands on the pool is read on the thread
// that runs the pool's calls, every frame in its turn.
TEST(ReadAhead, SourceReadInBandsIsReadInItsTurn)
{
    set_run(2, 2, 1, 0);
    Script script;
    script.in_bands = true;
    {
        const std::unique_ptr<FrameSource> source = read_ahead_of(std::make_unique<ScriptedSource>(script), 4);
        Image frame = make_frame({9, 9, 9, 9});
        for (int n = 0; n < 4; n++) {
            testing::internal::CaptureStderr();
            ASSERT_TRUE(source->read_frame(frame, frame));
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(frame[0][0], n);
            source->frame_taken();
        }
        release_image(frame);
    }
    EXPECT_EQ(script.on_caller, std::vector<bool>(4, true));
}

// A read ahead that fails ends the run where its frame is taken, after the
// frames before it and with its message.
TEST(ReadAhead, FailedReadEndsTheRunWhereItsFrameIsTaken)
{
    set_run(2, 2, 1, 0);
    EXPECT_EXIT(
        {
            Script script;
            script.fail_at = 2;
            const std::unique_ptr<FrameSource> source =
                read_ahead_of(std::make_unique<ScriptedSource>(script), 5);
            Image frame = make_frame({9, 9, 9, 9});
            for (int n = 0; n < 5; n++) {
                source->read_frame(frame, frame);
                std::fprintf(stderr, "frame %d\n", frame[0][0]);
            }
        },
        testing::ExitedWithCode(1), "^read 0\nframe 0\nread 1\nframe 1\nread 2\n$");
}
