// The PNG writer of blockmotion-report: the pixels of write_ppm_image's files,
// in PNG files that libpng reads back whole; and its failures.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

#include "png_read.h"
#include "report/report.h"
#include "support.h"

namespace {

// Writes the image as a PNG file and returns its pixels, checking its size
// and kind; the call must succeed quietly.
std::string png_pixels(std::uint8_t *const *rows, int width, int height, int rgb_input, int rgb_output)
{
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/image.png";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(write_png_image(path.c_str(), rows, width, height, rgb_input, rgb_output));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string pixels, error;
    int w = 0, h = 0, channels = 0;
    EXPECT_TRUE(read_png(path, pixels, w, h, channels, error)) << error;
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_EQ(channels, rgb_output != 0 ? 3 : 1);
    std::filesystem::remove_all(dir);
    return pixels;
}

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

} // namespace

TEST(Png, PixelsAsThePpmWriterWritesThem)
{
    // Separate rows, each with bytes past its width that must not be written;
    // the grey source uses the first three bytes of each row.
    std::uint8_t row0[] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 9, 9, 9};
    std::uint8_t row1[] = {0, 0, 255, 100, 150, 200, 1, 2, 3, 9, 9, 9};
    std::uint8_t *const rows[] = {row0, row1};
    EXPECT_EQ(png_pixels(rows, 3, 2, 1, 1), bytes({0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 100, 150, 200, 1, 2, 3}));
    // Luma truncated toward zero: 140.75 gives 140, 1.815 gives 1.
    EXPECT_EQ(png_pixels(rows, 3, 2, 1, 0), bytes({0, 76, 149, 29, 140, 1}));
    EXPECT_EQ(png_pixels(rows, 3, 2, 0, 0), bytes({0, 0, 0, 0, 0, 255}));
    EXPECT_EQ(png_pixels(rows, 3, 2, 0, 1), bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255}));
}

TEST(Png, LargeImageComesBackWhole)
{
    // More rows than one compressed block holds, of random colour pixels.
    const int width = 300, height = 200;
    const auto pixels = random_pixels(3 * width, height, 5);
    Image image = create_image(3 * width, height);
    std::copy(pixels.begin(), pixels.end(), image[0]);
    EXPECT_EQ(png_pixels(image, width, height, 1, 1), std::string(pixels.begin(), pixels.end()));
    release_image(image);
}

TEST(Png, ImageWithoutPixelsIsRefused)
{
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/image.png";
    for (const auto &[width, height] : {std::pair{0, 0}, std::pair{3, 0}, std::pair{0, 2}, std::pair{-1, 2}}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(write_png_image(path.c_str(), nullptr, width, height, 0, 0));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "write_png_image(): no pixels to write: " + path + "\n");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

TEST(Png, FailuresAreReportedAndLeaveNoFile)
{
    // A missing folder; and a file size limit of 512 bytes, its signal
    // ignored, below the compressed random pixels.
    const std::string dir = make_temp_dir();
    const int width = 64, height = 64;
    const auto pixels = random_pixels(width, height, 9);
    Image image = create_image(width, height);
    std::copy(pixels.begin(), pixels.end(), image[0]);

    const std::string missing = dir + "/missing/image.png";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_png_image(missing.c_str(), image, width, height, 0, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "write_png_image(): cannot open file: " + missing + "\n");

    const std::string path = dir + "/image.png";
    rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_limit;
    limit.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    testing::internal::CaptureStderr();
    const bool ok = write_png_image(path.c_str(), image, width, height, 0, 0);
    const std::string messages = testing::internal::GetCapturedStderr();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok);
    const std::string write_error = "write_png_image(): write error: " + path + "\n";
    const std::string close_error = "write_png_image(): close error: " + path + "\n";
    EXPECT_TRUE(messages == write_error || messages == write_error + close_error || messages == close_error)
        << messages;
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    release_image(image);
    std::filesystem::remove_all(dir);
}
