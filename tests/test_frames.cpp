/*
 * Checks how frame names are built from the settings and how raw grey frames are read from files.
 * The tests talk to the code through the global settings: they fill in name fields or
 * in_frame_name, call make_frame_names() or read_frame(), then compare the resulting names, the
 * frame's bytes and the text on stderr. set_run() has to come before a frame is made or read,
 * since it gives the width and height that fix how many bytes are needed. The count of long files
 * also outlives a single read, so tests that read such files end their count with
 * report_long_frames().
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "driver/driver.h"
#include "util/util.h"
#include "support.h"

TEST(FrameNames, FollowTheNumberingStyle)
{
    struct Case {
        int count_type;
        const char *source, *stem, *dest, *output;
        int n;
        const char *in, *out;
    };
    // Type 0 writes the number bare, and the other types here pad it with zeros to three
    // characters, sign included: 7 gives 007 but -5 gives -05. Longer numbers keep all their
    // digits. Directory and stem are joined with nothing between them, so "frames" and "walk" give
    // "frameswalk".
    const Case cases[] = {
        {0, "frames/", "walk", "out/", "mv", 7, "frames/walk.7", "out/mv.7.ppm"},
        {1, "frames/", "walk", "out/", "mv", 7, "frames/walk.007", "out/mv.007.ppm"},
        {-1, "frames/", "walk", "out/", "mv", 42, "frames/walk.042", "out/mv.042.ppm"},
        {1, "", "walk", "", "mv", 1000, "walk.1000", "mv.1000.ppm"},
        {0, "", "walk", "", "mv", 1000, "walk.1000", "mv.1000.ppm"},
        {5, "frames", "walk", "out", "mv", -5, "frameswalk.-05", "outmv.-05.ppm"},
        {0, "a/", "s", "b/", "o", INT_MIN, "a/s.-2147483648", "b/o.-2147483648.ppm"},
        {1, "a/", "s", "b/", "o", INT_MAX, "a/s.2147483647", "b/o.2147483647.ppm"},
    };
    for (const Case &c : cases) {
        std::memset(&settings, 0, sizeof settings);
        settings.count_type = c.count_type;
        std::strcpy(settings.source_dir, c.source);
        std::strcpy(settings.sequence_name, c.stem);
        std::strcpy(settings.dest_dir, c.dest);
        std::strcpy(settings.output_name, c.output);
        make_frame_names(c.n);
        EXPECT_STREQ(settings.in_frame_name, c.in);
        EXPECT_STREQ(settings.out_frame_name, c.out);
    }
}

TEST(FrameNames, NameTooLongForItsFieldEndsTheRun)
{
    std::memset(&settings, 0, sizeof settings);
    // 995 characters and the 4 of "walk" make 999, so the ".7" after them passes the limit. The
    // zeros set just before end the string, as memset writes no terminator.
    std::memset(settings.source_dir, 'd', 995);
    std::strcpy(settings.sequence_name, "walk");
    // The call runs in a child process, so its exit does not end the test program.
    EXPECT_EXIT(make_frame_names(7), testing::ExitedWithCode(1),
                "^make_frame_names\\(\\): name of frame 7 longer than 999 characters\n$");
}

TEST(FrameFile, ReadsTheFirstBytesAndReportsShortFiles)
{
    const std::string dir = make_temp_dir();
    set_run(4, 3, 1, 0);
    Image frame = make_frame(std::vector<std::uint8_t>(12, 99));
    // Returns what a single read wrote to stderr, so an empty string means that the read was
    // silent.
    const auto load = [&](const std::string &bytes) {
        const std::string path = dir + "/frame";
        write_file(path, bytes);
        std::strcpy(settings.in_frame_name, path.c_str());
        testing::internal::CaptureStderr();
        read_frame(frame);
        return testing::internal::GetCapturedStderr();
    };

    // A longer file: only the first width * height bytes are taken, and the
    // first such file of a run is reported, the others counted.
    EXPECT_EQ(load("ABCDEFGHIJKLmore"), "read_frame(): long frame file: " + dir +
                                            "/frame holds 16 bytes, 12 needed\n");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(frame[0]), 12), "ABCDEFGHIJKL");
    // Row 2, column 3 is byte 2 * 4 + 3 = 11, the last of the 12.
    EXPECT_EQ(frame[2][3], 'L');
    EXPECT_EQ(load("abcdefghijklmnopqrstuvwx"), "");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(frame[0]), 12), "abcdefghijkl");
    testing::internal::CaptureStderr();
    // Reporting also starts the count afresh: the next long file is described in full again.
    report_long_frames();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "read_frame(): 1 more frame file was longer than 12 bytes\n");
    EXPECT_EQ(load("ABCDEFGHIJKLMNOPQR"), "read_frame(): long frame file: " + dir +
                                              "/frame holds 18 bytes, 12 needed: 1.5 times the bytes, a 4:2:0 "
                                              "frame with its colour planes? this program reads the grey plane alone\n");
    report_long_frames();

    // A short file replaces the start; the rest keeps the previous frame.
    EXPECT_EQ(load("xyz"), "read_frame(): short frame file: " + dir +
                               "/frame holds 3 bytes, 12 needed\n");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(frame[0]), 12), "xyzDEFGHIJKL");

    release_image(frame);
    std::filesystem::remove_all(dir);
}

// A frame read in bands by several threads: a long file gives its first
// bytes, and a short one replaces the start of the frame alone, as one read.
TEST(FrameFile, ReadInBandsAsInOneRead)
{
    const std::string dir = make_temp_dir();
    const int width = 512, height = 256;
    const std::size_t needed = std::size_t{width} * height;
    set_run(width, height, 1, 0);
    ASSERT_TRUE(start_pool(4));
    Image frame = make_frame(std::vector<std::uint8_t>(needed, '.'));
    std::string bytes(needed + 1000, '\0');
    // The step every 4099 bytes breaks the cycle of 23, so that bytes taken from a wrong offset
    // show up. Values stay within 'A' to 'Y', apart from the '.' and 'z' used as fillers.
    for (std::size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<char>('A' + i % 23 + i / 4099 % 3);
    const std::string path = dir + "/frame";
    std::strcpy(settings.in_frame_name, path.c_str());
    const auto frame_bytes = [&] { return std::string(reinterpret_cast<char *>(frame[0]), needed); };

    write_file(path, bytes);
    testing::internal::CaptureStderr();
    read_frame(frame);
    testing::internal::GetCapturedStderr();
    report_long_frames();
    EXPECT_EQ(frame_bytes(), bytes.substr(0, needed));

    // Ends inside a row: 70001 = 136 * 512 + 369, so row 136 is new up to column 368 and old from
    // there on.
    const std::size_t short_size = 70001;
    const std::string lower(bytes.size(), 'z');
    write_file(path, lower.substr(0, short_size));
    testing::internal::CaptureStderr();
    read_frame(frame);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "read_frame(): short frame file: " + path + " holds " +
                                                          std::to_string(short_size) + " bytes, " +
                                                          std::to_string(needed) + " needed\n");
    EXPECT_EQ(frame_bytes(), lower.substr(0, short_size) + bytes.substr(short_size, needed - short_size));

    // Back to one thread, as the pool outlasts this test.
    start_pool(1);
    release_image(frame);
    std::filesystem::remove_all(dir);
}

// A directory stands in for an unreadable file: on Linux it can be opened for reading, but the
// read itself fails, which gives the second message instead of the first.
TEST(FrameFile, MissingOrUnreadableFrameEndsTheRun)
{
    const std::string dir = make_temp_dir();
    set_run(4, 3, 1, 0);
    Image frame = make_frame({});
    const std::string missing = dir + "/missing.000";
    std::strcpy(settings.in_frame_name, missing.c_str());
    EXPECT_EXIT(read_frame(frame), testing::ExitedWithCode(1),
                "^read_frame\\(\\): cannot open file: " + missing + "\n$");
    std::strcpy(settings.in_frame_name, dir.c_str());
    EXPECT_EXIT(read_frame(frame), testing::ExitedWithCode(1),
                "^read_frame\\(\\): read error: " + dir + "\n$");
    release_image(frame);
    std::filesystem::remove_all(dir);
}
