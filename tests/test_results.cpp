// The files of a run that other tools load: the .npz archive of its arrays
// and the JSON record of the run, each read back by Python (NumPy and json)
// where Debian's Python with NumPy is installed; and the names of the flow
// files of --truth.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "report/report.h"

#include "driver/settings.h"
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
    record.methods[0].frames.push_back(FrameFigures{7, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0});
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
