// The command line of both programs: one table of the options that give the
// settings, from which the parsing and the options' help come. An option is
// kept as the run-control lines it stands for, and applied after the
// run-control file as if those lines ended it, echo included, so that a run
// of options reads in its log like a run of a file.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "util/util.h"

namespace {

constexpr long long int32_lowest = std::numeric_limits<std::int32_t>::min();
constexpr long long int32_highest = std::numeric_limits<std::int32_t>::max();

// Reads text as a whole number from lowest to highest: an optional minus sign
// and digits, nothing else. Returns false for anything else.
bool whole_number(const char *text, long long lowest, long long highest, long long &number)
{
    const char *p = text;
    const bool negative = *p == '-';
    if (negative)
        p++;
    if (*p == '\0')
        return false;
    long long magnitude = 0;
    for (; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return false;
        // Past the 32-bit range, every further digit only confirms the refusal.
        if (magnitude <= int32_highest + 1)
            magnitude = magnitude * 10 + (*p - '0');
    }
    number = negative ? -magnitude : magnitude;
    return number >= lowest && number <= highest;
}

// A number option's run-control line, or false when text is not a whole number
// from lowest to highest.
bool number_line(const char *keyword, const char *text, long long lowest, long long highest,
                 std::string &lines)
{
    long long number;
    if (!whole_number(text, lowest, highest, number))
        return false;
    lines = std::string(keyword) + " " + std::to_string(number) + "\n";
    return true;
}

// The parsers of the table: each writes into lines the run-control lines
// that value stands for, or returns false when value is not one it takes.

bool parse_input(const char *value, std::string &lines)
{
    if (value[0] == '\0' || std::strlen(value) > 1023)
        return false;
    lines = std::string("input ") + value + "\n";
    return true;
}

// A folder as the start of names: the '/' that joins it to a stem is added
// when missing, since an option names a folder.
bool folder_line(const char *keyword, const char *value, std::string &lines)
{
    const std::size_t length = std::strlen(value);
    const bool slash = length == 0 || value[length - 1] == '/';
    if (length + (slash ? 0 : 1) > 1023)
        return false;
    lines = std::string(keyword) + " " + value + (slash ? "" : "/") + "\n";
    return true;
}

bool parse_source(const char *value, std::string &lines)
{
    return folder_line("source", value, lines);
}

bool parse_destination(const char *value, std::string &lines)
{
    return folder_line("destination", value, lines);
}

bool stem_line(const char *keyword, const char *value, std::string &lines)
{
    if (std::strlen(value) > 79)
        return false;
    lines = std::string(keyword) + " " + value + "\n";
    return true;
}

bool parse_sequence(const char *value, std::string &lines)
{
    return stem_line("sequence", value, lines);
}

bool parse_output(const char *value, std::string &lines)
{
    return stem_line("output", value, lines);
}

bool parse_width(const char *value, std::string &lines)
{
    return number_line("width", value, 1, int32_highest, lines);
}

bool parse_height(const char *value, std::string &lines)
{
    return number_line("height", value, 1, int32_highest, lines);
}

bool parse_size(const char *value, std::string &lines)
{
    const char *cross = std::strpbrk(value, "xX");
    if (cross == nullptr)
        return false;
    const std::string width(value, cross);
    std::string width_line, height_line;
    if (!number_line("width", width.c_str(), 1, int32_highest, width_line) ||
        !number_line("height", cross + 1, 1, int32_highest, height_line))
        return false;
    lines = width_line + height_line;
    return true;
}

bool parse_chroma(const char *value, std::string &lines)
{
    for (const char *layout : {"gray", "420", "422", "444"}) {
        if (std::strcmp(value, layout) == 0) {
            lines = std::string("chroma ") + value + "\n";
            return true;
        }
    }
    return false;
}

bool parse_from(const char *value, std::string &lines)
{
    return number_line("from", value, int32_lowest, int32_highest, lines);
}

bool parse_to(const char *value, std::string &lines)
{
    if (std::strcmp(value, "end") == 0) {
        lines = "to end\n";
        return true;
    }
    return number_line("to", value, int32_lowest, int32_highest, lines);
}

bool parse_type(const char *value, std::string &lines)
{
    return number_line("type", value, int32_lowest, int32_highest, lines);
}

bool parse_block(const char *value, std::string &lines)
{
    long long number;
    if (!whole_number(value, 1, 2048, number) || (number & (number - 1)) != 0)
        return false;
    lines = "block " + std::to_string(number) + "\n";
    return true;
}

bool parse_range(const char *value, std::string &lines)
{
    return number_line("range", value, 0, int32_highest, lines);
}

bool parse_threads(const char *value, std::string &lines)
{
    return number_line("threads", value, 0, 1024, lines);
}

// -c: the file is read before the lines of the other options, by apply_options.
bool parse_videorc(const char *value, std::string &lines)
{
    lines.clear();
    return value[0] != '\0';
}

constexpr char whole_size[] = "a whole number from 1 to 2147483647";
constexpr char any_number[] = "a whole number from -2147483648 to 2147483647";

// In the order of the help, which is that of the echo of the lines they stand
// for. The defaults are those of a run without a run-control file.
constexpr RunOption option_table[] = {
    {"input", 'i', "FILE|-", "a file name of 1 to 1023 characters, or - for standard input", parse_input,
     nullptr,
     "the whole sequence in one file, - for standard input:\n"
     "YUV4MPEG2 (its header gives the size) or raw planar\n"
     "frames"},
    {"source", 0, "DIR", "a folder name of at most 1022 characters", parse_source, nullptr,
     "folder of the frame files (default: the current\n"
     "folder)"},
    {"sequence", 0, "STEM", "a stem of at most 79 characters", parse_sequence, nullptr,
     "stem of the frame file names: frame n is DIR/STEM.n,\n"
     "one file of width x height bytes a frame"},
    {"width", 0, "N", whole_size, parse_width, nullptr, "frame width in pixels"},
    {"height", 0, "N", whole_size, parse_height, nullptr, "frame height in pixels"},
    {"size", 0, "WxH", "WIDTHxHEIGHT, two whole numbers from 1 to 2147483647 (352x288)", parse_size, nullptr,
     "frame width and height in pixels (352x288)"},
    {"chroma", 0, "gray|420|422|444", "gray, 420, 422 or 444", parse_chroma, nullptr,
     "layout of raw planar input (default 420)"},
    {"from", 0, "N", any_number, parse_from, "0", "first frame number (default 0)"},
    {"to", 0, "N|end", "a whole number from -2147483648 to 2147483647, or end", parse_to, "end",
     "last frame number, itself included, or end: to the\n"
     "end of the stream, or up to the first missing frame\n"
     "file (default end)"},
    {"type", 0, "N", any_number, parse_type, nullptr,
     "0: plain frame numbers (walk.7, the default); other:\n"
     "at least 3 digits (walk.007)"},
    {"block", 0, "N", "a power of two from 1 to 2048", parse_block, "16",
     "block size in pixels: 1, 2, 4 ... 2048 (default 16)"},
    {"range", 0, "N", "a whole number from 0 to 2147483647", parse_range, "7",
     "largest displacement searched along each axis, in\n"
     "pixels (default 7)"},
    {"destination", 'o', "DIR", "a folder name of at most 1022 characters", parse_destination, nullptr,
     "folder of the output files (default: the current\n"
     "folder)"},
    {"output", 0, "STEM", "a stem of at most 79 characters", parse_output, nullptr,
     "stem of the output names (default: the input's name,\n"
     "walk for clips/walk.y4m, stdin for -, or STEM)"},
    {"threads", 0, "N", "a whole number from 0 to 1024", parse_threads, nullptr,
     "threads sharing each frame's work; 0 for one each\n"
     "processor (default 0)"},
    {"videorc", 'c', "FILE", "the name of a run-control file", parse_videorc, nullptr,
     "read the run-control file FILE, at any path, as NAME\n"
     "reads videorc.NAME"},
};
constexpr std::size_t option_count = std::size(option_table);

// Returns the index of the option of the table named name.
constexpr std::size_t option_index(std::string_view name)
{
    std::size_t k = 0;
    while (option_table[k].name != name)
        k++;
    return k;
}

// The options that the parsing treats apart.
constexpr std::size_t input_option = option_index("input"), sequence_option = option_index("sequence"),
                      width_option = option_index("width"), height_option = option_index("height"),
                      size_option = option_index("size"), output_option = option_index("output"),
                      videorc_option = option_index("videorc");

// The command line as parse_command_line read it: for each option of the
// table, as it was written and its value (null: not given), and the lines
// its value stands for; the output stem taken without a run-control file.
struct GivenOption {
    std::string spelled;
    const char *value;
    std::string lines;
};
GivenOption given[option_count];
std::string default_output;

// The edit distance of two short texts, two neighbours swapped counting as
// one edit, for the option meant by a misspelt one.
std::size_t distance(const std::string &a, const std::string &b)
{
    const std::size_t rows = a.size() + 1, columns = b.size() + 1;
    std::basic_string<std::size_t> cost(rows * columns, 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t & { return cost[i * columns + j]; };
    for (std::size_t i = 0; i < rows; i++)
        at(i, 0) = i;
    for (std::size_t j = 0; j < columns; j++)
        at(0, j) = j;
    for (std::size_t i = 1; i < rows; i++) {
        for (std::size_t j = 1; j < columns; j++) {
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
    }
    return at(rows - 1, columns - 1);
}

[[noreturn]] void unknown_option(const char *program, const char *argument)
{
    std::string name = argument;
    name = name.substr(0, name.find('='));
    const RunOption *nearest = nullptr;
    std::size_t best = 3;
    for (const RunOption &option : option_table) {
        // One edit in a short name, two in a longer one.
        const std::size_t allowed = std::strlen(option.name) <= 4 ? 1 : 2;
        const std::size_t d = distance(name, std::string("--") + option.name);
        if (d <= allowed && d < best) {
            best = d;
            nearest = &option;
        }
    }
    if (nearest != nullptr)
        std::fprintf(stderr, "parse_command_line(): unknown option %s: did you mean --%s?\n", shown(argument).text,
                     nearest->name);
    else
        std::fprintf(stderr, "parse_command_line(): unknown option %s: see '%s --help'\n", shown(argument).text,
                     shown(program).text);
    std::exit(1);
}

// Returns true when the options of the table at j and k give the same
// setting: --size gives what --width and --height give.
bool same_setting(std::size_t j, std::size_t k)
{
    const auto sizes = [](std::size_t i) { return i == width_option || i == height_option; };
    return j == k || (j == size_option && sizes(k)) || (k == size_option && sizes(j));
}

// A value as messages show it: '' when empty.
const char *shown_value(const ShownText &text)
{
    return text.text[0] == '\0' ? "''" : text.text;
}

// Takes the option of the table at argv[i], if it is one, with its value: the
// rest after "=" or after a short name's letter, or else the next argument.
// Returns the arguments taken, 0 when argv[i] is no option of the table; ends
// the process after a message when its value is missing or bad, or its
// setting was given before.
int take_option(int argc, char **argv, int i)
{
    const char *argument = argv[i];
    for (std::size_t k = 0; k < option_count; k++) {
        const RunOption &option = option_table[k];
        const char *value = nullptr;
        std::size_t spelled_length = 0;
        bool attached = false;
        if (argument[0] == '-' && argument[1] == '-') {
            const std::size_t length = std::strlen(option.name);
            if (std::strncmp(argument + 2, option.name, length) != 0)
                continue;
            const char after = argument[2 + length];
            if (after != '\0' && after != '=')
                continue;
            spelled_length = 2 + length;
            attached = after == '=';
            if (attached)
                value = argument + spelled_length + 1;
        } else if (argument[0] == '-' && option.short_name != 0 && argument[1] == option.short_name) {
            spelled_length = 2;
            attached = argument[2] != '\0';
            if (attached)
                value = argument + 2;
        } else {
            continue;
        }
        const std::string spelled(argument, spelled_length);
        if (!attached) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "parse_command_line(): %s needs a value: %s\n", spelled.c_str(),
                             option.expected);
                std::exit(1);
            }
            value = argv[i + 1];
        }
        std::string lines;
        if (!option.parse(value, lines)) {
            std::fprintf(stderr, "parse_command_line(): %s %s: expected %s\n", spelled.c_str(),
                         shown_value(shown(value)), option.expected);
            std::exit(1);
        }
        for (std::size_t j = 0; j < option_count; j++) {
            if (given[j].value != nullptr && same_setting(j, k)) {
                std::fprintf(stderr, "parse_command_line(): %s %s given after %s %s: each setting at most once\n",
                             spelled.c_str(), shown_value(shown(value)), given[j].spelled.c_str(),
                             shown_value(shown(given[j].value)));
                std::exit(1);
            }
        }
        given[k] = {spelled, value, lines};
        return attached ? 1 : 2;
    }
    return 0;
}

// The output stem a run without a run-control file takes: the input's name
// without its folder and its last extension, "stdin" for standard input; or
// the frame files' stem.
std::string output_stem()
{
    if (given[input_option].value == nullptr)
        return given[sequence_option].value != nullptr ? given[sequence_option].value : "";
    const std::string input = given[input_option].value;
    if (input == "-")
        return "stdin";
    std::string stem = input.substr(input.rfind('/') + 1);
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0)
        stem.resize(dot);
    return stem;
}

// Takes a program's own option at argv[i] through own, also as --NAME=VALUE,
// which own sees as --NAME and VALUE; returns what own returns, -1 for a
// value given to an option that takes none.
int own_option(int argc, char **argv, int i, ProgramOptions own)
{
    if (own == nullptr)
        return 0;
    char *argument = argv[i];
    char *equals = std::strchr(argument, '=');
    if (argument[1] != '-' || equals == nullptr)
        return own(argc, argv, i);
    // The value own may keep is in argv, as it would be otherwise.
    std::string option_name(argument, equals);
    char *pair[] = {option_name.data(), equals + 1};
    const int taken = own(2, pair, 0);
    return taken == 2 ? 1 : taken == 1 ? -1 : taken;
}

[[noreturn]] void command_line_error(const char *message)
{
    std::fprintf(stderr, "parse_command_line(): %s\n", message);
    std::exit(1);
}

}  // namespace

std::span<const RunOption> run_options()
{
    return option_table;
}

Command parse_command_line(int argc, char **argv, ProgramOptions own, void (*print_usage)(const char *program),
                           const char *&name)
{
    const char *program = argc > 0 ? argv[0] : "blockmotion";
    for (GivenOption &option : given)
        option = {};
    default_output.clear();
    name = nullptr;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return Command::help;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return Command::version;

    bool options_ended = false;
    bool usage_wrong = argc < 2;
    for (int i = 1; i < argc && !usage_wrong;) {
        const char *argument = argv[i];
        const bool option_like = !options_ended && argument[0] == '-' && argument[1] != '\0';
        if (option_like && std::strcmp(argument, "--") == 0) {
            options_ended = true;
            i++;
            continue;
        }
        if (option_like) {
            // --help and --version are only given alone.
            if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
                std::strcmp(argument, "--version") == 0) {
                usage_wrong = true;
                break;
            }
            if (const int taken = take_option(argc, argv, i)) {
                i += taken;
                continue;
            }
            const int taken = own_option(argc, argv, i, own);
            if (taken < 0) {
                usage_wrong = true;
                break;
            }
            if (taken > 0) {
                i += taken;
                continue;
            }
            // A name that looks like an option but has its run-control file
            // names it, as before there were options.
            const std::string file = std::string("videorc.") + argument;
            if (name != nullptr || access(file.c_str(), F_OK) != 0)
                unknown_option(program, argument);
        }
        if (name != nullptr) {
            usage_wrong = true;
            break;
        }
        name = argument;
        i++;
    }
    if (usage_wrong) {
        print_usage(program);
        std::exit(1);
    }

    const GivenOption &videorc = given[videorc_option];
    if (name != nullptr && videorc.value != nullptr) {
        std::fprintf(stderr, "parse_command_line(): both a run-control NAME (%s) and %s %s: give one\n",
                     shown_value(shown(name)), videorc.spelled.c_str(), shown(videorc.value).text);
        std::exit(1);
    }
    if (name != nullptr || videorc.value != nullptr)
        return Command::run;

    // No run-control file: the options and the defaults are the whole run.
    // Without any of them, the list lacks its NAME, as before there were options.
    const bool stream = given[input_option].value != nullptr;
    const bool any_given = std::any_of(std::begin(given), std::end(given),
                                       [](const GivenOption &option) { return option.value != nullptr; });
    if (!any_given) {
        print_usage(program);
        std::exit(1);
    }
    if (!stream && given[sequence_option].value == nullptr)
        command_line_error("no input: give -i FILE, --sequence STEM of frame files, or a run-control NAME");
    if (!stream && given[size_option].value == nullptr &&
        (given[width_option].value == nullptr || given[height_option].value == nullptr))
        command_line_error("frame files need their size: give --size WxH, or --width and --height");
    if (given[output_option].value == nullptr) {
        default_output = output_stem();
        if (default_output.size() > 79)
            command_line_error("the output stem from the input's name is longer than 79 characters: give --output");
    }
    return Command::run;
}

void apply_options(bool file_read)
{
    const char *videorc = given[videorc_option].value;
    if (videorc != nullptr) {
        if (!read_videorc(videorc))
            std::exit(1);
        file_read = true;
    }
    std::string lines;
    for (std::size_t k = 0; k < option_count; k++) {
        const RunOption &option = option_table[k];
        std::string option_lines = given[k].lines;
        if (given[k].value == nullptr && !file_read) {
            if (k == output_option)
                option_lines = "output " + default_output + "\n";
            else if (option.default_value != nullptr && !option.parse(option.default_value, option_lines))
                option_lines.clear();
        }
        lines += option_lines;
    }
    // In the order of the keywords in the help of the run-control file, so
    // that options that give the settings of a file written in that order
    // echo what the file echoes.
    static const char *const keywords[] = {"source", "destination", "sequence", "output", "from",
                                           "to",     "type",        "width",    "height", "block",
                                           "range",  "input",       "chroma",   "threads"};
    for (const char *keyword : keywords) {
        const std::size_t length = std::strlen(keyword);
        for (std::size_t start = 0; start < lines.size();) {
            const std::size_t end = lines.find('\n', start);
            const std::string line = lines.substr(start, end - start);
            if (line.compare(0, length, keyword) == 0 && line[length] == ' ')
                apply_setting_line(line.c_str());
            start = end + 1;
        }
    }
    // Applied once: a later run in the same process has options of its own.
    for (GivenOption &option : given)
        option = {};
}

void print_option_help()
{
    std::printf("The settings: NAME names the run-control file videorc.NAME in the current\n"
                "folder, -c FILE one at any path; the options override the file's settings.\n"
                "Without a file the options give the settings, and the defaults below apply.\n"
                "Each option at most once, as --block 16 or --block=16:\n");
    constexpr int text_column = 27;
    for (const RunOption &option : option_table) {
        char head[64];
        if (option.short_name != 0)
            std::snprintf(head, sizeof head, "  -%c, --%s %s", option.short_name, option.name, option.value_name);
        else
            std::snprintf(head, sizeof head, "      --%s %s", option.name, option.value_name);
        const int length = static_cast<int>(std::strlen(head));
        const char *text = option.help;
        if (length + 2 > text_column)
            std::printf("%s\n%*s", head, text_column, "");
        else
            std::printf("%-*s", text_column, head);
        for (const char *line_end; (line_end = std::strchr(text, '\n')) != nullptr; text = line_end + 1)
            std::printf("%.*s\n%*s", static_cast<int>(line_end - text), text, text_column, "");
        std::printf("%s\n", text);
    }
}
