// Both programs give the same run for every number of threads: standard
// output (but for the threads echo and the search times), standard error,
// the exit status and every file written, byte for byte; and so does every
// method of the table of search methods. On the sample and
// on the footage, from frame files, from one stream in a file and on a pipe,
// and with messages on the way (short, long and missing frame files, a
// stream that ends inside a frame), which the frame read ahead must show
// where a run that reads each frame in its turn shows them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "motion/motion.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// 2, an odd count, more threads than the 18 rows of blocks (and bands of the
// pyramid) of these 352 x 288 frames, and every processor (no threads line,
// written 0 here), each against 1.
constexpr int thread_counts[] = {2, 3, 64, 0};

struct Outcome {
    std::string out, err;
    int status = -1;
    std::map<std::string, std::string> files;
};

// A sequence to run on: the folder that holds its frames and run-control
// lines (without threads), or the reason it is missing.
struct Sequence {
    std::string lines;
    std::string stdin_command;  // a command whose output is piped in, or empty
    std::string missing;
    std::string scratch;        // a folder of the sequence's own, removed after
};

// Writes a YUV4MPEG2 stream of the frames (352 x 288 bytes each, 4:2:0 with
// grey colour planes); the last one cut to cut_last bytes when above 0.
void write_stream(const std::string &path, const std::vector<std::string> &frames, std::size_t cut_last)
{
    std::string bytes = "YUV4MPEG2 W352 H288 F25:1 C420jpeg\n";
    for (std::size_t t = 0; t < frames.size(); t++) {
        std::string frame = "FRAME\n" + frames[t] + std::string(352 * 288 / 2, '\x80');
        if (t + 1 == frames.size() && cut_last > 0)
            frame.resize(cut_last);
        bytes += frame;
    }
    write_file(path, bytes);
}

std::string frame_name(const std::string &dir, const char *stem, int t)
{
    char name[64];
    std::snprintf(name, sizeof name, "/%s.%03d", stem, t);
    return dir + name;
}

// Makes the sample of tools/make_sample in dir/frames.
void make_sample(const std::string &dir)
{
    const std::string command = shell_quoted(BLOCKMOTION_MAKE_SAMPLE) + " " + shell_quoted(dir);
    ASSERT_EQ(std::system(command.c_str()), 0);
}

std::vector<std::string> sample_frames(const std::string &dir, int count)
{
    std::vector<std::string> frames;
    for (int t = 0; t < count; t++)
        frames.push_back(read_file(frame_name(dir + "/frames", "sample", t)));
    return frames;
}

const std::string common_lines = "destination out/\noutput mv\ntype 1\nwidth 352\nheight 288\nblock 16\nrange 7\n";

Sequence sample_files()
{
    const std::string dir = make_temp_dir();
    make_sample(dir);
    return {"source " + dir + "/frames/\nsequence sample\nfrom 0\nto 9\n" + common_lines, "", "", dir};
}

// Frames 0 to 4 of the sample: 2 short, 3 and 4 longer than a frame, and no
// frame 5, where the run ends.
Sequence sample_with_messages()
{
    const std::string dir = make_temp_dir();
    make_sample(dir);
    const std::vector<std::string> frames = sample_frames(dir, 5);
    for (int t = 0; t < 5; t++) {
        std::string bytes = frames[static_cast<std::size_t>(t)];
        if (t == 2)
            bytes.resize(1000);
        if (t >= 3)
            bytes += "more";
        write_file(frame_name(dir, "walk", t), bytes);
    }
    return {"source " + dir + "/\nsequence walk\nfrom 0\nto 7\n" + common_lines, "", "", dir};
}

// The sample as a stream on a pipe, its last frame cut short: the run ends
// on the notes of the partial frame and of the stream's end.
Sequence sample_on_a_pipe()
{
    const std::string dir = make_temp_dir();
    make_sample(dir);
    write_stream(dir + "/sample.y4m", sample_frames(dir, 10), 1000);
    return {"input -\nfrom 0\nto 12\n" + common_lines, "cat " + shell_quoted(dir + "/sample.y4m"), "", dir};
}

std::string footage_dir()
{
    return std::string(BLOCKMOTION_DATA_DIR) + "/foreman_cif8";
}

Sequence footage_files()
{
    if (!fs::exists(frame_name(footage_dir(), "foreman", 7)))
        return {"", "", footage_dir(), ""};
    return {"source " + footage_dir() + "/\nsequence foreman\nfrom 0\nto 7\n" + common_lines, "", "", ""};
}

// The footage as a stream in a file, frame 2 the first searched.
Sequence footage_stream()
{
    if (!fs::exists(frame_name(footage_dir(), "foreman", 7)))
        return {"", "", footage_dir(), ""};
    std::vector<std::string> frames;
    for (int t = 0; t < 8; t++)
        frames.push_back(read_file(frame_name(footage_dir(), "foreman", t)));
    const std::string dir = make_temp_dir();
    write_stream(dir + "/foreman.y4m", frames, 0);
    return {"input " + dir + "/foreman.y4m\nfrom 1\nto 7\n" + common_lines, "", "", dir};
}

// Returns text without its lines "threads: N" and with every "search T s"
// written "search - s".
std::string untimed(const std::string &text)
{
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        std::string line = text.substr(start, end - start);
        start = end;
        if (line.rfind("threads: ", 0) == 0)
            continue;
        const std::size_t at = line.find(", search ");
        if (at != std::string::npos) {
            const std::size_t figure = at + 9;
            const std::size_t unit = line.find(" s", figure);
            if (unit != std::string::npos)
                line.replace(figure, unit - figure, "-");
        }
        kept += line;
    }
    return kept;
}

// Runs program with args in a fresh folder on the sequence with the line
// "threads count" (none for 0); keeps what it printed, its status and the
// files it wrote. The echo of threads and the search times are taken out.
Outcome run(const std::string &program, const std::string &args, const Sequence &sequence, int count)
{
    const std::string dir = make_temp_dir();
    fs::create_directory(dir + "/out");
    write_file(dir + "/videorc.t", sequence.lines + (count > 0 ? "threads " + std::to_string(count) + "\n" : ""));
    const std::string in = sequence.stdin_command.empty() ? "< /dev/null" : "";
    const std::string command = (sequence.stdin_command.empty() ? "" : sequence.stdin_command + " | ") + "(cd " +
                                shell_quoted(dir) + " && exec " + shell_quoted(program) + " " + args + " t " + in +
                                " > stdout 2> stderr)";
    const int status = std::system(command.c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = untimed(read_file(dir + "/stdout"));
    outcome.err = read_file(dir + "/stderr");
    for (const auto &entry : fs::recursive_directory_iterator(dir + "/out"))
        if (entry.is_regular_file())
            outcome.files[entry.path().lexically_relative(dir).string()] = read_file(entry.path().string());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return outcome;
}

struct Source {
    const char *name;
    Sequence (*make)();
};

const Source sources[] = {
    {"sample_files", sample_files},
    {"sample_with_messages", sample_with_messages},
    {"sample_on_a_pipe", sample_on_a_pipe},
    {"footage_files", footage_files},
    {"footage_stream", footage_stream},
};

struct Program {
    const char *name;
    const char *path;
    const char *args;
};

const Program programs[] = {
    {"blockmotion", BLOCKMOTION_PROGRAM, ""},
    {"report_exhaustive_ppm", BLOCKMOTION_REPORT, "--exhaustive"},
    {"report_png_flo", BLOCKMOTION_REPORT, "--pictures png --flo"},
    {"report_method_ds", BLOCKMOTION_REPORT, "--method ds --pictures none"},
};

// The names of the cases, not their bytes, in the messages of a failure.
void PrintTo(const Source &source, std::ostream *out)
{
    *out << source.name;
}

void PrintTo(const Program &program, std::ostream *out)
{
    *out << program.name;
}

class SameRunForEveryThreadCount : public ::testing::TestWithParam<std::tuple<Source, Program>> {};

TEST_P(SameRunForEveryThreadCount, OutputsStatusAndFiles)
{
    const Sequence sequence = std::get<0>(GetParam()).make();
    if (!sequence.missing.empty())
        GTEST_SKIP() << "footage not found: " << sequence.missing;
    const Program &program = std::get<1>(GetParam());
    const Outcome one = run(program.path, program.args, sequence, 1);
    // The run did something: it searched frames (and the report wrote files).
    EXPECT_NE(one.out.find("Processing video fname"), std::string::npos) << one.out << one.err;
    if (std::string(program.path) == BLOCKMOTION_REPORT) {
        EXPECT_FALSE(one.files.empty());
    }
    for (int count : thread_counts) {
        SCOPED_TRACE(std::to_string(count) + " threads");
        const Outcome many = run(program.path, program.args, sequence, count);
        EXPECT_EQ(many.status, one.status) << count << " threads";
        EXPECT_EQ(many.out, one.out) << count << " threads";
        EXPECT_EQ(many.err, one.err) << count << " threads";
        EXPECT_EQ(many.files.size(), one.files.size()) << count << " threads";
        for (const auto &[name, bytes] : one.files) {
            const auto found = many.files.find(name);
            EXPECT_TRUE(found != many.files.end() && found->second == bytes)
                << name << " differs or is missing with " << count << " threads";
        }
    }
    std::error_code ignored;
    if (!sequence.scratch.empty())
        fs::remove_all(sequence.scratch, ignored);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<Source, Program>> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Threads, SameRunForEveryThreadCount,
                         ::testing::Combine(::testing::ValuesIn(sources), ::testing::ValuesIn(programs)), case_name);

// Every method of the table of search methods, its matches beside the
// optimum of --exhaustive and in a flow file, with its points: a method added
// to the table is run here on 1 thread and on each count of thread_counts.
class EveryMethodForEveryThreadCount : public ::testing::TestWithParam<std::tuple<Source, int>> {};

// Runs the report with args on 1 thread and on each count of thread_counts
// and compares what the runs give.
void expect_same_for_every_count(const std::string &args, const Sequence &sequence)
{
    const Outcome one = run(BLOCKMOTION_REPORT, args, sequence, 1);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find(", points "), std::string::npos) << one.out;
    EXPECT_FALSE(one.files.empty());
    for (int count : thread_counts) {
        const Outcome many = run(BLOCKMOTION_REPORT, args, sequence, count);
        EXPECT_EQ(many.status, one.status) << count << " threads";
        EXPECT_EQ(many.out, one.out) << count << " threads";
        EXPECT_EQ(many.err, one.err) << count << " threads";
        EXPECT_TRUE(many.files == one.files) << "the files differ with " << count << " threads";
    }
}

// Every method with the rate of its vectors, refined to quarter pixels in the
// same wavefronts, which the blocks after each read as their predictors.
class EveryRatedMethodForEveryThreadCount : public ::testing::TestWithParam<std::tuple<Source, int>> {};

TEST_P(EveryRatedMethodForEveryThreadCount, OutputsStatusAndFiles)
{
    const Sequence sequence = std::get<0>(GetParam()).make();
    if (!sequence.missing.empty())
        GTEST_SKIP() << "footage not found: " << sequence.missing;
    expect_same_for_every_count(std::string("--method ") + search_methods[std::get<1>(GetParam())].name +
                                    " --lambda 6.5 --subpel 4 --cost satd --flo --pictures none",
                                sequence);
    std::error_code ignored;
    if (!sequence.scratch.empty())
        fs::remove_all(sequence.scratch, ignored);
}

TEST_P(EveryMethodForEveryThreadCount, OutputsStatusAndFiles)
{
    const Sequence sequence = std::get<0>(GetParam()).make();
    if (!sequence.missing.empty())
        GTEST_SKIP() << "footage not found: " << sequence.missing;
    const std::string args =
        std::string("--method ") + search_methods[std::get<1>(GetParam())].name + " --exhaustive --flo --pictures none";
    const Outcome one = run(BLOCKMOTION_REPORT, args, sequence, 1);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find(", points "), std::string::npos) << one.out;
    EXPECT_FALSE(one.files.empty());
    for (int count : thread_counts) {
        const Outcome many = run(BLOCKMOTION_REPORT, args, sequence, count);
        EXPECT_EQ(many.status, one.status) << count << " threads";
        EXPECT_EQ(many.out, one.out) << count << " threads";
        EXPECT_EQ(many.err, one.err) << count << " threads";
        EXPECT_TRUE(many.files == one.files) << "the files differ with " << count << " threads";
    }
    std::error_code ignored;
    if (!sequence.scratch.empty())
        fs::remove_all(sequence.scratch, ignored);
}

const Source method_sources[] = {
    {"sample_files", sample_files},
    {"footage_files", footage_files},
};

std::string method_case_name(const ::testing::TestParamInfo<std::tuple<Source, int>> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + search_methods[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Threads, EveryMethodForEveryThreadCount,
                         ::testing::Combine(::testing::ValuesIn(method_sources),
                                            ::testing::Range(0, search_method_count)),
                         method_case_name);

INSTANTIATE_TEST_SUITE_P(Threads, EveryRatedMethodForEveryThreadCount,
                         ::testing::Combine(::testing::ValuesIn(method_sources),
                                            ::testing::Range(0, search_method_count)),
                         method_case_name);

}  // namespace
