// YUV4MPEG2 input: a header that gives the frame size and the layout of the
// planes, then each frame after a FRAME line, its grey plane first.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "driver/source.h"
#include "settings/settings.h"
#include "util/util.h"

// The signature of a YUV4MPEG2 stream; a blank follows it.
static constexpr char y4m_signature[] = "YUV4MPEG2";
static constexpr std::size_t signature_length = sizeof y4m_signature - 1;
static_assert(signature_length <= ByteStream::peek_size);

// The least bytes of a frame marker: "FRAME" and a line feed.
static constexpr std::uint64_t least_marker_bytes = 6;

// The colour spaces of a YUV4MPEG2 header (the C tag), 8 bits a sample; the
// first is the one of a header without a C tag.
static constexpr PlaneLayout y4m_layouts[] = {
    {"420jpeg", 2, 2, 2}, {"420mpeg2", 2, 2, 2}, {"420paldv", 2, 2, 2}, {"420", 2, 2, 2},
    {"411", 2, 4, 1},     {"422", 2, 2, 1},      {"444", 2, 1, 1},      {"444alpha", 3, 1, 1},
    {"mono", 0, 1, 1},
};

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
    read_message("open_input(): bad YUV4MPEG2 header in %s at byte %llu: expected %s, found %s\n",
                 input_label().text, static_cast<unsigned long long>(at), expected, found);
    end_read();
}

// Reads the rest of a header tag's value up to the blank or line feed after
// it, keeping its first bytes in kept (null: none, capacity 0) with a
// terminator, and "..." when it is longer. Returns the blank or line feed.
static int take_tag_value(ByteStream &stream, char *kept, std::size_t capacity)
{
    std::size_t length = 0;
    for (;;) {
        const int byte = take_byte(stream, "open_input");
        if (byte == ' ' || byte == '\n') {
            if (capacity > 0)
                kept[std::min(length, capacity - 1)] = '\0';
            if (capacity > 4 && length >= capacity)
                std::memcpy(kept + capacity - 4, "...", 4);
            return byte;
        }
        if (byte == EOF)
            bad_header(stream.position, "the rest of the header up to its line feed", found_byte(byte).text);
        if (length < capacity)
            kept[length] = static_cast<char>(byte);
        length++;
    }
}

// Reads the value of a W or H tag: a whole number from 1 to 2^31 - 1.
// Returns it and the blank or line feed after it in end.
static std::int32_t take_size(ByteStream &stream, const char *expected, int &end)
{
    const std::uint64_t at = stream.position;
    char digits[24];
    end = take_tag_value(stream, digits, sizeof digits);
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
            read_message("open_input(): %s has %d-bit samples (C%s): this program reads 8-bit "
                         "samples\n", input_label().text, bits, colour);
            end_read();
        }
    }
    FoundText found;
    std::snprintf(found.text, sizeof found.text, "'%s'", shown(colour).text);
    bad_header(at, "a colour space: 420jpeg, 420mpeg2, 420paldv, 420, 411, 422, 444, 444alpha or mono",
               found.text);
}

namespace {

class Y4mSource : public StreamSource {
public:
    explicit Y4mSource(std::unique_ptr<ByteStream> bytes) : StreamSource(std::move(bytes)) {}

    // Reads the signature and the header: tags after one blank each, up to a
    // line feed. Settles the frame size and the bytes of a frame.
    void take_header();

    std::int64_t frame_count() const override
    {
        return frames_fitting(luma_bytes + chroma_bytes + least_marker_bytes);
    }

    bool reads_in_bands() const override { return stream->seekable; }

    bool frame_rate(std::int64_t &numerator, std::int64_t &denominator) const override
    {
        numerator = rate_numerator;
        denominator = rate_denominator;
        return rate_numerator > 0;
    }

protected:
    Taken take_frame(Image image) override;

private:
    // Takes the FRAME line before a frame: none at the end of the stream,
    // partial when it ends inside the line.
    Taken take_frame_marker();

    std::uint64_t luma_bytes = 0, chroma_bytes = 0;  // of one frame
    std::int64_t rate_numerator = 0, rate_denominator = 0;  // 0: the header gives none
};

}  // namespace

void Y4mSource::take_header()
{
    ByteStream &in = *stream;
    unsigned char signature[signature_length];
    take_bytes(in, signature, signature_length, "open_input");
    const int blank = take_byte(in, "open_input");
    if (blank != ' ')
        bad_header(in.position - (blank != EOF), "a blank after YUV4MPEG2", found_byte(blank).text);
    std::int32_t width = 0, height = 0;
    char colour[32] = "420jpeg";
    std::uint64_t colour_at = 0;
    for (int end = ' '; end != '\n';) {
        const int tag = take_byte(in, "open_input");
        switch (tag) {
        case 'W':
            width = take_size(in, "the frame width after W, a whole number from 1 to 2147483647", end);
            break;
        case 'H':
            height = take_size(in, "the frame height after H, a whole number from 1 to 2147483647", end);
            break;
        case 'C':
            colour_at = in.position;
            end = take_tag_value(in, colour, sizeof colour);
            break;
        case 'F': {
            // The frame rate, kept when it reads as two whole numbers above
            // 0; another is taken as none, as before it was kept.
            char rate[32];
            end = take_tag_value(in, rate, sizeof rate);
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
            end = take_tag_value(in, nullptr, 0);
            break;
        default:
            bad_header(in.position - (tag != EOF), "a tag letter (W, H, C, I, F, A or X)", found_byte(tag).text);
        }
    }
    if (width == 0 || height == 0)
        bad_header(in.position - 1, width == 0 ? "a W tag, the frame width" : "an H tag, the frame height",
                   "the line feed that ends the header");
    const PlaneLayout &layout = y4m_layout(colour, colour_at);
    take_stream_frame_size(width, height);
    chroma_bytes = chroma_size(layout, width, height);
    luma_bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    frames_start = in.position;
}

Taken Y4mSource::take_frame_marker()
{
    static constexpr char marker[] = "FRAME";
    for (std::size_t i = 0; i < sizeof marker - 1; i++) {
        const int byte = take_byte(*stream, "read_input_frame");
        if (byte == EOF)
            return i == 0 ? Taken::none : Taken::partial;
        if (byte != marker[i]) {
            read_message("read_input_frame(): bad frame marker in %s at byte %llu: expected FRAME, the start of "
                         "frame %lld, found %s\n", input_label().text,
                         static_cast<unsigned long long>(stream->position - 1), static_cast<long long>(next_frame),
                         found_byte(byte).text);
            end_read();
        }
    }
    int byte = take_byte(*stream, "read_input_frame");
    if (byte != ' ' && byte != '\n' && byte != EOF) {
        read_message("read_input_frame(): bad frame marker in %s at byte %llu: expected a blank or a line feed "
                     "after FRAME, found %s\n", input_label().text,
                     static_cast<unsigned long long>(stream->position - 1), found_byte(byte).text);
        end_read();
    }
    // The frame's tags are passed over.
    while (byte == ' ') {
        const int next = take_byte(*stream, "read_input_frame");
        byte = next == '\n' || next == EOF ? next : ' ';
    }
    return byte == EOF ? Taken::partial : Taken::whole;
}

Taken Y4mSource::take_frame(Image image)
{
    const Taken marker = take_frame_marker();
    if (marker == Taken::partial)
        report_partial_frame("the stream ends inside its FRAME line");
    if (marker != Taken::whole)
        return marker;
    return take_planes(image, luma_bytes, chroma_bytes, false);
}

static bool recognises_y4m(const unsigned char *first, std::size_t count)
{
    return count >= signature_length && std::memcmp(first, y4m_signature, signature_length) == 0;
}

static std::unique_ptr<StreamSource> open_y4m(std::unique_ptr<ByteStream> stream)
{
    auto source = std::make_unique<Y4mSource>(std::move(stream));
    source->take_header();
    return source;
}

const StreamKind y4m_stream_kind = {"YUV4MPEG2", nullptr, recognises_y4m, open_y4m};
