// The options of the command line: what each gives, in both forms, with a
// run-control file and without (the defaults), what is refused and how; and
// runs of both programs given by options against the same runs given by a
// run-control file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support.h"

namespace {

// argv of a command line of blockmotion with these arguments, for the parser.
struct Arguments {
    // The first word stands in argv[0], the place of the program's name, so the arguments under
    // test start at index 1 as they do in main().
    explicit Arguments(const std::vector<std::string> &arguments) : words{"blockmotion"}
    {
        // All words must be in place before a pointer is taken: a vector that grows moves its
        // strings, and the characters of a short string move with it.
        words.insert(words.end(), arguments.begin(), arguments.end());
        for (std::string &word : words)
            pointers.push_back(word.data());
        // The standard has argv[argc] null. argc() counts words and not pointers, so this entry is
        // not counted: one argument gives argc() 2 and three pointers.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char **argv() { return pointers.data(); }

    // Owns the characters that pointers refers to. Adding or changing a word after construction
    // can leave pointers stale, and a copied Arguments would still point into the words of the one
    // it was copied from.
    std::vector<std::string> words;
    std::vector<char *> pointers;
};

// A death test's matcher of standard error that is text, byte for byte.
testing::Matcher<const std::string &> exactly(const std::string &text)
{
    // A plain string given to EXPECT_EXIT is taken as a regular expression, where the parentheses,
    // dots and plus signs of the messages would be operators. A Matcher made from a string asks
    // for equality, so extra output fails the test too.
    return testing::Matcher<const std::string &>(text);
}

// Handed to the parser as its printer of the usage. The short fixed text, on the stream that a
// death test matches, tells a refusal by usage from one with a message of its own.
void print_test_usage(const char *)
{
    std::fprintf(stderr, "usage\n");
}

// Parses arguments as blockmotion does and applies them to fresh settings,
// with NAME's file taken as read; returns the echo.
std::string echo_of(Arguments &arguments, const char **name_read = nullptr)
{
    // settings is one global shared by the cases of a test; without clearing it, a value that an
    // earlier case set could pass for one that this case gave.
    std::memset(&settings, 0, sizeof settings);
    const char *name = nullptr;
    // An EXPECT and not an ASSERT, because ASSERT macros return without a value and so do not
    // compile in a function that returns a string.
    EXPECT_EQ(parse_command_line(arguments.argc(), arguments.argv(), nullptr, print_test_usage, name), Command::run);
    if (name_read != nullptr)
        *name_read = name;
    // The capture starts after parsing, so the returned text is what apply_options() prints and
    // nothing from the parser.
    testing::internal::CaptureStdout();
    // True says that a NAME was given and its file has been read, which keeps the defaults out:
    // "walk --block 8" echoes the block size alone, while "-i clips/walk.y4m" echoes the stem, the
    // frames, the block and the range as well.
    apply_options(name != nullptr);
    return testing::internal::GetCapturedStdout();
}

// The defaults of a run without a run-control file, around the lines of the
// input and the output stem.
std::string with_defaults(const std::string &output, const std::string &input_lines)
{
    // There are no width and height lines, so this fits runs that were given no size; cases with a
    // size spell out their whole echo.
    return "video output: " + output +
           "\nvideo from: 0\nvideo to: end\nblock size: 16\nsearch range: 7\n" + input_lines;
}

// Gives each test a folder of its own, which TearDown removes even when an assertion has ended the
// test early.
class Options : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = make_temp_dir();
        // In this style the child process runs the test again from its start, SetUp included, up
        // to the statement that should exit. Values made at run time, such as dir_, can therefore
        // differ between parent and child. GoogleTest restores its flags after each test, so the
        // style is set here every time.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

}  // namespace

// Each case is parsed and applied to cleared settings; its echo must match to the byte, order
// included, and check then looks at fields in settings directly.
TEST_F(Options, EachOptionGivesItsSettingInBothForms)
{
    // The range of 3 differs from the default of 7, so an echo of 3 shows that the file's value
    // was kept. With --block=8 given before -c, the echo has block size 16 from the file and then
    // 8: options are applied after the file wherever they stand.
    const std::string rc = dir_ + "/videorc.unit";
    write_file(rc, "block 16\nrange 3\nsequence walk\n");
    const struct {
        const char *what;
        std::vector<std::string> arguments;
        std::string echo;
        // Reads the global settings, so it holds only right after echo_of() has run for the same
        // case.
        std::function<void()> check;
    } cases[] = {
        {"a stream with every default", {"-i", "clips/walk.y4m"},
         with_defaults("walk", "video input: clips/walk.y4m\n"),
         [] {
             // The end is kept in two fields, this flag and the largest int as the last frame;
             // "--to 9" further down must leave the flag at 0.
             EXPECT_EQ(settings.to_end, 1);
             EXPECT_EQ(settings.last_frame, INT_MAX);
             EXPECT_EQ(settings.block_size, 16);
             EXPECT_STREQ(settings.dest_dir, "");
         }},
        {"standard input, and the = form", {"--input=-"}, with_defaults("stdin", "video input: -\n"),
         [] { EXPECT_STREQ(settings.input_name, "-"); }},
        {"a short option with its value attached, a size, a layout", {"-iwalk.yuv", "--size", "352X288", "--chroma=gray"},
         "video output: walk\nvideo from: 0\nvideo to: end\nvideo width: 352\nvideo height: 288\nblock size: 16\n"
         "search range: 7\nvideo input: walk.yuv\nchroma: gray\n",
         [] { EXPECT_EQ(settings.width, 352); EXPECT_EQ(settings.height, 288); }},
        {"only the last extension goes from the stem", {"-i", "a.b/walk.v2.y4m"},
         with_defaults("walk.v2", "video input: a.b/walk.v2.y4m\n"), [] {}},
        {"every setting of frame files, in the keywords' order, a / added to folders",
         {"--threads", "4", "--output", "mv", "-o", "out", "--range=0", "--block", "8", "--to", "9", "--from", "-2",
          "--type", "1", "--height", "6", "--width=8", "--sequence", "walk", "--source", "frames"},
         "video source: frames/\nvideo destination: out/\nvideo sequence: walk\nvideo output: mv\nvideo from: -2\n"
         "video to: 9\ncount type: 1\nvideo width: 8\nvideo height: 6\nblock size: 8\nsearch range: 0\n"
         "threads: 4\n",
         [] {
             EXPECT_EQ(settings.to_end, 0);
             EXPECT_EQ(settings.first_frame, -2);
             EXPECT_EQ(settings.count_type, 1);
             EXPECT_EQ(settings.threads, 4);
         }},
        {"frame files take the output stem from their stem; folders ending in / or empty stay",
         {"--sequence=walk", "--size=8x6", "--destination=out/", "--source="},
         "video source: \nvideo destination: out/\nvideo sequence: walk\nvideo output: walk\nvideo from: 0\n"
         "video to: end\nvideo width: 8\nvideo height: 6\nblock size: 16\nsearch range: 7\n",
         [] { EXPECT_STREQ(settings.source_dir, ""); }},
        {"-c reads a file at any path, no default is taken, the options come after it",
         {"--block=8", "-c", rc, "--to", "end"},
         "block size: 16\nsearch range: 3\nvideo sequence: walk\nvideo to: end\nblock size: 8\n",
         [] { EXPECT_EQ(settings.block_size, 8); EXPECT_EQ(settings.search_range, 3); }},
        {"--videorc= with no option after it", {"--videorc=" + rc},
         "block size: 16\nsearch range: 3\nvideo sequence: walk\n", [] {}},
    };
    // Gathers the words of all cases for the check of completeness after the loop, so an option
    // added to run_options() without a case here fails this test.
    std::set<std::string> used;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Arguments arguments(c.arguments);
        EXPECT_EQ(echo_of(arguments), c.echo);
        c.check();
        // Cuts a value joined by "=": "--input=-" is kept as "--input". Without a "=", find()
        // gives npos and substr() keeps the whole word.
        for (const std::string &word : c.arguments)
            used.insert(word.substr(0, word.find('=')));
    }
    // Each option of the table has a case, by its long and its short name.
    for (const RunOption &option : run_options()) {
        EXPECT_TRUE(used.count(std::string("--") + option.name) != 0) << option.name;
        // The braces make a string of two characters, such as "-i".
        const std::string short_name = {'-', option.short_name};
        // A short_name of 0 marks an option that has just its long form.
        if (option.short_name != 0) {
            // A prefix is enough, because the value may be attached: "-iwalk.yuv" counts as a use
            // of "-i".
            EXPECT_TRUE(std::any_of(used.begin(), used.end(),
                                    [&](const std::string &word) { return word.rfind(short_name, 0) == 0; }))
                << short_name;
        }
    }
}

// The echoes hold the lines of the options alone, since echo_of() does not read NAME's file. After
// "--" a word is a NAME even if it looks like an option, and a single "-" is a NAME too.
TEST_F(Options, NameGoesAnywhereAndOptionsOverrideItsFile)
{
    const struct {
        std::vector<std::string> arguments;
        const char *name;
        std::string echo;
    } cases[] = {
        {{"walk"}, "walk", ""},
        {{"walk", "--block", "8"}, "walk", "block size: 8\n"},
        {{"--range", "3", "walk", "-o", "out"}, "walk", "video destination: out/\nsearch range: 3\n"},
        {{"--", "--block"}, "--block", ""},
        {{"--range", "3", "--", "-i"}, "-i", "search range: 3\n"},
        {{"-"}, "-", ""},
    };
    for (const auto &c : cases) {
        Arguments arguments(c.arguments);
        const char *name = nullptr;
        EXPECT_EQ(echo_of(arguments, &name), c.echo) << c.name;
        EXPECT_STREQ(name, c.name);
    }
    // An argument like an option names a run-control file that exists.
    const std::string here = std::filesystem::current_path();
    // The run-control file is looked up as videorc.NAME in the current folder, so the test has to
    // move to where it writes that file.
    std::filesystem::current_path(dir_);
    write_file("videorc.--verbose", "");
    Arguments option_like({"--verbose", "--block", "4"});
    const char *name = nullptr;
    EXPECT_EQ(echo_of(option_like, &name), "block size: 4\n");
    EXPECT_STREQ(name, "--verbose");
    // Goes back before TearDown removes dir_, which would otherwise be the current folder of the
    // tests that follow. The checks above are EXPECTs, so a failed one still reaches this line.
    std::filesystem::current_path(here);
}

// Covers the accepted half, each word by itself. The refusal of the same words beside other
// arguments is among the usage lists of the next test.
TEST_F(Options, HelpAndVersionOnlyAlone)
{
    const struct {
        std::vector<std::string> arguments;
        Command command;
    } cases[] = {{{"--help"}, Command::help}, {{"-h"}, Command::help}, {{"--version"}, Command::version}};
    for (const auto &c : cases) {
        Arguments arguments(c.arguments);
        const char *name = nullptr;
        EXPECT_EQ(parse_command_line(arguments.argc(), arguments.argv(), nullptr, print_test_usage, name), c.command)
            << c.arguments[0];
    }
}

TEST_F(Options, WrongCommandLinesAreRefusedNamingTheOptionAndTheValue)
{
    // One character over the limit of 79, so the refusals below test the boundary itself.
    const std::string long_stem(80, 's');
    const struct {
        std::vector<std::string> arguments;
        // Without the "parse_command_line(): " prefix and the newline, which the loop adds.
        // Messages put the option and its value apart whichever form was typed, so "--block=4096"
        // is reported as "--block 4096", and an empty value as ''. --size counts as giving both
        // width and height, hence its clashes with either.
        std::string message;
    } cases[] = {
        {{"--block", "15"}, "--block 15: expected a power of two from 1 to 2048"},
        {{"-i", "a", "--block=4096"}, "--block 4096: expected a power of two from 1 to 2048"},
        {{"--block", "+16"}, "--block +16: expected a power of two from 1 to 2048"},
        {{"--range", "x"}, "--range x: expected a whole number from 0 to 2147483647"},
        {{"--range", "-1"}, "--range -1: expected a whole number from 0 to 2147483647"},
        {{"--range", "7 "}, "--range 7 : expected a whole number from 0 to 2147483647"},
        {{"--width", "0"}, "--width 0: expected a whole number from 1 to 2147483647"},
        {{"--height=2147483648"}, "--height 2147483648: expected a whole number from 1 to 2147483647"},
        {{"--size", "8"}, "--size 8: expected WIDTHxHEIGHT, two whole numbers from 1 to 2147483647 (352x288)"},
        {{"--size", "8x"}, "--size 8x: expected WIDTHxHEIGHT, two whole numbers from 1 to 2147483647 (352x288)"},
        {{"--from", "99999999999"}, "--from 99999999999: expected a whole number from -2147483648 to 2147483647"},
        {{"--to", "ends"}, "--to ends: expected a whole number from -2147483648 to 2147483647, or end"},
        {{"--type", "1.5"}, "--type 1.5: expected a whole number from -2147483648 to 2147483647"},
        {{"--threads", "1025"}, "--threads 1025: expected a whole number from 0 to 1024"},
        {{"--chroma", "411"}, "--chroma 411: expected gray, 420, 422 or 444"},
        {{"--input="}, "--input '': expected a file name of 1 to 1023 characters, or - for standard input"},
        {{"--output", long_stem}, "--output " + long_stem + ": expected a stem of at most 79 characters"},
        {{"--sequence", long_stem}, "--sequence " + long_stem + ": expected a stem of at most 79 characters"},
        {{"-o", std::string(1023, 'd')}, "-o " + std::string(1023, 'd') +
                                             ": expected a folder name of at most 1022 characters"},
        {{"--videorc="}, "--videorc '': expected the name of a run-control file"},
        {{"--block"}, "--block needs a value: a power of two from 1 to 2048"},
        {{"walk", "-c"}, "-c needs a value: the name of a run-control file"},
        {{"--blok", "8"}, "unknown option --blok: did you mean --block?"},
        {{"--rnage=7"}, "unknown option --rnage=7: did you mean --range?"},
        {{"walk", "--frobnicate"}, "unknown option --frobnicate: see 'blockmotion --help'"},
        {{"-x"}, "unknown option -x: see 'blockmotion --help'"},
        {{"--block", "8", "--block=16"}, "--block 16 given after --block 8: each setting at most once"},
        {{"-i", "a", "--input", "b"}, "--input b given after -i a: each setting at most once"},
        {{"--size", "8x8", "--height", "8"}, "--height 8 given after --size 8x8: each setting at most once"},
        {{"--width", "8", "--size", "8x8"}, "--size 8x8 given after --width 8: each setting at most once"},
        {{"walk", "-c", "x"}, "both a run-control NAME (walk) and -c x: give one"},
        {{"--block", "8"}, "no input: give -i FILE, --sequence STEM of frame files, or a run-control NAME"},
        {{"--sequence", "walk", "--width", "8"},
         "frame files need their size: give --size WxH, or --width and --height"},
        {{"-i", long_stem + ".y4m"},
         "the output stem from the input's name is longer than 79 characters: give --output"},
    };
    for (const auto &c : cases) {
        Arguments arguments(c.arguments);
        const char *name = nullptr;
        // The parser runs in a child process, which must end with status 1 and have written this
        // message and nothing else to standard error.
        EXPECT_EXIT(parse_command_line(arguments.argc(), arguments.argv(), nullptr, print_test_usage, name),
                    testing::ExitedWithCode(1), exactly("parse_command_line(): " + c.message + "\n"))
            << c.message;
    }
    // Lists that lack their NAME or have two, as before there were options.
    const std::vector<std::string> usage_lists[] = {
        {}, {"a", "b"}, {"a", ""}, {"--help", "walk"}, {"walk", "-h"}, {"--version", "--block", "8"}};
    // Here the whole of standard error must be the text of print_test_usage(), with no message
    // from the parser before or after it.
    for (const auto &list : usage_lists) {
        Arguments arguments(list);
        const char *name = nullptr;
        EXPECT_EXIT(parse_command_line(arguments.argc(), arguments.argv(), nullptr, print_test_usage, name),
                    testing::ExitedWithCode(1), exactly("usage\n"))
            << list.size();
    }
    // A path of its own: a death test runs again in a process of its own.
    Arguments missing({"-c", "/nonexistent/videorc.missing"});
    // Goes through echo_of() because this refusal comes from read_videorc() and not from the
    // parser; the returned echo is of no use, as the child exits first.
    EXPECT_EXIT(echo_of(missing), testing::ExitedWithCode(1),
                exactly("read_videorc(): cannot open file: /nonexistent/videorc.missing\n"));
}

TEST_F(Options, HelpLinesFitEightyColumns)
{
    for (const RunOption &option : run_options()) {
        const std::string help = option.help;
        // Takes the help line by line. For the last line find() gives npos, min() makes that the
        // size, and start becomes size + 1, which ends the loop. An empty help passes through once
        // with length 0.
        for (std::size_t start = 0; start <= help.size();) {
            const std::size_t end = std::min(help.find('\n', start), help.size());
            // The help's text column is 27.
            EXPECT_LE(end - start, 80u - 27u) << option.name << ": " << help.substr(start, end - start);
            start = end + 1;
        }
    }
}

namespace {

// The result of one command run by run_in(); status is -1 if the shell did not exit normally.
struct Outcome {
    int status;
    std::string out, err;
};

Outcome run_in(const std::string &folder, const std::string &command)
{
    // The two files go beside folder and not into it, so they do not mix with what the program
    // writes there. Each run overwrites them, which is why their contents are read before
    // returning.
    const std::string out = folder + "/../stdout", err = folder + "/../stderr";
    // command goes to the shell as it is, so that it can hold several arguments; the caller quotes
    // the program's path.
    const std::string line = "cd " + shell_quoted(folder) + " && " + command + " >" + shell_quoted(out) + " 2>" +
                             shell_quoted(err);
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

// The report's summaries with their search times taken out.
std::string untimed(std::string out)
{
    const std::string figure = ", search ";
    // Each turn moves past one ", search " and erases the digits and dots behind it, so ", search
    // 12.5" becomes ", search ". If the number ends the text, find_first_not_of() gives npos and
    // erase() stops at the end of the string.
    for (std::size_t at = 0; (at = out.find(figure, at)) != std::string::npos;) {
        at += figure.size();
        out.erase(at, out.find_first_not_of("0123456789.", at) - at);
    }
    return out;
}

// The files below folder, by name, with their bytes.
std::map<std::string, std::string> files_below(const std::string &folder)
{
    std::map<std::string, std::string> files;
    // A run that made no folder gives an empty map, which the comparison can report; the iterator
    // would throw on a missing folder.
    if (!std::filesystem::exists(folder))
        return files;
    // Names are relative to folder and the map sorts them, so two runs compare equal whatever
    // order the file system lists them in. Empty folders leave no entry.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] = read_file(entry.path().string());
    return files;
}

}  // namespace

TEST_F(Options, RunsOfOptionsGiveWhatRunsOfTheFileGive)
{
    // The sample (frames/sample.000 to .009, videorc.sample writing into out/)
    // and the same frames as one YUV4MPEG2 file.
    const std::string work = dir_ + "/work";
    std::filesystem::create_directory(work);
    // An ASSERT, since every run below needs the sample's frames and its run-control file.
    ASSERT_EQ(std::system((shell_quoted(BLOCKMOTION_MAKE_SAMPLE) + " " + shell_quoted(work)).c_str()), 0);
    // Cmono declares luma alone, so each frame is its FRAME line and 352 x 288 = 101376 bytes,
    // taken unchanged from the frame file.
    std::string y4m = "YUV4MPEG2 W352 H288 F25:1 Cmono\n";
    for (int n = 0; n < 10; n++) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/frames/sample.%03d", work.c_str(), n);
        y4m += "FRAME\n" + read_file(name);
    }
    std::filesystem::create_directory(work + "/clips");
    write_file(work + "/clips/sample.y4m", y4m);
    // The option run of this case gives no --to. Both stop at the same place, because the ten
    // frames are numbered 0 to 9.
    write_file(work + "/videorc.stream", "input clips/sample.y4m\ndestination out/\noutput sample\nto 9\n"
                                         "block 16\nrange 7\n");
    write_file(work + "/videorc.eight", "source frames/\ndestination out/\nsequence sample\noutput sample\n"
                                        "to 9\ntype 1\nwidth 352\nheight 288\nblock 8\nrange 4\n");
    std::filesystem::create_directory(work + "/rc");
    std::filesystem::copy_file(work + "/videorc.sample", work + "/rc/sample");

    const struct {
        const char *what;
        const char *file_run, *option_run;
        // False where the two runs reach the same result by different settings lines, such as
        // "video to: 9" against "video to: end", or a block size echoed twice when an option
        // overrides the file.
        bool same_echo;
    } cases[] = {
        {"frame files, every setting but the defaults",
         "sample", "--source frames --sequence sample --output sample -o out --to 9 --type 1 --size 352x288", true},
        {"frame files to the end, and the defaults of the stem and the size of a block", "sample",
         "--source=frames/ --sequence=sample -o out/ --type=1 --width 352 --height 288", false},
        {"a stream, with the output named after it, into a folder made for it", "stream",
         "-i clips/sample.y4m -o out --block 16", false},
        {"options over the run-control file", "eight", "sample --block 8 --range=4", false},
        {"a run-control file at a path", "sample", "-c rc/sample", true},
    };
    for (const char *program : {BLOCKMOTION_PROGRAM, BLOCKMOTION_REPORT}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(program) + ": " + c.what);
            // Removed before both runs, so that files left by one cannot pass for output of the
            // other, and each run has to make the folder itself.
            std::filesystem::remove_all(work + "/out");
            const Outcome by_file = run_in(work, shell_quoted(program) + " " + c.file_run);
            const auto file_outputs = files_below(work + "/out");
            std::filesystem::remove_all(work + "/out");
            const Outcome by_options = run_in(work, shell_quoted(program) + " " + c.option_run);
            const auto option_outputs = files_below(work + "/out");
            EXPECT_EQ(by_file.status, 0) << by_file.err;
            EXPECT_EQ(by_options.status, 0) << by_options.err;
            EXPECT_EQ(by_options.err, by_file.err);
            // Compared as a bool, so a failure prints the two counts and not the bytes of every
            // picture.
            EXPECT_TRUE(option_outputs == file_outputs) << option_outputs.size() << " files, not " << file_outputs.size();
            if (std::string(program) == BLOCKMOTION_REPORT) {
                // Ten frames give nine results of each kind, because the first frame serves only
                // as a reference.
                EXPECT_EQ(file_outputs.size(), 19u) << "9 pictures, 9 compensated frames, the CSV file";
            }
            const std::size_t file_loop = by_file.out.find("\nProcessing");
            const std::size_t option_loop = by_options.out.find("\nProcessing");
            // Must hold before the substr() calls below, which throw if given npos as a start.
            ASSERT_NE(file_loop, std::string::npos);
            ASSERT_NE(option_loop, std::string::npos);
            // The echo of the settings, then the frame loop.
            if (c.same_echo) {
                EXPECT_EQ(by_options.out.substr(0, option_loop), by_file.out.substr(0, file_loop));
            }
            // The frame loops must agree even where the echoes may differ. Search times vary from
            // run to run, so they are taken out of both sides first.
            EXPECT_EQ(untimed(by_options.out.substr(option_loop)), untimed(by_file.out.substr(file_loop)));
        }
    }
}
