// The record of a run as JSON, beside its CSV file: what the run was (the
// program, its settings and options) and what it found (the figures of every
// frame of every method and of the run), in numbers that load at once rather
// than text to parse.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "report/report.h"

#include "settings/settings.h"
#include "util/util.h"

namespace {

// JSON text made a member at a time; commas go between the members of an
// object or the elements of an array, which the caller opens and closes.
struct Json {
    std::string text;
    bool first = true;  // the next member is the first of its object or array

    void separate()
    {
        if (!first)
            text += ", ";
        first = false;
    }
    void open(char bracket)
    {
        text += bracket;
        first = true;
    }
    void close(char bracket)
    {
        text += bracket;
        first = false;
    }
    // The key of the next member, after its separator.
    Json &key(const char *name)
    {
        separate();
        string(name);
        text += ": ";
        return *this;
    }
    void string(const char *value);
    void number(double value);
    void whole(long long value)
    {
        text += std::to_string(value);
    }
    void null()
    {
        text += "null";
    }
    void boolean(bool value)
    {
        text += value ? "true" : "false";
    }
    // A line break and indent, for a reader's eye: before the next member
    // (after its comma, when one comes before it), or before a closing bracket.
    void line(int depth)
    {
        if (!first)
            text += ',';
        first = true;
        text += '\n';
        text.append(2 * static_cast<std::size_t>(depth), ' ');
    }
    void end_line(int depth)
    {
        text += '\n';
        text.append(2 * static_cast<std::size_t>(depth), ' ');
    }
};

} // namespace

// The length of the UTF-8 sequence at text (at most left bytes), 0 when it is
// not one: a stray continuation byte, an overlong form, a surrogate, a value
// beyond U+10FFFF or a sequence cut short.
static int utf8_length(const unsigned char *text, std::size_t left)
{
    const unsigned char lead = text[0];
    int length;
    std::uint32_t value;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    if (left < static_cast<std::size_t>(length))
        return 0;
    for (int k = 1; k < length; k++) {
        if ((text[k] & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (text[k] & 0x3fu);
    }
    const std::uint32_t least = length == 3 ? 0x800 : 0x10000;
    if ((length > 2 && value < least) || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff)
        return 0;
    return length;
}

void Json::string(const char *value)
{
    text += '"';
    const auto *bytes = reinterpret_cast<const unsigned char *>(value);
    std::size_t left = std::strlen(value);
    char escape[8];
    while (left > 0) {
        const unsigned char c = *bytes;
        const int length = utf8_length(bytes, left);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            text += escape;
        } else if (length == 0) {
            // A byte that is no character: Python's form for it in a file name.
            std::snprintf(escape, sizeof escape, "\\udc%02x", c);
            text += escape;
        } else {
            text.append(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(length));
            bytes += length - 1;
            left -= static_cast<std::size_t>(length - 1);
        }
        bytes++;
        left--;
    }
    text += '"';
}

// The shortest decimal that reads back as value; null for an infinity or a
// NaN, which JSON cannot hold.
void Json::number(double value)
{
    if (!std::isfinite(value)) {
        null();
        return;
    }
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

// The figures of a summary line made from the sums of f; NaN (null in the
// text) where one is not measured or is infinite.
static double ratio(double part, double whole, bool measured)
{
    return measured && whole > 0.0 ? part / whole : NAN;
}

static double psnr_of(const FrameFigures &f)
{
    // 255 squared over the mean squared error: infinite when the match is
    // perfect.
    return f.blocks > 0 ? 10.0 * std::log10(255.0 * 255.0 / (f.ssd / f.pixels)) : NAN;
}

static double sad_ratio_of(const RunRecord &record, const FrameFigures &f)
{
    if (!record.exhaustive || f.blocks == 0)
        return NAN;
    if (f.optimal_sad == 0.0)
        return f.sad == 0.0 ? 1.0 : INFINITY;
    return f.sad / f.optimal_sad;
}

// The figures of frame (or of a run's totals, frames counting its frames),
// as members of an object already open: the sums first, then the figures
// of a summary line made from them.
static void put_figures(Json &json, const RunRecord &record, const FrameFigures &f, long long frames)
{
    const auto blocks = static_cast<double>(f.blocks);
    const bool truth = !record.truth.empty(), some = f.blocks > 0;
    if (frames < 0)
        json.key("frame").whole(f.frame);
    else
        json.key("frames").whole(frames);
    json.key("blocks").whole(f.blocks);
    json.key("pixels").number(f.pixels);
    json.key("sad").number(f.sad);
    json.key("ssd").number(f.ssd);
    json.key("search_us").whole(f.search_us);
    json.key("mean_abs_diff").number(ratio(f.sad, f.pixels, true));
    json.key("psnr_db").number(psnr_of(f));
    json.key("points").number(record.points && some ? f.points : NAN);
    json.key("points_per_block").number(ratio(f.points, blocks, record.points));
    json.key("optimal_blocks").number(record.exhaustive && some ? f.optimal_blocks : NAN);
    json.key("optimal_sad").number(record.exhaustive && some ? f.optimal_sad : NAN);
    json.key("optimal_fraction").number(ratio(f.optimal_blocks, blocks, record.exhaustive));
    json.key("sad_ratio").number(sad_ratio_of(record, f));
    json.key("truth_blocks").number(truth && some ? f.truth_blocks : NAN);
    json.key("endpoint_error").number(ratio(f.truth_error, f.truth_blocks, truth));
    json.key("exact_fraction").number(ratio(f.truth_exact, f.truth_blocks, truth));
    if (record.lambda_milli >= 0) {
        json.key("bits").number(some ? f.bits : NAN);
        json.key("bits_per_vector").number(ratio(f.bits, blocks, true));
    }
}

static FrameFigures totals_of(const MethodRecord &method)
{
    FrameFigures t{};
    for (const FrameFigures &f : method.frames) {
        t.blocks += f.blocks;
        t.pixels += f.pixels;
        t.sad += f.sad;
        t.ssd += f.ssd;
        t.search_us += f.search_us;
        t.points += f.points;
        t.optimal_blocks += f.optimal_blocks;
        t.optimal_sad += f.optimal_sad;
        t.truth_blocks += f.truth_blocks;
        t.truth_exact += f.truth_exact;
        t.truth_error += f.truth_error;
        t.bits += f.bits;
    }
    return t;
}

static void put_text_or_null(Json &json, const char *key, bool given, const char *value)
{
    json.key(key);
    given ? json.string(value) : json.null();
}

std::string run_json_text(const RunRecord &record)
{
    const RunSettings &s = settings;
    Json json;
    json.open('{');
    json.line(1);
    json.key("program").string(record.program.c_str());
    json.key("version").string(record.version.c_str());
    json.key("arguments").open('[');
    for (const std::string &argument : record.arguments) {
        json.separate();
        json.string(argument.c_str());
    }
    json.close(']');
    put_text_or_null(json, "run_control", !record.run_control.empty(), record.run_control.c_str());
    json.key("complete").boolean(record.complete);
    put_text_or_null(json, "stopped_by", !record.stopped_by.empty(), record.stopped_by.c_str());
    json.line(1);
    json.key("settings").open('{');
    json.key("source").string(s.source_dir);
    json.key("destination").string(s.dest_dir);
    json.key("sequence").string(s.sequence_name);
    json.key("output").string(s.output_name);
    json.key("from").whole(s.first_frame);
    json.key("to").whole(s.last_frame);
    json.key("type").whole(s.count_type);
    json.key("width").whole(s.width);
    json.key("height").whole(s.height);
    json.key("block").whole(s.block_size);
    json.key("range").whole(s.search_range);
    put_text_or_null(json, "input", s.input_given != 0, s.input_name);
    put_text_or_null(json, "chroma", s.input_given != 0, s.chroma[0] != '\0' ? s.chroma : "420");
    json.key("threads").whole(s.threads);
    json.close('}');
    json.line(1);
    json.key("options").open('{');
    json.key("exhaustive").boolean(record.exhaustive);
    json.key("pictures").string(record.pictures.c_str());
    put_text_or_null(json, "truth", !record.truth.empty(), record.truth.c_str());
    json.key("flo").boolean(record.flo);
    json.key("npz").boolean(record.npz);
    json.key("points").boolean(record.points);
    if (record.lambda_milli >= 0)
        json.key("lambda").number(static_cast<double>(record.lambda_milli) / 1000.0);
    json.key("methods").open('[');
    for (const MethodRecord &method : record.methods) {
        json.separate();
        json.string(method.name.c_str());
    }
    json.close(']');
    json.close('}');
    json.line(1);
    json.key("threads_used").whole(record.threads_used);
    json.key("frame_width").whole(s.width);
    json.key("frame_height").whole(s.height);
    json.key("block_size").whole(s.block_size);
    json.key("block_rows").whole(record.block_rows);
    json.key("block_cols").whole(record.block_cols);
    // The frames are those of the first method: every method searches each.
    const MethodRecord *first = record.methods.empty() ? nullptr : &record.methods[0];
    json.line(1);
    json.key("frames_searched").open('[');
    if (first != nullptr)
        for (const FrameFigures &f : first->frames) {
            json.separate();
            json.whole(f.frame);
        }
    json.close(']');
    json.line(1);
    json.key("methods").open('[');
    for (const MethodRecord &method : record.methods) {
        json.line(2);
        json.open('{');
        json.key("name").string(method.name.c_str());
        json.key("csv").string(method.csv.c_str());
        put_text_or_null(json, "npz", !method.npz.empty(), method.npz.c_str());
        json.text += ",";
        json.first = true;
        json.line(3);
        json.key("totals").open('{');
        put_figures(json, record, totals_of(method), static_cast<long long>(method.frames.size()));
        json.close('}');
        json.text += ",";
        json.first = true;
        json.line(3);
        json.key("frames").open('[');
        for (const FrameFigures &f : method.frames) {
            json.line(4);
            json.open('{');
            put_figures(json, record, f, -1);
            json.close('}');
        }
        json.end_line(3);
        json.close(']');
        json.end_line(2);
        json.close('}');
    }
    json.end_line(1);
    json.close(']');
    // The table that ends the summaries, a row for each method.
    json.line(1);
    json.key("methods_side_by_side").open('[');
    for (const MethodRecord &method : record.methods) {
        const FrameFigures t = totals_of(method);
        const auto blocks = static_cast<double>(t.blocks);
        json.line(2);
        json.open('{');
        json.key("method").string(method.name.c_str());
        json.key("psnr_db").number(psnr_of(t));
        json.key("points_per_block").number(ratio(t.points, blocks, record.points));
        json.key("search_us").whole(t.search_us);
        json.key("optimal_fraction").number(ratio(t.optimal_blocks, blocks, record.exhaustive));
        json.key("endpoint_error").number(ratio(t.truth_error, t.truth_blocks, !record.truth.empty()));
        if (record.lambda_milli >= 0)
            json.key("bits_per_vector").number(ratio(t.bits, blocks, true));
        json.close('}');
    }
    json.end_line(1);
    json.close(']');
    json.end_line(0);
    json.close('}');
    json.text += '\n';
    return json.text;
}

bool write_run_json(const char *path, const RunRecord &record)
{
    std::string text;
    try {
        text = run_json_text(record);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "write_run_json(): memory allocation error: %s\n", shown(path).text);
        return false;
    }
    char temp_path[replacement_name_size];
    std::FILE *file = open_replacement("write_run_json", path, temp_path, sizeof temp_path);
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return finish_replacement("write_run_json", file, written, temp_path, path);
}
