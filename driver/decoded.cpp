// Compressed video input (MP4, Matroska, an H.264 stream, ...), told by its
// first bytes: decoded through FFmpeg's libraries where the build has them
// (decode/decode.h), refused otherwise with the ffmpeg pipe that reads it.
// Its bytes are never taken for pixels.
#include <errno.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "decode/decode.h"
#include "driver/source.h"
#include "settings/settings.h"
#include "util/util.h"

static_assert(ByteStream::peek_size >= compressed_sniff_bytes);

namespace {

// The input stream's bytes for the decoder: its first bytes, already read,
// then the rest; a regular file is sought in directly.
class StreamBytes final : public ByteSource {
public:
    explicit StreamBytes(ByteStream &bytes) : stream(bytes) {}

    long read(std::uint8_t *out, std::size_t size) override
    {
        std::size_t got = 0;
        for (; got < size && stream.first_taken < stream.first_count; got++)
            out[got] = stream.first[stream.first_taken++];
        got += std::fread(out + got, 1, size - got, stream.file);
        return got == 0 && std::ferror(stream.file) ? -1 : static_cast<long>(got);
    }

    bool seek(std::int64_t offset) override
    {
        if (!stream.seekable || fseeko(stream.file, static_cast<off_t>(offset), SEEK_SET) != 0)
            return false;
        stream.first_taken = stream.first_count;
        return true;
    }

    std::int64_t size() override { return stream.size; }

private:
    ByteStream &stream;
};

class DecodedSource final : public StreamSource {
public:
    explicit DecodedSource(std::unique_ptr<ByteStream> bytes, std::unique_ptr<VideoDecoder> opened)
        : StreamSource(std::move(bytes)), decoder(std::move(opened))
    {
    }

    std::int64_t frame_count() const override { return decoder->video().frame_count; }

protected:
    Taken take_frame(Image image) override;

private:
    [[noreturn]] void decoding_error() const
    {
        read_message("read_input_frame(): decoding error in frame %lld of %s: %s\n",
                     static_cast<long long>(decoder->next_frame()), input_label().text,
                     shown(decoder->error().c_str()).text);
        end_read();
    }

    std::unique_ptr<VideoDecoder> decoder;
    bool skipped = false;
    // The frames the stream holds, once a skip has found its end.
    std::int64_t frames_held = -1;
};

Taken DecodedSource::take_frame(Image image)
{
    if (image == nullptr) {
        // The frames before the run's first are passed over at once, by
        // seeking where the container allows it, and then only counted.
        if (!skipped) {
            skipped = true;
            const Decoded reached = decoder->skip_to(settings.first_frame);
            if (reached == Decoded::error)
                decoding_error();
            if (reached == Decoded::end)
                frames_held = decoder->next_frame();
        }
        return frames_held < 0 || next_frame < frames_held ? Taken::whole : Taken::none;
    }
    const Decoded read = decoder->read(image[0]);
    if (read == Decoded::error)
        decoding_error();
    return read == Decoded::frame ? Taken::whole : Taken::none;
}

}  // namespace

static bool recognises_compressed(const unsigned char *first, std::size_t count)
{
    return compressed_format(first, count) != nullptr;
}

// A file name as one word of a shell command: as it is when it holds only
// letters, digits and . _ - / + , : @, in single quotes otherwise.
static std::string shell_word(const char *name)
{
    bool plain = *name != '\0';
    for (const char *at = name; *at != '\0'; at++)
        plain = plain && (std::isalnum(static_cast<unsigned char>(*at)) || std::strchr("._-/+,:@", *at) != nullptr);
    if (plain)
        return name;
    std::string word = "'";
    for (const char *at = name; *at != '\0'; at++)
        word += *at == '\'' ? std::string("'\\''") : std::string(1, *at);
    return word + "'";
}

// Says how to have ffmpeg decode the input into a pipe, and why the decoder
// did not load where unloaded is not empty, and ends the run; through
// read_message and end_read, so that a caller holding the messages (the
// Python module, the fuzz target) gets them back instead of an exit.
[[noreturn]] static void refuse_compressed(const ByteStream &stream, const std::string &unloaded)
{
    const char *format = compressed_format(stream.first, stream.first_count);
    const bool piped = std::strcmp(settings.input_name, "-") == 0;
    read_message(
                 "open_input(): %s is compressed video (%s), which this build does not decode: it was built "
                 "without FFmpeg's libraries (libavformat-dev, libavcodec-dev, libswscale-dev, libavutil-dev). "
                 "Have ffmpeg decode it into a pipe, with \"input -\" in the run-control file:\n"
                 "    %sffmpeg -i %s -f yuv4mpegpipe -vf extractplanes=y - | %s ...\n",
                 input_label().text, format, piped ? "... | " : "",
                 piped ? "-" : shell_word(settings.input_name).c_str(), program_invocation_short_name);
    if (!unloaded.empty())
        read_message("open_input(): the decoder module did not load: %s\n", shown(unloaded.c_str()).text);
    end_read();
}

static std::unique_ptr<StreamSource> open_compressed(std::unique_ptr<ByteStream> stream)
{
    const std::string &unloaded = decoder_load_error();
    if (!decoding_built() || !unloaded.empty())
        refuse_compressed(*stream, unloaded);
    std::string error;
    const bool piped = !stream->seekable;
    std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(
        std::make_unique<StreamBytes>(*stream), piped ? "" : settings.input_name, settings.threads, error);
    if (decoder == nullptr) {
        read_message("open_input(): cannot decode %s: %s%s\n", input_label().text, shown(error.c_str()).text,
                     piped ? "; some containers (an MP4 whose index comes last) cannot be read from a pipe: "
                             "name the file"
                           : "");
        end_read();
    }
    const DecodedVideo &video = decoder->video();
    if (video.bits > 8)
        read_message("open_input(): %s has %d-bit samples (%s): the 8 high bits of each are read\n",
                     input_label().text, video.bits, video.pixel_format.c_str());
    if (video.grey_computed)
        read_message("open_input(): %s has no grey plane (%s): grey levels are computed from its "
                             "colours\n", input_label().text, video.pixel_format.c_str());
    if (video.rotation != 0)
        read_message("open_input(): %s is to be shown rotated by %d degrees: its frames are read as "
                             "stored, %d x %d\n", input_label().text, video.rotation, video.width, video.height);
    take_stream_frame_size(video.width, video.height);
    return std::make_unique<DecodedSource>(std::move(stream), std::move(decoder));
}

const StreamKind compressed_stream_kind = {"compressed video", nullptr, recognises_compressed, open_compressed};
