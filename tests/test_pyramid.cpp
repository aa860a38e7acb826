#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "pyramid/pyramid.h"
#include "report/report.h"
#include "support.h"
#include "util/util.h"

namespace {

class PyramidTest : public testing::Test {
protected:
    void TearDown() override { release_pyramids(); }

    // Marks every sample of every level of both pyramids.
    static void mark_all(std::int32_t value)
    {
        for (Pyramid pyramid : {cur_pyramid, prev_pyramid})
            for (int k = 0; k <= levels; k++)
                for (int i = 0; i < settings.width * settings.height; i++)
                    pyramid[k][0][i] = value;
    }

    static bool in_domain(int k, int r, int c)
    {
        return r <= settings.height - level_step[k] && c <= settings.width - level_step[k];
    }
};

}  // namespace

TEST_F(PyramidTest, LevelsAndStepsFollowTheBlockSize)
{
    const std::pair<int, std::vector<int>> cases[] = {
        {1, {1}}, {2, {1, 2}}, {4, {1, 2, 4}}, {8, {1, 2, 4, 8}}, {16, {1, 2, 4, 8, 16}},
        {2048, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048}},
    };
    for (const auto &[block_size, steps] : cases) {
        set_run(3, 2, block_size, 0);
        initialize();
        ASSERT_EQ(levels + 1, static_cast<int>(steps.size()));
        for (int k = 0; k <= levels; k++) {
            EXPECT_EQ(level_step[k], steps[static_cast<std::size_t>(k)]);
            EXPECT_NE(cur_pyramid[k], nullptr);
            EXPECT_NE(prev_pyramid[k], nullptr);
            EXPECT_NE(cur_pyramid[k], prev_pyramid[k]);
        }
        release_pyramids();
    }
}

TEST_F(PyramidTest, BadBlockSizesEndTheRun)
{
    for (int block_size : {0, -4, 3, 6, 12, 2049, 1 << 30 | 1, INT32_MAX, INT32_MIN}) {
        set_run(16, 16, block_size, 0);
        EXPECT_EXIT(initialize(), testing::ExitedWithCode(1),
                    "^This program can only deal with 2\\^n block size.\n$")
            << block_size;
    }
    for (int block_size : {4096, 1 << 30}) {
        set_run(16, 16, block_size, 0);
        EXPECT_EXIT(initialize(), testing::ExitedWithCode(1),
                    "^initialize\\(\\): block size " + std::to_string(block_size) +
                        " too large, at most 2048.\n$");
    }
    set_run(23171, 23171, 4, 0);
    EXPECT_EXIT(initialize(), testing::ExitedWithCode(1),
                "^create_int_image\\(\\): invalid image size: 23171 x 23171\n$");
}

TEST_F(PyramidTest, MakePyramidsSaysWhyAndKeepsWhatWasThere)
{
    // A caller that goes on (the Python module) gets the reason instead of
    // the end of the process, and the pyramids it had stay usable.
    set_run(8, 8, 4, 0);
    ASSERT_EQ(make_pyramids(), PyramidFailure::none);
    const Pyramid cur = cur_pyramid, prev = prev_pyramid;
    const int made_levels = levels;
    const struct {
        int width, height, block_size;
        PyramidFailure failure;
    } cases[] = {
        {16, 16, 0, PyramidFailure::block_not_power_of_two},
        {16, 16, 12, PyramidFailure::block_not_power_of_two},
        {16, 16, 4096, PyramidFailure::block_too_large},
        {23171, 23171, 4, PyramidFailure::images},
    };
    for (const auto &c : cases) {
        set_run(c.width, c.height, c.block_size, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(make_pyramids(), c.failure) << c.block_size;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, c.failure == PyramidFailure::images ? "create_int_image(): invalid image size: 23171 x 23171\n"
                                                            : "");
        EXPECT_EQ(cur_pyramid, cur);
        EXPECT_EQ(prev_pyramid, prev);
        EXPECT_EQ(levels, made_levels);
    }
    set_run(8, 8, 4, 0);
    free_pyramids();
    EXPECT_EQ(cur_pyramid, nullptr);
    EXPECT_EQ(level_step, nullptr);
    // Made again, of another block size, and built.
    set_run(8, 8, 8, 0);
    ASSERT_EQ(make_pyramids(), PyramidFailure::none);
    Image frame = make_frame(std::vector<std::uint8_t>(64, 1));
    build_pyramid(frame);
    EXPECT_EQ(levels, 3);
    EXPECT_EQ(cur_pyramid[3][0][0], 64);
    release_image(frame);
}

TEST_F(PyramidTest, SumsSquaresOverTheValidDomainOnly)
{
    // 5 columns, 4 rows, pixel (r, c) = r * 5 + c, block size 2.
    set_run(5, 4, 2, 0);
    initialize();
    std::vector<std::uint8_t> pixels(20);
    for (int i = 0; i < 20; i++)
        pixels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    Image frame = make_frame(pixels);
    mark_all(-7);
    build_pyramid(frame);

    EXPECT_EQ(cur_pyramid[1][0][0], 0 + 1 + 5 + 6);
    EXPECT_EQ(cur_pyramid[1][2][3], 13 + 14 + 18 + 19);
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 5; c++) {
            EXPECT_EQ(cur_pyramid[0][r][c], r * 5 + c);
            const std::int32_t expected = in_domain(1, r, c) ? 4 * (r * 5 + c) + 12 : -7;
            EXPECT_EQ(cur_pyramid[1][r][c], expected) << r << "," << c;
        }
    }
    // The previous pyramid is not touched by building the current one.
    EXPECT_EQ(prev_pyramid[0][0][0], -7);
    release_image(frame);
}

TEST_F(PyramidTest, WhiteFrameGivesFullSquaresAtEveryLevel)
{
    set_run(352, 288, 16, 0);
    initialize();
    Image frame = make_frame(std::vector<std::uint8_t>(352 * 288, 255));
    mark_all(-1);
    build_pyramid(frame);
    for (int k = 0; k <= levels; k++) {
        const std::int32_t full = 255 << (2 * k);
        for (int r = 0; r < settings.height; r++)
            for (int c = 0; c < settings.width; c++)
                ASSERT_EQ(cur_pyramid[k][r][c], in_domain(k, r, c) ? full : -1)
                    << "level " << k << " at " << r << "," << c;
    }
    release_image(frame);
}

TEST_F(PyramidTest, LevelsLargerThanTheFrameStayUnwritten)
{
    set_run(10, 10, 16, 0);
    initialize();
    Image frame = make_frame(random_pixels(10, 10, 3));
    mark_all(-9);
    build_pyramid(frame);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(cur_pyramid[4][0][i], -9);
    // Level 3 still fits: its 8 x 8 squares have valid corners in rows and columns 0 to 2.
    std::int32_t sum = 0;
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            sum += frame[2 + i][1 + j];
    EXPECT_EQ(cur_pyramid[3][2][1], sum);
    EXPECT_EQ(cur_pyramid[3][3][0], -9);
    release_image(frame);
}

TEST_F(PyramidTest, SwapExchangesReferencesWithoutCopying)
{
    set_run(9, 7, 4, 0);
    initialize();
    Image frame = make_frame(random_pixels(9, 7, 11));
    const Pyramid first = cur_pyramid;
    const Pyramid second = prev_pyramid;
    const Image first_bytes = cur_bytes;
    const Image second_bytes = prev_bytes;
    build_pyramid(frame);
    swap_pyramids();
    EXPECT_EQ(cur_pyramid, second);
    EXPECT_EQ(prev_pyramid, first);
    // The byte copy of level 0 goes with its pyramid.
    EXPECT_EQ(cur_bytes, second_bytes);
    EXPECT_EQ(prev_bytes, first_bytes);
    build_pyramid(frame);
    for (int k = 0; k <= levels; k++)
        for (int r = 0; r <= settings.height - level_step[k]; r++)
            for (int c = 0; c <= settings.width - level_step[k]; c++)
                EXPECT_EQ(cur_pyramid[k][r][c], prev_pyramid[k][r][c]);
    for (int r = 0; r < settings.height; r++)
        for (int c = 0; c < settings.width; c++)
            EXPECT_EQ(cur_bytes[r][c], prev_bytes[r][c]);
    release_image(frame);
}

namespace {

// Whether level k of pyramid holds, over its valid domain, the sums of the
// squares of frame (width * height bytes).
bool holds_sums(Pyramid pyramid, int k, const std::vector<std::uint8_t> &frame)
{
    const int side = level_step[k];
    for (int r = 0; r + side <= settings.height; r++) {
        for (int c = 0; c + side <= settings.width; c++) {
            std::int32_t sum = 0;
            for (int i = 0; i < side; i++)
                for (int j = 0; j < side; j++)
                    sum += frame[static_cast<std::size_t>((r + i) * settings.width + c + j)];
            if (pyramid[k][r][c] != sum)
                return false;
        }
    }
    return true;
}

}  // namespace

// The frame loop's build makes only the levels asked for, none below them
// unless asked for too: a level asked for in the middle of a run is made and
// built at once in both pyramids from their byte copies, and then built for
// every frame; a level whose level below is not built is summed from the
// bytes. On one thread, and on three, where the frame is built in bands.
TEST_F(PyramidTest, FrameBuildMakesOnlyTheLevelsAskedFor)
{
    const int width = 23, height = 41;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint32_t n = 0; n < 7; n++)
        frames.push_back(random_pixels(width, height, 40 + n));
    const struct {
        LevelSet asked;
        LevelSet built;  // the levels that both pyramids then hold
        int filled;      // levels filled for the frame
    } steps[] = {
        {no_levels, no_levels, 0},
        {level_bit(3), level_bit(3), 2},                                    // the top level alone, from the bytes
        {level_bit(2), level_bit(2) | level_bit(3), 1 + 2},                 // 3 of the new frame, then 2 of both
        {level_bit(0), level_bit(0) | level_bit(2) | level_bit(3), 2 + 2},  // 2, and 3 from it; then 0 of both
        {no_levels, level_bit(0) | level_bit(2) | level_bit(3), 3},         // what was asked stays asked
        {every_level, 0xf, 3 + 2},                                          // level 1 of both, from level 0
        {no_levels, 0xf, 4},                                                // every level from level 0 up
    };
    for (const int threads : {1, 3}) {
        ASSERT_TRUE(start_pool(threads));
        release_pyramids();
        set_run(width, height, 8, 0);
        ASSERT_EQ(make_pyramids(no_levels), PyramidFailure::none);
        Image first = make_frame(frames[0]);
        const std::int64_t before = levels_filled;
        build_frame(first);
        release_image(first);
        EXPECT_EQ(levels_filled, before);
        for (std::size_t n = 1; n < frames.size(); n++) {
            const auto &step = steps[n];
            const std::string where = std::to_string(threads) + " threads, frame " + std::to_string(n);
            const std::int64_t filled_before = levels_filled;
            swap_pyramids();
            Image frame = make_frame(frames[n]);
            build_frame(frame);
            release_image(frame);
            need_pyramid_levels(step.asked);
            EXPECT_EQ(levels_filled - filled_before, step.filled) << where;
            EXPECT_EQ(std::vector<std::uint8_t>(cur_bytes[0], cur_bytes[0] + pixels), frames[n]) << where;
            EXPECT_EQ(std::vector<std::uint8_t>(prev_bytes[0], prev_bytes[0] + pixels), frames[n - 1]) << where;
            for (int k = 0; k <= levels; k++) {
                if ((step.built & level_bit(k)) != 0) {
                    ASSERT_NE(cur_pyramid[k], nullptr) << where << ", level " << k;
                    ASSERT_NE(prev_pyramid[k], nullptr) << where << ", level " << k;
                    EXPECT_TRUE(holds_sums(cur_pyramid, k, frames[n])) << where << ", level " << k;
                    EXPECT_TRUE(holds_sums(prev_pyramid, k, frames[n - 1])) << where << ", level " << k;
                } else {
                    EXPECT_EQ(cur_pyramid[k], nullptr) << where << ", level " << k;
                    EXPECT_EQ(prev_pyramid[k], nullptr) << where << ", level " << k;
                }
            }
        }
    }
    start_pool(1);
}

// The pyramid procedures of old build every level when called, making those
// that were left out.
TEST_F(PyramidTest, FillPyramidMakesAndBuildsEveryLevel)
{
    set_run(23, 17, 4, 0);
    ASSERT_EQ(make_pyramids(level_bit(0)), PyramidFailure::none);
    EXPECT_NE(cur_pyramid[0], nullptr);
    EXPECT_EQ(cur_pyramid[1], nullptr);
    const std::vector<std::uint8_t> pixels = random_pixels(23, 17, 9);
    Image frame = make_frame(pixels);
    const std::int64_t before = levels_filled;
    build_pyramid(frame);
    release_image(frame);
    EXPECT_EQ(levels_filled - before, levels + 1);
    for (int k = 0; k <= levels; k++) {
        ASSERT_NE(cur_pyramid[k], nullptr) << k;
        EXPECT_TRUE(holds_sums(cur_pyramid, k, pixels)) << k;
    }
    EXPECT_EQ(prev_pyramid[1], nullptr);
}

// Another run on the same pyramids builds none of the levels asked for in the
// run before, and none from a frame of that run still in a byte copy.
TEST_F(PyramidTest, ForgottenFramesBuildNoLevelUntilAskedAgain)
{
    set_run(23, 17, 4, 0);
    ASSERT_EQ(make_pyramids(no_levels), PyramidFailure::none);
    std::vector<std::vector<std::uint8_t>> pixels;
    for (std::uint32_t n = 0; n < 3; n++)
        pixels.push_back(random_pixels(23, 17, 60 + n));
    const auto build = [](const std::vector<std::uint8_t> &frame_pixels) {
        Image frame = make_frame(frame_pixels);
        build_frame(frame);
        release_image(frame);
    };
    build(pixels[0]);
    swap_pyramids();
    build(pixels[1]);
    need_pyramid_levels(level_bit(1));

    forget_pyramid_frames();
    const std::int64_t before = levels_filled;
    swap_pyramids();
    build(pixels[2]);
    EXPECT_EQ(levels_filled, before);
    // Only the new run's frame is built; the other byte copy holds none of its.
    need_pyramid_levels(level_bit(2));
    EXPECT_EQ(levels_filled - before, 1);
    EXPECT_TRUE(holds_sums(cur_pyramid, 2, pixels[2]));
}

// Runs the program words name (blockmotion or blockmotion-report, with its
// arguments) in dir, its standard output dropped, and ends the process with
// status 0 after a line on standard error of its status, the levels made in
// both pyramids, and the levels filled during the run.
[[noreturn]] static void run_and_show_levels(const std::string &dir, std::vector<std::string> words)
{
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    if (chdir(dir.c_str()) != 0 || std::freopen("/dev/null", "w", stdout) == nullptr)
        std::_Exit(2);
    const std::int64_t before = levels_filled;
    const int argc = static_cast<int>(argv.size()) - 1;
    const int status = words[0] == "blockmotion" ? run_blockmotion(argc, argv.data()) : run_report(argc, argv.data());
    int made = 0;
    for (int k = 0; k <= levels; k++)
        made += cur_pyramid[k] != nullptr && prev_pyramid[k] != nullptr;
    std::fprintf(stderr, "status %d, levels made %d, filled %lld\n", status, made,
                 static_cast<long long>(levels_filled - before));
    std::_Exit(0);
}

// Whole runs of the programs, each in a child process of its own: the
// levels each makes and builds, for 4 frames of blocks of 8 (levels 0 to 3).
// A plain run of either program makes none: the searches, the prediction and
// the figures read the byte copies; the exact search reads the top level
// alone at this size, unless rated.
TEST(RunLevels, EachRunBuildsTheLevelsItsConsumersRead)
{
    const std::string dir = make_temp_dir();
    std::filesystem::create_directory(dir + "/frames");
    std::filesystem::create_directory(dir + "/out");
    for (int n = 0; n < 4; n++) {
        const std::vector<std::uint8_t> pixels = shifted(random_pixels(48, 32, 5), 48, 32, n, 2 * n);
        write_file(dir + "/frames/walk.00" + std::to_string(n), std::string(pixels.begin(), pixels.end()));
    }
    write_file(dir + "/videorc.levels", "source frames/\ndestination out/\nsequence walk\noutput mv\nfrom 0\nto 3\n"
                                        "type 1\nwidth 48\nheight 32\nblock 8\nrange 3\nthreads 1\n");
    const struct {
        std::vector<std::string> words;  // the program and its options
        int levels_made;
    } cases[] = {
        {{"blockmotion"}, 0},
        {{"blockmotion-report", "--pictures", "none"}, 0},
        {{"blockmotion-report", "--pictures", "none", "--method", "tss,ds"}, 0},
        {{"blockmotion-report", "--pictures", "none", "--exhaustive"}, 1},
        {{"blockmotion-report", "--pictures", "none", "--method", "pyramid,exhaustive"}, 1},
        // The rated searches read the bytes alone.
        {{"blockmotion-report", "--pictures", "none", "--lambda", "4", "--method", "pyramid,exhaustive"}, 0},
    };
    for (const auto &c : cases) {
        std::vector<std::string> words = c.words;
        words.push_back("levels");
        std::string command;
        for (const auto &word : words)
            command += word + " ";
        // Every frame's pyramid gets each level made once.
        EXPECT_EXIT(run_and_show_levels(dir, words), testing::ExitedWithCode(0),
                    "^status 0, levels made " + std::to_string(c.levels_made) + ", filled " +
                        std::to_string(4 * c.levels_made) + "\n$")
            << command;
    }
    std::filesystem::remove_all(dir);
}
