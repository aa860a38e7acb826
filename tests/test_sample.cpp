// The synthetic sample of tools/make_sample: its bytes are fixed, its true
// vectors describe its frames, and the block search recovers the motion it
// was made with.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "motion/motion.h"
#include "support.h"

namespace {

// Runs the sample generator as a child process, checks the files it writes, then searches its
// frames for motion and scores the result against the generator's own list of vectors. The suite
// set-up fills one shared directory, the frames and the vectors, which the tests then read. The
// vectors are checked for order and content in one test, and the recovery test relies on that
// order to walk them alongside the frames. These constants must agree with the configuration text
// expected below.
constexpr int width = 352, height = 288, block = 16, range = 7, frame_count = 10;
// 18 rows of 22 blocks, 396 in all.
constexpr int blocks_per_frame = (height / block) * (width / block);

// The vector leads from the block at (row, col) of this frame to its content in the frame before,
// at (row + dy, col + dx).
struct TrueVector {
    int frame, row, col, dy, dx;
    std::string kind;
};

// Runs make_sample with the given (already quoted) arguments, standard error
// going to err_path; returns its exit status, or -1 if it did not exit.
int run_make_sample(const std::string &args, const std::string &err_path)
{
    // The redirection empties err_path before each run, so a later read sees only that run's
    // message.
    const std::string command = shell_quoted(BLOCKMOTION_MAKE_SAMPLE) + " " + args + " 2>" + shell_quoted(err_path);
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code. A shell that cannot find the program
    // exits with 127, which is distinct from the 1 expected for bad arguments.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string frame_path(const std::string &dir, int t)
{
    // Frame 7 gives "/frames/sample.007", 18 characters and the terminator, well within the
    // buffer.
    char name[32];
    std::snprintf(name, sizeof name, "/frames/sample.%03d", t);
    return dir + name;
}

std::vector<TrueVector> parse_truth(const std::string &text)
{
    std::vector<TrueVector> truth;
    std::istringstream in(text);
    TrueVector v;
    // Reading stops at the first incomplete or malformed record, so a damaged file yields a short
    // list, which the size check on truth_ reveals.
    while (in >> v.frame >> v.row >> v.col >> v.dy >> v.dx >> v.kind)
        truth.push_back(v);
    return truth;
}

// The sample with its truth, generated once for the whole suite.
class Sample : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = make_temp_dir();
        ASSERT_EQ(run_make_sample(shell_quoted(dir_) + " --truth " + shell_quoted(dir_ + "/truth.txt"), dir_ + "/err.txt"), 0)
            << read_file(dir_ + "/err.txt");
        // Frames are appended in order, so the index in pixels_ is the frame number.
        for (int t = 0; t < frame_count; t++)
            pixels_.push_back(read_file(frame_path(dir_, t)));
        truth_ = parse_truth(read_file(dir_ + "/truth.txt"));
    }

    static void TearDownTestSuite()
    {
        // The error_code overload keeps a failed removal from throwing.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    static std::uint8_t pixel(int t, int r, int c)
    {
        // Rows are stored one after another: (1, 2) is byte 354. The cast matters where char is
        // signed, as a level of 200 would otherwise read as -56.
        return static_cast<std::uint8_t>(pixels_[static_cast<std::size_t>(t)][static_cast<std::size_t>(r) * width + c]);
    }

    // Static, because GoogleTest makes a new fixture object for each test while the set-up runs
    // once.
    static inline std::string dir_;
    static inline std::vector<std::string> pixels_;
    static inline std::vector<TrueVector> truth_;
};

TEST_F(Sample, GeneratorWritesTheSameBytesEveryTime)
{
    const std::string other = make_temp_dir();
    ASSERT_EQ(run_make_sample(shell_quoted(other) + " --truth " + shell_quoted(other + "/truth.txt"), other + "/err.txt"), 0)
        << read_file(other + "/err.txt");

    EXPECT_EQ(read_file(dir_ + "/videorc.sample"),
              "source frames/\ndestination out/\nsequence sample\noutput sample\nfrom 0\nto 9\n"
              "type 1\nwidth 352\nheight 288\nblock 16\nrange 7\n");
    for (int t = 0; t < frame_count; t++) {
        const std::string again = read_file(frame_path(other, t));
        // One byte per pixel and no header, 101376 bytes, which is the layout pixel() indexes.
        ASSERT_EQ(pixels_[static_cast<std::size_t>(t)].size(), static_cast<std::size_t>(width) * height) << "frame " << t;
        // Comparing inside EXPECT_TRUE keeps whole frames out of the failure message.
        EXPECT_TRUE(again == pixels_[static_cast<std::size_t>(t)]) << "frame " << t << " differs between runs";
    }
    EXPECT_EQ(read_file(other + "/truth.txt"), read_file(dir_ + "/truth.txt"));
    // Successive frames differ: something moves.
    EXPECT_NE(pixels_[0], pixels_[1]);

    std::error_code ignored;
    std::filesystem::remove_all(other, ignored);
}

TEST_F(Sample, TrueVectorsPointAtTheSameContent)
{
    // Frame 0 has no predecessor, so nine frames of 396 blocks give 3564 vectors.
    ASSERT_EQ(truth_.size(), static_cast<std::size_t>((frame_count - 1) * blocks_per_frame));
    int background = 0, object1 = 0, object2 = 0;
    for (std::size_t i = 0; i < truth_.size(); i++) {
        const TrueVector &v = truth_[i];
        // Raster order of the frame pass, frame after frame.
        const int n = static_cast<int>(i) % blocks_per_frame;
        // For example, i = 420 is frame 2 with n = 24, hence row 16 and column 32.
        ASSERT_EQ(v.frame, 1 + static_cast<int>(i) / blocks_per_frame);
        ASSERT_EQ(v.row, n / (width / block) * block);
        ASSERT_EQ(v.col, n % (width / block) * block);
        ASSERT_LE(std::abs(v.dy), range);
        ASSERT_LE(std::abs(v.dx), range);
        // Mixed blocks must pass the order and range checks above, but their content is not
        // compared.
        if (v.kind == "mixed")
            continue;
        if (v.kind == "background") {
            background++;
            EXPECT_TRUE(v.dy == -1 && v.dx == -2) << v.frame << " " << v.row << " " << v.col;
        } else if (v.kind == "object1") {
            object1++;
        } else {
            // An unknown kind stops the test here; the recovery test would silently count it as
            // mixed.
            ASSERT_EQ(v.kind, "object2");
            object2++;
        }
        // Same content up to the noise of both frames (at most 2 levels each).
        int worst = 0;
        for (int r = 0; r < block; r++)
            for (int c = 0; c < block; c++)
                worst = std::max(worst, std::abs(pixel(v.frame, v.row + r, v.col + c) -
                                                 pixel(v.frame - 1, v.row + v.dy + r, v.col + v.dx + c)));
        EXPECT_LE(worst, 4) << v.kind << " block " << v.frame << " " << v.row << " " << v.col;
    }
    // Enough blocks of every kind for the recovery rates to mean something.
    EXPECT_GT(background, (frame_count - 1) * blocks_per_frame / 2);
    EXPECT_GE(object1, (frame_count - 1) * 10);
    EXPECT_GE(object2, (frame_count - 1) * 10);
}

TEST_F(Sample, BlockSearchRecoversTheMotion)
{
    struct Tally {
        int blocks = 0, found = 0;
        // An empty tally gives 0, so a kind without blocks fails its minimum rate instead of
        // dividing by zero.
        double fraction() const { return blocks == 0 ? 0.0 : static_cast<double>(found) / blocks; }
    };
    Tally background, object1, object2, mixed;
    // Carried across frames: each frame's vectors are consumed before the next begins, which needs
    // truth_ sorted by frame.
    std::size_t next = 0;
    for (int t = 1; t < frame_count; t++) {
        const std::string &prev = pixels_[static_cast<std::size_t>(t - 1)];
        const std::string &cur = pixels_[static_cast<std::size_t>(t)];
        // search_block takes no frames as arguments, so the pair must be loaded before its blocks
        // are searched.
        load_pyramids(width, height, block, range, std::vector<std::uint8_t>(prev.begin(), prev.end()),
                      std::vector<std::uint8_t>(cur.begin(), cur.end()));
        for (; next < truth_.size() && truth_[next].frame == t; next++) {
            const TrueVector &v = truth_[next];
            int ref_row = -1, ref_col = -1;
            search_block(v.row, v.col, ref_row, ref_col);
            Tally &tally = v.kind == "background" ? background
                         : v.kind == "object1"    ? object1
                         : v.kind == "object2"    ? object2
                                                  : mixed;
            tally.blocks++;
            // The search returns a position, the truth an offset: block (32, 48) found at (31, 46)
            // matches (-1, -2). Only the exact vector counts.
            if (ref_row - v.row == v.dy && ref_col - v.col == v.dx)
                tally.found++;
        }
    }
    release_pyramids();

    // Mixed blocks are reported here but held to no rate below.
    std::cout << "sample recovery, block " << block << ", range " << range << ": background "
              << background.found << "/" << background.blocks << " = " << background.fraction()
              << ", object1 " << object1.found << "/" << object1.blocks << " = " << object1.fraction()
              << ", object2 " << object2.found << "/" << object2.blocks << " = " << object2.fraction()
              << ", mixed " << mixed.found << "/" << mixed.blocks << " = " << mixed.fraction() << "\n";
    RecordProperty("background_fraction", std::to_string(background.fraction()));
    RecordProperty("object1_fraction", std::to_string(object1.fraction()));
    RecordProperty("object2_fraction", std::to_string(object2.fraction()));

    // Measured: 2490 of 2504 background blocks (0.994) and every object block.
    // A block of smooth texture can settle in a neighbouring local minimum, so
    // the background is held to 0.95 and the objects to 0.9.
    ASSERT_GT(background.blocks, 0);
    EXPECT_GE(background.fraction(), 0.95);
    EXPECT_GE(object1.fraction(), 0.9);
    EXPECT_GE(object2.fraction(), 0.9);
}

TEST_F(Sample, BadArgumentsAndUnwritablePathsFailWithAMessage)
{
    const std::string err = dir_ + "/bad.txt";
    EXPECT_EQ(run_make_sample("", err), 1);
    EXPECT_NE(read_file(err).find("Usage: "), std::string::npos) << read_file(err);
    EXPECT_EQ(run_make_sample(shell_quoted(dir_ + "/x") + " --block 0", err), 1);
    EXPECT_NE(read_file(err).find("Usage: "), std::string::npos) << read_file(err);

    // A folder cannot be made below a plain file.
    write_file(dir_ + "/plain", "not a folder");
    EXPECT_EQ(run_make_sample(shell_quoted(dir_ + "/plain/sub"), err), 1);
    EXPECT_EQ(read_file(err), "make_sample(): cannot write " + dir_ + "/plain/sub/frames\n");

    // Nor a truth file in a folder that does not exist.
    const std::string truth = dir_ + "/missing/truth.txt";
    // The output folder differs from the one that failed above, and the expected message names the
    // truth path.
    EXPECT_EQ(run_make_sample(shell_quoted(dir_ + "/ok") + " --truth " + shell_quoted(truth), err), 1);
    EXPECT_EQ(read_file(err), "make_sample(): cannot write " + truth + "\n");
}

} // namespace
