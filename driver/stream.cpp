// The input stream of "input": the whole sequence in one file or on standard
// input. It stays open from open_input to the end of the run, and only one
// frame's grey plane is held at a time, in the frame buffer; everything else
// is passed over as it comes. What every kind of stream shares: the bytes
// taken in turn, the frames numbered from the stream's start, and the
// messages that say where it ends.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/source.h"
#include "settings/settings.h"
#include "util/util.h"

ByteStream::~ByteStream()
{
    if (file != nullptr && file != stdin)
        std::fclose(file);
}

ShownText input_label()
{
    if (std::strcmp(settings.input_name, "-") == 0)
        return shown("standard input");
    return shown(settings.input_name);
}

[[noreturn]] static void input_read_error(const char *operation)
{
    read_message("%s(): read error: %s\n", operation, input_label().text);
    end_read();
}

std::uint64_t take_bytes(ByteStream &stream, unsigned char *out, std::uint64_t count, const char *operation)
{
    std::uint64_t taken = 0;
    for (; taken < count && stream.first_taken < stream.first_count; taken++, stream.first_taken++) {
        if (out != nullptr)
            out[taken] = stream.first[stream.first_taken];
    }
    std::FILE *const input = stream.file;
    if (taken < count) {
        if (out != nullptr) {
            taken += std::fread(out + taken, 1, count - taken, input);
        } else if (stream.seekable) {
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
                    static_cast<std::size_t>(std::min<std::uint64_t>(sizeof stream.scratch, count - taken));
                const std::size_t got = std::fread(stream.scratch, 1, want, input);
                taken += got;
                if (got < want)
                    break;
            }
        }
    }
    if (taken < count && std::ferror(input))
        input_read_error(operation);
    stream.position += taken;
    return taken;
}

int take_byte(ByteStream &stream, const char *operation)
{
    unsigned char byte;
    return take_bytes(stream, &byte, 1, operation) == 1 ? byte : EOF;
}

std::uint64_t chroma_size(const PlaneLayout &layout, std::int32_t width, std::int32_t height)
{
    const std::uint64_t columns = (static_cast<std::uint64_t>(width) + layout.x_divisor - 1) /
                                  static_cast<std::uint64_t>(layout.x_divisor);
    const std::uint64_t rows = (static_cast<std::uint64_t>(height) + layout.y_divisor - 1) /
                               static_cast<std::uint64_t>(layout.y_divisor);
    return static_cast<std::uint64_t>(layout.planes) * columns * rows;
}

void take_stream_frame_size(std::int32_t width, std::int32_t height)
{
    RunSettings &s = settings;
    if ((s.width != 0 && s.width != width) || (s.height != 0 && s.height != height)) {
        read_message("open_input(): %s holds frames of %d x %d pixels, the run-control file "
                     "says %d x %d\n", input_label().text, width, height, s.width, s.height);
        end_read();
    }
    s.width = width;
    s.height = height;
}

void StreamSource::report_partial_frame(const char *detail) const
{
    read_message("read_input_frame(): partial frame %lld at the end of %s: %s, not searched\n",
                 static_cast<long long>(next_frame), input_label().text, detail);
}

std::int64_t StreamSource::frames_fitting(std::uint64_t frame_bytes) const
{
    if (stream->size < 0)
        return -1;
    const auto size = static_cast<std::uint64_t>(stream->size);
    if (frame_bytes == 0 || size <= frames_start)
        return 0;
    return static_cast<std::int64_t>((size - frames_start) / frame_bytes);
}

// Takes count bytes of a frame's grey plane into out, as take_bytes does; a
// regular file is read in bands on the pool from where the stream stands,
// after what is left of its first bytes.
static std::uint64_t take_plane(ByteStream &stream, unsigned char *out, std::uint64_t count)
{
    if (out == nullptr || !stream.seekable)
        return take_bytes(stream, out, count, "read_input_frame");
    std::uint64_t taken = 0;
    for (; taken < count && stream.first_taken < stream.first_count; taken++, stream.first_taken++)
        out[taken] = stream.first[stream.first_taken];
    if (taken < count) {
        std::FILE *const input = stream.file;
        const off_t here = ftello(input);
        const std::int64_t got = here < 0 ? -1 : read_file_bands(fileno(input), static_cast<std::uint64_t>(here),
                                                                 out + taken, count - taken);
        if (got < 0 || fseeko(input, here + static_cast<off_t>(got), SEEK_SET) != 0)
            input_read_error("read_input_frame");
        taken += static_cast<std::uint64_t>(got);
    }
    stream.position += taken;
    return taken;
}

Taken StreamSource::take_planes(Image image, std::uint64_t luma_bytes, std::uint64_t chroma_bytes,
                                bool none_at_start)
{
    const std::uint64_t frame_bytes = luma_bytes + chroma_bytes;
    std::uint64_t got = take_plane(*stream, image != nullptr ? image[0] : nullptr, luma_bytes);
    if (got == luma_bytes)
        got += take_bytes(*stream, nullptr, chroma_bytes, "read_input_frame");
    if (got == frame_bytes)
        return Taken::whole;
    if (got == 0 && none_at_start)
        return Taken::none;
    char detail[96];
    std::snprintf(detail, sizeof detail, "%llu of its %llu bytes", static_cast<unsigned long long>(got),
                  static_cast<unsigned long long>(frame_bytes));
    report_partial_frame(detail);
    return Taken::partial;
}

void StreamSource::refuse_short_file()
{
    const std::int64_t count = frame_count();
    if (count < 0 || count > settings.first_frame)
        return;
    // The frames up to the first passed over: the run ends here unless the
    // file grew since its size was taken.
    Image none = nullptr;
    read_frame(none, nullptr);
    // Back to the first frame, the first bytes given again where it starts
    // among them.
    ByteStream &in = *stream;
    in.first_taken = static_cast<std::size_t>(std::min<std::uint64_t>(frames_start, in.first_count));
    const std::uint64_t file_at = std::max<std::uint64_t>(frames_start, in.first_count);
    if (fseeko(in.file, static_cast<off_t>(file_at), SEEK_SET) != 0)
        input_read_error("open_input");
    in.position = frames_start;
    next_frame = frames_taken = 0;
}

bool StreamSource::read_frame(Image &image, Image)
{
    // The first read is of the run's first frame, the frames before it passed
    // over; each read after it takes the stream's next frame.
    const std::int64_t n = frames_taken == 0 ? settings.first_frame : next_frame;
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
        read_message("read_input_frame(): %s ends before the first frame (from %d): it holds %lld whole frame%s\n",
                     input_label().text, static_cast<int>(n), static_cast<long long>(next_frame),
                     next_frame == 1 ? "" : "s");
        end_read();
    }
    // To the end of the stream, its end is the run's.
    if (settings.to_end == 0)
        read_message("read_input_frame(): %s ends after frame %lld, before the last frame (to %d)\n",
                     input_label().text, static_cast<long long>(next_frame - 1), settings.last_frame);
    return false;
}
