// The true vectors of --truth: read once at start-up from a file of lines
// "frame row col dy dx ..." (the sample generator's) or a CSV file whose
// header names the columns (this program's own among them), or taken from a
// flow file for each frame (flo_truth.cpp); then those of every frame's
// blocks, compared with the vectors found: the endpoint error and the share
// of blocks found to the nearest pixel.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "report/report.h"

#include "settings/settings.h"
#include "util/util.h"

namespace {

struct TrueVector {
    std::int32_t frame, row, col;
    double dy, dx;
    long long line;
    bool matched;
};

// The columns a truth file must give, in the order of a file without header.
constexpr int column_count = 5;
const char *const column_names[column_count] = {"frame", "row", "col", "dy", "dx"};

} // namespace

// Sorted by frame, row and column; stable, so that of two vectors for one
// block the earlier line comes first.
static std::vector<TrueVector> truth;
static std::string truth_name;
// The pattern of the flow files, when the truth is one for each frame.
static std::string flow_files;
// Blocks searched that have no true vector, and the first of them.
static long long blocks_missing;
static std::int32_t first_missing[3];

static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The fields of line, split at commas (trimmed of blanks) or, when comma is
// false, at runs of blanks.
static std::vector<std::string> split_fields(const std::string &line, bool comma)
{
    std::vector<std::string> fields;
    std::size_t at = 0;
    if (comma) {
        for (;;) {
            const std::size_t end = std::min(line.find(',', at), line.size());
            std::size_t first = at, last = end;
            while (first < last && is_blank(line[first]))
                first++;
            while (last > first && is_blank(line[last - 1]))
                last--;
            fields.push_back(line.substr(first, last - first));
            if (end == line.size())
                return fields;
            at = end + 1;
        }
    }
    while (at < line.size()) {
        while (at < line.size() && is_blank(line[at]))
            at++;
        std::size_t end = at;
        while (end < line.size() && !is_blank(line[end]))
            end++;
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// Reads text as a whole decimal number of 32 bits, with an optional sign.
static bool whole_number(const std::string &text, std::int32_t &value)
{
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size())
        return false;
    for (std::size_t j = i; j < text.size(); j++)
        if (text[j] < '0' || text[j] > '9')
            return false;
    errno = 0;
    const long long n = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || n < INT32_MIN || n > INT32_MAX)
        return false;
    value = static_cast<std::int32_t>(n);
    return true;
}

// Reads text as a decimal number: an optional sign, digits with an optional
// fraction (".5" and "5." too) and exponent, of magnitude below 2^31.
static bool decimal_number(const std::string &text, double &value)
{
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0, digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
        digits++;
    if (i < text.size() && text[i] == '.')
        for (i++; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
            digits++;
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            i++;
        const std::size_t exponent = i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        }
        if (i == exponent)
            return false;
    }
    if (i != text.size())
        return false;
    value = std::strtod(text.c_str(), nullptr);
    return std::fabs(value) < 2147483648.0;
}

// Throws TruthRefused with the message of format and its arguments.
[[noreturn]] __attribute__((format(printf, 1, 2))) static void refuse_with(const char *format, ...)
{
    std::va_list arguments, again;
    va_start(arguments, format);
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string message(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::vsnprintf(message.data(), message.size() + 1, format, again);
    va_end(again);
    throw TruthRefused{message};
}

[[noreturn]] static void refuse(long long line, const std::string &expected, const std::string &found)
{
    refuse_with("read_truth(): bad truth file %s at line %lld: expected %s, found %s\n",
                shown(truth_name.c_str()).text, line, expected.c_str(), shown(found.data(), found.size()).text);
}

static std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

static bool key_less(const TrueVector &a, const TrueVector &b)
{
    if (a.frame != b.frame)
        return a.frame < b.frame;
    if (a.row != b.row)
        return a.row < b.row;
    return a.col < b.col;
}

namespace {

// The truth file open, and getline's buffer, let go however the reading ends.
struct OpenTruthFile {
    std::FILE *file;
    char *buffer = nullptr;
    std::size_t room = 0;
    ~OpenTruthFile()
    {
        std::free(buffer);
        if (file != nullptr)
            std::fclose(file);
    }
};

} // namespace

void take_truth(const char *path)
{
    truth.clear();
    truth_name = path;
    OpenTruthFile open{std::fopen(path, "rb")};
    if (open.file == nullptr)
        refuse_with("read_truth(): cannot open file: %s\n", shown(path).text);
    std::FILE *const file = open.file;
    long long number = 0;
    // Set by the first line that is not blank: the separator, the count of
    // fields and where each column stands.
    bool layout_known = false, comma = false;
    std::size_t field_count = 0;
    long long layout_line = 0;
    std::size_t index[column_count];
    for (;;) {
        errno = 0;
        const ssize_t length = getline(&open.buffer, &open.room, file);
        // A line that cannot be held is not the end of the file.
        if (length < 0 && errno == ENOMEM)
            refuse_with("read_truth(): %s: memory allocation error\n", shown(path).text);
        if (length < 0)
            break;
        number++;
        std::string line(open.buffer, static_cast<std::size_t>(length));
        if (number == 1 && line.compare(0, 3, "\xef\xbb\xbf") == 0)
            line.erase(0, 3);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (split_fields(line, false).empty())
            continue;
        if (!layout_known) {
            layout_known = true;
            layout_line = number;
            comma = line.find(',') != std::string::npos;
            const std::vector<std::string> fields = split_fields(line, comma);
            field_count = fields.size();
            std::int32_t ignored;
            if (whole_number(fields[0], ignored)) {
                if (field_count < column_count)
                    refuse(number, "at least 5 fields (frame, row, col, dy, dx)",
                           std::to_string(field_count));
                for (int k = 0; k < column_count; k++)
                    index[k] = static_cast<std::size_t>(k);
            } else {
                // A header: each column named once, in any order, among others.
                for (int k = 0; k < column_count; k++) {
                    const auto at = std::find(fields.begin(), fields.end(), column_names[k]);
                    if (at == fields.end() || std::find(at + 1, fields.end(), column_names[k]) != fields.end())
                        refuse(number, "a header naming each of frame, row, col, dy and dx once, or a true vector",
                               quoted(line));
                    index[k] = static_cast<std::size_t>(at - fields.begin());
                }
                continue;
            }
        }
        const std::vector<std::string> fields = split_fields(line, comma);
        if (fields.size() != field_count)
            refuse(number, std::to_string(field_count) + " fields as on line " + std::to_string(layout_line),
                   std::to_string(fields.size()));
        TrueVector v{};
        std::int32_t *const places[3] = {&v.frame, &v.row, &v.col};
        double *const components[2] = {&v.dy, &v.dx};
        for (int k = 0; k < column_count; k++)
            if (k < 3 ? !whole_number(fields[index[k]], *places[k])
                      : !decimal_number(fields[index[k]], *components[k - 3]))
                refuse(number, std::string(k < 3 ? "a whole number for " : "a number for ") + column_names[k] +
                                   " (field " + std::to_string(index[k] + 1) + ")",
                       quoted(fields[index[k]]));
        v.line = number;
        truth.push_back(v);
    }
    if (std::ferror(file) != 0)
        refuse_with("read_truth(): read error: %s\n", shown(path).text);
    if (!layout_known)
        refuse(number + 1, "a header or a true vector", "the end of the file");

    std::stable_sort(truth.begin(), truth.end(), key_less);
    for (std::size_t i = 1; i < truth.size(); i++) {
        const TrueVector &a = truth[i - 1], &b = truth[i];
        if (!key_less(a, b))
            refuse(std::max(a.line, b.line), "one true vector for each block",
                   "a second for frame " + std::to_string(b.frame) + ", row " + std::to_string(b.row) + ", col " +
                       std::to_string(b.col) + " (the first on line " + std::to_string(std::min(a.line, b.line)) +
                       ")");
    }
}

void read_truth(const char *path)
{
    try {
        take_truth(path);
    } catch (const TruthRefused &refused) {
        std::fputs(refused.message.c_str(), stderr);
        std::exit(1);
    }
}

// A vector found to the nearest whole pixel: within half a pixel of the true
// one along each axis, which for a whole true vector is the same vector.
static bool found_to_nearest_pixel(double ey, double ex)
{
    return std::fabs(ey) <= 0.5 && std::fabs(ex) <= 0.5;
}

void report_truth_mismatches(long long blocks)
{
    const ShownText name = shown(truth_name.c_str());
    if (blocks_missing > 0)
        std::fprintf(stderr, "run_report(): %lld of %lld blocks %s no true vector in %s, the first in frame %d at row %d, col %d\n",
                     blocks_missing, blocks, blocks_missing == 1 ? "has" : "have", name.text, first_missing[0],
                     first_missing[1], first_missing[2]);
    long long unmatched = 0;
    const TrueVector *first = nullptr;
    for (const TrueVector &v : truth) {
        if (v.matched)
            continue;
        unmatched++;
        if (first == nullptr || v.line < first->line)
            first = &v;
    }
    if (first != nullptr)
        std::fprintf(stderr, "run_report(): %lld true vector%s of %s %s for no block searched, the first on line %lld: frame %d, row %d, col %d\n",
                     unmatched, unmatched == 1 ? "" : "s", name.text, unmatched == 1 ? "is" : "are", first->line,
                     first->frame, first->row, first->col);
}

void load_truth(const char *path)
{
    if (flow_pattern(path)) {
        truth_name = flow_files = path;
        check_flow_files(path);
    } else {
        read_truth(path);
    }
}

void frame_truth(std::int32_t frame, int block_rows, int block_cols, BlockTruth *block_truth)
{
    if (!flow_files.empty())
        read_flow_truth(flow_files.c_str(), frame, block_rows, block_cols, block_truth);
    for (int i = 0; i < block_rows; i++) {
        for (int j = 0; j < block_cols; j++, block_truth++) {
            const int row = i * settings.block_size, col = j * settings.block_size;
            if (flow_files.empty()) {
                const TrueVector key{frame, row, col, 0.0, 0.0, 0, false};
                const auto at = std::lower_bound(truth.begin(), truth.end(), key, key_less);
                block_truth->known = at != truth.end() && !key_less(key, *at);
                if (block_truth->known) {
                    at->matched = true;
                    block_truth->dy = at->dy;
                    block_truth->dx = at->dx;
                }
            }
            if (!block_truth->known && blocks_missing++ == 0) {
                first_missing[0] = frame;
                first_missing[1] = row;
                first_missing[2] = col;
            }
        }
    }
}

void add_truth_figures(FrameFigures &figures, const BlockTruth &block_truth, double dy, double dx)
{
    if (!block_truth.known)
        return;
    const double ey = dy - block_truth.dy, ex = dx - block_truth.dx;
    figures.truth_blocks++;
    figures.truth_exact += found_to_nearest_pixel(ey, ex);
    figures.truth_error += std::sqrt(ey * ey + ex * ex);
}
