#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "image/image.h"
#include "support.h"
#include "util/util.h"

// The timers' clock while a Timer test runs: a reading the test sets by hand,
// so that intervals are exact and no test waits.
static double fake_now;

static double fake_clock()
{
    return fake_now;
}

// The slots are process-wide, so every test first puts the slots it uses into
// a known state.
class Timer : public testing::Test {
protected:
    void SetUp() override { set_timer_clock(fake_clock); }
    void TearDown() override { set_timer_clock(nullptr); }
};

// Leaves slot number stopped with the given total, its clock at now.
static void stopped_with_total(unsigned int number, double now, double total)
{
    fake_now = now - total;
    my_timer(number, 0);
    fake_now = now;
    ASSERT_EQ(my_timer(number, 1), total);
}

// Runs my_timer at the given clock reading.
static double timer_at(double now, unsigned int number, int operation)
{
    fake_now = now;
    return my_timer(number, operation);
}

TEST_F(Timer, ToggledIntervalsAddUp)
{
    stopped_with_total(0, 1.7e9, 0.0);
    EXPECT_EQ(timer_at(1.7e9 + 10, 0, 1), 0.0);
    EXPECT_EQ(timer_at(1.7e9 + 12, 0, 1), 2.0);
    EXPECT_EQ(timer_at(1.7e9 + 20, 0, 1), 0.0);
    EXPECT_EQ(timer_at(1.7e9 + 23, 0, 1), 5.0);
    EXPECT_EQ(timer_at(1.7e9 + 30, 0, 1), 0.0);
    EXPECT_EQ(timer_at(1.7e9 + 35, 0, 1), 10.0);
}

TEST_F(Timer, ResetOfARunningSlotClearsAndRestarts)
{
    stopped_with_total(1, 100.0, 4.0);
    EXPECT_EQ(timer_at(110.0, 1, 1), 0.0);
    EXPECT_EQ(timer_at(115.0, 1, 0), 0.0);
    EXPECT_EQ(timer_at(118.0, 1, 1), 3.0);  // only the time since the reset
}

TEST_F(Timer, StopOfAStoppedSlotChangesNothing)
{
    EXPECT_EQ(timer_at(200.0, 2, 0), 0.0);
    EXPECT_EQ(timer_at(207.0, 2, 2), 7.0);
    EXPECT_EQ(timer_at(230.0, 2, 2), 7.0);
    // Still stopped with the same total: the next toggle starts it.
    EXPECT_EQ(timer_at(240.0, 2, 1), 0.0);
    EXPECT_EQ(timer_at(241.0, 2, 1), 8.0);
}

TEST_F(Timer, StopOfANeverStartedSlotReturnsZero)
{
    // A child started afresh holds slots that were never touched, however
    // this process has run its tests before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const double stop = timer_at(1.7e9, 4, 2);
            const double start = timer_at(1.7e9 + 1, 4, 1);
            const double total = timer_at(1.7e9 + 3, 4, 1);
            std::fprintf(stderr, "%g %g %g\n", stop, start, total);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^0 0 2\n$");
}

TEST_F(Timer, InvalidNumberIsRefusedBeforeTheOperation)
{
    stopped_with_total(0, 300.0, 6.0);
    timer_at(300.0, 3, 0);
    fake_now = 350.0;
    for (const unsigned int number : {5u, static_cast<unsigned int>(-1)}) {
        for (const int operation : {0, 1, 2, 3, -1}) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(my_timer(number, operation), 0.0);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "my_timer(): invalid timer number.\n")
                << number << ", " << operation;
        }
    }
    EXPECT_EQ(timer_at(360.0, 3, 1), 60.0);  // still running from its start
    EXPECT_EQ(timer_at(360.0, 0, 2), 6.0);   // still stopped with its total
}

TEST_F(Timer, InvalidOperationLeavesTheSlot)
{
    timer_at(400.0, 1, 0);
    stopped_with_total(2, 400.0, 5.0);
    fake_now = 450.0;
    for (const unsigned int number : {1u, 2u}) {
        for (const int operation : {3, -1}) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(my_timer(number, operation), 0.0);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "my_timer(): invalid timer operation.\n")
                << number << ", " << operation;
        }
    }
    EXPECT_EQ(timer_at(460.0, 1, 1), 60.0);
    EXPECT_EQ(timer_at(460.0, 2, 2), 5.0);
}

TEST_F(Timer, WallClockIntervalsAreWholeMilliseconds)
{
    set_timer_clock(nullptr);
    my_timer(3, 0);
    // Long enough to cross millisecond boundaries, so that a finer clock shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double seconds = my_timer(3, 2);
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 5.0);  // seconds, not milliseconds
    const double milliseconds = seconds * 1000.0;
    EXPECT_NEAR(milliseconds, std::round(milliseconds), 1e-3);
}

static const std::string grey_header = "P5\n3 2\n255\n";
static const std::string colour_header = "P6\n3 2\n255\n";

// Writes to a fresh file and returns its content; the call must succeed quietly.
static std::string write_and_read(std::uint8_t *const *rows, int width, int height,
                                  int rgb_input, int rgb_output)
{
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/image";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(write_ppm_image(path.c_str(), rows, width, height, rgb_input, rgb_output));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string content = read_file(path);
    std::filesystem::remove_all(dir);
    return content;
}

TEST(Ppm, GreyImageAsGreyAndColourFile)
{
    Image image = create_image(3, 2);
    const std::uint8_t pixels[] = {0, 1, 127, 128, 254, 255};
    for (int i = 0; i < 6; i++)
        image[0][i] = pixels[i];
    const std::string grey(reinterpret_cast<const char *>(pixels), 6);
    std::string tripled;
    for (const char c : grey)
        tripled += std::string(3, c);

    EXPECT_EQ(write_and_read(image, 3, 2, 0, 0), grey_header + grey);
    EXPECT_EQ(write_and_read(image, 3, 2, 0, 1), colour_header + tripled);
    release_image(image);
}

TEST(Ppm, ColourImageAsColourAndGreyFile)
{
    // Separate rows, each with bytes past its width that must not be written.
    std::uint8_t row0[] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 9, 9, 9};
    std::uint8_t row1[] = {0, 0, 255, 100, 150, 200, 1, 2, 3, 9, 9, 9};
    std::uint8_t *const rows[] = {row0, row1};

    const std::string colour = std::string(reinterpret_cast<const char *>(row0), 9) +
                               std::string(reinterpret_cast<const char *>(row1), 9);
    EXPECT_EQ(write_and_read(rows, 3, 2, 1, 1), colour_header + colour);
    // Luma truncated toward zero: 140.75 gives 140, 1.815 gives 1.
    const std::uint8_t grey[] = {0, 76, 149, 29, 140, 1};
    EXPECT_EQ(write_and_read(rows, 3, 2, 1, 0),
              grey_header + std::string(reinterpret_cast<const char *>(grey), 6));
}

TEST(Ppm, EmptySizesWriteTheHeaderAlone)
{
    struct Case {
        int width, height;
        const char *size;
    };
    const Case cases[] = {
        {0, 0, "0 0"},   {0, 2, "0 2"},   {3, 0, "3 0"},
        {-1, 2, "-1 2"}, {2, -5, "2 -5"}, {-4, -4, "-4 -4"},
    };
    for (const Case &c : cases) {
        for (const int rgb_output : {0, 1}) {
            const std::string magic = rgb_output != 0 ? "P6\n" : "P5\n";
            // No pixels, so the writer must not look at the row table.
            EXPECT_EQ(write_and_read(nullptr, c.width, c.height, 1, rgb_output),
                      magic + c.size + "\n255\n");
        }
    }
}

TEST(Ppm, ExistingFileIsTruncated)
{
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/image";
    write_file(path, std::string(100, 'x'));
    std::uint8_t pixel[] = {7};
    std::uint8_t *const rows[] = {pixel};
    EXPECT_TRUE(write_ppm_image(path.c_str(), rows, 1, 1, 0, 0));
    EXPECT_EQ(read_file(path), "P5\n1 1\n255\n\x07");
    std::filesystem::remove_all(dir);
}

TEST(Ppm, FileThatCannotBeCreatedIsReported)
{
    const std::string dir = make_temp_dir();
    const std::string folder = dir + "/missing";
    const std::string path = folder + "/image.pgm";
    std::uint8_t pixel[] = {7};
    std::uint8_t *const rows[] = {pixel};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_ppm_image(path.c_str(), rows, 1, 1, 0, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "write_ppm_image(): cannot open file: " + path + "\n");
    EXPECT_FALSE(std::filesystem::exists(folder));
    std::filesystem::remove_all(dir);
}

// The files of a folder, by name.
static std::set<std::string> names_in(const std::string &folder)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(Ppm, WriteThatFailsIsReportedAndLeavesNoFile)
{
    // A file size limit of 512 bytes, its signal ignored, makes writes past it
    // fail (the captured messages stay below it). A small file stays in the stream's buffer until the close; a large
    // one overflows it first, and whether the close then fails as well depends
    // on what the stream kept. Neither leaves a file or a temporary behind.
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/image.ppm";
    const std::string write_error = "write_ppm_image(): write error: " + path + "\n";
    const std::string close_error = "write_ppm_image(): close error: " + path + "\n";
    struct Case {
        int width, height;
        bool write_fails;
    };
    rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    for (const Case &c : {Case{20, 20, false}, Case{256, 256, true}}) {
        Image image = create_image(c.width, c.height);
        for (int i = 0; i < c.width * c.height; i++)
            image[0][i] = static_cast<std::uint8_t>(i);
        rlimit limit = old_limit;
        limit.rlim_cur = 512;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        testing::internal::CaptureStderr();
        const bool ok = write_ppm_image(path.c_str(), image, c.width, c.height, 0, 1);
        const std::string messages = testing::internal::GetCapturedStderr();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
        EXPECT_FALSE(ok);
        if (c.write_fails)
            EXPECT_TRUE(messages == write_error || messages == write_error + close_error)
                << messages;
        else
            EXPECT_EQ(messages, close_error);
        EXPECT_EQ(names_in(dir), std::set<std::string>{}) << c.width;
        release_image(image);
    }
    std::signal(SIGXFSZ, old_handler);
    std::filesystem::remove_all(dir);
}

TEST(Ppm, LinkAtTheNameIsReplacedNotFollowed)
{
    const std::string dir = make_temp_dir();
    write_file(dir + "/input", "frame bytes");
    std::filesystem::create_symlink("input", dir + "/image");
    std::uint8_t pixel[] = {7};
    std::uint8_t *const rows[] = {pixel};
    EXPECT_TRUE(write_ppm_image((dir + "/image").c_str(), rows, 1, 1, 0, 0));
    EXPECT_FALSE(std::filesystem::is_symlink(dir + "/image"));
    EXPECT_EQ(read_file(dir + "/image"), "P5\n1 1\n255\n\x07");
    EXPECT_EQ(read_file(dir + "/input"), "frame bytes");
    EXPECT_EQ((names_in(dir)), (std::set<std::string>{"image", "input"}));
    std::filesystem::remove_all(dir);
}

TEST(Ppm, NewFileHasTheModeOfAnyNewFile)
{
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/image";
    std::uint8_t pixel[] = {7};
    std::uint8_t *const rows[] = {pixel};
    ASSERT_TRUE(write_ppm_image(path.c_str(), rows, 1, 1, 0, 0));
    std::FILE *plain = std::fopen((dir + "/plain").c_str(), "wb");
    ASSERT_NE(plain, nullptr);
    std::fclose(plain);
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::status(dir + "/plain").permissions());
    std::filesystem::remove_all(dir);
}

TEST(Ppm, FolderOrPipeAtTheNameIsLeftAlone)
{
    const std::string dir = make_temp_dir();
    std::filesystem::create_directory(dir + "/folder");
    ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
    std::uint8_t pixel[] = {7};
    std::uint8_t *const rows[] = {pixel};
    for (const char *name : {"/folder", "/pipe"}) {
        const std::string path = dir + name;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(write_ppm_image(path.c_str(), rows, 1, 1, 0, 0));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "write_ppm_image(): cannot replace file: " + path + "\n");
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/folder"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir + "/pipe"));
    EXPECT_EQ((names_in(dir)), (std::set<std::string>{"folder", "pipe"}));
    std::filesystem::remove_all(dir);
}

TEST(Ppm, GroupOfFilesAppearsTogetherOrNotAtAll)
{
    // Two files kept under their temporary names, then: put in place; put in
    // place with a folder made at the second's name meanwhile, so that its
    // rename fails after the first's; discarded. The first case ends with
    // both files in place, the others with neither (the folder stays), and
    // none leaves a temporary.
    const std::string dir = make_temp_dir();
    const std::string first = dir + "/a.ppm", second = dir + "/b.pgm";
    std::uint8_t pixel[] = {7, 8, 9};
    std::uint8_t *const rows[] = {pixel};
    const struct { const char *what; bool folder, discard; std::set<std::string> names; } cases[] = {
        {"put in place", false, false, {"a.ppm", "b.pgm"}},
        {"rename that fails", true, false, {"b.pgm"}},
        {"discarded", false, true, {}},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        ReplacementGroup group{};
        ASSERT_TRUE(write_ppm_image(first.c_str(), rows, 1, 1, 1, 1, &group)) << c.what;
        ASSERT_TRUE(write_ppm_image(second.c_str(), rows, 1, 1, 1, 0, &group)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(first)) << c.what << ": in place before the group";
        if (c.folder)
            std::filesystem::create_directory(second);
        testing::internal::CaptureStderr();
        if (c.discard)
            discard_group(group);
        else
            EXPECT_EQ(put_group_in_place(group), !c.folder) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.folder ? "write_ppm_image(): cannot replace file: " + second + "\n" : "") << c.what;
        EXPECT_EQ(names_in(dir), c.names) << c.what;
        EXPECT_EQ(group.count, 0) << c.what;
        if (c.names.count("a.ppm") != 0) {
            EXPECT_EQ(read_file(first), "P6\n1 1\n255\n\x07\x08\x09") << c.what;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(ShownText, EscapesControlCharactersAndKeepsTheRest)
{
    const struct { const char *text, *shown; } cases[] = {
        {"frames/walk.000", "frames/walk.000"},
        {"frames/\rforeman\r.000", "frames/\\rforeman\\r.000"},
        {"a\tb\nc", "a\\tb\\nc"},
        {"\x01\x1b[2J\x1f\x7f", "\\x01\\x1b[2J\\x1f\\x7f"},
        {"back\\slash ~", "back\\slash ~"},
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},  // UTF-8 letters and other high bytes pass
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(shown(c.text).text, c.shown) << c.shown;
}

TEST(ShownText, BytesOfAGivenSizeShowTheirNulBytes)
{
    const std::string text("0\0,\0", 4);
    EXPECT_STREQ(shown(text.data(), text.size()).text, "0\\x00,\\x00");
    EXPECT_STREQ(shown(text.data(), 1).text, "0");
    // Cut as a text of that length is.
    const std::size_t longest = sizeof(ShownText::text) - 1;
    const std::string nuls(longest / 4 + 1, '\0');
    std::string expected;
    for (std::size_t i = 0; i < (longest - 3) / 4; i++)
        expected += "\\x00";
    EXPECT_EQ(shown(nuls.data(), nuls.size()).text, expected + "...");
}

TEST(ShownText, TextTooLongForTheBufferIsCut)
{
    const std::size_t longest = sizeof(ShownText::text) - 1;
    const std::string fits(longest, 'a');
    EXPECT_EQ(shown(fits.c_str()).text, fits);
    // One more character, or escapes that would pass the end, give a cut text.
    const std::string longer = fits + "b";
    EXPECT_EQ(shown(longer.c_str()).text, std::string(longest - 3, 'a') + "...");
    const std::string escapes(longest / 4 + 1, '\x01');
    std::string expected;
    for (std::size_t i = 0; i < (longest - 3) / 4; i++)
        expected += "\\x01";
    EXPECT_EQ(shown(escapes.c_str()).text, expected + "...");
}
