#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "driver/driver.h"
#include "util/util.h"

// A line is read in pieces of at most this many characters plus the terminator.
static constexpr int line_buffer_size = 200;

// Converts decimal text as the run-control file reads numbers: leading white
// space skipped, an optional sign, digits up to the first non-digit, no digits
// giving 0, and values beyond the 32-bit range clamped to its nearest limit.
// digits_read is set to whether any digit was read.
static std::int32_t parse_number(const char *text, bool &digits_read)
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
    const char *digits = p;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (magnitude <= highest)
            magnitude = magnitude * 10 + (*p - '0');
    }
    digits_read = p > digits;
    const long long value = negative ? -magnitude : magnitude;
    if (value < lowest)
        return static_cast<std::int32_t>(lowest);
    if (value > highest)
        return static_cast<std::int32_t>(highest);
    return static_cast<std::int32_t>(value);
}

// Reads value into a number setting; a value that does not start with a
// number is read as 0, as before, and said, since "range = 7" reading 0
// leaves every vector at 0 without a word.
static std::int32_t read_number(const char *keyword, const char *value, long line_number)
{
    bool digits_read = false;
    const std::int32_t number = parse_number(value, digits_read);
    if (!digits_read) {
        if (value[0] == '\0')
            std::fprintf(stderr, "read_videorc(): line %ld: %s has no value: 0 is taken\n",
                         line_number, keyword);
        else
            std::fprintf(stderr, "read_videorc(): line %ld: %s value '%s' is not a number: 0 is taken\n",
                         line_number, keyword, shown(value).text);
    }
    return number;
}

// Whether the file read last had a "range" line.
static bool range_line;

// The keywords, for the lines that start with none, and whether each takes a
// number.
struct Keyword {
    const char *name;
    bool number;
};
static constexpr Keyword keywords[] = {
    {"source", false}, {"destination", false}, {"sequence", false}, {"output", false},
    {"from", true},    {"to", true},           {"type", true},      {"width", true},
    {"height", true},  {"block", true},        {"range", true},     {"input", false},
    {"chroma", false}, {"threads", true}};
static constexpr std::size_t longest_keyword = 11;

// Returns the edit distance between a and b (lengths at most longest_keyword
// + 2) with a swap of two neighbours counted as one edit.
static int edit_distance(const char *a, std::size_t a_length, const char *b, std::size_t b_length)
{
    constexpr std::size_t size = longest_keyword + 3;
    int d[size][size];
    for (std::size_t i = 0; i <= a_length; i++)
        d[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= b_length; j++)
        d[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a_length; i++) {
        for (std::size_t j = 1; j <= b_length; j++) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a_length][b_length];
}

// The edits a word may be away from a keyword of length letters to be taken
// for a slip of it: more for long keywords, and none for "to", which a
// single edit would find in many short words of a note.
static int edits_allowed(std::size_t length)
{
    return length >= 6 ? 2 : length >= 4 ? 1 : 0;
}

// Returns true when a (length letters) is b with two neighbouring letters
// swapped.
static bool is_swap(const char *a, std::size_t length, const char *b)
{
    std::size_t i = 0;
    while (i < length && a[i] == b[i])
        i++;
    return i + 1 < length && a[i] == b[i + 1] && a[i + 1] == b[i] &&
           std::strncmp(a + i + 2, b + i + 2, length - i - 2) == 0;
}

// Returns true when text, the rest of a line after its first word, reads as a
// number value: blanks, perhaps an "=" or a ":" among them, then a number.
static bool starts_with_number_value(const char *text)
{
    text += std::strspn(text, " \t");
    if (*text == '=' || *text == ':')
        text += 1 + std::strspn(text + 1, " \t");
    if (*text == '+' || *text == '-')
        text++;
    return *text >= '0' && *text <= '9';
}

// Warns when a line that starts with no keyword (line, line line_number of
// the file, its first piece) looks like a keyword line all the same: its
// first word, after any blanks, is a keyword in other letter case or with a
// slip of the keys, and for a number keyword a number follows. Notes (a "#",
// other words, "To do" or "with" and words) are left alone: a file may hold
// them.
static void warn_of_near_keyword(const char *line, long line_number)
{
    const char *word = line + std::strspn(line, " \t");
    std::size_t length = 0;
    char lower[longest_keyword + 2];
    for (; std::isalpha(static_cast<unsigned char>(word[length])) != 0; length++) {
        if (length == sizeof lower)
            return;  // longer than any keyword and its slips
        lower[length] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[length])));
    }
    if (length == 0)
        return;

    const bool number_follows = starts_with_number_value(word + length);
    const char *nearest = nullptr;
    int nearest_distance = 0;
    for (const Keyword &keyword : keywords) {
        if (keyword.number && !number_follows)
            continue;
        const std::size_t keyword_length = std::strlen(keyword.name);
        const int distance = edit_distance(lower, length, keyword.name, keyword_length);
        const bool swap = length == keyword_length && is_swap(lower, length, keyword.name);
        if ((distance <= edits_allowed(keyword_length) || swap) &&
            (nearest == nullptr || distance < nearest_distance)) {
            nearest = keyword.name;
            nearest_distance = distance;
        }
    }
    if (nearest == nullptr)
        return;
    const std::string start(line, word + length);
    std::fprintf(stderr, "read_videorc(): line %ld ignored: '%s' is not a keyword: did you mean '%s'?\n",
                 line_number, shown(start.c_str()).text, nearest);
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

// Applies one line (its line feed already removed), line line_number of the
// file, to the settings and echoes the setting. Returns false, having done
// nothing, when the line starts with no keyword.
static bool apply_line(const char *line, long line_number)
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
        s.first_frame = read_number("from", value_of(4), line_number);
        std::printf("video from: %d\n", s.first_frame);
    } else if (starts_with("to")) {
        s.to_end = says_end(value_of(2));
        s.last_frame = s.to_end != 0 ? std::numeric_limits<std::int32_t>::max()
                                     : read_number("to", value_of(2), line_number);
        if (s.to_end != 0)
            std::printf("video to: end\n");
        else
            std::printf("video to: %d\n", s.last_frame);
    } else if (starts_with("type")) {
        s.count_type = read_number("type", value_of(4), line_number);
        std::printf("count type: %d\n", s.count_type);
    } else if (starts_with("width")) {
        s.width = read_number("width", value_of(5), line_number);
        std::printf("video width: %d\n", s.width);
    } else if (starts_with("height")) {
        s.height = read_number("height", value_of(6), line_number);
        std::printf("video height: %d\n", s.height);
    } else if (starts_with("block")) {
        s.block_size = read_number("block", value_of(5), line_number);
        std::printf("block size: %d\n", s.block_size);
    } else if (starts_with("range")) {
        s.search_range = read_number("range", value_of(5), line_number);
        range_line = true;
        std::printf("search range: %d\n", s.search_range);
    } else if (starts_with("input")) {
        store_text(s.input_name, sizeof s.input_name, "input", value_of(5));
        s.input_given = 1;
        std::printf("video input: %s\n", s.input_name);
    } else if (starts_with("chroma")) {
        store_text(s.chroma, sizeof s.chroma, "chroma", value_of(6));
        std::printf("chroma: %s\n", s.chroma);
    } else if (starts_with("threads")) {
        s.threads = read_number("threads", value_of(7), line_number);
        std::printf("threads: %d\n", s.threads);
    } else {
        return false;
    }
    return true;
}

void apply_setting_line(const char *line)
{
    // The values of options are checked first: no line number is shown.
    apply_line(line, 0);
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
    // Line numbers count line feeds, so that a line cut into pieces counts
    // once; a line feed is looked for in the whole buffer, filled with another
    // byte before each read, since a zero byte in the line hides it from
    // strlen.
    long line_number = 0;
    bool at_line_start = true;
    range_line = false;
    while (!std::feof(file)) {
        std::memset(buffer, 'x', sizeof buffer);
        if (std::fgets(buffer, sizeof buffer, file) == nullptr) {
            // A failed read would fail again: report it instead of looping.
            if (std::ferror(file)) {
                std::fprintf(stderr, "read_videorc(): read error: %s\n", shown(path).text);
                std::exit(1);
            }
            continue;
        }
        const bool starts_line = at_line_start;
        at_line_start = std::memchr(buffer, '\n', sizeof buffer) != nullptr;
        if (starts_line)
            line_number++;
        // Editors that save UTF-8 may put a byte-order mark before the first
        // line, which would hide its keyword.
        char *line = buffer;
        if (first_piece && std::strncmp(line, "\xEF\xBB\xBF", 3) == 0)
            line += 3;
        first_piece = false;
        if (line[0] == '\0' || line[0] == '\n')
            continue;
        if (line[0] == ' ') {
            if (starts_line)
                warn_of_near_keyword(line, line_number);
            continue;
        }
        // Only a line feed is dropped: a last line without one, or a piece of
        // an over-long line, keeps all of its characters.
        const std::size_t length = std::strlen(line);
        if (line[length - 1] == '\n')
            line[length - 1] = '\0';
        if (!apply_line(line, line_number) && starts_line)
            warn_of_near_keyword(line, line_number);
    }
    std::fclose(file);
    return true;
}

bool range_line_read()
{
    return range_line;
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
