#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "driver/driver.h"
#include "util/util.h"

RunSettings settings;

// A line is read in pieces of at most this many characters plus the terminator.
static constexpr int line_buffer_size = 200;

// Converts decimal text as the run-control file reads numbers: leading white
// space skipped, an optional sign, digits up to the first non-digit, no digits
// giving 0, and values beyond the 32-bit range clamped to its nearest limit.
static std::int32_t parse_number(const char *text)
{
    constexpr long long lowest = std::numeric_limits<std::int32_t>::min();
    constexpr long long highest = std::numeric_limits<std::int32_t>::max();

    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';

    // Accumulating up to one past the limit keeps the magnitude in range.
    long long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (magnitude <= highest)
            magnitude = magnitude * 10 + (*p - '0');
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value < lowest)
        return static_cast<std::int32_t>(lowest);
    if (value > highest)
        return static_cast<std::int32_t>(highest);
    return static_cast<std::int32_t>(value);
}

// Replaces a text setting with value; a value that does not fit the field ends
// the run, since a silently cut stem would name other frames.
static void store_text(char *field, std::size_t capacity, const char *keyword, const char *value)
{
    const std::size_t length = std::strlen(value);
    if (length >= capacity) {
        std::fprintf(stderr, "read_videorc(): %s value longer than %zu characters\n",
                     keyword, capacity - 1);
        std::exit(1);
    }
    std::memcpy(field, value, length + 1);
}

// Returns 1 when a "to" value is the word end, blanks or a carriage return
// after it allowed as after a number; 0 otherwise.
static std::int32_t says_end(const char *value)
{
    if (std::strncmp(value, "end", 3) != 0)
        return 0;
    for (const char *p = value + 3; *p != '\0'; p++)
        if (*p != ' ' && *p != '\t' && *p != '\r')
            return 0;
    return 1;
}

// Applies one line (its line feed already removed) to the settings and echoes
// the setting; lines without a keyword are ignored.
static void apply_line(const char *line)
{
    const std::size_t length = std::strlen(line);
    // The value starts after the keyword and the separator column; a line that
    // ends before that column has an empty value.
    auto value_of = [&](std::size_t keyword_length) {
        return length > keyword_length ? line + keyword_length + 1 : "";
    };
    auto starts_with = [&](const char *keyword) {
        return std::strncmp(line, keyword, std::strlen(keyword)) == 0;
    };

    RunSettings &s = settings;
    if (starts_with("source")) {
        store_text(s.source_dir, sizeof s.source_dir, "source", value_of(6));
        std::printf("video source: %s\n", s.source_dir);
    } else if (starts_with("destination")) {
        store_text(s.dest_dir, sizeof s.dest_dir, "destination", value_of(11));
        std::printf("video destination: %s\n", s.dest_dir);
    } else if (starts_with("sequence")) {
        store_text(s.sequence_name, sizeof s.sequence_name, "sequence", value_of(8));
        std::printf("video sequence: %s\n", s.sequence_name);
    } else if (starts_with("output")) {
        store_text(s.output_name, sizeof s.output_name, "output", value_of(6));
        std::printf("video output: %s\n", s.output_name);
    } else if (starts_with("from")) {
        s.first_frame = parse_number(value_of(4));
        std::printf("video from: %d\n", s.first_frame);
    } else if (starts_with("to")) {
        s.to_end = says_end(value_of(2));
        s.last_frame = s.to_end != 0 ? std::numeric_limits<std::int32_t>::max() : parse_number(value_of(2));
        if (s.to_end != 0)
            std::printf("video to: end\n");
        else
            std::printf("video to: %d\n", s.last_frame);
    } else if (starts_with("type")) {
        s.count_type = parse_number(value_of(4));
        std::printf("count type: %d\n", s.count_type);
    } else if (starts_with("width")) {
        s.width = parse_number(value_of(5));
        std::printf("video width: %d\n", s.width);
    } else if (starts_with("height")) {
        s.height = parse_number(value_of(6));
        std::printf("video height: %d\n", s.height);
    } else if (starts_with("block")) {
        s.block_size = parse_number(value_of(5));
        std::printf("block size: %d\n", s.block_size);
    } else if (starts_with("range")) {
        s.search_range = parse_number(value_of(5));
        std::printf("search range: %d\n", s.search_range);
    } else if (starts_with("input")) {
        store_text(s.input_name, sizeof s.input_name, "input", value_of(5));
        s.input_given = 1;
        std::printf("video input: %s\n", s.input_name);
    } else if (starts_with("chroma")) {
        store_text(s.chroma, sizeof s.chroma, "chroma", value_of(6));
        std::printf("chroma: %s\n", s.chroma);
    } else if (starts_with("threads")) {
        s.threads = parse_number(value_of(7));
        std::printf("threads: %d\n", s.threads);
    }
}

void apply_setting_line(const char *line)
{
    apply_line(line);
}

bool read_videorc(const char *path)
{
    std::FILE *file = std::fopen(path, "rt");
    if (file == nullptr) {
        std::fprintf(stderr, "read_videorc(): cannot open file: %s\n", shown(path).text);
        return false;
    }

    char buffer[line_buffer_size];
    bool first_piece = true;
    while (!std::feof(file)) {
        if (std::fgets(buffer, sizeof buffer, file) == nullptr) {
            // A failed read would fail again: report it instead of looping.
            if (std::ferror(file)) {
                std::fprintf(stderr, "read_videorc(): read error: %s\n", shown(path).text);
                std::exit(1);
            }
            continue;
        }
        // Editors that save UTF-8 may put a byte-order mark before the first
        // line, which would hide its keyword.
        char *line = buffer;
        if (first_piece && std::strncmp(line, "\xEF\xBB\xBF", 3) == 0)
            line += 3;
        first_piece = false;
        if (line[0] == '\0' || line[0] == '\n' || line[0] == ' ')
            continue;
        // Only a line feed is dropped: a last line without one, or a piece of
        // an over-long line, keeps all of its characters.
        const std::size_t length = std::strlen(line);
        if (line[length - 1] == '\n')
            line[length - 1] = '\0';
        apply_line(line);
    }
    std::fclose(file);
    return true;
}

void print_keyword_help()
{
    std::printf(
        "The run-control file: one setting a line, its keyword in the first column, one\n"
        "separator character (a blank), then the value; other lines are ignored.\n"
        "  source       folder of the frame files, ending in /\n"
        "  destination  folder of the output files, ending in /\n"
        "  sequence     stem of the frame file names, at most 79 characters\n"
        "  output       stem of the output file names, at most 79 characters\n"
        "  from         first frame number (default 0)\n"
        "  to           last frame number, itself included, or end (default 0)\n"
        "  type         0: plain numbers (walk.7); other: at least 3 digits (walk.007)\n"
        "  width        frame width in pixels\n"
        "  height       frame height in pixels\n"
        "  block        block size in pixels, a power of two from 1 to 2048\n"
        "  range        largest displacement searched along each axis, in pixels\n"
        "  input        the whole sequence in one file, - for standard input: YUV4MPEG2\n"
        "               (its header gives width and height) or raw planar frames; the\n"
        "               frame files of source and sequence are then not read\n"
        "  chroma       layout of raw planar input: gray, 420 (default), 422 or 444\n"
        "  threads      threads sharing each frame's work; 0 or no line: every processor\n"
        "Names join their parts straight: source frames/ and sequence walk make\n"
        "frames/walk.7, destination out/ and output mv make out/mv.7.ppm.\n");
}
