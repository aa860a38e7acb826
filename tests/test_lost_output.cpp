// Output that cannot be written: both programs with a standard stream that is
// full (/dev/full) or closed, and a CSV file of blockmotion-report that cannot
// take the last frame's rows. A run that lost output must not end with status
// 0, and the descriptor of a closed stream must not pass to a file of the run.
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

#include "support.h"

namespace {

// A run "long" of frames 16 x 16 pixels; by default 150 frames, so that the
// progress lines alone overflow a stream buffer and are written while frames
// are still read and files made.
std::string make_sequence(int frames = 150)
{
    const std::string folder = make_temp_dir();
    std::filesystem::create_directory(folder + "/out");
    write_file(folder + "/videorc.long", "source ./\ndestination out/\nsequence walk\noutput mv\nfrom 0\nto " +
                                             std::to_string(frames - 1) +
                                             "\ntype 1\nwidth 16\nheight 16\nblock 8\nrange 3\n");
    for (int t = 0; t < frames; t++) {
        const auto pixels = random_pixels(16, 16, static_cast<std::uint32_t>(t + 1));
        char name[32];
        std::snprintf(name, sizeof name, "/walk.%03d", t);
        write_file(folder + name, std::string(pixels.begin(), pixels.end()));
    }
    return folder;
}

// Runs program on the sequence in folder with the given redirections, standard
// error going to err.txt unless they say otherwise; returns the exit status,
// -1 for a signal.
int run(const std::string &folder, const char *program, const std::string &redirections)
{
    const std::string line = "cd " + shell_quoted(folder) + " && " + shell_quoted(program) + " long 2>err.txt " + redirections;
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when every line after the header is a row of numbers.
bool only_rows(const std::string &csv)
{
    std::istringstream in(csv);
    std::string line;
    if (!std::getline(in, line) || line != "frame,row,col,ref_row,ref_col,dy,dx,sad,ssd")
        return false;
    while (std::getline(in, line))
        if (line.empty() || line.find_first_not_of("-0123456789,") != std::string::npos)
            return false;
    return true;
}

} // namespace

TEST(LostOutput, StandardOutputFullOrClosedFailsTheRun)
{
    const struct { const char *program, *redirection, *message; } cases[] = {
        {BLOCKMOTION_PROGRAM, ">/dev/full", "run_blockmotion(): cannot write standard output\n"},
        {BLOCKMOTION_PROGRAM, ">&-", "run_blockmotion(): cannot write standard output\n"},
        // blockmotion-report with /dev/full is a case of test_report.cpp. The
        // run stops after the first frame, whose lines were lost.
        {BLOCKMOTION_REPORT, ">&-",
         "run_report(): cannot write standard output\nrun_report(): the last frame written whole is 1\n"},
    };
    const std::string folder = make_sequence();
    ASSERT_EQ(run(folder, BLOCKMOTION_REPORT, ">/dev/null"), 0) << read_file(folder + "/err.txt");
    const std::string good_csv = read_file(folder + "/out/mv.vectors.csv");
    ASSERT_TRUE(only_rows(good_csv));
    for (const auto &c : cases) {
        const std::string what = std::string(c.program) + " " + c.redirection;
        if (std::string(c.redirection) == ">/dev/full" && !std::filesystem::exists("/dev/full")) {
            std::cout << "skipped, no /dev/full here: " << what << "\n";
            continue;
        }
        EXPECT_EQ(run(folder, c.program, c.redirection), 1) << what;
        EXPECT_EQ(read_file(folder + "/err.txt"), c.message) << what;
    }
    // The closed descriptor did not pass to the CSV file, which the progress
    // lines would then have filled: it holds frame 1's rows as a run with
    // standard output open writes them.
    const std::string csv = read_file(folder + "/out/mv.vectors.csv");
    EXPECT_TRUE(csv == good_csv.substr(0, good_csv.find("\n2,") + 1))
        << "the CSV differs from a run's with standard output open"
        << (csv.find("Processing") != std::string::npos ? ": it holds progress lines" : "");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST(LostOutput, ClosedStandardErrorDoesNotPassToTheCsv)
{
    // A folder in the way of frame 3's picture stops the run with a message
    // that has nowhere to go.
    const std::string folder = make_sequence();
    std::filesystem::create_directory(folder + "/out/mv.003.ppm");
    const std::string line = "cd " + shell_quoted(folder) + " && " + shell_quoted(BLOCKMOTION_REPORT) + " long >/dev/null 2>&-";
    const int status = std::system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string csv = read_file(folder + "/out/mv.vectors.csv");
    EXPECT_TRUE(only_rows(csv)) << "the CSV holds other text than rows";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST(LostOutput, CsvThatCannotTakeTheLastFrameFailsTheRun)
{
    // The CSV file alone (--pictures none) on a file system of one page of
    // 4 KiB, which takes the header and frame 1's 100 rows, not frame 2's.
    const std::string folder = make_temp_dir();
    std::filesystem::create_directory(folder + "/out");
    write_file(folder + "/videorc.last", "source ./\ndestination out/\nsequence walk\noutput mv\nfrom 0\nto 2\n"
                                         "type 1\nwidth 40\nheight 40\nblock 4\nrange 3\n");
    for (int t = 0; t < 3; t++) {
        const auto pixels = random_pixels(40, 40, static_cast<std::uint32_t>(t + 1));
        write_file(folder + "/walk.00" + std::to_string(t), std::string(pixels.begin(), pixels.end()));
    }
    const std::string probe = "cd " + shell_quoted(folder) + " && unshare -m sh -c 'mount -t tmpfs -o size=4k t out' 2>/dev/null";
    if (std::system(probe.c_str()) != 0)
        GTEST_SKIP() << "this machine does not let a test mount a small file system (unshare -m, tmpfs)";
    // The CSV file is copied out of the small file system, which goes with the command.
    const std::string line = "cd " + shell_quoted(folder) + " && unshare -m sh -c " +
                             shell_quoted("mount -t tmpfs -o size=4k t out && \"$0\" --pictures none last; s=$?; "
                                    "cp out/mv.vectors.csv seen.csv; exit $s") +
                             " " + shell_quoted(BLOCKMOTION_REPORT) + " >out.txt 2>err.txt";
    const int status = std::system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(read_file(folder + "/err.txt"),
              "run_report(): write error: out/mv.vectors.csv\nrun_report(): the last frame written whole is 1\n");
    const std::string out = read_file(folder + "/out.txt");
    EXPECT_NE(out.find("\nframe 1: blocks 100, "), std::string::npos) << out;
    EXPECT_EQ(out.find("\nframe 2: "), std::string::npos) << out;
    EXPECT_EQ(out.find("total:"), std::string::npos) << out;
    // The file ends on frame 1's last row, as it was before frame 2 began.
    const std::string csv = read_file(folder + "/seen.csv");
    EXPECT_TRUE(only_rows(csv));
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 101);
    EXPECT_EQ(csv.find("\n2,"), std::string::npos);
    EXPECT_EQ(csv.rfind("\n1,36,36,"), csv.rfind("\n1,")) << "the last row is not frame 1's last block";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
