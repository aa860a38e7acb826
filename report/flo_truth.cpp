// Dense true motion as the optical-flow benchmarks give it: one Middlebury
// flow file (.flo) for each frame, named by a pattern with the frame number,
// each pixel's flow (u, v) from the previous frame to this one, as --flo
// writes them. A block's true vector is minus the mean flow of its pixels
// whose flow is known. The files are checked before any frame is searched,
// and each is read when its frame is.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "report/report.h"

#include "driver/driver.h"
#include "util/util.h"

// The header of a flow file: "PIEH", the width and the height, 12 bytes.
constexpr std::size_t flo_header_size = 12;

// Flow tools take a component above this in magnitude for unknown.
constexpr double unknown_above = 1e9;

// Where the conversion of pattern lies: its first byte and length, and its
// zero flag and width; false when pattern holds none or more than one, or a
// percent sign that begins neither a conversion nor "%%".
static bool find_conversion(const char *pattern, std::size_t &at, std::size_t &length, bool &zero, int &width)
{
    bool found = false;
    for (std::size_t i = 0; pattern[i] != '\0'; i++) {
        if (pattern[i] != '%')
            continue;
        if (pattern[i + 1] == '%') {
            i++;
            continue;
        }
        std::size_t j = i + 1;
        const bool zero_flag = pattern[j] == '0';
        if (zero_flag)
            j++;
        int digits = 0, value = 0;
        for (; pattern[j] >= '0' && pattern[j] <= '9' && digits < 2; j++, digits++)
            value = 10 * value + (pattern[j] - '0');
        if (pattern[j] != 'd' || found || (zero_flag && value == 0) || digits > 1)
            return false;
        found = true;
        at = i;
        length = j + 1 - i;
        zero = zero_flag;
        width = value;
        i = j;
    }
    return found;
}

bool flow_pattern(const char *path)
{
    std::size_t at, length;
    bool zero;
    int width;
    return find_conversion(path, at, length, zero, width);
}

std::string flow_file_name(const char *pattern, std::int32_t frame)
{
    std::size_t at = 0, length = 0;
    bool zero = false;
    int width = 0;
    find_conversion(pattern, at, length, zero, width);
    char number[32];
    std::snprintf(number, sizeof number, zero ? "%0*d" : "%*d", width, frame);
    std::string name;
    for (std::size_t i = 0; pattern[i] != '\0'; i++) {
        if (i == at) {
            name += number;
            i += length - 1;
        } else {
            name += pattern[i];
            if (pattern[i] == '%')
                i++;
        }
    }
    return name;
}

static std::uint32_t le32(const unsigned char *at)
{
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

static float le_float(const unsigned char *at)
{
    const std::uint32_t bits = le32(at);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Ends the process with status 1 after the message that the flow file name
// is bad at byte at: fault says what was expected and found.
[[noreturn]] static void refuse_flow(const std::string &name, long long at, const std::string &fault)
{
    std::fprintf(stderr, "read_truth(): bad flow file %s at byte %lld: %s\n", shown(name.c_str()).text, at,
                 fault.c_str());
    std::exit(1);
}

// Opens the flow file name of frame and checks its size and header against
// the frame's; returns it open after the header, or null when it is missing
// and missing_allowed. Ends the process with status 1 after a message
// otherwise.
static std::FILE *open_flow_file(const std::string &name, std::int32_t frame, bool missing_allowed)
{
    std::FILE *file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
        if (missing_allowed && errno == ENOENT)
            return nullptr;
        std::fprintf(stderr, "read_truth(): cannot open the flow file of frame %d: %s\n", frame,
                     shown(name.c_str()).text);
        std::exit(1);
    }
    // A folder or a device is no flow file, nor has it a size to check.
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "read_truth(): read error: %s\n", shown(name.c_str()).text);
        std::exit(1);
    }
    unsigned char header[flo_header_size];
    const std::size_t got = std::fread(header, 1, sizeof header, file);
    if (got < sizeof header && std::ferror(file) != 0) {
        std::fprintf(stderr, "read_truth(): read error: %s\n", shown(name.c_str()).text);
        std::exit(1);
    }
    if (got < 4 || std::memcmp(header, "PIEH", 4) != 0)
        refuse_flow(name, 0,
                    std::string("expected \"PIEH\", found \"") +
                        shown(reinterpret_cast<const char *>(header), std::min<std::size_t>(got, 4)).text +
                        "\"");
    if (got < sizeof header)
        refuse_flow(name, static_cast<long long>(got), "expected the width and the height, found the end of the file");
    const long long width = static_cast<std::int32_t>(le32(header + 4));
    const long long height = static_cast<std::int32_t>(le32(header + 8));
    if (width != settings.width)
        refuse_flow(name, 4, "expected the frame's width " + std::to_string(settings.width) + ", found " +
                                 std::to_string(width));
    if (height != settings.height)
        refuse_flow(name, 8, "expected the frame's height " + std::to_string(settings.height) + ", found " +
                                 std::to_string(height));
    const long long expected = static_cast<long long>(flo_header_size) + 8 * width * height;
    if (info.st_size != expected)
        refuse_flow(name, std::min<long long>(info.st_size, expected),
                    "expected " + std::to_string(expected) +
                        " bytes in all (8 for each pixel after the header), found " +
                        (info.st_size < expected ? "the end of the file" : std::to_string(info.st_size) + " bytes"));
    return file;
}

// One row of a flow file, and the sums of the blocks of a row of blocks: u,
// v and the count of known pixels of each; made before the first frame.
static std::vector<unsigned char> flow_row;
static std::vector<double> block_sums;

void check_flow_files(const char *pattern)
{
    flow_row.resize(8 * static_cast<std::size_t>(settings.width));
    block_sums.resize(settings.block_size > 0 ? 3 * static_cast<std::size_t>(settings.width / settings.block_size) : 0);
    std::int64_t last = settings.last_frame;
    const std::int64_t count = source_frame_count();
    const bool bounded = count >= 0;
    if (bounded)
        last = std::min<std::int64_t>(last, count - 1);
    for (std::int64_t n = std::int64_t{settings.first_frame} + 1; n <= last; n++) {
        const auto frame = static_cast<std::int32_t>(n);
        std::FILE *file = open_flow_file(flow_file_name(pattern, frame), frame, !bounded);
        if (file == nullptr)
            return;
        std::fclose(file);
    }
}

void read_flow_truth(const char *pattern, std::int32_t frame, int block_rows, int block_cols, BlockTruth *truth)
{
    const std::string name = flow_file_name(pattern, frame);
    std::FILE *file = open_flow_file(name, frame, false);
    const int block_size = settings.block_size;
    const std::size_t row_bytes = flow_row.size();
    std::vector<unsigned char> &row = flow_row;
    std::vector<double> &sums = block_sums;
    for (int i = 0; i < block_rows; i++) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int r = 0; r < block_size; r++) {
            if (std::fread(row.data(), 1, row_bytes, file) != row_bytes) {
                std::fprintf(stderr, "read_truth(): read error: %s\n", shown(name.c_str()).text);
                std::exit(1);
            }
            const unsigned char *pixel = row.data();
            for (int j = 0; j < block_cols; j++) {
                double *sum = &sums[3 * static_cast<std::size_t>(j)];
                for (int c = 0; c < block_size; c++, pixel += 8) {
                    const double u = le_float(pixel), v = le_float(pixel + 4);
                    // NaN fails both tests, and so counts as unknown.
                    if (!(std::fabs(u) <= unknown_above) || !(std::fabs(v) <= unknown_above))
                        continue;
                    sum[0] += u;
                    sum[1] += v;
                    sum[2] += 1.0;
                }
            }
        }
        for (int j = 0; j < block_cols; j++) {
            const double *sum = &sums[3 * static_cast<std::size_t>(j)];
            BlockTruth &t = truth[static_cast<std::size_t>(i) * static_cast<std::size_t>(block_cols) +
                                  static_cast<std::size_t>(j)];
            t.known = sum[2] > 0.0;
            // The content moved by (u, v) from the previous frame: the match
            // lies at minus that.
            t.dx = t.known ? 0.0 - sum[0] / sum[2] : 0.0;
            t.dy = t.known ? 0.0 - sum[1] / sum[2] : 0.0;
        }
    }
    std::fclose(file);
}
