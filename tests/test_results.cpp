// The files of a run that other tools load: the .npz archive of its arrays
// and the JSON record of the run, each read back by Python (NumPy and json)
// where Debian's Python with NumPy is installed, on their own and from runs
// of blockmotion-report against its CSV file; runs of several methods at once
// against runs of each; and true motion given as flow files, against a plain
// calculation of the figures, and refused when malformed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "report/report.h"

#include "settings/settings.h"
#include "support.h"

namespace {

// A Python that has NumPy: Debian's own first (one found earlier on PATH may
// lack it), else the first on PATH; empty when neither has it.
const std::string &python_with_numpy()
{
    static const std::string found = [] {
        for (const char *python : {"/usr/bin/python3", "python3"}) {
            const std::string line = std::string(python) + " -c 'import numpy' >/dev/null 2>&1";
            if (std::system(line.c_str()) == 0)
                return std::string(python);
        }
        return std::string();
    }();
    return found;
}

// Runs the Python script with the argument arg; returns its standard output,
// or "status N: ERRORS" when it fails.
std::string run_python(const std::string &script, const std::string &arg)
{
    const std::string dir = make_temp_dir();
    write_file(dir + "/script.py", script);
    const std::string line = python_with_numpy() + " " + shell_quoted(dir + "/script.py") + " " + shell_quoted(arg) +
                             " >" + shell_quoted(dir + "/out") + " 2>" + shell_quoted(dir + "/err");
    const int status = std::system(line.c_str());
    const std::string out = read_file(dir + "/out"), err = read_file(dir + "/err");
    std::filesystem::remove_all(dir);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "status " + std::to_string(status) + ": " + err;
    return out;
}

// Every array of an .npz file, a line each: name, type, shape and elements;
// and whether zipfile finds every CRC right.
const char *const list_npz = R"(import sys, zipfile, numpy
z = numpy.load(sys.argv[1])
for name in sorted(z.files):
    a = z[name]
    print(name, a.dtype.str, a.shape, a.ravel().tolist())
print('bad entries:', zipfile.ZipFile(sys.argv[1]).testzip())
)";

// Writes an .npz file of two arrays with frames 0 and 1 whole and a third
// frame begun, and returns its path.
std::string write_sample_npz(const std::string &dir)
{
    NpzFile npz;
    const std::string path = dir + "/run.npz";
    EXPECT_TRUE(open_npz(npz, path,
                         {{"vectors", "<i4", 4, {2, 1, 2}}, {"ssd", "<i8", 8, {}}}));
    for (std::int32_t frame = 0; frame < 3; frame++) {
        const std::int32_t vectors[4] = {frame, -frame, 100 + frame, -7};
        const std::int64_t ssd = (std::int64_t{1} << 40) + frame;
        EXPECT_TRUE(append_npz(npz, 0, vectors, sizeof vectors));
        if (frame < 2) {
            EXPECT_TRUE(append_npz(npz, 1, &ssd, sizeof ssd));
            mark_npz_frame(npz);
        }
    }
    EXPECT_TRUE(write_npz(npz));
    close_npz(npz);
    return path;
}

const char *const expected_npz = "ssd <i8 (2,) [1099511627776, 1099511627777]\n"
                                  "vectors <i4 (2, 2, 1, 2) [0, 0, 100, -7, 1, -1, 101, -7]\n"
                                  "bad entries: None\n";

TEST(Npz, NumPyLoadsTheFramesMarkedWhole)
{
    if (python_with_numpy().empty())
        GTEST_SKIP() << "no Python with NumPy (python3-numpy)";
    const std::string dir = make_temp_dir();
    const std::string path = write_sample_npz(dir);
    EXPECT_EQ(run_python(list_npz, path), expected_npz);
    // The unnamed files of the arrays leave nothing beside the archive.
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"run.npz"});

    // The same arrays in the zip64 form, which archives of 4 GiB and more take.
    set_npz_zip64_limit(0);
    const std::string first = read_file(path);
    write_sample_npz(dir);
    set_npz_zip64_limit(0xffffffffu);
    EXPECT_NE(read_file(path), first);
    EXPECT_EQ(run_python(list_npz, path), expected_npz);
    std::filesystem::remove_all(dir);
}

TEST(Npz, AnArchiveOfNoFrameHoldsEmptyArrays)
{
    if (python_with_numpy().empty())
        GTEST_SKIP() << "no Python with NumPy (python3-numpy)";
    const std::string dir = make_temp_dir();
    NpzFile npz;
    ASSERT_TRUE(open_npz(npz, dir + "/none.npz", {{"frame", "<i4", 4, {}}, {"sad", "<i4", 4, {0, 3}}}));
    ASSERT_TRUE(write_npz(npz));
    close_npz(npz);
    EXPECT_EQ(run_python(list_npz, dir + "/none.npz"), "frame <i4 (0,) []\nsad <i4 (0, 0, 3) []\nbad entries: None\n");
    std::filesystem::remove_all(dir);
}

TEST(RunJson, NamesOfAnyBytesLoadAsPythonFileNames)
{
    if (python_with_numpy().empty())
        GTEST_SKIP() << "no Python with NumPy (python3-numpy)";
    settings = RunSettings{};
    std::strcpy(settings.dest_dir, "out\"\\\n\t\x01/");
    std::strcpy(settings.output_name, "caf\xc3\xa9\xff\xe2\x82");
    RunRecord record;
    record.program = "blockmotion-report";
    record.methods.push_back({"tss", "x.csv", "", {}});
    record.methods[0].frames.push_back(FrameFigures{7, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0});
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_run_json((dir + "/run.json").c_str(), record));
    const char *script = R"(import sys, os, json
r = json.load(open(sys.argv[1], encoding='utf-8'))
s = r['settings']
print(os.fsencode(s['destination']), os.fsencode(s['output']), s['input'], r['frames_searched'])
f = r['methods'][0]['frames'][0]
print(f['frame'], f['blocks'], f['search_us'], f['psnr_db'], r['methods'][0]['totals']['frames'])
)";
    EXPECT_EQ(run_python(script, dir + "/run.json"),
              "b'out\"\\\\\\n\\t\\x01/' b'caf\\xc3\\xa9\\xff\\xe2\\x82' None [7]\n7 0 12 None 1\n");
    std::filesystem::remove_all(dir);
    settings = RunSettings{};
}

TEST(FlowPattern, OneConversionOfTheFrameNumberNamesAFlowFileForEachFrame)
{
    const struct {
        const char *pattern;
        std::int32_t frame;
        const char *name;  // null: no pattern
    } cases[] = {
        {"flow/frame_%04d.flo", 7, "flow/frame_0007.flo"},
        {"f%d.flo", -12, "f-12.flo"},
        {"f%3d.flo", 5, "f  5.flo"},
        {"100%%/f%02d%%.flo", 3, "100%/f03%.flo"},
        {"truth.txt", 1, nullptr},
        {"100%%.txt", 1, nullptr},
        {"a%d_%d.flo", 1, nullptr},
        {"a%s.flo", 1, nullptr},
        {"a%0d.flo", 1, nullptr},
        {"a%10d.flo", 1, nullptr},
        {"a%d%.flo", 1, nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(flow_pattern(c.pattern), c.name != nullptr) << c.pattern;
        if (c.name != nullptr) {
            EXPECT_EQ(flow_file_name(c.pattern, c.frame), c.name) << c.pattern;
        }
    }
}

} // namespace

namespace {

using Outcome = ReportOutcome;

// The lines of a run from its first summary line on, each search time
// masked, as it changes from run to run.
std::vector<std::string> summaries(const std::string &out)
{
    std::vector<std::string> found;
    bool started = false;
    for (std::string line : lines_of(out)) {
        started = started || line.rfind("frame ", 0) == 0 || line.rfind("total", 0) == 0;
        if (!started || line.rfind("Processing ", 0) == 0 || line.empty())
            continue;
        const std::size_t at = line.find(", search ");
        if (at != std::string::npos)
            line.replace(at, line.find(" s", at + 9) + 2 - at, ", search - s");
        found.push_back(line);
    }
    return found;
}

// The sample of make_sample in a folder of its own, with its true vectors,
// and a run-control file NAME for each destination NAME/ that a test asks of
// destination().
class RunFiles : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = make_temp_dir();
        const std::string make = shell_quoted(BLOCKMOTION_MAKE_SAMPLE) + " " + shell_quoted(dir_) + " --truth " +
                                 shell_quoted(dir_ + "/truth.txt");
        ASSERT_EQ(std::system(make.c_str()), 0);
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Makes the folder name and videorc.name, the sample's run-control file
    // writing into it; returns name.
    static std::string destination(const std::string &name)
    {
        std::string videorc = read_file(dir_ + "/videorc.sample");
        videorc.replace(videorc.find("destination out/"), 16, "destination " + name + "/");
        write_file(dir_ + "/videorc." + name, videorc);
        std::filesystem::create_directory(dir_ + "/" + name);
        return name;
    }

    static std::vector<std::string> files_in(const std::string &name)
    {
        std::vector<std::string> files;
        for (const auto &entry : std::filesystem::directory_iterator(dir_ + "/" + name))
            files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    static inline std::string dir_;
};

} // namespace

TEST_F(RunFiles, TheRecordAndTheArraysHoldWhatTheCsvFileAndTheSummariesHold)
{
    if (python_with_numpy().empty())
        GTEST_SKIP() << "no Python with NumPy (python3-numpy)";
    const std::string name = destination("all");
    const Outcome run = report_in(dir_, "--pictures none --npz --json --exhaustive --truth truth.txt --method ds all");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(files_in(name), (std::vector<std::string>{"sample.npz", "sample.run.json", "sample.vectors.csv"}));
    write_file(dir_ + "/all/stdout", run.out);
    // The arrays are the CSV file's columns, frame by frame in raster order;
    // the record's figures are the sums of its rows, and print as the
    // summary lines do.
    const char *script = R"(import sys, json, numpy
d = sys.argv[1]
csv = numpy.loadtxt(d + '/sample.vectors.csv', delimiter=',', skiprows=1, dtype=numpy.int64)
z = numpy.load(d + '/sample.npz')
r = json.load(open(d + '/sample.run.json'))
frames = sorted(set(csv[:, 0].tolist()))
T, R, C = len(frames), r['block_rows'], r['block_cols']
assert (T, R, C) == (9, 18, 22), (T, R, C)
assert sorted(z.files) == ['frame', 'optimal_sad', 'sad', 'ssd', 'vectors'], z.files
assert z['frame'].tolist() == frames == r['frames_searched']
assert z['vectors'].dtype == numpy.int32 and z['ssd'].dtype == numpy.int64
assert (z['vectors'].reshape(-1, 2) == csv[:, 5:7]).all()
assert (z['sad'].reshape(-1) == csv[:, 7]).all() and (z['ssd'].reshape(-1) == csv[:, 8]).all()
assert z['optimal_sad'].shape == (T, R, C) and (z['optimal_sad'] <= z['sad']).all()
s = r['settings']
assert (s['width'], s['height'], s['block'], s['range'], s['from'], s['to']) == (352, 288, 16, 7, 0, 9), s
assert r['options']['methods'] == ['ds'] and r['options']['truth'] == 'truth.txt' and r['complete']
m = r['methods'][0]
assert m['name'] == 'ds' and m['csv'] == 'all/sample.vectors.csv' and m['npz'] == 'all/sample.npz'
def line(head, f):
    text = '%sblocks %d, mean abs diff %.3f, PSNR %.2f dB, search %.6f s' % (
        head, f['blocks'], f['mean_abs_diff'], f['psnr_db'], f['search_us'] / 1e6)
    text += ', optimal fraction %.3f, SAD ratio %.4f' % (f['optimal_fraction'], f['sad_ratio'])
    text += ', endpoint error %.3f, exact fraction %.3f' % (f['endpoint_error'], f['exact_fraction'])
    return text + ', points %.2f' % f['points_per_block']
lines = [l for l in open(d + '/stdout').read().split('\n') if l.startswith('frame ') or l.startswith('total')]
for t, f in enumerate(m['frames']):
    rows = csv[csv[:, 0] == f['frame']]
    assert f['blocks'] == R * C == len(rows) and f['pixels'] == R * C * 256
    assert f['sad'] == rows[:, 7].sum() and f['ssd'] == rows[:, 8].sum(), f
    assert f['optimal_blocks'] == (z['sad'][t] == z['optimal_sad'][t]).sum()
    assert f['optimal_sad'] == z['optimal_sad'][t].sum()
    assert lines[t] == line('frame %d: ' % f['frame'], f), (lines[t], line('frame %d: ' % f['frame'], f))
tot = m['totals']
assert tot['frames'] == T and tot['sad'] == csv[:, 7].sum() and tot['ssd'] == csv[:, 8].sum()
assert tot['search_us'] == sum(f['search_us'] for f in m['frames'])
assert lines[T] == line('total: frames %d, ' % T, tot), (lines[T], line('total: frames %d, ' % T, tot))
print('ok')
)";
    EXPECT_EQ(run_python(script, dir_ + "/all"), "ok\n");
}

TEST_F(RunFiles, WithSubpelTheArraysHoldTheFractionalVectors)
{
    if (python_with_numpy().empty())
        GTEST_SKIP() << "no Python with NumPy (python3-numpy)";
    // Each method's arrays against its own CSV file: float32 vectors equal to
    // the decimals of dy, dx, some of them with fractions, the rest as before.
    const std::string name = destination("quarters");
    const Outcome run = report_in(dir_, "--pictures none --npz --subpel 4 --method ds,tss quarters");
    ASSERT_EQ(run.status, 0) << run.err;
    const char *script = R"(import sys, numpy
d = sys.argv[1]
for m in ['ds', 'tss']:
    csv = numpy.loadtxt(d + '/sample.%s.vectors.csv' % m, delimiter=',', skiprows=1)
    z = numpy.load(d + '/sample.%s.npz' % m)
    v = z['vectors']
    assert v.dtype == numpy.float32 and v.shape == (9, 18, 22, 2), (v.dtype, v.shape)
    assert (v.reshape(-1, 2) == csv[:, 5:7]).all()
    assert (v != numpy.round(v)).any() and (v * 4 == numpy.round(v * 4)).all()
    assert z['frame'].dtype == numpy.int32 and z['sad'].dtype == numpy.int32
    assert (z['sad'].reshape(-1) == csv[:, 7]).all() and (z['ssd'].reshape(-1) == csv[:, 8]).all()
print('ok')
)";
    EXPECT_EQ(run_python(script, dir_ + "/" + name), "ok\n");
}

TEST_F(RunFiles, ARunThatStopsEarlyRecordsTheFramesWrittenWhole)
{
    if (python_with_numpy().empty())
        GTEST_SKIP() << "no Python with NumPy (python3-numpy)";
    // Frame 4 missing: the run ends there with an error.
    const std::string name = destination("early");
    std::filesystem::create_directory(dir_ + "/early_frames");
    for (int n = 0; n < 10; n++) {
        char frame[32];
        std::snprintf(frame, sizeof frame, "/sample.%03d", n);
        if (n != 4)
            std::filesystem::copy_file(dir_ + "/frames" + frame, dir_ + "/early_frames" + frame);
    }
    std::string videorc = read_file(dir_ + "/videorc.early");
    videorc.replace(videorc.find("source frames/"), 14, "source early_frames/");
    write_file(dir_ + "/videorc.early", videorc);
    const Outcome run = report_in(dir_, "--pictures none --npz --json early");
    ASSERT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("run_report(): the last frame written whole is 3\n"), std::string::npos) << run.err;
    const char *script = R"(import sys, json, numpy
d = sys.argv[1]
z = numpy.load(d + '/sample.npz')
r = json.load(open(d + '/sample.run.json'))
csv = numpy.loadtxt(d + '/sample.vectors.csv', delimiter=',', skiprows=1, dtype=numpy.int64)
print(r['complete'], r['stopped_by'], r['frames_searched'], z['frame'].tolist(), z['vectors'].shape,
      sorted(set(csv[:, 0].tolist())), r['methods'][0]['totals']['frames'])
)";
    EXPECT_EQ(run_python(script, dir_ + "/early"), "False error [1, 2, 3] [1, 2, 3] (3, 18, 22, 2) [1, 2, 3] 3\n");
}

TEST_F(RunFiles, ARunOfSeveralMethodsGivesWhatARunOfEachGives)
{
    const char *methods[] = {"tss", "pyramid", "hexbs"};
    const std::string options = "--pictures png --flo --npz --json --exhaustive --truth truth.txt";
    const std::string multi = destination("multi");
    const Outcome together = report_in(dir_, options + " --method tss,pyramid,hexbs multi");
    ASSERT_EQ(together.status, 0) << together.err;
    const auto lines = summaries(together.out);
    // Nine frames of three methods, three totals lines, the table's header
    // and a row for each method.
    ASSERT_EQ(lines.size(), 9u * 3 + 3 + 1 + 3) << together.out;
    for (int m = 0; m < 3; m++) {
        const std::string method = methods[m];
        const std::string single = destination("single_" + method);
        const Outcome alone = report_in(dir_, options + " --method " + method + " " + single);
        ASSERT_EQ(alone.status, 0) << alone.err;
        // The same files byte for byte, the method in their names.
        for (const std::string &file : files_in(single)) {
            std::string named = file;
            if (file == "sample.run.json")
                continue;
            if (file.rfind("sample.vectors.csv", 0) == 0 || file == "sample.npz")
                named.insert(7, method + ".");
            else
                named.insert(10, "." + method);  // sample.004.png: sample.004.tss.png
            EXPECT_TRUE(read_file(dir_ + "/" + single + "/" + file) == read_file(dir_ + "/multi/" + named))
                << file << " and " << named;
        }
        // The same summary lines, the method named in each.
        const auto own = summaries(alone.out);
        ASSERT_EQ(own.size(), 10u);
        for (int t = 0; t < 9; t++) {
            std::string expected = own[static_cast<std::size_t>(t)];
            expected.insert(expected.find(':'), " (" + method + ")");
            EXPECT_EQ(lines[static_cast<std::size_t>(3 * t + m)], expected);
        }
        std::string total = own[9];
        total.insert(5, " (" + method + ")");
        EXPECT_EQ(lines[27 + static_cast<std::size_t>(m)], total);
        // Its row of the table: name, PSNR, points, search time, optimal
        // fraction and endpoint error of its totals.
        const std::string row = lines[31 + static_cast<std::size_t>(m)];
        EXPECT_EQ(row.rfind(method + " ", 0), 0u) << row;
        for (const char *figure : {", PSNR ", ", points ", ", optimal fraction ", ", endpoint error "}) {
            const std::size_t at = total.find(figure) + std::strlen(figure);
            EXPECT_NE((row + " ").find(" " + total.substr(at, total.find_first_of(" ,", at) - at) + " "),
                      std::string::npos)
                << figure << " in " << row;
        }
    }
    std::vector<std::string> expected_files = {"sample.run.json"};
    for (const char *method : methods) {
        for (int n = 1; n < 10; n++)
            for (const char *ending : {".png", ".comp.png", ".flo"})
                expected_files.push_back("sample.00" + std::to_string(n) + "." + method + ending);
        expected_files.push_back(std::string("sample.") + method + ".npz");
        expected_files.push_back(std::string("sample.") + method + ".vectors.csv");
    }
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(files_in(multi), expected_files);
    if (python_with_numpy().empty())
        GTEST_SKIP() << "no Python with NumPy (python3-numpy) to read the records";
    // The record of the run holds each method's figures as its own run's
    // does, but for the search time.
    const char *script = R"(import sys, json
d = sys.argv[1]
r = json.load(open(d + '/multi/sample.run.json'))
def figures(m):
    return [{k: v for k, v in f.items() if k != 'search_us'} for f in [m['totals']] + m['frames']]
for m in r['methods']:
    alone = json.load(open(d + '/single_' + m['name'] + '/sample.run.json'))['methods'][0]
    assert figures(m) == figures(alone), m['name']
    assert m['csv'] == 'multi/sample.%s.vectors.csv' % m['name'] and m['npz'] == 'multi/sample.%s.npz' % m['name']
print([m['name'] for m in r['methods']], [row['method'] for row in r['methods_side_by_side']])
)";
    EXPECT_EQ(run_python(script, dir_), "['tss', 'pyramid', 'hexbs'] ['tss', 'pyramid', 'hexbs']\n");
}

namespace {

// The little-endian bytes of a 32-bit number or float.
std::string le_bytes(std::uint32_t value)
{
    std::string bytes;
    for (int k = 0; k < 4; k++)
        bytes += static_cast<char>((value >> (8 * k)) & 0xff);
    return bytes;
}

std::string float_bytes(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return le_bytes(bits);
}

// A flow file of width x height pixels, (u, v) of each pixel in flow.
std::string flo_file(int width, int height, const std::vector<float> &flow)
{
    std::string file = "PIEH" + le_bytes(static_cast<std::uint32_t>(width)) + le_bytes(static_cast<std::uint32_t>(height));
    for (const float value : flow)
        file += float_bytes(value);
    return file;
}

} // namespace

TEST_F(RunFiles, FlowFilesScoreEachBlockByTheMeanFlowOfItsKnownPixels)
{
    constexpr int width = 352, height = 288, block = 16;
    std::filesystem::create_directory(dir_ + "/flow");
    // Seeded flows of a few pixels, fractional; some pixels unknown (a
    // component above 1e9, or NaN), and every pixel of one block of frame 2.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    std::map<int, std::vector<float>> flows;
    for (int n = 1; n < 10; n++) {
        std::vector<float> &flow = flows[n];
        for (int r = 0; r < height; r++) {
            for (int c = 0; c < width; c++) {
                float u = 6 * next() - 3, v = 6 * next() - 3;
                const float pick = next();
                if (pick < 0.02f)
                    u = 1e10f;
                else if (pick < 0.04f)
                    v = -2e9f;
                else if (pick < 0.05f)
                    u = std::nanf("");
                if (n == 2 && r >= 32 && r < 48 && c >= 64 && c < 80)
                    u = v = 1e10f;
                flow.push_back(u);
                flow.push_back(v);
            }
        }
        char name[32];
        std::snprintf(name, sizeof name, "/flow/f%d.flo", n);
        write_file(dir_ + name, flo_file(width, height, flow));
    }
    const std::string name = destination("flow_truth");
    const Outcome run = report_in(dir_, "--pictures none --truth flow/f%d.flo flow_truth");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "run_report(): 1 of 3564 blocks has no true vector in flow/f%d.flo, the first in frame 2 at "
                       "row 32, col 64\n");
    // The plain calculation, block by block from the CSV file's vectors.
    const auto rows = lines_of(read_file(dir_ + "/flow_truth/sample.vectors.csv"));
    std::map<int, double> blocks, exact, error;
    // The same true vectors as fractions in a file of lines, to the last bit.
    std::string fractional;
    for (std::size_t i = 1; i < rows.size(); i++) {
        int f, row, col, ref_row, ref_col, dy, dx;
        ASSERT_EQ(std::sscanf(rows[i].c_str(), "%d,%d,%d,%d,%d,%d,%d", &f, &row, &col, &ref_row, &ref_col, &dy, &dx), 7);
        double su = 0, sv = 0, known = 0;
        for (int r = row; r < row + block; r++)
            for (int c = col; c < col + block; c++) {
                const float u = flows[f][2 * (r * width + c)], v = flows[f][2 * (r * width + c) + 1];
                if (std::isnan(u) || std::isnan(v) || std::fabs(u) > 1e9f || std::fabs(v) > 1e9f)
                    continue;
                su += u;
                sv += v;
                known++;
            }
        if (known == 0)
            continue;
        char line[128];
        std::snprintf(line, sizeof line, "%d %d %d %.17g %.17g\n", f, row, col, 0.0 - sv / known, 0.0 - su / known);
        fractional += line;
        const double ey = dy + sv / known, ex = dx + su / known;
        for (const int key : {f, 0}) {
            blocks[key]++;
            exact[key] += std::fabs(ey) <= 0.5 && std::fabs(ex) <= 0.5;
            error[key] += std::sqrt(ey * ey + ex * ex);
        }
    }
    const auto lines = summaries(run.out);
    ASSERT_EQ(lines.size(), 10u);
    for (std::size_t i = 0; i < lines.size(); i++) {
        const int key = i < 9 ? static_cast<int>(i) + 1 : 0;
        char figures[96];
        std::snprintf(figures, sizeof figures, ", search - s, endpoint error %.3f, exact fraction %.3f",
                      error[key] / blocks[key], exact[key] / blocks[key]);
        EXPECT_EQ(lines[i].substr(lines[i].find(", search")), figures) << lines[i];
    }

    // The file of fractional true vectors gives the same figures.
    write_file(dir_ + "/fractional.txt", fractional);
    const Outcome text = report_in(dir_, "--pictures none --truth fractional.txt flow_truth");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(summaries(text.out), lines);
    EXPECT_EQ(text.err, "run_report(): 1 of 3564 blocks has no true vector in fractional.txt, the first in frame 2 at "
                        "row 32, col 64\n");

    // The program's own flow files as truth: every block found as it was.
    const std::string own = destination("own_flow");
    ASSERT_EQ(report_in(dir_, "--pictures none --flo own_flow").status, 0);
    const Outcome again = report_in(dir_, "--pictures none --truth own_flow/sample.%03d.flo flow_truth");
    ASSERT_EQ(again.status, 0) << again.err;
    for (const std::string &line : summaries(again.out))
        EXPECT_NE(line.find(", endpoint error 0.000, exact fraction 1.000"), std::string::npos) << line;
}

TEST(FlowTruth, MalformedOrMismatchedFlowFilesAreRefusedBeforeAnyFrame)
{
    // 16 x 16 frames in blocks of 8, frames 1 to 3 searched.
    const std::string good = flo_file(16, 16, std::vector<float>(2 * 16 * 16, 0.25f));
    const struct {
        int frame;          // the file made bad
        std::string bytes;  // its content; empty: no file, "/": a folder
        const char *message;
    } cases[] = {
        {2, "", "read_truth(): cannot open the flow file of frame 2: flow/2.flo"},
        {3, "/", "read_truth(): read error: flow/3.flo"},
        {1, "PIEX" + good.substr(4), "read_truth(): bad flow file flow/1.flo at byte 0: expected \"PIEH\", found \"PIEX\""},
        {2, "PI", "read_truth(): bad flow file flow/2.flo at byte 0: expected \"PIEH\", found \"PI\""},
        {1, good.substr(0, 7), "read_truth(): bad flow file flow/1.flo at byte 7: expected the width and the height, "
                               "found the end of the file"},
        {3, flo_file(15, 16, std::vector<float>(2 * 15 * 16)),
         "read_truth(): bad flow file flow/3.flo at byte 4: expected the frame's width 16, found 15"},
        {1, flo_file(16, 32, std::vector<float>(2 * 16 * 32)),
         "read_truth(): bad flow file flow/1.flo at byte 8: expected the frame's height 16, found 32"},
        {2, good.substr(0, good.size() - 4), "read_truth(): bad flow file flow/2.flo at byte 2056: expected 2060 bytes "
                                             "in all (8 for each pixel after the header), found the end of the file"},
        {3, good + "x", "read_truth(): bad flow file flow/3.flo at byte 2060: expected 2060 bytes in all (8 for each "
                        "pixel after the header), found 2061 bytes"},
    };
    for (const auto &c : cases) {
        const std::string folder = make_temp_dir();
        write_file(folder + "/videorc.t", "source ./\ndestination out/\nsequence tiny\noutput tiny\nfrom 0\nto 3\n"
                                          "type 0\nwidth 16\nheight 16\nblock 8\nrange 2\n");
        std::filesystem::create_directory(folder + "/out");
        std::filesystem::create_directory(folder + "/flow");
        for (int n = 0; n <= 3; n++) {
            write_file(folder + "/tiny." + std::to_string(n), std::string(256, static_cast<char>(n)));
            const std::string flo = folder + "/flow/" + std::to_string(n) + ".flo";
            if (n != c.frame)
                write_file(flo, good);
            else if (c.bytes == "/")
                std::filesystem::create_directory(flo);
            else if (!c.bytes.empty())
                write_file(flo, c.bytes);
        }
        const Outcome outcome = report_in(folder, "--truth flow/%d.flo t");
        EXPECT_EQ(outcome.status, 1) << c.message;
        EXPECT_EQ(outcome.err, std::string(c.message) + "\n");
        EXPECT_EQ(outcome.out.find("Processing"), std::string::npos) << c.message;
        EXPECT_TRUE(std::filesystem::is_empty(folder + "/out")) << c.message;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}
