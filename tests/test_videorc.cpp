#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "driver/driver.h"
#include "support.h"

namespace {

class RunControlFile : public testing::Test {
protected:
    void SetUp() override { dir_ = make_temp_dir(); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes content as a run-control file; returns its path.
    std::string write_videorc(const std::string &content)
    {
        const std::string path = dir_ + "/videorc.unit";
        write_file(path, content);
        return path;
    }

    // Reads content as a run-control file into fresh settings; returns the echo.
    std::string read_settings(const std::string &content)
    {
        const std::string path = write_videorc(content);
        std::memset(&settings, 0, sizeof settings);
        testing::internal::CaptureStdout();
        read_videorc(path.c_str());
        return testing::internal::GetCapturedStdout();
    }

private:
    std::string dir_;
};

struct StoredCase {
    const char *what;
    std::string content;
    std::string echo;
    std::function<void()> check;
};

}  // namespace

TEST_F(RunControlFile, StoresWhatEachLineSays)
{
    const std::string long_value(190, 'x');
    const StoredCase cases[] = {
        {"last line without a line feed keeps its last character",
         "sequence walk\nrange 16", "video sequence: walk\nsearch range: 16\n",
         [] { EXPECT_STREQ(settings.sequence_name, "walk"); EXPECT_EQ(settings.search_range, 16); }},
        {"text values keep blanks and carriage returns",
         "source  frames/\r\nwidth 352\r\n", "video source:  frames/\r\nvideo width: 352\n",
         [] { EXPECT_STREQ(settings.source_dir, " frames/\r"); EXPECT_EQ(settings.width, 352); }},
        {"numbers are clamped to the 32-bit range",
         "width 99999999999999999999\nfrom -99999999999\nto +2147483647\n",
         "video width: 2147483647\nvideo from: -2147483648\nvideo to: 2147483647\n",
         [] {
             EXPECT_EQ(settings.width, INT_MAX);
             EXPECT_EQ(settings.first_frame, INT_MIN);
             EXPECT_EQ(settings.last_frame, INT_MAX);
         }},
        {"a keyword alone empties its setting",
         "output mv\noutput\nheight 5\nheight", "video output: mv\nvideo output: \nvideo height: 5\nvideo height: 0\n",
         [] { EXPECT_STREQ(settings.output_name, ""); EXPECT_EQ(settings.height, 0); }},
        {"a directory value up to the line's limit fits its field",
         "destination " + long_value + "\n", "video destination: " + long_value.substr(0, 187) + "\n",
         [] { EXPECT_EQ(std::strlen(settings.dest_dir), 187u); }},
        {"the second piece of an over-long line is a line of its own",
         "source " + std::string(192, 'a') + "block 8\n",
         "video source: " + std::string(192, 'a') + "\nblock size: 8\n",
         [] { EXPECT_EQ(settings.block_size, 8); }},
        {"input and chroma are read and echoed", "input -\nchroma gray\n",
         "video input: -\nchroma: gray\n",
         [] {
             EXPECT_STREQ(settings.input_name, "-");
             EXPECT_EQ(settings.input_given, 1);
             EXPECT_STREQ(settings.chroma, "gray");
         }},
        {"an input line without a value is still an input line", "input\n", "video input: \n",
         [] { EXPECT_STREQ(settings.input_name, ""); EXPECT_EQ(settings.input_given, 1); }},
        {"unknown and indented lines change nothing",
         "# width 1\n width 2\n\twidth 3\nWidth 4\n\n", "",
         [] { EXPECT_EQ(settings.width, 0); }},
    };
    for (const StoredCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_settings(c.content), c.echo);
        c.check();
    }
}

TEST_F(RunControlFile, ChromaLongerThanItsFieldIsRefused)
{
    EXPECT_EQ(read_settings("chroma 0123456789abcde\n"), "chroma: 0123456789abcde\n");
    const std::string path = write_videorc("chroma 0123456789abcdef\n");
    EXPECT_EXIT(read_videorc(path.c_str()), testing::ExitedWithCode(1),
                "^read_videorc\\(\\): chroma value longer than 15 characters\n$");
}

TEST_F(RunControlFile, StemLongerThanItsFieldIsRefused)
{
    const std::string fits(79, 's');
    EXPECT_EQ(read_settings("sequence " + fits + "\n"), "video sequence: " + fits + "\n");
    for (const char *keyword : {"sequence", "output"}) {
        const std::string content = std::string(keyword) + " " + fits + "s\n";
        const std::string path = write_videorc(content);
        EXPECT_EXIT(read_videorc(path.c_str()), testing::ExitedWithCode(1),
                    "^read_videorc\\(\\): " + std::string(keyword) +
                        " value longer than 79 characters\n$");
    }
}
