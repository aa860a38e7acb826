// blockmotion-report against known motion (--truth) and its flow files
// (--flo), run as a program on the generated sample, whose true vectors the
// generator writes, and on small hand-made frames.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support.h"

namespace {

constexpr int width = 352, height = 288, block = 16, frame_count = 10;
constexpr int blocks_per_frame = (height / block) * (width / block);

using Outcome = ReportOutcome;

// The summary lines of a run, one per frame and the totals, each without its
// search time, which changes from run to run.
std::vector<std::string> summaries(const std::string &out)
{
    std::vector<std::string> found;
    for (std::string line : lines_of(out)) {
        if (line.rfind("frame ", 0) != 0 && line.rfind("total: ", 0) != 0)
            continue;
        const std::size_t at = line.find(", search ");
        if (at != std::string::npos)
            line.erase(at, line.find(" s", at + 9) + 2 - at);
        found.push_back(line);
    }
    return found;
}

// A vector of a block, keyed by frame, row and column.
using Key = std::tuple<int, int, int>;
struct Vector {
    int dy, dx;
};

// The vectors of a CSV file of the report, by block, in the file's order too.
std::vector<std::pair<Key, Vector>> csv_vectors(const std::string &text)
{
    std::vector<std::pair<Key, Vector>> rows;
    const auto lines = lines_of(text);
    for (std::size_t i = 1; i < lines.size(); i++) {
        int f, r, c, rr, rc, dy, dx;
        EXPECT_EQ(std::sscanf(lines[i].c_str(), "%d,%d,%d,%d,%d,%d,%d", &f, &r, &c, &rr, &rc, &dy, &dx), 7);
        rows.push_back({{f, r, c}, {dy, dx}});
    }
    return rows;
}

// The generator's true vectors, "frame row col dy dx kind" a line, by block.
std::map<Key, Vector> truth_vectors(const std::string &text)
{
    std::map<Key, Vector> truth;
    std::istringstream in(text);
    int f, r, c, dy, dx;
    std::string kind;
    while (in >> f >> r >> c >> dy >> dx >> kind)
        truth[{f, r, c}] = {dy, dx};
    return truth;
}

// The figures against the truth, as the report should print them, of the
// blocks of frame (or of every frame, for 0) that have a true vector.
std::string truth_figures(const std::vector<std::pair<Key, Vector>> &found, const std::map<Key, Vector> &truth,
                          int frame)
{
    double blocks = 0, exact = 0, error = 0;
    for (const auto &[key, v] : found) {
        const auto t = truth.find(key);
        if ((frame != 0 && std::get<0>(key) != frame) || t == truth.end())
            continue;
        blocks++;
        exact += v.dy == t->second.dy && v.dx == t->second.dx;
        error += std::hypot(v.dy - t->second.dy, v.dx - t->second.dx);
    }
    if (blocks == 0)
        return ", no true vector";
    char text[96];
    std::snprintf(text, sizeof text, ", endpoint error %.3f, exact fraction %.3f", error / blocks, exact / blocks);
    return text;
}

// The little-endian bytes of a 32-bit float.
std::string float_bytes(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    std::string bytes;
    for (int k = 0; k < 4; k++)
        bytes += static_cast<char>((bits >> (8 * k)) & 0xff);
    return bytes;
}

// The flow file the report should write for a frame of w x h pixels whose
// blocks of side b have the vectors of frame in found: plain, pixel by pixel.
std::string expected_flo(const std::vector<std::pair<Key, Vector>> &found, int frame, int w, int h, int b)
{
    std::map<std::pair<int, int>, Vector> by_block;
    for (const auto &[key, v] : found)
        if (std::get<0>(key) == frame)
            by_block[{std::get<1>(key), std::get<2>(key)}] = v;
    std::string file = "PIEH";
    for (int n : {w, h})
        for (int k = 0; k < 4; k++)
            file += static_cast<char>((n >> (8 * k)) & 0xff);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const auto at = by_block.find({y / b * b, x / b * b});
            if (at == by_block.end())
                file += float_bytes(1e10f) + float_bytes(1e10f);
            else
                file += float_bytes(static_cast<float>(-at->second.dx)) + float_bytes(static_cast<float>(-at->second.dy));
        }
    return file;
}

// The sample with its true vectors, reported on with --truth and --flo, and
// once without either into another folder.
class TruthAndFlo : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = make_temp_dir();
        const std::string make = shell_quoted(BLOCKMOTION_MAKE_SAMPLE) + " " + shell_quoted(dir_) + " --truth " +
                                 shell_quoted(dir_ + "/truth.txt");
        ASSERT_EQ(std::system(make.c_str()), 0);
        std::string videorc = read_file(dir_ + "/videorc.sample");
        videorc.replace(videorc.find("destination out/"), 16, "destination plain/");
        write_file(dir_ + "/videorc.plain", videorc);
        std::filesystem::create_directory(dir_ + "/out");
        std::filesystem::create_directory(dir_ + "/plain");
        run_ = report_in(dir_, "--pictures none --truth truth.txt --flo sample");
        plain_ = report_in(dir_, "--pictures none plain");
        found_ = csv_vectors(read_file(dir_ + "/out/sample.vectors.csv"));
        truth_ = truth_vectors(read_file(dir_ + "/truth.txt"));
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void SetUp() override
    {
        ASSERT_EQ(run_.status, 0) << run_.err;
        ASSERT_EQ(plain_.status, 0) << plain_.err;
        ASSERT_EQ(found_.size(), static_cast<std::size_t>((frame_count - 1) * blocks_per_frame));
        ASSERT_EQ(truth_.size(), found_.size());
    }

    // The summaries of a run on the sample with the truth file named, the
    // file written into the sample's folder first when text is not empty.
    static std::vector<std::string> run_with_truth(const std::string &name, const std::string &text)
    {
        if (!text.empty())
            write_file(dir_ + "/" + name, text);
        const Outcome outcome = report_in(dir_, "--pictures none --truth " + shell_quoted(name) + " plain");
        EXPECT_EQ(outcome.status, 0) << name << ": " << outcome.err;
        EXPECT_EQ(outcome.err, "") << name;
        return summaries(outcome.out);
    }

    static inline std::string dir_;
    static inline Outcome run_, plain_;
    static inline std::vector<std::pair<Key, Vector>> found_;
    static inline std::map<Key, Vector> truth_;
};

} // namespace

TEST_F(TruthAndFlo, SummariesAddTheEndpointErrorAndTheExactFraction)
{
    EXPECT_EQ(run_.err, "");
    const auto with = summaries(run_.out), without = summaries(plain_.out);
    ASSERT_EQ(with.size(), static_cast<std::size_t>(frame_count));
    ASSERT_EQ(without.size(), with.size());
    for (std::size_t i = 0; i < with.size(); i++) {
        // The figures of a run without --truth, then those against the truth.
        const int frame = i + 1 < with.size() ? static_cast<int>(i) + 1 : 0;
        EXPECT_EQ(with[i], without[i] + truth_figures(found_, truth_, frame));
    }
    // As docs/outputs.md states: every block of the sample, the mixed ones at the
    // edges of the objects and the frame among them.
    EXPECT_NE(with.back().find(", endpoint error 0.431, exact fraction 0.841"), std::string::npos) << with.back();

    // And against the blocks of one region alone, the mixed ones left out.
    std::string pure;
    for (const std::string &line : lines_of(read_file(dir_ + "/truth.txt")))
        if (line.find("mixed") == std::string::npos)
            pure += line + "\n";
    write_file(dir_ + "/pure.txt", pure);
    const Outcome outcome = report_in(dir_, "--pictures none --truth pure.txt plain");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto lines = summaries(outcome.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(", endpoint error 0.009, exact fraction 0.995"), std::string::npos) << lines.back();
    EXPECT_EQ(outcome.err.rfind("run_report(): 772 of 3564 blocks have no true vector in pure.txt, ", 0), 0u)
        << outcome.err;
}

TEST_F(TruthAndFlo, TruthFilesOfEveryFormAgree)
{
    std::string csv = "frame,row,col,dy,dx\n", crlf = "kind , dx,dy ,col,row,frame\r\n", bare, tabs;
    for (const auto &[key, v] : truth_) {
        const auto [f, r, c] = key;
        const std::string k = std::to_string(f), row = std::to_string(r), col = std::to_string(c);
        const std::string dy = std::to_string(v.dy), dx = std::to_string(v.dx);
        csv += k + "," + row + "," + col + "," + dy + "," + dx + "\n";
        crlf += "x, " + dx + "," + dy + " ," + col + "," + row + "," + k + "\r\n";
        bare += k + "," + row + "," + col + "," + dy + "," + dx + "\n\n";
        tabs += "\t" + k + "\t " + row + "  " + col + "\t" + dy + "\t" + dx + " \t+0";
        tabs += (f == frame_count - 1 && r == height - block && c == width - block) ? "" : "\n";
    }
    const auto reference = run_with_truth("truth.txt", "");
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(frame_count));
    const std::pair<const char *, std::string> forms[] = {
        {"header.csv", csv},      // a header of the five columns
        {"order.csv", crlf},      // another order, another column, blanks, CRLF
        {"bare.csv", bare},       // commas without header, blank lines between
        {"tabs.txt", "\xef\xbb\xbf" + tabs},  // tabs and blanks, a byte-order mark, no last line feed
    };
    for (const auto &[name, text] : forms)
        EXPECT_EQ(run_with_truth(name, text), reference) << name;

    // The report's own CSV file: every vector is its own truth.
    std::filesystem::copy_file(dir_ + "/out/sample.vectors.csv", dir_ + "/own.csv");
    const auto own = run_with_truth("own.csv", "");
    ASSERT_EQ(own.size(), reference.size());
    for (const std::string &line : own)
        EXPECT_NE(line.find(", endpoint error 0.000, exact fraction 1.000"), std::string::npos) << line;
}

TEST_F(TruthAndFlo, BlocksWithoutTrueVectorsAndTrueVectorsWithoutBlocksAreCounted)
{
    // Frame 3 left out; a true vector at a row between blocks, one of the
    // first frame (never searched) and one beyond the last.
    std::string text;
    std::map<Key, Vector> kept;
    for (const auto &[key, v] : truth_) {
        if (std::get<0>(key) == 3)
            continue;
        kept[key] = v;
        text += std::to_string(std::get<0>(key)) + " " + std::to_string(std::get<1>(key)) + " " +
                std::to_string(std::get<2>(key)) + " " + std::to_string(v.dy) + " " + std::to_string(v.dx) + "\n";
    }
    const int extra_line = static_cast<int>(kept.size()) + 1;
    text += "5 3 0 0 0\n0 0 0 0 0\n20 0 0 1 1\n";
    write_file(dir_ + "/partial.txt", text);
    const Outcome outcome = report_in(dir_, "--pictures none --truth partial.txt plain");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err,
              "run_report(): 396 of 3564 blocks have no true vector in partial.txt, the first in frame 3 at row 0, col 0\n"
              "run_report(): 3 true vectors of partial.txt are for no block searched, the first on line " +
                  std::to_string(extra_line) + ": frame 5, row 3, col 0\n");
    const auto with = summaries(outcome.out), without = summaries(plain_.out);
    ASSERT_EQ(with.size(), without.size());
    for (std::size_t i = 0; i < with.size(); i++) {
        const int frame = i + 1 < with.size() ? static_cast<int>(i) + 1 : 0;
        EXPECT_EQ(with[i], without[i] + truth_figures(found_, kept, frame));
    }
    EXPECT_EQ(with[2], without[2] + ", no true vector");

    // One of each, in the singular.
    write_file(dir_ + "/one.txt", read_file(dir_ + "/truth.txt").substr(read_file(dir_ + "/truth.txt").find('\n') + 1) +
                                      "1 1 1 1 1 mixed\n");
    const Outcome one = report_in(dir_, "--pictures none --truth one.txt plain");
    EXPECT_EQ(one.status, 0);
    EXPECT_NE(one.err.find("run_report(): 1 of 3564 blocks has no true vector in one.txt, the first in frame 1 at row 0, col 0\n"),
              std::string::npos) << one.err;
    EXPECT_NE(one.err.find("run_report(): 1 true vector of one.txt is for no block searched, the first on line 3564: "
                           "frame 1, row 1, col 1\n"),
              std::string::npos) << one.err;
}

TEST_F(TruthAndFlo, MalformedTruthFilesAreRefusedBeforeAnyFrame)
{
    const struct {
        const char *text, *message;
    } cases[] = {
        {"", "at line 1: expected a header or a true vector, found the end of the file"},
        {"\n \r\n", "at line 3: expected a header or a true vector, found the end of the file"},
        {"frame,row,col,dy\n1,0,0,1\n",
         "at line 1: expected a header naming each of frame, row, col, dy and dx once, or a true vector, found "
         "\"frame,row,col,dy\""},
        {"frame row col dy dx dx\n",
         "at line 1: expected a header naming each of frame, row, col, dy and dx once, or a true vector, found "
         "\"frame row col dy dx dx\""},
        {"1 0 0 -1\n", "at line 1: expected at least 5 fields (frame, row, col, dy, dx), found 4"},
        {"1 0 0 -1 -2 mixed\n1 0 16 -1 -2\n", "at line 2: expected 6 fields as on line 1, found 5"},
        {"frame,row,col,dy,dx\n1,0,0,-1,-2,3\n", "at line 2: expected 5 fields as on line 1, found 6"},
        {"1 0 0 -1 -2\n1 0 16 -1 2.5e\n", "at line 2: expected a number for dx (field 5), found \"2.5e\""},
        {"dx,dy,frame,row,col\n-2,,1,0,0\n", "at line 2: expected a number for dy (field 2), found \"\""},
        {"1 0 0 2147483648 0\n", "at line 1: expected a number for dy (field 4), found \"2147483648\""},
        {"1 0 0 - 0\n", "at line 1: expected a number for dy (field 4), found \"-\""},
        {"1 0 0 0.5 nan\n", "at line 1: expected a number for dx (field 5), found \"nan\""},
        {"1 0 0 . 0\n", "at line 1: expected a number for dy (field 4), found \".\""},
        {"1 0 0 0 0\n1.5 0 16 0.5 0\n", "at line 2: expected a whole number for frame (field 1), found \"1.5\""},
        {"1 0 0 0 0\n1 0 16 0 0\n2 0 0 0 0\n1 0 0 1 1\n",
         "at line 4: expected one true vector for each block, found a second for frame 1, row 0, col 0 (the first on "
         "line 1)"},
    };
    const std::string videorc = read_file(dir_ + "/videorc.plain");
    for (const auto &c : cases) {
        const std::string folder = make_temp_dir();
        std::filesystem::create_symlink(dir_ + "/frames", folder + "/frames");
        std::filesystem::create_directory(folder + "/plain");
        write_file(folder + "/videorc.plain", videorc);
        write_file(folder + "/bad.txt", c.text);
        const Outcome outcome = report_in(folder, "--truth bad.txt plain");
        EXPECT_EQ(outcome.status, 1) << c.text;
        EXPECT_EQ(outcome.err, std::string("read_truth(): bad truth file bad.txt ") + c.message + "\n");
        // The settings echoed, no frame searched, no file written.
        EXPECT_EQ(outcome.out.find("Processing"), std::string::npos) << c.text;
        EXPECT_TRUE(std::filesystem::is_empty(folder + "/plain")) << c.text;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    const Outcome missing = report_in(dir_, "--truth missing.txt plain");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "read_truth(): cannot open file: missing.txt\n");
    const Outcome folder = report_in(dir_, "--truth frames plain");
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "read_truth(): read error: frames\n");
}

TEST_F(TruthAndFlo, FlowFilesHoldTheMotionOfEveryBlock)
{
    const std::string first = read_file(dir_ + "/out/sample.001.flo");
    // "PIEH", 352 and 288 as 32-bit little-endian integers.
    ASSERT_EQ(first.size(), 12 + 8u * width * height);
    EXPECT_EQ(first.substr(0, 12), std::string("PIEH\x60\x01\0\0\x20\x01\0\0", 12));
    for (int t = 1; t < frame_count; t++) {
        char name[32];
        std::snprintf(name, sizeof name, "/out/sample.%03d.flo", t);
        EXPECT_TRUE(read_file(dir_ + name) == expected_flo(found_, t, width, height, block)) << name;
    }
    // The background moves one row down and two columns right a frame, so
    // its true vector is (-1, -2) and its flow (u, v) = (2, 1): the block at
    // row 144, column 176 of frame 1 lies wholly in it.
    ASSERT_EQ(truth_.at({1, 144, 176}).dy, -1);
    ASSERT_EQ(truth_.at({1, 144, 176}).dx, -2);
    const std::size_t pixel = 12 + 8 * (std::size_t{150} * width + 180);
    EXPECT_EQ(first.substr(pixel, 8), std::string("\0\0\0\x40\0\0\x80\x3f", 8));
    // Only the flow files, and no temporary file, beside the CSV file.
    std::size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir_ + "/out")) {
        const std::string file = entry.path().filename().string();
        EXPECT_TRUE(file == "sample.vectors.csv" || file.size() == 14) << file;
        files++;
    }
    EXPECT_EQ(files, static_cast<std::size_t>(frame_count));
}

TEST(Flo, PixelsThatNoBlockCoversAreUnknown)
{
    // 40 x 20 pixels in blocks of 16: two blocks, a right margin of 8
    // columns and a bottom margin of 4 rows. Pictures as ever beside the
    // flow file.
    const std::string folder = make_temp_dir();
    write_file(folder + "/videorc.t", "source ./\ndestination \nsequence tiny\noutput tiny\nfrom 0\nto 1\n"
                                      "type 0\nwidth 40\nheight 20\nblock 16\nrange 7\n");
    const auto prev = random_pixels(40, 20, 71);
    const auto cur = shifted(prev, 40, 20, -1, -3);
    write_file(folder + "/tiny.0", std::string(prev.begin(), prev.end()));
    write_file(folder + "/tiny.1", std::string(cur.begin(), cur.end()));
    const Outcome outcome = report_in(folder, "--flo t");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto found = csv_vectors(read_file(folder + "/tiny.vectors.csv"));
    ASSERT_EQ(found.size(), 2u);
    const std::string flo = read_file(folder + "/tiny.1.flo");
    EXPECT_TRUE(flo == expected_flo(found, 1, 40, 20, 16));
    ASSERT_EQ(flo.size(), 12 + 8u * 40 * 20);
    EXPECT_EQ(flo.substr(0, 12), std::string("PIEH\x28\0\0\0\x14\0\0\0", 12));
    // 1e10 is 0x501502f9; the right margin of row 0 and the last pixel.
    const std::string unknown("\xf9\x02\x15\x50\xf9\x02\x15\x50", 8);
    EXPECT_EQ(flo.substr(12 + 8 * 35, 8), unknown);
    EXPECT_EQ(flo.substr(flo.size() - 8, 8), unknown);
    // The content moved one row up and three columns left: the first block
    // finds (1, 3), and its flow is (u, v) = (-3, -1).
    EXPECT_EQ(found[0].second.dy, 1);
    EXPECT_EQ(found[0].second.dx, 3);
    EXPECT_EQ(flo.substr(12 + 8 * (5 * 40 + 5), 8), std::string("\0\0\x40\xc0\0\0\x80\xbf", 8));
    std::set<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"tiny.0", "tiny.1", "tiny.1.comp.pgm", "tiny.1.flo", "tiny.1.ppm",
                                            "tiny.vectors.csv", "videorc.t"}));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
