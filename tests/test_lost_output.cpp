// Output that cannot be written: both programs with a standard stream that is
// full (/dev/full) or closed, and a CSV file of blockmotion-report that fails
// only when closed. A run that lost output must not end with status 0, and
// the descriptor of a closed stream must not pass to a file of the run.
#include <gtest/gtest.h>

#include <sys/wait.h>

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
        // blockmotion-report with /dev/full is a case of test_report.cpp.
        {BLOCKMOTION_REPORT, ">&-", "run_report(): cannot write standard output\n"},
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
    // lines would then have filled.
    const std::string csv = read_file(folder + "/out/mv.vectors.csv");
    EXPECT_TRUE(csv == good_csv) << "the CSV differs from a run's with standard output open"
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

TEST(LostOutput, CsvThatFailsOnlyWhenClosedFailsTheRun)
{
    // Two frames' rows stay in the stream buffer until the close.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    const std::string folder = make_sequence(3);
    std::filesystem::create_symlink("/dev/full", folder + "/out/mv.vectors.csv");
    const std::string line = "cd " + shell_quoted(folder) + " && " + shell_quoted(BLOCKMOTION_REPORT) + " long >out.txt 2>err.txt";
    const int status = std::system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(read_file(folder + "/err.txt"), "run_report(): close error: out/mv.vectors.csv\n");
    EXPECT_NE(read_file(folder + "/out.txt").find("\ntotal: frames 2, blocks 8, "), std::string::npos);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
