// The pictures, video and page of blockmotion-report on the sample: each kind
// of picture against a plain calculation from the frames, the compensated
// frames and the CSV file; the video parsed back frame by frame against the
// pictures; the page's values against the summary lines, also as a browser
// shows them (headless chromium, skipped where it is absent).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "png_read.h"
#include "support.h"

namespace {

// The expected counts below follow from these: 288 / 16 = 18 block rows and 352 / 16 = 22 block
// columns, so 396 blocks a frame. Of the 10 frames the tests expect results for 1 to 9, frame 0
// having none before it.
constexpr int width = 352, height = 288, block = 16, frame_count = 10;
constexpr int block_rows = height / block, block_cols = width / block;

// The status is the exit code, or -1 if the shell did not exit normally. Both streams are held
// whole, as bytes, so that a video on standard output survives too.
struct Outcome {
    int status;
    std::string out, err;
};

// Runs command in folder, capturing its standard output and error.
Outcome run_in(const std::string &folder, const std::string &command)
{
    // Made once for the process and shared by every call. Each run overwrites the two files, which
    // is why their contents are read into the Outcome before returning.
    static const std::string capture = make_temp_dir();
    const std::string out = capture + "/stdout", err = capture + "/stderr";
    // The paths are quoted, but command goes in as it stands, so callers quote its parts
    // themselves. A failed cd keeps the command from running, and /dev/null as input keeps it from
    // waiting on a terminal.
    const std::string line = "cd " + shell_quoted(folder) + " && " + command + " >" + shell_quoted(out) + " 2>" +
                             shell_quoted(err) + " </dev/null";
    const int status = std::system(line.c_str());
    // system() returns a wait status, not an exit code, so it is decoded first.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

// Only the program's path is quoted: args is split into words by the shell, so a path with spaces
// in it would have to come quoted.
std::string report(const std::string &args)
{
    return shell_quoted(BLOCKMOTION_REPORT) + " " + args;
}

// Numbers are padded to three digits: ("sample", 9) gives "sample.009". The extension is left to
// the caller.
std::string frame_name(const std::string &stem, int n)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%03d", n);
    return stem + digits;
}

// A PNG file read back: its size, kind and pixels.
struct PngFile {
    int width = 0, height = 0, channels = 0;
    std::string pixels;
};

// EXPECT and not ASSERT, as an ASSERT can only be used in a function returning void. After a
// failed read the caller goes on, with the failure already recorded.
PngFile png_of(const std::string &path)
{
    PngFile file;
    std::string error;
    EXPECT_TRUE(read_png(path, file.pixels, file.width, file.height, file.channels, error)) << path << ": " << error;
    return file;
}

// The raster of a PPM or PGM file of write_ppm_image, after its header.
std::string raster_of(const std::string &file)
{
    // The header's four fields (magic, width, height, maximum) each end in one separator, and the
    // scan stops right after the fourth, so pixel bytes that happen to be a space or newline are
    // kept. "P5\n352 288\n255\n" puts the raster at byte 15. A file cut off in its header gives an
    // empty raster.
    std::size_t at = 0;
    for (int fields = 0; fields < 4 && at < file.size(); at++)
        if (file[at] == '\n' || file[at] == ' ')
            fields++;
    return file.substr(at);
}

// The figures of a summary line, as its text shows them.
struct SummaryText {
    // Kept as printed, not as numbers, so that the page can be held to the very same digits,
    // without rounding in between.
    std::string mad, psnr, search;
};

std::map<int, SummaryText> summaries(const std::string &out)
{
    std::map<int, SummaryText> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        int frame = 0;
        char mad[32], psnr[32], search[32];
        // Four conversions count, as the starred one is skipped without being counted. The widths
        // of 31 leave room for the closing null in the buffers of 32. Other lines, and those with
        // a method's name between the number and the colon, fail to match and are passed over.
        if (std::sscanf(line.c_str(), "frame %d: blocks %*d, mean abs diff %31[^,], PSNR %31s dB, search %31s s", &frame,
                        mad, psnr, search) == 4)
            found[frame] = {mad, psnr, search};
    }
    return found;
}

// The sample reported on once with every kind of PNG picture, its video and
// its page, and once with every kind of PPM picture.
class ReportPictures : public testing::Test {
protected:
    // Runs once before the suite's first test, so that the tests share the results of two runs.
    // Tests that write more output put it in folders or files of their own, leaving png/ and ppm/
    // as they were.
    static void SetUpTestSuite()
    {
        dir_ = make_temp_dir();
        ASSERT_EQ(std::system((shell_quoted(BLOCKMOTION_MAKE_SAMPLE) + " " + shell_quoted(dir_) + " >/dev/null").c_str()), 0);
        // The video goes to the same folder as the pictures, so the list of files in png/ has to
        // include it.
        png_ = run_in(dir_, report("--pictures png:field,comp,flow,residual --video png/sample.y4m --html -o png/ sample"));
        ppm_ = run_in(dir_, report("--pictures ppm:field,comp,flow,residual -o ppm/ sample"));
    }

    static void TearDownTestSuite()
    {
        // The overload with an error code does not throw, so a folder that can't be removed does
        // not fail the suite.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void SetUp() override
    {
        // Checked before each test and not once, because a fatal failure here keeps that test's
        // body from running on missing files.
        ASSERT_EQ(png_.status, 0) << png_.err;
        ASSERT_EQ(png_.err, "");
        ASSERT_EQ(ppm_.status, 0) << ppm_.err;
    }

    // The frame files are read without stripping a header: their bytes serve directly as 352 x 288
    // grey pixels.
    static std::string frame_pixels(int t) { return read_file(frame_name(dir_ + "/frames/sample", t)); }

    static std::string dir_;
    static Outcome png_, ppm_;
};

std::string ReportPictures::dir_;
Outcome ReportPictures::png_, ReportPictures::ppm_;

// The blocks' vectors of each frame, from the CSV file: dy, dx.
std::map<int, std::vector<std::pair<int, int>>> csv_vectors(const std::string &csv)
{
    std::map<int, std::vector<std::pair<int, int>>> vectors;
    std::istringstream in(csv);
    std::string line;
    // Drops the heading line, which holds no vector.
    std::getline(in, line);
    while (std::getline(in, line)) {
        int frame, row, col, ref_row, ref_col, dy, dx;
        // A row that lacks any of the seven numbers is left out. The order of rows within a frame
        // is kept, and the flow test relies on it to find a block by its position.
        if (std::sscanf(line.c_str(), "%d,%d,%d,%d,%d,%d,%d", &frame, &row, &col, &ref_row, &ref_col, &dy, &dx) == 7)
            vectors[frame].push_back({dy, dx});
    }
    return vectors;
}

} // namespace

// Whole sets are compared, so a file too many fails as much as a missing one. Numbering starts at
// 1: frame 0 gets no picture of any kind.
TEST_F(ReportPictures, EachKindHasItsFiles)
{
    std::set<std::string> png_names = {"sample.vectors.csv", "sample.y4m", "sample.html"};
    std::set<std::string> ppm_names = {"sample.vectors.csv"};
    for (int t = 1; t < frame_count; t++) {
        const std::string stem = frame_name("sample", t);
        png_names.insert({stem + ".png", stem + ".comp.png", stem + ".flow.png", stem + ".residual.png"});
        // In the PPM run the colour kinds are .ppm and the grey ones, comp and residual, .pgm.
        ppm_names.insert({stem + ".ppm", stem + ".comp.pgm", stem + ".flow.ppm", stem + ".residual.pgm"});
    }
    // A directory lists its entries in no fixed order, so the names are put in a set before
    // comparing.
    const auto names = [](const std::string &folder) {
        std::set<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            found.insert(entry.path().filename().string());
        return found;
    };
    EXPECT_EQ(names(dir_ + "/png"), png_names);
    EXPECT_EQ(names(dir_ + "/ppm"), ppm_names);
    // The same summaries and the same vectors as a run without pictures.
    EXPECT_EQ(read_file(dir_ + "/png/sample.vectors.csv"), read_file(dir_ + "/ppm/sample.vectors.csv"));
}

TEST_F(ReportPictures, ResidualIsTheDifferenceAmplified)
{
    for (int t = 1; t < frame_count; t++) {
        const std::string stem = frame_name("sample", t);
        const PngFile residual = png_of(dir_ + "/png/" + stem + ".residual.png");
        const PngFile comp = png_of(dir_ + "/png/" + stem + ".comp.png");
        ASSERT_EQ(residual.channels, 1);
        ASSERT_EQ(residual.width, width);
        ASSERT_EQ(residual.height, height);
        const std::string frame = frame_pixels(t);
        std::string expected(frame.size(), '\0');
        for (std::size_t k = 0; k < frame.size(); k++) {
            // The casts matter where char is signed: a pixel of 200 would otherwise count as -56
            // and give a wrong difference.
            const int difference = std::abs(static_cast<std::uint8_t>(frame[k]) - static_cast<std::uint8_t>(comp.pixels[k]));
            // Four times the difference, held at 255: a difference of 10 gives 40, while 64 would
            // give 256 and becomes 255.
            expected[k] = static_cast<char>(std::min(4 * difference, 255));
        }
        // Compared inside EXPECT_TRUE, so that a failure names the frame instead of printing
        // 101376 bytes twice.
        EXPECT_TRUE(residual.pixels == expected) << stem;
        EXPECT_TRUE(raster_of(read_file(dir_ + "/ppm/" + stem + ".residual.pgm")) == expected) << stem;
    }
}

TEST_F(ReportPictures, FlowGivesEachBlockTheColourOfItsVector)
{
    // The expected colours are worked out from the vectors in the CSV file, so the picture and the
    // file are held to each other.
    const auto vectors = csv_vectors(read_file(dir_ + "/png/sample.vectors.csv"));
    for (int t = 1; t < frame_count; t++) {
        const std::string stem = frame_name("sample", t);
        const PngFile flow = png_of(dir_ + "/png/" + stem + ".flow.png");
        ASSERT_EQ(flow.channels, 3);
        // The legend is a strip below the frame, so it adds to the height and leaves the blocks'
        // pixel positions unchanged.
        ASSERT_EQ(flow.height, height + legend_height(width));
        const auto &frame = vectors.at(t);
        // One vector for each of the 396 blocks. This must hold before the loops below index by
        // row and column.
        ASSERT_EQ(frame.size(), static_cast<std::size_t>(block_rows * block_cols));
        double longest = 0;
        for (const auto &[dy, dx] : frame)
            longest = std::max(longest, std::hypot(dy, dx));
        // The colour scale is set for each frame by its own longest vector, rounded up, so equal
        // vectors in two frames may differ in colour.
        const double radius = round_up_length(longest);
        int wrong = 0;
        for (int i = 0; i < block_rows; i++)
            for (int j = 0; j < block_cols; j++) {
                // Vectors lie row by row: the block in row 1, column 2 is entry 1 * 22 + 2 = 24.
                const auto [dy, dx] = frame[static_cast<std::size_t>(i * block_cols + j)];
                std::uint8_t rgb[3];
                // The colour is that of the opposite vector, and x comes before y here: a CSV
                // vector of dy 2, dx -3 is coloured as x 3, y -2.
                flow_colour(-dx, -dy, radius, rgb);
                // Every pixel of the block: its corners and centre.
                for (const auto &[r, c] : {std::pair{0, 0}, std::pair{15, 15}, std::pair{8, 7}}) {
                    // Byte offset of the sampled pixel, three bytes to a pixel. For block row 1,
                    // column 2 and its first pixel that is 3 * (16 * 352 + 32) = 16992. The two
                    // opposite corners catch a block drawn a pixel off or too small.
                    const std::size_t at = 3 * (static_cast<std::size_t>(i * block + r) * width + j * block + c);
                    // Mismatches are counted and reported once a frame, not once for each byte.
                    for (int k = 0; k < 3; k++)
                        wrong += static_cast<std::uint8_t>(flow.pixels[at + k]) != rgb[k];
                }
            }
        EXPECT_EQ(wrong, 0) << stem;
        // The comparison covers the whole raster, so the PPM flow picture must carry the same
        // legend strip as the PNG one.
        EXPECT_TRUE(raster_of(read_file(dir_ + "/ppm/" + stem + ".flow.ppm")) == flow.pixels) << stem;
    }
}

TEST_F(ReportPictures, FieldReadsAtAnySizeWithItsLegend)
{
    for (int t = 1; t < frame_count; t++) {
        const std::string stem = frame_name("sample", t);
        const PngFile field = png_of(dir_ + "/png/" + stem + ".png");
        ASSERT_EQ(field.channels, 3);
        ASSERT_EQ(field.width, width);
        ASSERT_EQ(field.height, height + legend_height(width));
        // The legend strip: mostly its dark ground, with light text.
        int ground = 0, text = 0;
        // Starts at the first row below the frame, so dark or light pixels of the frame itself are
        // not counted.
        for (int y = height; y < field.height; y++)
            for (int x = 0; x < width; x++) {
                const unsigned char *p = reinterpret_cast<const unsigned char *>(field.pixels.data()) + 3 * (y * width + x);
                ground += p[0] == 32 && p[1] == 32 && p[2] == 32;
                text += p[0] == 232 && p[1] == 232 && p[2] == 232;
            }
        // The ground must fill more than half of the strip, and more than 200 pixels must have the
        // text's colour, so that neither an empty strip nor a filled one passes.
        EXPECT_GT(ground, width * legend_height(width) / 2) << stem;
        EXPECT_GT(text, 200) << stem;
        // The PPM field picture is the one of before: the frame's size.
        const std::string ppm = read_file(dir_ + "/ppm/" + stem + ".ppm");
        // rfind from position 0 tests for a prefix. A height of 288 in the header means that this
        // picture has no legend strip, unlike the PNG one.
        EXPECT_EQ(ppm.rfind("P6\n352 288\n255\n", 0), 0u) << stem;
    }
}

TEST_F(ReportPictures, VideoHoldsTheFieldPicturesFrameByFrame)
{
    const std::string video = read_file(dir_ + "/png/sample.y4m");
    const int video_height = height + legend_height(width);
    // The run that made this video was given no frame rate, and 25 frames a second is expected
    // then.
    const std::string header = y4m_header(width, video_height, 25, 1);
    ASSERT_EQ(video.substr(0, header.size()), header);
    std::size_t at = header.size();
    int frames = 0;
    // Goes on until the bytes run out and not for a set number of frames, so a surplus frame is
    // noticed as well: its picture would be missing.
    for (; at < video.size(); frames++) {
        const PngFile field = png_of(dir_ + "/png/" + frame_name("sample", frames + 1) + ".png");
        Picture picture;
        // Gives the picture its size and three channels first, because std::copy writes into
        // pixels and does not make it grow.
        reset_picture(picture, field.width, field.height, 3, 0);
        std::copy(field.pixels.begin(), field.pixels.end(), picture.pixels.begin());
        std::vector<std::uint8_t> expected;
        // Each picture is turned into the bytes of a video frame, and those are compared, so the
        // video need not be converted back to RGB.
        y4m_frame(expected, picture);
        // Has to stop the test when it fails: std::mismatch is given no end for the video and
        // would read past it.
        ASSERT_LE(at + expected.size(), video.size()) << "frame " << frames + 1 << " cut short";
        const auto differs = std::mismatch(expected.begin(), expected.end(), video.begin() + static_cast<std::ptrdiff_t>(at),
                                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
        // The message reads the differing bytes, which is allowed because it is only evaluated on
        // failure, when differs.first is not at the end.
        EXPECT_TRUE(differs.first == expected.end())
            << "frame " << frames + 1 << " differs at byte " << differs.first - expected.begin() << ": "
            << int(*differs.first) << " for " << int(static_cast<std::uint8_t>(*differs.second));
        at += expected.size();
    }
    EXPECT_EQ(frames, frame_count - 1);
    EXPECT_EQ(at, video.size());
}

TEST_F(ReportPictures, VideoToStandardOutputMovesTheLinesToStandardError)
{
    // Writing no pictures must not change the video: it has to match, byte for byte, the one made
    // along with all kinds.
    const Outcome outcome = run_in(dir_, report("--pictures none --video - -o none/ sample"));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // Equality of the whole output also shows that no line of text got in among the video's bytes.
    EXPECT_TRUE(outcome.out == read_file(dir_ + "/png/sample.y4m"));
    // The lines of standard output, the same but for the search times.
    EXPECT_NE(outcome.err.find("Processing video fname: none/sample.009.ppm\nframe 9: blocks 396"), std::string::npos);
    // 9 frames of 396 blocks make 3564.
    EXPECT_NE(outcome.err.find("\ntotal: frames 9, blocks 3564"), std::string::npos);
    // Only the number of lines is compared, since the search times differ from run to run.
    EXPECT_EQ(summaries(outcome.err).size(), summaries(png_.out).size());
}

TEST_F(ReportPictures, VideoTakesTheFrameRateOfItsInput)
{
    // The sample's frames as a YUV4MPEG2 stream at 30000/1001 frames a second.
    std::string stream = "YUV4MPEG2 W352 H288 F30000:1001 Ip A1:1 C420jpeg\n";
    for (int t = 0; t < 3; t++)
        stream += "FRAME\n" + frame_pixels(t) + std::string(2 * 176 * 144, '\x80');
    write_file(dir_ + "/sample.y4m", stream);
    const Outcome outcome = run_in(dir_, report("--pictures png:flow --video rate/flow.y4m -i sample.y4m -o rate/ --block 16"));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string video = read_file(dir_ + "/rate/flow.y4m");
    // The first line, newline included, is the stream's header. Without a newline, find's npos
    // plus 1 is 0, the text is empty and the comparison fails.
    EXPECT_EQ(video.substr(0, video.find('\n') + 1), y4m_header(width, height + legend_height(width), 30000, 1001));
}

TEST_F(ReportPictures, PageHoldsTheSummariesOfEveryFrame)
{
    const std::string page = read_file(dir_ + "/png/sample.html");
    const auto lines = summaries(png_.out);
    // The loop below would pass on an empty map, so the number of lines is checked first.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(frame_count - 1));
    for (const auto &[frame, figures] : lines) {
        // The value follows right after this text and is looked up with its closing quote, so 31.2
        // can't be found in 31.25.
        const std::string at = "data-frame=\"" + std::to_string(frame) + "\" data-value=\"";
        for (const auto &[chart, value] : {std::pair{"psnr", figures.psnr}, std::pair{"mad", figures.mad},
                                           std::pair{"search", figures.search}}) {
            const std::size_t begin = page.find(std::string("data-chart=\"") + chart + "\"");
            ASSERT_NE(begin, std::string::npos) << chart;
            // The search is limited to this chart's own svg element, because the same frame
            // numbers occur in the other charts too.
            const std::string svg = page.substr(begin, page.find("</svg>", begin) - begin);
            EXPECT_NE(svg.find(at + value + "\""), std::string::npos) << chart << " of frame " << frame;
        }
        // Its thumbnail, linked to its picture.
        EXPECT_NE(page.find("<a href=\"" + frame_name("sample", frame) + ".png\"><img src=\"data:image/png;base64,"),
                  std::string::npos);
    }
}

// Each bad option must give status 1, a message that begins with the given text, and nothing on
// standard output. An option written with = is reported with a space.
TEST_F(ReportPictures, BadValuesAreRefused)
{
    const struct {
        const char *args, *message;
    } cases[] = {
        {"--pictures png:field,bogus", "run_report(): --pictures png:field,bogus: expected png:KINDS, KINDS a list"},
        {"--pictures png:flow,flow", "run_report(): --pictures png:flow,flow: expected png:KINDS"},
        {"--pictures ppm:", "run_report(): --pictures ppm:: expected ppm:KINDS"},
        {"--arrow-scale 0", "run_report(): --arrow-scale 0: expected a number above 0"},
        {"--arrow-scale=x", "run_report(): --arrow-scale x: expected a number above 0"},
        {"--arrow-every 0", "run_report(): --arrow-every 0: expected a whole number from 1 to 4096"},
    };
    for (const auto &c : cases) {
        const Outcome outcome = run_in(dir_, report(std::string(c.args) + " -o bad/ sample"));
        EXPECT_EQ(outcome.status, 1) << c.args;
        EXPECT_EQ(outcome.err.rfind(c.message, 0), 0u) << c.args << ": " << outcome.err;
        EXPECT_EQ(outcome.out, "") << c.args;
    }
    // The output folder does not exist after any of these runs: options are refused before
    // anything is made.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/bad"));
    // --pictures none takes no kinds; like an unknown format, the usage.
    const Outcome none = run_in(dir_, report("--pictures none:field sample"));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err.rfind("Usage: ", 0), 0u) << none.err;
}

TEST_F(ReportPictures, PageInABrowserShowsItsChartsWithTheSummaries)
{
    // CI installs no browser (Debian's chromium takes over 30 s to install,
    // and CI runs close to its limit), and skips this test even where one is.
    const char *ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true")
        GTEST_SKIP() << "CI=true: the page is not shown in a browser in CI (no chromium installed there)";
    const std::string chromium = BLOCKMOTION_CHROMIUM;
    // The path was found when the build was configured, so it is checked again now in case the
    // browser has gone.
    if (chromium.empty() || access(chromium.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no chromium found when the build was configured (Debian's chromium package): the page is "
                        "not shown in a browser";
    // A copy of the page with a script that, once the page is laid out, lists
    // each chart's dots: how many are drawn inside the chart, and their titles.
    std::string page = read_file(dir_ + "/png/sample.html");
    // Each chart gives one line: its name, the number of dots, the number lying wholly within the
    // chart's box, then the titles joined by bars. The listing goes into the document as text,
    // where the DOM dump can pick it up.
    const std::string check = R"(<script>
addEventListener('load', () => {
  const lines = [];
  for (const svg of document.querySelectorAll('svg[data-chart]')) {
    const box = svg.getBoundingClientRect();
    const dots = [...svg.querySelectorAll('circle')];
    const inside = dots.filter(c => { const b = c.getBoundingClientRect();
      return b.width > 0 && b.left >= box.left && b.right <= box.right && b.top >= box.top && b.bottom <= box.bottom; });
    lines.push(svg.dataset.chart + ' ' + dots.length + ' ' + inside.length + ' ' +
               dots.map(c => c.querySelector('title').textContent).join('|'));
  }
  const out = document.createElement('pre');
  out.id = 'check';
  out.textContent = lines.join('\n');
  document.body.appendChild(out);
});
</script>
)";
    page.insert(page.find("</body>"), check);
    const std::string folder = make_temp_dir();
    write_file(folder + "/check.html", page);
    // The screenshot is taken of the unchanged page, the dots are listed from the copy with the
    // script.
    std::filesystem::copy_file(dir_ + "/png/sample.html", folder + "/sample.html");
    // A profile inside the temporary folder keeps the run apart from any browser profile the user
    // has.
    std::string flags = " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking "
                        "--disable-component-update --disable-sync --user-data-dir=" + shell_quoted(folder + "/profile");
    // Chromium refuses to start as root with its sandbox on, which is the usual case in a
    // container.
    if (geteuid() == 0)
        flags += " --no-sandbox";
    // A browser that hangs is ended after 120 seconds, and timeout's own status of 124 then fails
    // the check below.
    const Outcome shot = run_in(folder, "timeout 120 " + shell_quoted(chromium) + flags +
                                            " --window-size=1000,2400 --screenshot=" + shell_quoted(folder + "/page.png") +
                                            " file://" + folder + "/sample.html");
    ASSERT_EQ(shot.status, 0) << shot.err;
    const PngFile screenshot = png_of(folder + "/page.png");
    EXPECT_EQ(screenshot.width, 1000);
    EXPECT_EQ(screenshot.height, 2400);
    // --dump-dom prints the document as it stands after its scripts have run, so the added listing
    // is part of it.
    const Outcome dom = run_in(folder, "timeout 120 " + shell_quoted(chromium) + flags + " --dump-dom file://" + folder +
                                           "/check.html");
    ASSERT_EQ(dom.status, 0) << dom.err;
    const std::size_t begin = dom.out.find("<pre id=\"check\">");
    ASSERT_NE(begin, std::string::npos) << dom.out.substr(0, 2000);
    // 16 is the length of the opening tag, so the text begins right after it and runs up to the
    // closing tag.
    std::istringstream listing(dom.out.substr(begin + 16, dom.out.find("</pre>", begin) - begin - 16));
    std::map<std::string, std::string> charts;
    // The chart's name before the first space is the key, the rest of the line its value.
    for (std::string line; std::getline(listing, line);)
        charts[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
    const auto lines = summaries(png_.out);
    for (const auto &[chart, title, unit] : {std::tuple{"psnr", "PSNR", " dB"}, std::tuple{"mad", "mean abs diff", ""},
                                             std::tuple{"search", "search time", " s"}}) {
        ASSERT_TRUE(charts.count(chart)) << chart;
        std::ostringstream expected;
        // With 9 summary lines the text starts with "9 9 ": as many dots as frames, and all of
        // them inside the chart.
        expected << lines.size() << ' ' << lines.size() << ' ';
        for (const auto &[frame, figures] : lines) {
            const std::string &value = std::string(chart) == "psnr" ? figures.psnr
                                       : std::string(chart) == "mad" ? figures.mad
                                                                     : figures.search;
            // Frames start at 1, so the bar goes before each title but the first, as join('|')
            // does in the script.
            expected << (frame > 1 ? "|" : "") << "frame " << frame << ": " << title << ' ' << value << unit;
        }
        EXPECT_EQ(charts[chart], expected.str()) << chart;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(ReportPictures, PageOfALongRunKeepsEveryOtherThumbnail)
{
    // 131 frames of 32 x 32, 130 searched: more than the page's 120
    // thumbnails, so those of every second frame from the first are kept.
    const std::vector<std::uint8_t> pixels = random_pixels(32, 32 * 131, 7);
    write_file(dir_ + "/long.gray", std::string(pixels.begin(), pixels.end()));
    const Outcome outcome =
        run_in(dir_, report("--pictures png --html -i long.gray --chroma gray --size 32x32 --block 8 -o long/"));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string page = read_file(dir_ + "/long/long.html");
    std::vector<int> shown;
    const std::string link = "<a href=\"long.";
    for (std::size_t at = page.find(link); at != std::string::npos; at = page.find(link, at + 1)) {
        // atoi stops at the dot before the extension, so "001.png" gives 1.
        shown.push_back(std::atoi(page.c_str() + at + link.size()));
        // The ten characters after the link's tag must open an image: a link with text alone would
        // not count as a thumbnail.
        EXPECT_EQ(page.compare(page.find('>', at) + 1, 10, "<img src=\""), 0) << "frame " << shown.back();
    }
    // The odd frames from 1 to 129 are 65, so entry k is frame 1 + 2k.
    ASSERT_EQ(shown.size(), 65u);
    for (std::size_t k = 0; k < shown.size(); k++)
        EXPECT_EQ(shown[k], static_cast<int>(1 + 2 * k));
    // Every frame still has its dot in the charts.
    const std::size_t begin = page.find("data-chart=\"psnr\"");
    const std::string chart = page.substr(begin, page.find("</svg>", begin) - begin);
    int dots = 0;
    for (std::size_t at = chart.find("<circle"); at != std::string::npos; at = chart.find("<circle", at + 1))
        dots++;
    // Thinning out applies to the thumbnails alone: the 130 searched frames all keep their dots.
    EXPECT_EQ(dots, 130);
}

TEST_F(ReportPictures, PageShowsSeveralMethodsSideBySide)
{
    const Outcome outcome = run_in(dir_, report("--method pyramid,ds --pictures none --html -o methods/ sample"));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string page = read_file(dir_ + "/methods/sample.html");
    // A line a method in each chart, its dots' values those of the method's summary lines.
    std::istringstream lines(outcome.out);
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
        int frame = 0;
        char method[16], psnr[32];
        // With several methods the line carries the method's name in brackets after the frame
        // number. Three conversions count here, the starred ones do not, and lines of another form
        // are skipped.
        if (std::sscanf(line.c_str(), "frame %d (%15[a-z]): blocks %*d, mean abs diff %*[^,], PSNR %31s dB", &frame,
                        method, psnr) != 3)
            continue;
        // The search begins at the PSNR chart, so an earlier chart's series is not taken. The
        // closing quote makes the name match as a whole.
        const std::size_t series = page.find(std::string("<g class=\"series\" data-method=\"") + method + "\"",
                                             page.find("data-chart=\"psnr\""));
        ASSERT_NE(series, std::string::npos) << method;
        const std::string dots = page.substr(series, page.find("</g>", series) - series);
        EXPECT_NE(dots.find("data-frame=\"" + std::to_string(frame) + "\" data-value=\"" + psnr + "\""),
                  std::string::npos)
            << method << " frame " << frame;
        checked++;
    }
    // 2 methods times 9 frames make 18. Without this count the test would pass if no line had
    // matched.
    EXPECT_EQ(checked, 2 * (frame_count - 1));
    // A row a method in the table of totals, and the key of the lines.
    EXPECT_NE(page.find("<tr data-method=\"pyramid\">"), std::string::npos);
    EXPECT_NE(page.find("<tr data-method=\"ds\">"), std::string::npos);
    EXPECT_NE(page.find("class=\"key\""), std::string::npos);
}
