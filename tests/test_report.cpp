// blockmotion-report run as a program on the generated sample and on small
// hand-made sequences: its files agree with the block search run here, its
// summary lines with those files, and its failures stop it with status 1.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "motion/motion.h"
#include "picture/picture.h"
#include "png_read.h"
#include "support.h"
#include "tests/reference/reference.h"

namespace {

// The geometry of the generated sample: 288 / 16 = 18 rows of 352 / 16 = 22 blocks. Both sides are
// multiples of 16, so the blocks cover the whole frame, and sums over blocks equal sums over
// pixels. Frame 0 serves as a reference alone, which leaves 9 searched frames.
constexpr int width = 352, height = 288, block = 16, range = 7, frame_count = 10;
// 18 * 22 = 396, and 9 * 396 = 3564 for the whole run. Both numbers also stand as literals in the
// expected summary lines, so a change of geometry has to be made there too.
constexpr int blocks_per_frame = (height / block) * (width / block);

// What a finished command left behind. A status of -1 means that the shell itself did not exit
// normally, so it cannot match the 0 or 1 that the tests expect.
struct Outcome {
    int status;
    std::string out, err;
};

// Runs command (a shell command line) in folder, capturing its standard
// output and error in files outside that folder.
Outcome run_in(const std::string &folder, const std::string &command)
{
    // One capture folder serves the whole process and each run overwrites its two files, so they
    // are read back before returning. Keeping them out of the command's folder matters because
    // tests compare that folder's tree before and after a run.
    static const std::string capture = make_temp_dir();
    const std::string out = capture + "/stdout", err = capture + "/stderr";
    // The redirections bind to the last command of the && chain. With a prefix such as "mkdir x &&
    // " in front of the report, just the report's own output is captured.
    const std::string line = "cd " + shell_quoted(folder) + " && " + command + " >" + shell_quoted(out) +
                             " 2>" + shell_quoted(err);
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

// The program path is quoted but args is not, so the shell splits args into words: "--pictures png
// png" arrives as three arguments and "" as none. An argument with a space or a shell character
// would have to be quoted by the caller.
std::string report_command(const std::string &args)
{
    return shell_quoted(BLOCKMOTION_REPORT) + " " + args;
}

// Returns void because ASSERT_EQ needs that. A failure ends this function but not its caller,
// which carries on with whatever the folder holds.
void make_sample(const std::string &folder)
{
    ASSERT_EQ(std::system((shell_quoted(BLOCKMOTION_MAKE_SAMPLE) + " " + shell_quoted(folder)).c_str()), 0);
}

// Every file and folder below root, as paths relative to it.
std::set<std::string> tree(const std::string &root)
{
    // A sorted set makes two listings comparable whatever order the directory iterator delivers.
    // std::filesystem::relative resolves symbolic links, so a link would be listed under its
    // target's path.
    std::set<std::string> paths;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
        paths.insert(std::filesystem::relative(entry.path(), root).string());
    return paths;
}

// One line of the vectors file, with the fields in column order. (ref_row, ref_col) is the match
// in the previous frame and (dy, dx) its offset from (row, col); a block at row 32 matched at row
// 30 has dy = -2.
struct CsvRow {
    int frame, row, col, ref_row, ref_col, dy, dx, sad;
    long long ssd;
};

// The rows after the header, which must be the first line.
std::vector<CsvRow> parse_csv(const std::string &text)
{
    const auto lines = lines_of(text);
    EXPECT_FALSE(lines.empty());
    if (lines.empty())
        return {};
    EXPECT_EQ(lines[0], "frame,row,col,ref_row,ref_col,dy,dx,sad,ssd");
    std::vector<CsvRow> rows;
    // Starts at 1 to pass over the header, so rows[i] comes from lines[i + 1].
    for (std::size_t i = 1; i < lines.size(); i++) {
        CsvRow r;
        // The return value counts the fields converted, so a row with a missing or malformed
        // figure is reported together with its text.
        EXPECT_EQ(std::sscanf(lines[i].c_str(), "%d,%d,%d,%d,%d,%d,%d,%d,%lld", &r.frame, &r.row, &r.col,
                              &r.ref_row, &r.ref_col, &r.dy, &r.dx, &r.sad, &r.ssd), 9)
            << lines[i];
        rows.push_back(r);
    }
    return rows;
}

// The figures of a summary line ("frame N: ..." or "total: ...").
struct Summary {
    // A figure that the line lacks stays at -1, which no real figure here takes. The last two are
    // present in --exhaustive runs alone, so a plain line leaves optimal and ratio at -1.
    long long blocks = -1;
    double mad = -1, psnr = -1, search = -1, optimal = -1, ratio = -1;
};

Summary parse_summary(const std::string &line)
{
    Summary s;
    // Starting at "blocks " passes over the differing beginnings "frame 3: " and "total: frames 9,
    // ", so one format reads both kinds of line. sscanf stops at the first mismatch and leaves the
    // remaining figures untouched.
    const std::size_t at = line.find("blocks ");
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos)
        std::sscanf(line.c_str() + at, "blocks %lld, mean abs diff %lf, PSNR %lf dB, search %lf s, "
                                       "optimal fraction %lf, SAD ratio %lf",
                    &s.blocks, &s.mad, &s.psnr, &s.search, &s.optimal, &s.ratio);
    return s;
}

// The header of a file of write_ppm_image, checked, and its raster.
std::string raster_of(const std::string &file, const std::string &magic, int w, int h, int channels)
{
    // For the compensated sample frame this is "P5", "352 288" and "255", each ended by a newline:
    // 3 + 8 + 4 = 15 bytes ahead of 101,376 pixels.
    const std::string header = magic + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    EXPECT_EQ(file.substr(0, header.size()), header);
    EXPECT_EQ(file.size(), header.size() + static_cast<std::size_t>(w) * h * channels);
    // substr throws when its start lies past the end, so a file shorter than its header gives an
    // empty raster instead. The checks above do not stop the caller, which is why callers assert
    // the raster's size before indexing into it.
    return file.size() > header.size() ? file.substr(header.size()) : std::string();
}

// Appends a dot and at least three digits: ("sample", 3) gives "sample.003". Callers add ".ppm",
// ".png" or ".comp.pgm", or nothing for an input frame.
std::string frame_name(const std::string &stem, int n)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%03d", n);
    return stem + digits;
}

// Peak signal-to-noise ratio in dB, from a sum of squared differences over that many pixels. A
// mean squared error of 65.025 gives 10 * log10(65025 / 65.025) = 30 dB. Identical pictures would
// divide by zero, so they give infinity.
double psnr(double ssd, double pixels)
{
    return ssd == 0.0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / (ssd / pixels));
}

// The sample, reported on once as it is and once with --exhaustive into
// another folder, and blockmotion's own output on it.
class Report : public testing::Test {
protected:
    // Runs once before the first test of the suite, because three runs of the programs are too
    // much to repeat for every test. Tests read these results and leave them unchanged; a test
    // that needs other output works in a folder of its own.
    static void SetUpTestSuite()
    {
        dir_ = make_temp_dir();
        make_sample(dir_);
        std::string videorc = read_file(dir_ + "/videorc.sample");
        // 16 is the length of "destination out/". The replacement is of the same length, and
        // replace throws if the sample's run-control file no longer holds that text, so such a
        // change cannot pass unnoticed.
        videorc.replace(videorc.find("destination out/"), 16, "destination exh/");
        write_file(dir_ + "/videorc.exh", videorc);
        std::filesystem::create_directory(dir_ + "/out");
        std::filesystem::create_directory(dir_ + "/exh");
        plain_ = run_in(dir_, report_command("sample"));
        exhaustive_ = run_in(dir_, report_command("--exhaustive exh"));
        // Uses the same run-control file as the plain run, hence the same destination out/. Its
        // output names the same files and can be compared with the report's character by
        // character.
        blockmotion_ = run_in(dir_, shell_quoted(BLOCKMOTION_PROGRAM) + " sample");
        for (int t = 0; t < frame_count; t++)
            pixels_.push_back(read_file(frame_name(dir_ + "/frames/sample", t)));
    }

    static void TearDownTestSuite()
    {
        // The error_code overload keeps a failed removal from throwing, so leftovers in the
        // temporary folder do not fail the suite.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body. If a shared run failed,
        // each test reports that run's error text instead of a trail of mismatches against missing
        // files.
        ASSERT_EQ(plain_.status, 0) << plain_.err;
        ASSERT_EQ(exhaustive_.status, 0) << exhaustive_.err;
        ASSERT_EQ(plain_.err, "");
    }

    // The pyramids are state shared by the search functions, and an ASSERT may leave a test while
    // they are loaded. This also runs after tests that loaded none or have already released them,
    // so release_pyramids must accept that.
    void TearDown() override { release_pyramids(); }

    static int pixel(int t, int r, int c)
    {
        // char may be signed, in which case a level of 200 would read as -56. The cast brings back
        // 0..255 before any subtraction or comparison.
        return static_cast<std::uint8_t>(pixels_[static_cast<std::size_t>(t)][static_cast<std::size_t>(r) * width + c]);
    }

    // Builds the pyramids of frames t - 1 and t for searches in this process.
    static void load_pair(int t)
    {
        // The previous frame goes first and the current one second; swapped, the searches would
        // run backwards in time. Frame 0 has no predecessor, so t starts at 1.
        load_pyramids(width, height, block, range, frame_pixels(t - 1), frame_pixels(t));
    }

    // The pixels of frame t.
    static std::vector<std::uint8_t> frame_pixels(int t)
    {
        const std::string &bytes = pixels_[static_cast<std::size_t>(t)];
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }

    // The summary lines of a run, one per frame, then the totals.
    static std::vector<std::string> summaries(const std::string &out)
    {
        // Order is kept, so with all ten lines present element t - 1 belongs to frame t and the
        // last one holds the totals.
        std::vector<std::string> found;
        for (const std::string &line : lines_of(out))
            if (line.rfind("frame ", 0) == 0 || line.rfind("total: ", 0) == 0)
                found.push_back(line);
        return found;
    }

    // Filled in once by SetUpTestSuite. pixels_[t] holds the raw bytes of input frame t, row by
    // row with no header, which is what pixel() relies on for its index.
    static inline std::string dir_;
    static inline Outcome plain_, exhaustive_, blockmotion_;
    static inline std::vector<std::string> pixels_;
};

} // namespace

TEST_F(Report, PrintsWhatBlockmotionPrintsAndASummaryAfterEachProgressLine)
{
    ASSERT_EQ(blockmotion_.status, 0) << blockmotion_.err;
    const auto lines = lines_of(plain_.out);
    // Gathers the output without its per-frame summary lines, to be compared at the end with what
    // blockmotion printed.
    std::string rest;
    int frame = 0;
    for (std::size_t i = 0; i < lines.size(); i++) {
        // rfind with position 0 can match at the very start alone, which makes it a prefix test
        // that does not scan the rest of the line.
        if (lines[i].rfind("Processing video fname: ", 0) == 0) {
            frame++;
            ASSERT_LT(i + 1, lines.size());
            // The summary has to follow its own progress line directly, and its number has to
            // agree with the count of progress lines so far.
            EXPECT_EQ(lines[i + 1].rfind("frame " + std::to_string(frame) + ": blocks 396, ", 0), 0u) << lines[i + 1];
        }
        // The test is for "frame ", so the "total: " line stays in rest. That is why the expected
        // text ends with a blank line and the totals.
        if (lines[i].rfind("frame ", 0) != 0)
            rest += lines[i] + "\n";
    }
    EXPECT_EQ(frame, frame_count - 1);
    // The totals come last, after a blank line of their own.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back().rfind("total: frames 9, blocks 3564, ", 0), 0u) << lines.back();
    // An exact comparison: apart from summary lines, the report may neither add, drop nor reorder
    // a character of blockmotion's output.
    EXPECT_EQ(rest, blockmotion_.out + "\n" + lines.back() + "\n");
}

TEST_F(Report, CsvHoldsTheVectorOfEveryBlockAsTheSearchDeliversIt)
{
    const auto rows = parse_csv(read_file(dir_ + "/out/sample.vectors.csv"));
    // Has to be an ASSERT, since the loops below index rows without a further check. i runs on
    // through all frames, in the order frame, block row, block column.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>((frame_count - 1) * blocks_per_frame));
    std::size_t i = 0;
    for (int t = 1; t < frame_count; t++) {
        load_pair(t);
        for (int row = 0; row + block <= height; row += block)
            for (int col = 0; col + block <= width; col += block, i++) {
                const CsvRow &r = rows[i];
                int ref_row = -1, ref_col = -1;
                // The same search in this process, on the pair loaded above. -1 in both results
                // beforehand makes a search that sets nothing visible as a mismatch.
                search_block(row, col, ref_row, ref_col);
                // The position is asserted and the figures are expected: once a row is out of
                // place every later comparison would fail as well, while a wrong figure says
                // something about its own block.
                ASSERT_EQ(r.frame, t);
                ASSERT_EQ(r.row, row);
                ASSERT_EQ(r.col, col);
                EXPECT_EQ(r.ref_row, ref_row) << "frame " << t << " block " << row << "," << col;
                EXPECT_EQ(r.ref_col, ref_col) << "frame " << t << " block " << row << "," << col;
                EXPECT_EQ(r.dy, r.ref_row - row);
                EXPECT_EQ(r.dx, r.ref_col - col);
                EXPECT_EQ(r.sad, block_sad(row, col, r.ref_row, r.ref_col));
                // Summed from the raw input frames rather than the pyramids, so it checks the CSV
                // independently of the search code. The largest possible value is 256 * 255 * 255
                // = 16,646,400.
                long long ssd = 0;
                for (int y = 0; y < block; y++)
                    for (int x = 0; x < block; x++) {
                        const int d = pixel(t, row + y, col + x) - pixel(t - 1, r.ref_row + y, r.ref_col + x);
                        ssd += d * d;
                    }
                EXPECT_EQ(r.ssd, ssd);
            }
    }
    // --exhaustive changes no vector.
    EXPECT_EQ(read_file(dir_ + "/exh/sample.vectors.csv"), read_file(dir_ + "/out/sample.vectors.csv"));
}

TEST_F(Report, CompensatedFramesPredictBetterThanThePreviousFrame)
{
    const auto rows = parse_csv(read_file(dir_ + "/out/sample.vectors.csv"));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>((frame_count - 1) * blocks_per_frame));
    const auto lines = summaries(plain_.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(frame_count));
    double all_sad = 0, all_ssd = 0;
    for (int t = 1; t < frame_count; t++) {
        const std::string comp = raster_of(read_file(frame_name(dir_ + "/out/sample", t) + ".comp.pgm"), "P5", width, height, 1);
        ASSERT_EQ(comp.size(), static_cast<std::size_t>(width) * height);
        // Each block of the compensated frame is the previous frame's block at its match.
        for (int b = 0; b < blocks_per_frame; b++) {
            // Rows lie frame after frame with 396 each, starting at frame 1: block 5 of frame 3 is
            // row 2 * 396 + 5 = 797.
            const CsvRow &r = rows[static_cast<std::size_t>((t - 1) * blocks_per_frame + b)];
            for (int y = 0; y < block; y++)
                for (int x = 0; x < block; x++)
                    ASSERT_EQ(static_cast<std::uint8_t>(comp[static_cast<std::size_t>((r.row + y) * width + r.col + x)]),
                              pixel(t - 1, r.ref_row + y, r.ref_col + x))
                        << "frame " << t << " block " << r.row << "," << r.col;
        }
        // Errors over the whole frame, for the compensated frame and, as the yardstick, for the
        // previous frame used unchanged as the prediction.
        double comp_sad = 0, comp_ssd = 0, prev_ssd = 0;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                const int d = pixel(t, y, x) - static_cast<std::uint8_t>(comp[static_cast<std::size_t>(y * width + x)]);
                const int p = pixel(t, y, x) - pixel(t - 1, y, x);
                comp_sad += std::abs(d);
                comp_ssd += d * d;
                prev_ssd += p * p;
            }
        const double pixels = static_cast<double>(width) * height;
        // 3 dB more means that compensation must at least roughly halve the squared error, as
        // 10^0.3 is about 2.
        EXPECT_GT(psnr(comp_ssd, pixels), psnr(prev_ssd, pixels) + 3.0) << "frame " << t;

        const Summary s = parse_summary(lines[static_cast<std::size_t>(t - 1)]);
        EXPECT_EQ(s.blocks, blocks_per_frame);
        // The figures were rounded when printed. The tolerances are half a unit of the third
        // decimal for the mean difference and of the second for the PSNR.
        EXPECT_NEAR(s.mad, comp_sad / pixels, 0.0005) << lines[static_cast<std::size_t>(t - 1)];
        EXPECT_NEAR(s.psnr, psnr(comp_ssd, pixels), 0.005) << lines[static_cast<std::size_t>(t - 1)];
        // Read from the clock, so nothing beyond its presence can be checked: a line without it
        // would leave -1.
        EXPECT_GE(s.search, 0.0);
        all_sad += comp_sad;
        all_ssd += comp_ssd;
    }
    const Summary total = parse_summary(lines.back());
    // The totals come from the pooled errors of all nine frames over 9 * 101,376 = 912,384 pixels.
    // A mean of the nine PSNR values would be another number, because the logarithm is not linear.
    const double all_pixels = static_cast<double>(frame_count - 1) * width * height;
    EXPECT_EQ(total.blocks, (frame_count - 1) * blocks_per_frame);
    EXPECT_NEAR(total.mad, all_sad / all_pixels, 0.0005) << lines.back();
    EXPECT_NEAR(total.psnr, psnr(all_ssd, all_pixels), 0.005) << lines.back();
}

TEST_F(Report, PicturesShowTheFrameInGreyAndEveryMotionInColour)
{
    const auto rows = parse_csv(read_file(dir_ + "/out/sample.vectors.csv"));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>((frame_count - 1) * blocks_per_frame));
    for (int t = 1; t < frame_count; t++) {
        const std::string picture = raster_of(read_file(frame_name(dir_ + "/out/sample", t) + ".ppm"), "P6", width, height, 3);
        ASSERT_EQ(picture.size(), static_cast<std::size_t>(width) * height * 3);
        // Channel k (0 to 2) of the pixel at row r, column c; the raster holds three bytes per
        // pixel, row by row.
        const auto rgb = [&](int r, int c, int k) {
            return static_cast<std::uint8_t>(picture[static_cast<std::size_t>((r * width + c) * 3 + k)]);
        };
        // Where nothing is drawn the picture is grey, a rising function of the
        // frame's level; the centres of blocks that stayed hold a mark of their own.
        std::set<int> marks;
        for (int b = 0; b < blocks_per_frame; b++) {
            const CsvRow &v = rows[static_cast<std::size_t>((t - 1) * blocks_per_frame + b)];
            // Centres are kept as row * width + column. A still block at (32, 48) has its centre
            // at (40, 56), stored as 40 * 352 + 56 = 14136.
            if (v.dy == 0 && v.dx == 0)
                marks.insert((v.row + block / 2) * width + v.col + block / 2);
        }
        // For each level of the input frame, the grey it is shown as, or -1 while that level has
        // not been met. The first pixel of a level sets the entry and later ones must agree, which
        // shows that the grey depends on the level alone.
        int level_of[256];
        std::fill(std::begin(level_of), std::end(level_of), -1);
        int grey = 0;
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++) {
                // Unequal channels mean that something coloured is drawn there. The centres of
                // still blocks need their own exclusion because their mark may itself be grey.
                if (rgb(r, c, 0) != rgb(r, c, 1) || rgb(r, c, 1) != rgb(r, c, 2) || marks.count(r * width + c) != 0)
                    continue;
                grey++;
                int &level = level_of[pixel(t, r, c)];
                if (level < 0)
                    level = rgb(r, c, 0);
                ASSERT_EQ(level, rgb(r, c, 0)) << "frame " << t << " pixel " << r << "," << c;
            }
        // Guards the check above against passing on too few pixels: more than 81,100 of the
        // 101,376 must have been compared.
        EXPECT_GT(grey, width * height * 8 / 10) << "frame " << t;
        int last = -1;
        // Walks the levels upwards and passes over those the frame does not contain. Equal
        // neighbours are allowed, so the mapping may merge levels but not reverse them.
        for (int level : level_of)
            if (level >= 0) {
                EXPECT_GE(level, last) << "frame " << t;
                last = level;
            }
        // Every block that moved has a coloured line from its centre.
        for (int b = 0; b < blocks_per_frame; b++) {
            const CsvRow &v = rows[static_cast<std::size_t>((t - 1) * blocks_per_frame + b)];
            if (v.dy == 0 && v.dx == 0)
                continue;
            const int r = v.row + block / 2, c = v.col + block / 2;
            EXPECT_FALSE(rgb(r, c, 0) == rgb(r, c, 1) && rgb(r, c, 1) == rgb(r, c, 2))
                << "frame " << t << " block " << v.row << "," << v.col;
        }
    }
}

TEST_F(Report, ExhaustiveFiguresCompareTheSearchWithTheOptimum)
{
    // The SAD found for each block from the CSV file of the run, its optimum
    // from the reference's scan of the whole frame.
    const auto rows = parse_csv(read_file(dir_ + "/exh/sample.vectors.csv"));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>((frame_count - 1) * blocks_per_frame));
    const auto lines = summaries(exhaustive_.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(frame_count));
    const auto plain_lines = summaries(plain_.out);
    long long all_found = 0, all_optimal = 0, all_optimal_blocks = 0;
    for (int t = 1; t < frame_count; t++) {
        // Built from the raw input pixels, so the optimum does not depend on the pyramids that the
        // program's search works with.
        const ReferenceFrame prev{width, height, frame_pixels(t - 1)}, cur{width, height, frame_pixels(t)};
        long long found = 0, optimal = 0, optimal_blocks = 0;
        for (int b = 0; b < blocks_per_frame; b++) {
            const CsvRow &r = rows[static_cast<std::size_t>((t - 1) * blocks_per_frame + b)];
            int best_row, best_col;
            const std::int64_t best = reference_best_match(prev, cur, block, range, r.row, r.col, best_row, best_col);
            // Nothing can beat the optimum. A smaller SAD here would mean that the CSV figure or
            // the reference is wrong.
            EXPECT_GE(r.sad, best) << "frame " << t << " block " << r.row << "," << r.col;
            found += r.sad;
            optimal += best;
            // The comparison adds 1 or 0. A block counts as optimal when its SAD equals the best
            // one, even if the match lies elsewhere, since several positions can tie.
            optimal_blocks += r.sad == best;
        }
        const std::string &line = lines[static_cast<std::size_t>(t - 1)];
        const Summary s = parse_summary(line);
        EXPECT_GE(s.optimal, 0.0) << line;
        EXPECT_LE(s.optimal, 1.0) << line;
        EXPECT_GE(s.ratio, 1.0) << line;
        EXPECT_NEAR(s.optimal, static_cast<double>(optimal_blocks) / blocks_per_frame, 0.0005) << line;
        // The ratio is one of sums, not a mean of ratios. Blocks found at 100 and 300 with optima
        // of 80 and 300 give 400 / 380 = 1.053, where averaging 1.25 and 1 would give 1.125.
        EXPECT_NEAR(s.ratio, static_cast<double>(found) / static_cast<double>(optimal), 0.00005) << line;
        // The figures of the plain run come first, unchanged.
        const std::string &plain = plain_lines[static_cast<std::size_t>(t - 1)];
        // Cut before the search time, which differs from run to run; the comparison figures come
        // after it.
        EXPECT_EQ(line.substr(0, line.find(", search ")), plain.substr(0, plain.find(", search ")));
        all_found += found;
        all_optimal += optimal;
        all_optimal_blocks += optimal_blocks;
    }
    const Summary total = parse_summary(lines.back());
    EXPECT_NEAR(total.optimal, static_cast<double>(all_optimal_blocks) / ((frame_count - 1) * blocks_per_frame), 0.0005);
    EXPECT_NEAR(total.ratio, static_cast<double>(all_found) / static_cast<double>(all_optimal), 0.00005);
    EXPECT_GE(total.ratio, 1.0);
    // Without the option there is no comparison.
    EXPECT_EQ(plain_.out.find("optimal"), std::string::npos);
}

// Standard output with the search times, read from the clock, left out.
std::string untimed(std::string out)
{
    const std::string figure = ", search ";
    for (std::size_t at = 0; (at = out.find(figure, at)) != std::string::npos;) {
        at += figure.size();
        // Takes out the digits and the point and keeps the words around them: ", search 0.123 s"
        // becomes ", search  s". If the text ended within the number, find_first_not_of would give
        // npos and erase would remove up to the end.
        out.erase(at, out.find_first_not_of("0123456789.", at) - at);
    }
    return out;
}

// Text with every " FROM" made " TO": the destination in the echo and the names.
std::string with_destination(std::string text, const std::string &from, const std::string &to)
{
    // The leading space keeps a match from starting in the middle of a path or word, and it is
    // left in place. The next search begins at the last character of the replacement, so the
    // replacement is not matched again.
    for (std::size_t at = 0; (at = text.find(" " + from, at)) != std::string::npos; at += to.size())
        text.replace(at + 1, from.size(), to);
    return text;
}

// A copy of the sample in a folder of its own, with the run-control file
// "NAME" writing into DESTINATION.
std::string sample_copy(const std::string &name, const std::string &destination)
{
    const std::string folder = make_temp_dir();
    make_sample(folder);
    std::string text = read_file(folder + "/videorc.sample");
    // videorc.sample itself stays as it was and the changed text goes to a second run-control file
    // beside it. The destination folder is made beforehand; the caller removes the whole copy.
    text.replace(text.find("destination out/"), 16, "destination " + destination);
    write_file(folder + "/videorc." + name, text);
    std::filesystem::create_directory(folder + "/" + destination);
    return folder;
}

TEST_F(Report, PngPicturesAreTheFieldWithItsLegendAndTheCompensatedFrames)
{
    const std::string folder = sample_copy("png", "png/");
    // The first "png" is the value of --pictures, the second the name of the run-control file
    // videorc.png.
    const Outcome outcome = run_in(folder, report_command("--pictures png png"));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    // The same lines, which name the .ppm files, and the same CSV file.
    EXPECT_EQ(untimed(outcome.out), with_destination(untimed(plain_.out), "out/", "png/"));
    EXPECT_EQ(read_file(folder + "/png/sample.vectors.csv"), read_file(dir_ + "/out/sample.vectors.csv"));
    std::set<std::string> names = {"sample.vectors.csv"};
    for (int t = 1; t < frame_count; t++) {
        const std::string stem = frame_name("sample", t);
        names.insert({stem + ".png", stem + ".comp.png"});
        std::string pixels, error;
        int w = 0, h = 0, channels = 0;
        // The compensated frame: the pixels of the PGM file.
        ASSERT_TRUE(read_png(folder + "/png/" + stem + ".comp.png", pixels, w, h, channels, error)) << stem << ": " << error;
        EXPECT_EQ(w, width) << stem;
        EXPECT_EQ(h, height) << stem;
        EXPECT_EQ(channels, 1) << stem;
        // EXPECT_TRUE on the comparison instead of EXPECT_EQ, which would print both rasters of
        // 101,376 bytes on a failure.
        EXPECT_TRUE(pixels == raster_of(read_file(dir_ + "/out/" + stem + ".comp.pgm"), "P5", width, height, 1))
            << stem << ".comp.png differs from the PGM file";
        // The field: the frame and the legend strip under it.
        ASSERT_TRUE(read_png(folder + "/png/" + stem + ".png", pixels, w, h, channels, error)) << stem << ": " << error;
        EXPECT_EQ(w, width) << stem;
        // The field picture is taller than the frame by the strip that legend_height gives for
        // this width, so its raster cannot be compared directly with the PPM file's.
        EXPECT_EQ(h, height + legend_height(width)) << stem;
        EXPECT_EQ(channels, 3) << stem;
    }
    // An exact set: the CSV file and two pictures for each of 9 frames make 19 names. A .ppm file
    // or a temporary one left behind would fail here.
    EXPECT_EQ(tree(folder + "/png"), names);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(Report, NoPicturesWritesTheCsvAndTheSummariesOnly)
{
    const std::string folder = sample_copy("none", "none/");
    const Outcome outcome = run_in(folder, report_command("--exhaustive --pictures none none"));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(untimed(outcome.out), with_destination(untimed(exhaustive_.out), "exh/", "none/"));
    EXPECT_EQ(read_file(folder + "/none/sample.vectors.csv"), read_file(dir_ + "/out/sample.vectors.csv"));
    EXPECT_EQ(tree(folder + "/none"), std::set<std::string>{"sample.vectors.csv"});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(Report, LinksAtOutputNamesAreReplacedNotFollowed)
{
    // Stale links from an earlier layout: a picture's name pointing at the
    // next input frame, which the run would have overwritten before reading
    // it; a compensated frame's at a frame already read; the CSV file's at the
    // run-control file; and one pointing nowhere.
    const std::string folder = sample_copy("links", "out/");
    const struct { const char *name, *target; } links[] = {
        {"out/sample.005.ppm", "../frames/sample.006"},
        {"out/sample.002.comp.pgm", "../frames/sample.001"},
        {"out/sample.vectors.csv", "../videorc.sample"},
        {"out/sample.007.ppm", "../nowhere/file"},
    };
    // Relative targets are resolved from the link's own folder out/, hence the leading "../".
    for (const auto &l : links)
        std::filesystem::create_symlink(l.target, folder + "/" + l.name);
    const auto before = tree(folder + "/frames");
    const Outcome outcome = run_in(folder, report_command("links"));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(untimed(outcome.out), untimed(plain_.out));
    // Compared by content, since a write through a link would leave the input's name in place and
    // change its bytes.
    for (int t = 0; t < frame_count; t++)
        EXPECT_TRUE(read_file(frame_name(folder + "/frames/sample", t)) == pixels_[static_cast<std::size_t>(t)])
            << "input frame " << t << " was written over";
    EXPECT_EQ(read_file(folder + "/videorc.sample"), read_file(dir_ + "/videorc.sample"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/nowhere"));
    EXPECT_EQ(tree(folder + "/frames"), before);
    for (const auto &l : links) {
        // read_file follows links, so equal contents alone would not show that the link itself was
        // replaced. Both checks are needed.
        EXPECT_FALSE(std::filesystem::is_symlink(folder + "/" + l.name)) << l.name;
        EXPECT_TRUE(read_file(folder + "/" + l.name) == read_file(dir_ + "/" + l.name)) << l.name;
    }
    EXPECT_EQ(tree(folder + "/out"), tree(dir_ + "/out")) << "a temporary file is left, or a file is missing";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(Report, UnusableDestinationStopsTheRunBeforeAnyFrame)
{
    // The destination as given, the folder that the error names, and any text expected ahead of
    // that error.
    const struct { const char *destination, *named, *warning; } cases[] = {
        {"videorc.sample/", "videorc.sample/", ""},  // a file, not a folder
        {"videorc.sample/deeper/", "videorc.sample/deeper/", ""},
    };
    const std::string folder = make_temp_dir();
    make_sample(folder);
    const std::string videorc = read_file(folder + "/videorc.sample");
    for (const auto &c : cases) {
        std::string text = videorc;
        text.replace(text.find("destination out/"), 16, std::string("destination ") + c.destination);
        write_file(folder + "/videorc.bad", text);
        // Taken after videorc.bad is written, so that the comparison below sees nothing but what
        // the run itself added.
        const auto before = tree(folder);
        const Outcome outcome = run_in(folder, report_command("bad"));
        EXPECT_EQ(outcome.status, 1) << c.destination;
        EXPECT_EQ(outcome.err, c.warning + std::string("run_report(): cannot write in destination folder: ") +
                                   c.named + "\n");
        EXPECT_NE(outcome.out.find("search range: 7\n"), std::string::npos) << "the settings are echoed first";
        EXPECT_EQ(outcome.out.find("Processing"), std::string::npos) << c.destination;
        EXPECT_EQ(tree(folder), before) << c.destination;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(Report, MissingDestinationIsMade)
{
    const struct { const char *destination, *folder, *warning; } cases[] = {
        {"missing/", "missing", ""},
        {"missing/deeper/", "missing/deeper", ""},
        // Names join the destination straight to the stem, which start-up says first.
        {"nowhere/prefix-", "nowhere",
         "start_run(): destination nowhere/prefix- does not end in '/': output names join it straight "
         "to the stem, as in nowhere/prefix-sample.001.ppm\n"},
    };
    const std::string folder = make_temp_dir();
    make_sample(folder);
    const std::string videorc = read_file(folder + "/videorc.sample");
    for (const auto &c : cases) {
        std::string text = videorc;
        text.replace(text.find("destination out/"), 16, std::string("destination ") + c.destination);
        write_file(folder + "/videorc.made", text);
        const Outcome outcome = run_in(folder, report_command("--pictures none made"));
        EXPECT_EQ(outcome.status, 0) << c.destination;
        EXPECT_EQ(outcome.err, c.warning) << c.destination;
        EXPECT_TRUE(std::filesystem::is_directory(folder + "/" + c.folder)) << c.destination;
        // Destination and stem are joined with nothing between them, as the program does it:
        // "nowhere/prefix-" leads to nowhere/prefix-sample.vectors.csv.
        EXPECT_EQ(read_file(folder + "/" + c.destination + "sample.vectors.csv"),
                  read_file(dir_ + "/out/sample.vectors.csv"))
            << c.destination;
        const std::string made = c.folder;
        // Removes from the topmost folder down: "missing/deeper" is cut to "missing", and a name
        // without a slash is used whole. Otherwise the next case, and the check after the loop
        // that nothing was made, would find a folder left from before.
        std::filesystem::remove_all(folder + "/" + made.substr(0, made.find('/')));
    }
    // A run that searches no frame makes nothing.
    write_file(folder + "/videorc.none", "destination missing/\nblock 16\n");
    const Outcome outcome = run_in(folder, report_command("none"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(Report, EmptyDestinationIsTheCurrentFolder)
{
    const std::string folder = make_temp_dir();
    make_sample(folder);
    std::string text = read_file(folder + "/videorc.sample");
    text.replace(text.find("destination out/"), 16, "destination ");
    write_file(folder + "/videorc.here", text);
    // run_in changes into the folder first, so the files are expected beside the run-control file
    // and not in out/.
    const Outcome outcome = run_in(folder, report_command("here"));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(read_file(folder + "/sample.vectors.csv"), read_file(dir_ + "/out/sample.vectors.csv"));
    EXPECT_EQ(read_file(folder + "/sample.009.comp.pgm"), read_file(dir_ + "/out/sample.009.comp.pgm"));
    EXPECT_EQ(read_file(folder + "/sample.009.ppm"), read_file(dir_ + "/out/sample.009.ppm"));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// True when this machine lets a command mount a file system of its own
// (root, and a kernel that allows mount namespaces): unshare -m and a tmpfs.
bool small_file_systems_allowed()
{
    // A function-local static: the probe runs once, at the first call, and later calls reuse its
    // answer.
    static const bool allowed = [] {
        const std::string folder = make_temp_dir();
        // Quoted twice because two shells read it: the inner quotes protect the folder name within
        // the script, the outer ones hand the script to sh -c as one word.
        const std::string probe = "unshare -m sh -c " + shell_quoted("mount -t tmpfs -o size=4k probe " + shell_quoted(folder)) +
                                  " >/dev/null 2>&1";
        const int status = std::system(probe.c_str());
        // The mount existed in the probe's own namespace and ended with it. Here the folder is
        // empty, so a plain remove is enough.
        std::filesystem::remove(folder);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return allowed;
}

// A prefix for a command: the command runs with the folder out/ a file system
// of its own of the given size, seen by it alone.
std::string on_small_out(const char *size)
{
    // The command appended to this prefix becomes the arguments of sh -c: its program path arrives
    // as $0 and the rest as "$@", and exec runs them unchanged. The mount lies over the existing
    // out/, so that folder must have been made before.
    return "unshare -m sh -c " + shell_quoted(std::string("mount -t tmpfs -o size=") + size +
                                              " blockmotion-test out && exec \"$0\" \"$@\"") + " ";
}

TEST_F(Report, FileThatCannotBeWrittenWholeEndsTheRun)
{
    // A folder in the way of frame 3's picture; a file size limit below one
    // picture, with the limit's signal ignored so that writes fail instead; and
    // a compensated frame and the CSV file on a full disk. The disk of 190
    // pages (4 KiB) holds frame 1's files, the CSV file and frame 2's picture
    // (179 pages), not frame 2's compensated frame (25 more); the one of 102
    // pages holds frame 1's picture and compensated frame (100 pages) and the
    // CSV header, not frame 1's rows (12,310 bytes).
    const struct { const char *what; std::string prefix; const char *message; int last_progress; } cases[] = {
        {"folder", "mkdir out/sample.003.ppm && ", "write_ppm_image(): cannot replace file: out/sample.003.ppm\n", 3},
        {"limit", "trap '' XFSZ && ulimit -f 64 && ", "write_ppm_image(): write error: out/sample.001.ppm\n", 1},
        {"full compensated frame", on_small_out("760k"), "write_ppm_image(): write error: out/sample.002.comp.pgm\n", 2},
        {"full CSV", on_small_out("408k"), "run_report(): write error: out/sample.vectors.csv\n", 1},
    };
    for (const auto &c : cases) {
        // Just the cases that mount a disk depend on the machine; the other two run in any case.
        if (c.prefix.find("unshare") != std::string::npos && !small_file_systems_allowed()) {
            std::cout << "skipped, this machine does not let a test mount a small file system: " << c.what << "\n";
            continue;
        }
        const std::string folder = make_temp_dir();
        make_sample(folder);
        std::filesystem::create_directory(folder + "/out");
        const Outcome outcome = run_in(folder, c.prefix + report_command("sample"));
        EXPECT_EQ(outcome.status, 1) << c.what;
        // Compares the beginning alone, since the program may add further lines after the message.
        EXPECT_EQ(outcome.err.substr(0, std::string(c.message).size()), c.message) << c.what;
        // The progress line of the failing frame is printed before its files are written, so it
        // must appear. The next frame's name, this frame's summary and the totals must not.
        const std::string progress = frame_name("Processing video fname: out/sample", c.last_progress) + ".ppm\n";
        EXPECT_NE(outcome.out.find(progress), std::string::npos) << c.what;
        EXPECT_EQ(outcome.out.find(frame_name("out/sample", c.last_progress + 1)), std::string::npos) << c.what;
        EXPECT_EQ(outcome.out.find("frame " + std::to_string(c.last_progress) + ":"), std::string::npos) << c.what;
        EXPECT_EQ(outcome.out.find("total:"), std::string::npos) << c.what;
        // The files of the frames before stay, none of the frame that failed
        // (where they can be seen: a small file system goes with its command).
        if (c.prefix.find("unshare") == std::string::npos) {
            for (int t = 1; t < c.last_progress; t++)
                EXPECT_EQ(read_file(frame_name(folder + "/out/sample", t) + ".ppm"),
                          read_file(frame_name(dir_ + "/out/sample", t) + ".ppm")) << c.what;
            // Asks for a regular file rather than for existence: in the "folder" case a directory
            // of that name is there on purpose.
            EXPECT_FALSE(std::filesystem::is_regular_file(frame_name(folder + "/out/sample", c.last_progress) + ".ppm"))
                << c.what;
            for (const std::string &name : tree(folder + "/out"))
                EXPECT_NE(name[0], '.') << c.what << ": a temporary file is left: " << name;
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

TEST_F(Report, StandardOutputThatCannotBeWrittenFails)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    const std::string folder = make_temp_dir();
    make_sample(folder);
    std::filesystem::create_directory(folder + "/out");
    // Not through run_in, which would send standard output to a file. Writes to /dev/full fail as
    // on a full disk, while the messages go to err.txt.
    const std::string line = "cd " + shell_quoted(folder) + " && " + report_command("sample") + " >/dev/full 2>err.txt";
    const int status = std::system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    // The run stops after the first frame, whose lines could not be written,
    // its CSV rows whole.
    EXPECT_EQ(read_file(folder + "/err.txt"),
              "run_report(): cannot write standard output\nrun_report(): the last frame written whole is 1\n");
    const std::string csv = read_file(dir_ + "/out/sample.vectors.csv");
    // Every row starts with its frame number, so the first "\n2," marks the start of frame 2. The
    // + 1 keeps the newline that ends frame 1's last row.
    EXPECT_EQ(read_file(folder + "/out/sample.vectors.csv"), csv.substr(0, csv.find("\n2,") + 1));
    EXPECT_FALSE(std::filesystem::exists(folder + "/out/sample.002.ppm"));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(Report, WrongArgumentsGiveTheUsage)
{
    const char *const lists[] = {"", "--exhaustive", "sample sample", "--exhaustive a b",
                                 "--exhaustive --exhaustive", "--pictures sample",
                                 "--pictures gif sample", "--pictures png", "--pictures=gif sample",
                                 "--pictures png --pictures none sample", "--pictures=png --pictures=png sample",
                                 "--pictures png --exhaustive", "--pictures PNG sample", "--truth",
                                 "--truth sample", "--truth a --truth b sample", "--flo --flo sample",
                                 "--flo=1 sample", "--flo", "--method", "--method tss",
                                 "--method tss --method ds sample", "sample --flo --help", "--lambda",
                                 "--lambda 1 --lambda 2 sample"};
    // Run in the shared folder, as a rejected command line must end before any output. The usage
    // names the program by the path it was started with.
    for (const char *args : lists) {
        const Outcome outcome = run_in(dir_, report_command(args));
        EXPECT_EQ(outcome.status, 1) << "'" << args << "'";
        EXPECT_EQ(outcome.err, std::string("Usage: ") + BLOCKMOTION_REPORT +
                                   " [--exhaustive] [--method NAME[,NAME]...] [--subpel 2|4] [--cost sad|satd] [--lambda L] [--pictures ppm|png|none] [--truth FILE] [--flo]"
                                   " [--npz] [--json] videorc\n")
            << args;
        EXPECT_EQ(outcome.out, "") << args;
    }
}

TEST_F(Report, OwnOptionsGoAnywhereAndTakeTheirValueAfterEquals)
{
    // As the options of the settings do: after NAME too, and --NAME=VALUE.
    const std::string folder = sample_copy("anywhere", "out/");
    // Both orders run into the same folder, the second over the files of the first, and must give
    // the output of the shared --exhaustive run apart from the destination.
    const char *const lists[] = {"anywhere --exhaustive --pictures none", "--pictures=none anywhere --exhaustive"};
    for (const char *args : lists) {
        const Outcome outcome = run_in(folder, report_command(args));
        EXPECT_EQ(outcome.status, 0) << args << ": " << outcome.err;
        EXPECT_EQ(untimed(outcome.out), with_destination(untimed(exhaustive_.out), "exh/", "out/")) << args;
        EXPECT_EQ(tree(folder + "/out"), std::set<std::string>{"sample.vectors.csv"}) << args;
    }
    const Outcome unknown = run_in(folder, report_command("--fast anywhere"));
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "parse_command_line(): unknown option --fast: see '" + std::string(BLOCKMOTION_REPORT) +
                               " --help'\n");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(Report, EachMethodDeliversItsMatchesAndCountsItsPoints)
{
    // Every method of the table with --exhaustive: its CSV rows are the
    // matches its search procedure delivers here, and each summary line ends
    // with the mean of its points, counted here: the procedure's count for a
    // classic search, the window for the exhaustive one, the stages' offer
    // for the program's.
    const std::string folder = sample_copy("m", "m/");
    for (int m = 0; m < search_method_count; m++) {
        const std::string method = search_methods[m].name;
        const Outcome outcome = run_in(folder, report_command("--exhaustive --method " + method + " --pictures none m"));
        ASSERT_EQ(outcome.status, 0) << method << ": " << outcome.err;
        EXPECT_EQ(outcome.err, "") << method;
        const auto rows = parse_csv(read_file(folder + "/m/sample.vectors.csv"));
        ASSERT_EQ(rows.size(), static_cast<std::size_t>((frame_count - 1) * blocks_per_frame)) << method;
        const auto lines = summaries(outcome.out);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(frame_count)) << method;
        // Reads the number after the last ", points ", a text of 9 characters, or gives -1 when
        // the line has none, which cannot pass for a mean.
        const auto points_of = [](const std::string &line) {
            const std::size_t at = line.rfind(", points ");
            return at == std::string::npos ? -1.0 : std::strtod(line.c_str() + at + 9, nullptr);
        };
        std::size_t i = 0;
        long long all_points = 0;
        // A search from its neighbours' vectors runs as the frame pass runs
        // it, the vectors of the frame before kept from frame to frame.
        MotionHistory history;
        // Two entries per block in raster order, the match's row at 2 * b and its column at 2 * b
        // + 1. Like the history, it is made anew for each method and lives through all its frames,
        // so one method's vectors do not reach the next.
        std::vector<std::int32_t> frame_positions(2 * blocks_per_frame);
        for (int t = 1; t < frame_count; t++) {
            load_pair(t);
            // Made after the pair is loaded and before any search; the release at the end of the
            // loop body means this is repeated for every frame.
            ASSERT_TRUE(create_point_marks());
            long long frame_points = 0;
            // Such a search has to take the frame as a whole. It returns the points of all blocks
            // together, so points stays 0 for each block below and nothing is counted twice.
            if (search_methods[m].needs_neighbours)
                frame_points = search_frame(m, frame_positions.data(), &history);
            for (int b = 0; b < blocks_per_frame; b++, i++) {
                const CsvRow &r = rows[i];
                int ref_row = -1, ref_col = -1, points = 0;
                if (search_methods[m].needs_neighbours) {
                    ref_row = frame_positions[2 * static_cast<std::size_t>(b)];
                    ref_col = frame_positions[2 * static_cast<std::size_t>(b) + 1];
                } else if (method == "pyramid") {
                    search_block(r.row, r.col, ref_row, ref_col);
                    points = count_pyramid_points(r.row, r.col);
                } else if (method == "exhaustive") {
                    search_block_exhaustive(r.row, r.col, ref_row, ref_col);
                    int row_min, row_max, col_min, col_max;
                    search_window(r.row, r.col, row_min, row_max, col_min, col_max);
                    // Both bounds belong to the window, hence the + 1: rows 0 to 14 are 15 rows,
                    // and with as many columns that makes 225 points.
                    points = (row_max - row_min + 1) * (col_max - col_min + 1);
                } else {
                    // The other searches count their points as they search.
                    ASSERT_EQ(search_methods[m].points, nullptr) << method << ": no count of its points here";
                    points = search_block_by_method(m, r.row, r.col, ref_row, ref_col);
                }
                ASSERT_EQ(std::pair(r.ref_row, r.ref_col), std::pair(ref_row, ref_col))
                    << method << ", frame " << t << " block " << r.row << "," << r.col;
                frame_points += points;
            }
            const std::string &line = lines[static_cast<std::size_t>(t - 1)];
            EXPECT_NEAR(points_of(line), static_cast<double>(frame_points) / blocks_per_frame, 0.005) << line;
            EXPECT_GE(parse_summary(line).ratio, 1.0) << line;
            all_points += frame_points;
            release_pyramids();
        }
        EXPECT_NEAR(points_of(lines.back()),
                    static_cast<double>(all_points) / ((frame_count - 1) * blocks_per_frame), 0.005)
            << lines.back();
        // The program's own search named gives the run without the option and
        // the points; the exhaustive one finds the optimum everywhere.
        if (method == "pyramid") {
            std::string out = untimed(outcome.out);
            // Cuts from ", points " to the end of that line, keeping the newline, until no line
            // has the figure. What remains should equal the run without --method.
            for (std::size_t at; (at = out.find(", points ")) != std::string::npos;)
                out.erase(at, out.find('\n', at) - at);
            EXPECT_EQ(out, with_destination(untimed(exhaustive_.out), "exh/", "m/"));
        }
        if (method == "exhaustive") {
            // Exact equality is meant: every block must reach the optimum, and 1 is printed and
            // read back without rounding.
            EXPECT_EQ(parse_summary(lines.back()).optimal, 1.0) << lines.back();
        }
    }
    // Without the option there are no points.
    EXPECT_EQ(plain_.out.find("points"), std::string::npos);
    EXPECT_EQ(exhaustive_.out.find("points"), std::string::npos);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(Report, FiguresCoverOnlyTheBlocksAndSurviveAFrameWithoutAny)
{
    // Two random frames: one smaller than a block, and one with margins that
    // no block covers, where the compensated frame holds the previous frame.
    const struct { int width, height, blocks; } cases[] = {{8, 8, 0}, {40, 20, 2}};
    for (const auto &c : cases) {
        const std::string folder = make_temp_dir();
        write_file(folder + "/videorc.tiny", "source ./\ndestination \nsequence tiny\noutput tiny\nfrom 0\nto 1\n"
                                             "type 0\nwidth " + std::to_string(c.width) + "\nheight " +
                                             std::to_string(c.height) + "\nblock 16\nrange 7\n");
        const auto prev = random_pixels(c.width, c.height, 61);
        const auto cur = random_pixels(c.width, c.height, 62);
        write_file(folder + "/tiny.0", std::string(prev.begin(), prev.end()));
        write_file(folder + "/tiny.1", std::string(cur.begin(), cur.end()));
        const Outcome outcome = run_in(folder, report_command("--exhaustive tiny"));
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const auto lines = summaries(outcome.out);
        ASSERT_EQ(lines.size(), 2u) << outcome.out;
        const auto rows = parse_csv(read_file(folder + "/tiny.vectors.csv"));
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.blocks));
        const std::string comp = raster_of(read_file(folder + "/tiny.1.comp.pgm"), "P5", c.width, c.height, 1);
        // Called for its checks of header and size; the raster it returns is not needed.
        raster_of(read_file(folder + "/tiny.1.ppm"), "P6", c.width, c.height, 3);
        if (c.blocks == 0) {
            EXPECT_EQ(lines[0], "frame 1: no block, the frame of 8 x 8 pixels is smaller than a block of 16");
            EXPECT_EQ(lines[1], "total: frames 1, blocks 0");
        } else {
            double sad = 0, ssd = 0;
            for (const CsvRow &r : rows) {
                sad += r.sad;
                ssd += static_cast<double>(r.ssd);
            }
            // The figures are over the 2 * 256 = 512 pixels in blocks, not the 800 of the frame.
            // With one searched frame the totals must equal the frame's own figures, so both lines
            // go through the same checks.
            const double pixels = c.blocks * 16.0 * 16.0;
            for (const std::string &line : lines) {
                const Summary s = parse_summary(line);
                EXPECT_EQ(s.blocks, c.blocks) << line;
                EXPECT_NEAR(s.mad, sad / pixels, 0.0005) << line;
                EXPECT_NEAR(s.psnr, psnr(ssd, pixels), 0.005) << line;
            }
        }
        // Looks at the pixels outside every block. The blocks lie in a single row, so they end at
        // x = 2 * 16 = 32 and y = 16; with no block the condition holds for the whole frame.
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++)
                if (y >= 16 || x >= c.blocks * 16) {
                    ASSERT_EQ(static_cast<std::uint8_t>(comp[static_cast<std::size_t>(y * c.width + x)]),
                              prev[static_cast<std::size_t>(y * c.width + x)]) << y << "," << x;
                }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

TEST(SearchMethods, TheMethodsPageListsEveryMethodOfTheTableInItsOrder)
{
    // The table of docs/methods.md's section on --method: a row "| `NAME` | ... |"
    // for each method, in the order of the table of methods.
    const std::string readme = read_file(std::string(BLOCKMOTION_SOURCE_DIR) + "/docs/methods.md");
    const std::size_t section = readme.find("## The classic searches: `--method`");
    ASSERT_NE(section, std::string::npos);
    const std::size_t header = readme.find("| NAME | search |\n|---|---|\n", section);
    ASSERT_NE(header, std::string::npos);
    // 10 is the length of the separator line with its newline, so reading starts at the first row
    // of the table.
    std::istringstream rows(readme.substr(readme.find("|---|---|\n", header) + 10));
    std::vector<std::string> listed;
    // Ends at the first line that does not open with "| `", which is the end of the table. The
    // name starts at position 3 and runs to the closing backtick.
    for (std::string row; std::getline(rows, row) && row.rfind("| `", 0) == 0;)
        listed.push_back(row.substr(3, row.find('`', 3) - 3));
    std::vector<std::string> table;
    for (int m = 0; m < search_method_count; m++)
        table.emplace_back(search_methods[m].name);
    // Comparing whole vectors catches a missing, surplus or repeated name as well as a wrong
    // order.
    EXPECT_EQ(listed, table);
}
