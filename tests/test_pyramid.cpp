#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "pyramid/pyramid.h"
#include "support.h"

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
