/*
 * Feeds small run-control texts to read_videorc() and checks its effects: the fields of the global
 * settings, the echo on stdout, and the warnings or fatal messages on stderr. Tests go through a
 * fixture that writes the text to a file in a temporary directory, zeroes settings and returns the
 * captured echo, so checks on settings must follow that call. Tables of cases cover stored values
 * and warnings. Values too long for their field end the process, so those are run as death tests.
 */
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
    // Each test gets its own directory, but the cases within a test share one file name, so a
    // case's text takes the place of the one before it.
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
        // settings is global and outlives each read. Without zeroing it, a value from an earlier
        // case could satisfy or spoil a later check, such as the width of 0 expected after lines
        // that change nothing.
        std::memset(&settings, 0, sizeof settings);
        // Captures stdout alone, because the capture cannot be nested on one stream. A caller can
        // therefore capture stderr around this call, as the warning test does.
        testing::internal::CaptureStdout();
        read_videorc(path.c_str());
        return testing::internal::GetCapturedStdout();
    }

private:
    std::string dir_;
};

// One text with its exact echo. check takes no arguments because it looks at the global settings
// that the read has just filled.
struct StoredCase {
    const char *what;
    std::string content;
    std::string echo;
    std::function<void()> check;
};

}  // namespace

TEST_F(RunControlFile, StoresWhatEachLineSays)
{
    // Longer than one read piece can hold: "destination " takes 12 characters, and 12 + 187 = 199
    // is where the piece ends, so 187 of these 190 are kept. Likewise "source " plus 192 letters
    // makes 199, and the text after it is taken as a new line.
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
             // The first number has 20 digits and exceeds even 64 bits, the second only 32, and
             // the third is exactly the maximum with a plus sign. The first two must stop at the
             // limits and not wrap.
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
             // The name is empty both for a bare "input" line and for no such line at all, so this
             // flag is what tells the two apart.
             EXPECT_EQ(settings.input_given, 1);
             EXPECT_STREQ(settings.chroma, "gray");
         }},
        {"an input line without a value is still an input line", "input\n", "video input: \n",
         [] { EXPECT_STREQ(settings.input_name, ""); EXPECT_EQ(settings.input_given, 1); }},
        {"to end runs to the end of the input, blanks after it allowed",
         "to end\r\n", "video to: end\n",
         [] { EXPECT_EQ(settings.to_end, 1); EXPECT_EQ(settings.last_frame, INT_MAX); }},
        {"a number after to end counts", "to end\nto 9\n", "video to: end\nvideo to: 9\n",
         [] { EXPECT_EQ(settings.to_end, 0); EXPECT_EQ(settings.last_frame, 9); }},
        {"unknown and indented lines change nothing",
         "# width 1\n width 2\n\twidth 3\nWidth 4\n\n", "",
         [] { EXPECT_EQ(settings.width, 0); }},
    };
    for (const StoredCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_settings(c.content), c.echo);
        // Must come after the read above, and still runs when the echo differs, since EXPECT_EQ
        // does not end the test.
        c.check();
    }
}

TEST_F(RunControlFile, ChromaLongerThanItsFieldIsRefused)
{
    // 15 characters is the longest value accepted; the next text adds one more, giving 16.
    EXPECT_EQ(read_settings("chroma 0123456789abcde\n"), "chroma: 0123456789abcde\n");
    const std::string path = write_videorc("chroma 0123456789abcdef\n");
    // The read ends the process with status 1, so it runs in a child process and the test carries
    // on. The anchored pattern requires this message to be all that the child writes to stderr.
    EXPECT_EXIT(read_videorc(path.c_str()), testing::ExitedWithCode(1),
                "^read_videorc\\(\\): chroma value longer than 15 characters\n$");
}

TEST_F(RunControlFile, StemLongerThanItsFieldIsRefused)
{
    const std::string fits(79, 's');
    EXPECT_EQ(read_settings("sequence " + fits + "\n"), "video sequence: " + fits + "\n");
    // One more letter makes 80 characters, which both keywords must refuse with their own name in
    // the message.
    for (const char *keyword : {"sequence", "output"}) {
        const std::string content = std::string(keyword) + " " + fits + "s\n";
        const std::string path = write_videorc(content);
        EXPECT_EXIT(read_videorc(path.c_str()), testing::ExitedWithCode(1),
                    "^read_videorc\\(\\): " + std::string(keyword) +
                        " value longer than 79 characters\n$");
    }
}

TEST_F(RunControlFile, WarnsOfLinesItDoesNotUnderstand)
{
    // The start shared by the warnings; each case appends the line number, counted from 1 in the
    // file and not in pieces read. An over-long first line followed by "rnage 7" therefore gives
    // 2.
    const std::string near = "read_videorc(): line ";
    const struct {
        const char *what;
        // A std::string, so that a case can hold a zero byte: that text is built with an explicit
        // length of 14, 6 bytes for the first line and 8 for the second.
        std::string content;
        std::string warnings;
    } cases[] = {
        {"a swap of two letters", "rnage 7\n", near + "1 ignored: 'rnage' is not a keyword: did you mean 'range'?\n"},
        {"another letter case, a number after an equals sign", "Block = 8\n",
         near + "1 ignored: 'Block' is not a keyword: did you mean 'block'?\n"},
        {"leading blanks", "to 1\n  to 9\n", near + "2 ignored: '  to' is not a keyword: did you mean 'to'?\n"},
        {"two edits of a long keyword", "sorc frames/\n",
         near + "1 ignored: 'sorc' is not a keyword: did you mean 'source'?\n"},
        {"a text keyword without its value", "Source\n",
         near + "1 ignored: 'Source' is not a keyword: did you mean 'source'?\n"},
        {"the swap of to", "ot 9\n", near + "1 ignored: 'ot' is not a keyword: did you mean 'to'?\n"},
        {"two edits of a short keyword, one of to", "rag 7\nt 9\nso 9\n", ""},
        {"notes: no number after a number keyword's near word", "To do\nwith the camera\neight frames\n", ""},
        {"a word of a note after a number keyword's near word", "with 8\n",
         near + "1 ignored: 'with' is not a keyword: did you mean 'width'?\n"},
        {"comments, blank lines, a word longer than any keyword", "# block 8\n\n \n\t\r\nDestinationsxyz out/\n", ""},
        {"the byte-order mark is not part of the word", "\xEF\xBB\xBFWidth 8\n",
         near + "1 ignored: 'Width' is not a keyword: did you mean 'width'?\n"},
        {"an over-long line counts once, and its second piece starts no line",
         "source " + std::string(192, 'a') + "rnage 7\nrnage 7\n",
         near + "2 ignored: 'rnage' is not a keyword: did you mean 'range'?\n"},
        {"a zero byte does not hide the line feed", std::string("# a\0b\nrnage 7\n", 14),
         near + "2 ignored: 'rnage' is not a keyword: did you mean 'range'?\n"},
        {"values that do not start with a number", "range = 7\nto x\nfrom -\nblock\n",
         near + "1: range value '= 7' is not a number: 0 is taken\n" + near +
             "2: to value 'x' is not a number: 0 is taken\n" + near +
             "3: from value '-' is not a number: 0 is taken\n" + near + "4: block has no value: 0 is taken\n"},
        {"control characters in a value are shown escaped", "type\t\x1b[2J\n",
         near + "1: type value '\\x1b[2J' is not a number: 0 is taken\n"},
        {"values that start with a number", "range  7\nblock 16px\nfrom -3\nrange 0x10\nwidth=352\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        read_settings(c.content);
        // The whole of stderr is compared, so an empty expectation demands silence. The quiet
        // cases mark the limits of guessing: "ot 9" is a swap and warns, while "t 9" and "so 9" do
        // not; "with 8" warns, while "with the camera" has no number and passes as a note.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
    }
}
