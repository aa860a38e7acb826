#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "driver/driver.h"
#include "util/util.h"

// A name cut to fit its field would name another file, so a name too long
// for it ends the run.
static void check_name_length(int length, std::size_t capacity, std::int32_t n)
{
    if (length < 0 || static_cast<std::size_t>(length) >= capacity) {
        std::fprintf(stderr, "make_frame_names(): name of frame %d longer than %zu characters\n",
                     n, capacity - 1);
        std::exit(1);
    }
}

void make_frame_names(std::int32_t n)
{
    RunSettings &s = settings;
    constexpr std::size_t in_size = sizeof s.in_frame_name;
    constexpr std::size_t out_size = sizeof s.out_frame_name;
    if (s.count_type == 0) {
        check_name_length(std::snprintf(s.in_frame_name, in_size, "%s%s.%d",
                                        s.source_dir, s.sequence_name, n), in_size, n);
        check_name_length(std::snprintf(s.out_frame_name, out_size, "%s%s.%d.ppm",
                                        s.dest_dir, s.output_name, n), out_size, n);
    } else {
        check_name_length(std::snprintf(s.in_frame_name, in_size, "%s%s.%03d",
                                        s.source_dir, s.sequence_name, n), in_size, n);
        check_name_length(std::snprintf(s.out_frame_name, out_size, "%s%s.%03d.ppm",
                                        s.dest_dir, s.output_name, n), out_size, n);
    }
}

bool input_frame_name(std::int32_t n, char *name, std::size_t size)
{
    const RunSettings &s = settings;
    const int length = std::snprintf(name, size, s.count_type == 0 ? "%s%s.%d" : "%s%s.%03d", s.source_dir,
                                     s.sequence_name, n);
    return length >= 0 && static_cast<std::size_t>(length) < size;
}

// A read made ahead, on the thread that reads the next frame while the frame
// in hand is searched, holds its messages, and ends in an exception where a
// read in place ends the run: the frame loop shows them, and ends the run,
// where it would have read that frame itself, so that everything comes in
// the order of a run that reads each frame in its turn.
static thread_local bool holding;
static HeldMessages *held;

// Prints a message of a frame read on standard error, or holds it.
__attribute__((format(printf, 1, 2))) static void say(const char *format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    if (holding) {
        const std::size_t room = sizeof held->text - held->length;
        const int length = std::vsnprintf(held->text + held->length, room, format, arguments);
        if (length > 0)
            held->length += std::min(static_cast<std::size_t>(length), room - 1);
    } else {
        std::vfprintf(stderr, format, arguments);
    }
    va_end(arguments);
}

// Ends the run with status 1 after a failed frame read, or, on the thread
// that reads ahead, unwinds to it.
[[noreturn]] static void end_read()
{
    if (holding)
        throw ReadFailed{};
    std::exit(1);
}

void hold_messages(HeldMessages *messages)
{
    holding = messages != nullptr;
    held = messages;
}

// Frame files longer than a frame in this run: the first is reported as it
// is read, the others only counted, so that a long run says it once.
static long long long_frames;
static long long long_frame_needed;

// What the size of a long frame file may mean, when it can tell: the frame
// size of the run-control file cannot be checked otherwise. Width and height
// swapped (a rotated video) give the same size and cannot be told at all.
static const char *size_hint(long long size, long long needed)
{
    if (size == 2 * needed)
        return ": twice the bytes, 16-bit samples? this program reads 8-bit frames";
    if (2 * size == 3 * needed)
        return ": 1.5 times the bytes, a 4:2:0 frame with its colour planes? this program reads "
               "the grey plane alone";
    return "";
}

// Notes a frame file of size bytes where needed are read, on the thread of
// the frame loop: the first such file is reported, the others counted.
static void note_long_frame(const char *name, long long size, long long needed)
{
    if (size <= needed)
        return;
    if (long_frames++ > 0)
        return;
    long_frame_needed = needed;
    std::fprintf(stderr, "read_frame(): long frame file: %s holds %lld bytes, %lld needed%s\n",
                 shown(name).text, size, needed, size_hint(size, needed));
}

long long take_frame_file(Image image, const char *name, Image previous)
{
    std::FILE *file = std::fopen(name, "rb");
    if (file == nullptr) {
        say("read_frame(): cannot open file: %s\n", shown(name).text);
        end_read();
    }

    // The frame buffer is one block of width * height bytes from row 0.
    const std::size_t needed =
        static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height);
    const std::size_t got = std::fread(image[0], 1, needed, file);
    long long size = 0;
    if (got < needed) {
        if (std::ferror(file)) {
            std::fclose(file);
            say("read_frame(): read error: %s\n", shown(name).text);
            end_read();
        }
        // The rest of the buffer keeps the previous frame's pixels.
        if (previous != nullptr && previous != image)
            std::memcpy(image[0] + got, previous[0] + got, needed - got);
        say("read_frame(): short frame file: %s holds %lld bytes, %lld needed\n",
            shown(name).text, static_cast<long long>(got), static_cast<long long>(needed));
    } else {
        // Only regular files have a size to compare.
        struct stat info;
        if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode))
            size = static_cast<long long>(info.st_size);
    }
    std::fclose(file);
    return size;
}

void tell_frame_file(const char *name, long long size)
{
    note_long_frame(name, size,
                    static_cast<long long>(settings.width) * static_cast<long long>(settings.height));
}

void read_frame(Image image)
{
    tell_frame_file(settings.in_frame_name, take_frame_file(image, settings.in_frame_name, nullptr));
}

void report_long_frames()
{
    const long long more = long_frames - 1;
    if (more == 1)
        std::fprintf(stderr, "read_frame(): 1 more frame file was longer than %lld bytes\n",
                     long_frame_needed);
    else if (more > 1)
        std::fprintf(stderr, "read_frame(): %lld more frame files were longer than %lld bytes\n",
                     more, long_frame_needed);
    long_frames = 0;
}

// The input stream of "input": the whole sequence in one file or on standard
// input, YUV4MPEG2 or raw planar frames. It stays open from open_input to the
// end of the run, and only one frame's luma is held at a time, in the frame
// buffer; everything else is passed over as it comes.

// The signature of a YUV4MPEG2 stream; a blank follows it.
static constexpr char y4m_signature[] = "YUV4MPEG2";
static constexpr std::size_t signature_length = sizeof y4m_signature - 1;

// A plane layout: the planes that follow the luma plane, each of
// ceil(width / x_divisor) x ceil(height / y_divisor) samples.
struct PlaneLayout {
    const char *name;
    int planes, x_divisor, y_divisor;
};

// The colour spaces of a YUV4MPEG2 header (the C tag), 8 bits a sample; the
// first is the one of a header without a C tag.
static constexpr PlaneLayout y4m_layouts[] = {
    {"420jpeg", 2, 2, 2}, {"420mpeg2", 2, 2, 2}, {"420paldv", 2, 2, 2}, {"420", 2, 2, 2},
    {"411", 2, 4, 1},     {"422", 2, 2, 1},      {"444", 2, 1, 1},      {"444alpha", 3, 1, 1},
    {"mono", 0, 1, 1},
};

// The layouts of "chroma" for raw planar input; the default comes first.
static constexpr PlaneLayout raw_layouts[] = {
    {"420", 2, 2, 2}, {"gray", 0, 1, 1}, {"422", 2, 2, 1}, {"444", 2, 1, 1},
};

static std::FILE *input;
static bool input_seekable;  // a regular file: bytes passed over are sought over
static bool input_y4m;
static std::uint64_t input_position;  // bytes of the stream taken so far
// The first bytes, read to tell a YUV4MPEG2 stream from a raw one; a raw
// stream takes them again as the start of its first frame.
static unsigned char first_bytes[signature_length];
static std::size_t first_count, first_taken;
static std::uint64_t luma_bytes, chroma_bytes;  // of one frame
static std::int64_t next_frame;    // number of the stream's next frame
static std::int64_t frames_taken;  // frames read whole by read_input_frame
// The size of a regular file (-1 on a pipe), and where its first frame starts.
static std::int64_t input_size = -1;
static std::uint64_t frames_start;
// Where bytes passed over on a pipe go.
static unsigned char scratch[1 << 16];

bool video_input()
{
    return settings.input_given != 0;
}

// The input as messages name it.
static ShownText input_label()
{
    if (std::strcmp(settings.input_name, "-") == 0)
        return shown("standard input");
    return shown(settings.input_name);
}

[[noreturn]] static void input_read_error(const char *operation)
{
    say("%s(): read error: %s\n", operation, input_label().text);
    end_read();
}

// Takes the next count bytes of the input into out, or passes over them when
// out is null. Returns the number taken, fewer than count only at the end of
// the stream; ends the run after a message when the stream cannot be read.
static std::uint64_t take_bytes(unsigned char *out, std::uint64_t count, const char *operation)
{
    std::uint64_t taken = 0;
    for (; taken < count && first_taken < first_count; taken++, first_taken++) {
        if (out != nullptr)
            out[taken] = first_bytes[first_taken];
    }
    if (taken < count) {
        if (out != nullptr) {
            taken += std::fread(out + taken, 1, count - taken, input);
        } else if (input_seekable) {
            // A seek past the end would succeed: stop at the file's size.
            struct stat info;
            const off_t here = ftello(input);
            if (here < 0 || fstat(fileno(input), &info) != 0)
                input_read_error(operation);
            const std::uint64_t left =
                info.st_size > here ? static_cast<std::uint64_t>(info.st_size - here) : 0;
            const std::uint64_t step = std::min(count - taken, left);
            if (fseeko(input, static_cast<off_t>(step), SEEK_CUR) != 0)
                input_read_error(operation);
            taken += step;
        } else {
            while (taken < count) {
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(sizeof scratch, count - taken));
                const std::size_t got = std::fread(scratch, 1, want, input);
                taken += got;
                if (got < want)
                    break;
            }
        }
    }
    if (taken < count && std::ferror(input))
        input_read_error(operation);
    input_position += taken;
    return taken;
}

// Returns the next byte of the input, or EOF at its end.
static int take_byte(const char *operation)
{
    unsigned char byte;
    return take_bytes(&byte, 1, operation) == 1 ? byte : EOF;
}

// What was found instead of what a header or frame marker needed.
struct FoundText {
    char text[sizeof(ShownText) + 4];  // a shown value in quotes
};

static FoundText found_byte(int byte)
{
    FoundText found;
    if (byte == EOF) {
        std::snprintf(found.text, sizeof found.text, "the end of the stream");
    } else if (byte == '\0') {
        std::snprintf(found.text, sizeof found.text, "'\\x00'");
    } else {
        const char text[2] = {static_cast<char>(byte), '\0'};
        std::snprintf(found.text, sizeof found.text, "'%s'", shown(text).text);
    }
    return found;
}

[[noreturn]] static void bad_header(std::uint64_t at, const char *expected, const char *found)
{
    std::fprintf(stderr, "open_input(): bad YUV4MPEG2 header in %s at byte %llu: expected %s, found %s\n",
                 input_label().text, static_cast<unsigned long long>(at), expected, found);
    std::exit(1);
}

// Reads the rest of a header tag's value up to the blank or line feed after
// it, keeping its first bytes in kept (null: none, capacity 0) with a
// terminator, and "..." when it is longer. Returns the blank or line feed.
static int take_tag_value(char *kept, std::size_t capacity)
{
    std::size_t length = 0;
    for (;;) {
        const int byte = take_byte("open_input");
        if (byte == ' ' || byte == '\n') {
            if (capacity > 0)
                kept[std::min(length, capacity - 1)] = '\0';
            if (capacity > 4 && length >= capacity)
                std::memcpy(kept + capacity - 4, "...", 4);
            return byte;
        }
        if (byte == EOF)
            bad_header(input_position, "the rest of the header up to its line feed",
                       found_byte(byte).text);
        if (length < capacity)
            kept[length] = static_cast<char>(byte);
        length++;
    }
}

// Reads the value of a W or H tag: a whole number from 1 to 2^31 - 1.
// Returns it and the blank or line feed after it in end.
static std::int32_t take_size(const char *expected, int &end)
{
    const std::uint64_t at = input_position;
    char digits[24];
    end = take_tag_value(digits, sizeof digits);
    long long value = 0;
    std::size_t i = 0;
    for (; digits[i] >= '0' && digits[i] <= '9'; i++) {
        if (value <= std::numeric_limits<std::int32_t>::max())
            value = value * 10 + (digits[i] - '0');
    }
    if (digits[i] != '\0' || i == 0 || value < 1 || value > std::numeric_limits<std::int32_t>::max()) {
        FoundText found;
        std::snprintf(found.text, sizeof found.text, "'%s'", shown(digits).text);
        bad_header(at, expected, digits[0] == '\0' ? "nothing" : found.text);
    }
    return static_cast<std::int32_t>(value);
}

// The layout named by a C tag; refuses, after a message, a colour space of
// more than 8 bits a sample (420p10, mono16, ...) or one it does not know.
static const PlaneLayout &y4m_layout(const char *colour, std::uint64_t at)
{
    for (const PlaneLayout &layout : y4m_layouts)
        if (std::strcmp(colour, layout.name) == 0)
            return layout;
    // A layout's name, "p" for the planar ones, then the bits of a sample.
    const std::size_t length = std::strlen(colour);
    std::size_t stem = length;
    while (stem > 0 && colour[stem - 1] >= '0' && colour[stem - 1] <= '9')
        stem--;
    const int bits = length - stem <= 2 ? std::atoi(colour + stem) : 0;
    for (const char *deep : {"420p", "422p", "444p", "411p", "mono"}) {
        if (bits > 8 && std::strlen(deep) == stem && std::strncmp(colour, deep, stem) == 0) {
            std::fprintf(stderr, "open_input(): %s has %d-bit samples (C%s): this program reads 8-bit "
                                 "samples\n", input_label().text, bits, colour);
            std::exit(1);
        }
    }
    FoundText found;
    std::snprintf(found.text, sizeof found.text, "'%s'", shown(colour).text);
    bad_header(at, "a colour space: 420jpeg, 420mpeg2, 420paldv, 420, 411, 422, 444, 444alpha or mono",
               found.text);
}

// The plane bytes after the luma plane of a frame of width x height.
static std::uint64_t chroma_size(const PlaneLayout &layout, std::int32_t width, std::int32_t height)
{
    const std::uint64_t columns = (static_cast<std::uint64_t>(width) + layout.x_divisor - 1) /
                                  static_cast<std::uint64_t>(layout.x_divisor);
    const std::uint64_t rows = (static_cast<std::uint64_t>(height) + layout.y_divisor - 1) /
                               static_cast<std::uint64_t>(layout.y_divisor);
    return static_cast<std::uint64_t>(layout.planes) * columns * rows;
}

// The frame rate of a YUV4MPEG2 input, 0 when it has none.
static std::int64_t rate_numerator, rate_denominator;

bool input_frame_rate(std::int64_t &numerator, std::int64_t &denominator)
{
    numerator = rate_numerator;
    denominator = rate_denominator;
    return rate_numerator > 0;
}

// Reads a YUV4MPEG2 header after its signature: tags after one blank each,
// up to a line feed. Sets the frame size where the run-control file leaves
// it at 0, and the bytes of a frame.
static void take_y4m_header()
{
    const int blank = take_byte("open_input");
    if (blank != ' ')
        bad_header(input_position - (blank != EOF), "a blank after YUV4MPEG2", found_byte(blank).text);
    std::int32_t width = 0, height = 0;
    char colour[32] = "420jpeg";
    std::uint64_t colour_at = 0;
    for (int end = ' '; end != '\n';) {
        const int tag = take_byte("open_input");
        switch (tag) {
        case 'W':
            width = take_size("the frame width after W, a whole number from 1 to 2147483647", end);
            break;
        case 'H':
            height = take_size("the frame height after H, a whole number from 1 to 2147483647", end);
            break;
        case 'C':
            colour_at = input_position;
            end = take_tag_value(colour, sizeof colour);
            break;
        case 'F': {
            // The frame rate, kept when it reads as two whole numbers; a
            // rate that does not is taken as unknown, as it was before.
            char rate[32];
            end = take_tag_value(rate, sizeof rate);
            long long numerator = 0, denominator = 0;
            char after = '\0';
            if (std::sscanf(rate, "%lld:%lld%c", &numerator, &denominator, &after) == 2 && numerator > 0 &&
                denominator > 0) {
                rate_numerator = numerator;
                rate_denominator = denominator;
            }
            break;
        }
        case 'I':
        case 'A':
        case 'X':
            end = take_tag_value(nullptr, 0);
            break;
        default:
            bad_header(input_position - (tag != EOF), "a tag letter (W, H, C, I, F, A or X)", found_byte(tag).text);
        }
    }
    if (width == 0 || height == 0)
        bad_header(input_position - 1, width == 0 ? "a W tag, the frame width" : "an H tag, the frame height",
                   "the line feed that ends the header");
    const PlaneLayout &layout = y4m_layout(colour, colour_at);

    RunSettings &s = settings;
    if ((s.width != 0 && s.width != width) || (s.height != 0 && s.height != height)) {
        std::fprintf(stderr, "open_input(): %s holds frames of %d x %d pixels, the run-control file "
                             "says %d x %d\n", input_label().text, width, height, s.width, s.height);
        std::exit(1);
    }
    s.width = width;
    s.height = height;
    chroma_bytes = chroma_size(layout, width, height);
}

void open_input()
{
    RunSettings &s = settings;
    if (input != nullptr && input != stdin)
        std::fclose(input);
    input = nullptr;
    input_position = 0;
    first_count = first_taken = 0;
    rate_numerator = rate_denominator = 0;
    next_frame = frames_taken = 0;

    if (s.input_name[0] == '\0') {
        std::fprintf(stderr, "open_input(): empty input value: name a file, or - for standard input\n");
        std::exit(1);
    }
    if (s.first_frame < 0) {
        std::fprintf(stderr, "open_input(): the first frame (from %d) lies before the stream's first, "
                             "frame 0\n", s.first_frame);
        std::exit(1);
    }
    const PlaneLayout *raw = s.chroma[0] == '\0' ? &raw_layouts[0] : nullptr;
    for (const PlaneLayout &layout : raw_layouts)
        if (std::strcmp(s.chroma, layout.name) == 0)
            raw = &layout;
    if (raw == nullptr) {
        std::fprintf(stderr, "open_input(): unknown chroma: %s: gray, 420, 422 or 444\n", shown(s.chroma).text);
        std::exit(1);
    }

    if (std::strcmp(s.input_name, "-") == 0) {
        // A run would wait for frames typed in.
        if (isatty(fileno(stdin))) {
            std::fprintf(stderr, "open_input(): standard input is a terminal: pipe the frames in, "
                                 "or name a file\n");
            std::exit(1);
        }
        input = stdin;
    } else {
        input = std::fopen(s.input_name, "rb");
        if (input == nullptr) {
            std::fprintf(stderr, "open_input(): cannot open file: %s\n", input_label().text);
            std::exit(1);
        }
    }
    struct stat info;
    input_seekable = fstat(fileno(input), &info) == 0 && S_ISREG(info.st_mode);
    input_size = input_seekable ? static_cast<std::int64_t>(info.st_size) : -1;

    first_count = std::fread(first_bytes, 1, signature_length, input);
    if (first_count < signature_length && std::ferror(input))
        input_read_error("open_input");
    // As when the program that should write into a pipe has failed.
    if (first_count == 0) {
        std::fprintf(stderr, "open_input(): %s is empty\n", input_label().text);
        std::exit(1);
    }
    input_y4m = first_count == signature_length &&
                std::memcmp(first_bytes, y4m_signature, signature_length) == 0;
    if (input_y4m) {
        first_taken = first_count;
        input_position = first_count;
        take_y4m_header();
    } else {
        if (s.width <= 0 || s.height <= 0) {
            std::fprintf(stderr, "open_input(): %s has no YUV4MPEG2 header, and raw frames need a "
                                 "width and a height above 0: the run-control file gives %d x %d\n",
                         input_label().text, s.width, s.height);
            std::exit(1);
        }
        chroma_bytes = chroma_size(*raw, s.width, s.height);
    }
    luma_bytes = static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height);
    frames_start = input_position;

    // A regular file too short for the first frame is refused now, with the
    // messages of its reading, before any buffer is made for frames it cannot
    // hold (a header of a huge frame size costs nothing to write).
    const std::int64_t count = input_frame_count();
    if (count >= 0 && count <= s.first_frame && read_input_frame(nullptr, s.first_frame)) {
        // The file grew since its size was taken: back to its first frame.
        first_taken = input_y4m ? first_count : 0;
        if (fseeko(input, static_cast<off_t>(input_y4m ? frames_start : first_count), SEEK_SET) != 0)
            input_read_error("open_input");
        input_position = frames_start;
        next_frame = frames_taken = 0;
    }
}

std::int64_t input_frame_count()
{
    if (input == nullptr || input_size < 0)
        return -1;
    // A YUV4MPEG2 frame marker is at least "FRAME" and a line feed.
    const std::uint64_t frame = luma_bytes + chroma_bytes + (input_y4m ? 6 : 0);
    const auto size = static_cast<std::uint64_t>(input_size);
    if (frame == 0 || size <= frames_start)
        return 0;
    return static_cast<std::int64_t>((size - frames_start) / frame);
}

// How a frame of the input was taken.
enum class Taken { whole, none, partial };

// Says that the stream ends inside frame next_frame, which is not searched.
static void report_partial_frame(const char *detail)
{
    say("read_input_frame(): partial frame %lld at the end of %s: %s, not searched\n",
        static_cast<long long>(next_frame), input_label().text, detail);
}

// Takes the FRAME line before a YUV4MPEG2 frame: none at the end of the
// stream, partial when it ends inside the line.
static Taken take_frame_marker()
{
    static constexpr char marker[] = "FRAME";
    for (std::size_t i = 0; i < sizeof marker - 1; i++) {
        const int byte = take_byte("read_input_frame");
        if (byte == EOF)
            return i == 0 ? Taken::none : Taken::partial;
        if (byte != marker[i]) {
            say("read_input_frame(): bad frame marker in %s at byte %llu: expected FRAME, the start of "
                "frame %lld, found %s\n", input_label().text, static_cast<unsigned long long>(input_position - 1),
                static_cast<long long>(next_frame), found_byte(byte).text);
            end_read();
        }
    }
    int byte = take_byte("read_input_frame");
    if (byte != ' ' && byte != '\n' && byte != EOF) {
        say("read_input_frame(): bad frame marker in %s at byte %llu: expected a blank or a line feed "
            "after FRAME, found %s\n", input_label().text, static_cast<unsigned long long>(input_position - 1),
            found_byte(byte).text);
        end_read();
    }
    // The frame's tags are passed over.
    while (byte == ' ') {
        const int next = take_byte("read_input_frame");
        byte = next == '\n' || next == EOF ? next : ' ';
    }
    return byte == EOF ? Taken::partial : Taken::whole;
}

// Takes frame next_frame of the input: its luma plane into image, or passed
// over when image is null, and the planes after it passed over.
static Taken take_frame(Image image)
{
    if (input_y4m) {
        const Taken marker = take_frame_marker();
        if (marker == Taken::partial)
            report_partial_frame("the stream ends inside its FRAME line");
        if (marker != Taken::whole)
            return marker;
    }
    const std::uint64_t frame_bytes = luma_bytes + chroma_bytes;
    std::uint64_t got = take_bytes(image != nullptr ? image[0] : nullptr, luma_bytes, "read_input_frame");
    if (got == luma_bytes)
        got += take_bytes(nullptr, chroma_bytes, "read_input_frame");
    if (got == frame_bytes)
        return Taken::whole;
    if (got == 0 && !input_y4m)
        return Taken::none;
    char detail[96];
    std::snprintf(detail, sizeof detail, "%llu of its %llu bytes", static_cast<unsigned long long>(got),
                  static_cast<unsigned long long>(frame_bytes));
    report_partial_frame(detail);
    return Taken::partial;
}

bool read_input_frame(Image image, std::int32_t n)
{
    Taken taken = Taken::whole;
    while (next_frame < n && (taken = take_frame(nullptr)) == Taken::whole)
        next_frame++;
    if (taken == Taken::whole)
        taken = take_frame(image);
    if (taken == Taken::whole) {
        next_frame++;
        frames_taken++;
        return true;
    }
    if (frames_taken == 0) {
        say("read_input_frame(): %s ends before the first frame (from %d): it holds %lld whole frame%s\n",
            input_label().text, n, static_cast<long long>(next_frame), next_frame == 1 ? "" : "s");
        end_read();
    }
    // To the end of the stream, its end is the run's.
    if (settings.to_end == 0)
        say("read_input_frame(): %s ends after frame %lld, before the last frame (to %d)\n", input_label().text,
            static_cast<long long>(next_frame - 1), settings.last_frame);
    return false;
}
