// The decoder of compressed video through FFmpeg's libraries: libavformat
// reads the container from a ByteSource (a file or a pipe), libavcodec
// decodes the best video stream, and the grey plane of each frame is copied
// out as coded, or computed by libswscale where there is none.
//
// Frame n is the n-th frame that decoding from the start gives. To reach a
// first frame n without decoding every frame before it, the packets' times
// are read from the start (without decoding) until they place frame n; the
// container is then sought to the last key frame at or before it, and the
// frames decoded from there are counted by their times. Only containers whose
// packets carry their presentation times and whose seeking lands on key
// frames (MP4/MOV, Matroska/WebM) are sought; a landing that does not give
// frame n's time, or a later frame whose time is not the one expected, falls
// back to decoding from the start.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "decode/decode.h"

// The libraries' log: nothing is printed (their lines carry addresses, which
// would make a run's messages differ from run to run); the first message of
// error level since the last take_log is kept, to say why something failed.
static std::mutex log_mutex;
static std::string first_logged;

__attribute__((format(printf, 3, 0))) static void keep_log(void *context, int level, const char *format,
                                                           std::va_list arguments)
{
    if (level > AV_LOG_ERROR)
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' '))
        text[--length] = '\0';
    const AVClass *kind = context != nullptr ? *static_cast<const AVClass *const *>(context) : nullptr;
    const char *from = kind != nullptr && kind->item_name != nullptr ? kind->item_name(context) : nullptr;
    const std::lock_guard<std::mutex> lock(log_mutex);
    if (first_logged.empty() && length > 0)
        first_logged = from != nullptr ? std::string(from) + ": " + text : std::string(text);
}

// Returns the message kept since the last call, and forgets it.
static std::string take_log()
{
    const std::lock_guard<std::mutex> lock(log_mutex);
    std::string text;
    text.swap(first_logged);
    return text;
}

// The libraries' reason for code, with their message where they logged one.
static std::string reason(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE];
    av_strerror(code, text, sizeof text);
    std::string said = text;
    const std::string logged = take_log();
    if (!logged.empty())
        said += " (" + logged + ")";
    return said;
}

namespace {

class FfmpegDecoder final : public VideoDecoder {
public:
    FfmpegDecoder(std::unique_ptr<ByteSource> source, const char *file_name, int thread_count)
        : bytes(std::move(source)), name(file_name != nullptr ? file_name : ""), threads(thread_count)
    {
    }
    ~FfmpegDecoder() override { close(); }
    FfmpegDecoder(const FfmpegDecoder &) = delete;
    FfmpegDecoder &operator=(const FfmpegDecoder &) = delete;

    // Opens the container and the decoder and decodes the first frame into
    // frame (pending). Returns false with error_text set when it cannot.
    bool start();

    const DecodedVideo &video() const override { return info; }
    std::int64_t next_frame() const override { return next; }
    Decoded skip_to(std::int64_t n) override;
    Decoded read(std::uint8_t *grey) override;
    std::int64_t frames_decoded() const override { return decoded_count; }
    const std::string &error() const override { return error_text; }

private:
    static int read_bytes(void *opaque, std::uint8_t *buffer, int size);
    static std::int64_t seek_bytes(void *opaque, std::int64_t offset, int whence);

    void close();
    Decoded fail(const std::string &why)
    {
        error_text = why;
        return Decoded::error;
    }
    // Decodes the next frame into frame; records the packets it reads while
    // recording.
    Decoded decode_next();
    // Takes the frame in frame (pending) or the next decoded: frame, or end
    // or error.
    Decoded take_frame();
    // The grey plane of frame into grey.
    bool extract(std::uint8_t *grey);
    void record(const AVPacket *packet);
    // Reads packets, without decoding them, until the recorded times place
    // frame n; returns its time in target, or false when the stream ends
    // before it.
    bool plan_seek(std::int64_t n, std::int64_t &target);
    // Decodes the next frame, if any, to be read next (pending): frame, or
    // end or error.
    Decoded peek()
    {
        const Decoded decoded = take_frame();
        pending = decoded == Decoded::frame;
        return decoded;
    }
    // Seeks to the key frame keys[key] and decodes up to the frame of time
    // target, left pending; false when that is not the frame reached.
    bool land(std::size_t key, std::int64_t target);
    // Opens the stream again from its start and decodes every frame before n.
    Decoded decode_through(std::int64_t n);

    std::unique_ptr<ByteSource> bytes;
    std::string name;
    int threads;
    bool seekable_bytes = false;
    std::int64_t position = 0;  // of bytes, for seeks relative to it

    AVIOContext *io = nullptr;
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    SwsContext *scaler = nullptr;
    int stream_index = -1;
    bool pending = false;  // frame holds the next frame, not yet taken
    bool started = false;  // a frame has been decoded since the stream was opened
    bool passed_over = false;  // a packet before the first frame was refused
    bool demuxed_all = false;

    DecodedVideo info;
    std::int64_t next = 0;
    std::int64_t decoded_count = 0;
    std::string error_text;

    // The times of the packets read from the start, for the seek: all of
    // them (but those the container marks to be dropped), and the key ones,
    // in the order read.
    bool recording = false;
    std::vector<std::int64_t> times;
    std::vector<std::int64_t> keys;
    bool times_complete = true;  // every packet recorded had a time
    // After a seek: the times of the frames from the first on, sorted, and
    // the place of the next frame's among them.
    std::vector<std::int64_t> expected;
    std::size_t expected_at = 0;
    bool checking = false;
};

int FfmpegDecoder::read_bytes(void *opaque, std::uint8_t *buffer, int size)
{
    auto *self = static_cast<FfmpegDecoder *>(opaque);
    const long got = self->bytes->read(buffer, static_cast<std::size_t>(size));
    if (got < 0)
        return AVERROR(EIO);
    if (got == 0)
        return AVERROR_EOF;
    self->position += got;
    return static_cast<int>(got);
}

std::int64_t FfmpegDecoder::seek_bytes(void *opaque, std::int64_t offset, int whence)
{
    auto *self = static_cast<FfmpegDecoder *>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        const std::int64_t size = self->bytes->size();
        return size >= 0 ? size : AVERROR(ENOSYS);
    }
    std::int64_t to = offset;
    if (whence == SEEK_CUR) {
        to += self->position;
    } else if (whence == SEEK_END) {
        const std::int64_t size = self->bytes->size();
        if (size < 0)
            return AVERROR(ENOSYS);
        to += size;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (to < 0 || !self->bytes->seek(to))
        return AVERROR(EIO);
    self->position = to;
    return to;
}

void FfmpegDecoder::close()
{
    sws_freeContext(scaler);
    scaler = nullptr;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io != nullptr)
        av_freep(&io->buffer);
    avio_context_free(&io);
    pending = false;
    started = false;
    passed_over = false;
    demuxed_all = false;
}

// The rotation that the stream's display matrix asks for, in whole degrees
// as ffprobe shows it; 0 without one.
static int stream_rotation(const AVStream *stream)
{
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
    const AVPacketSideData *side = av_packet_side_data_get(
        stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    const std::uint8_t *matrix = side != nullptr && side->size >= 36 ? side->data : nullptr;
#else
    std::size_t size = 0;
    const std::uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (size < 36)
        matrix = nullptr;
#endif
    if (matrix == nullptr)
        return 0;
    const double degrees = av_display_rotation_get(reinterpret_cast<const std::int32_t *>(matrix));
    return std::isnan(degrees) ? 0 : static_cast<int>(std::lround(degrees));
}

// The containers whose packets carry presentation times and whose seeking
// lands on key frames.
static bool container_seeks(const char *format_name)
{
    return std::strcmp(format_name, "mov,mp4,m4a,3gp,3g2,mj2") == 0 ||
           std::strcmp(format_name, "matroska,webm") == 0;
}

// Returns true when the grey plane of frames of format desc can be copied
// out of their first component: a luma or grey component of 8 to 16 bits.
static bool copies_grey(const AVPixFmtDescriptor *desc)
{
    if (desc == nullptr || desc->nb_components < 1)
        return false;
    const std::uint64_t without = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                                  AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER;
    if ((desc->flags & without) != 0)
        return false;
    const AVComponentDescriptor &grey = desc->comp[0];
    if (grey.depth < 8 || grey.depth > 16)
        return false;
    return grey.depth + grey.shift <= 8 ? grey.step >= 1 : grey.depth + grey.shift <= 16 && grey.step >= 2;
}

bool FfmpegDecoder::start()
{
    static std::once_flag log_set;
    std::call_once(log_set, [] { av_log_set_callback(keep_log); });
    take_log();

    position = 0;
    seekable_bytes = bytes->size() >= 0 && bytes->seek(0);
    constexpr int buffer_size = 1 << 16;
    auto *buffer = static_cast<unsigned char *>(av_malloc(buffer_size));
    io = buffer != nullptr ? avio_alloc_context(buffer, buffer_size, 0, this, read_bytes, nullptr,
                                                seekable_bytes ? seek_bytes : nullptr)
                           : nullptr;
    format = avformat_alloc_context();
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (io == nullptr || format == nullptr || packet == nullptr || frame == nullptr) {
        if (io == nullptr)
            av_free(buffer);
        error_text = reason(AVERROR(ENOMEM));
        return false;
    }
    format->pb = io;
    int code = avformat_open_input(&format, name.c_str(), nullptr, nullptr);
    if (code < 0) {
        error_text = reason(code);
        return false;
    }
    code = avformat_find_stream_info(format, nullptr);
    if (code < 0) {
        error_text = reason(code);
        return false;
    }
    const AVCodec *decoder = nullptr;
    stream_index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_index == AVERROR_STREAM_NOT_FOUND) {
        take_log();
        error_text = "no video stream";
        return false;
    }
    if (stream_index < 0 || decoder == nullptr) {
        take_log();
        const int at = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        error_text = "no decoder in this FFmpeg for its video codec";
        if (at >= 0)
            error_text += std::string(" (") + avcodec_get_name(format->streams[at]->codecpar->codec_id) + ")";
        return false;
    }
    for (unsigned i = 0; i < format->nb_streams; i++)
        if (static_cast<int>(i) != stream_index)
            format->streams[i]->discard = AVDISCARD_ALL;
    AVStream *stream = format->streams[stream_index];

    codec = avcodec_alloc_context3(decoder);
    if (codec == nullptr) {
        error_text = reason(AVERROR(ENOMEM));
        return false;
    }
    code = avcodec_parameters_to_context(codec, stream->codecpar);
    if (code < 0) {
        error_text = reason(code);
        return false;
    }
    codec->pkt_timebase = stream->time_base;
    codec->thread_count = threads;
    code = avcodec_open2(codec, decoder, nullptr);
    if (code < 0) {
        error_text = reason(code);
        return false;
    }

    info.container = format->iformat->name;
    info.codec = decoder->name;
    info.rotation = stream_rotation(stream);
    info.frame_count = stream->nb_frames > 0 ? stream->nb_frames : -1;
    info.seeks = seekable_bytes && container_seeks(format->iformat->name);

    recording = info.seeks;
    times.clear();
    keys.clear();
    times_complete = true;
    const Decoded first = decode_next();
    if (first == Decoded::end) {
        error_text = "no frame decodes";
        return false;
    }
    if (first == Decoded::error)
        return false;
    pending = true;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    info.width = frame->width;
    info.height = frame->height;
    info.pixel_format = desc != nullptr ? desc->name : "unknown";
    info.grey_computed = !copies_grey(desc);
    info.bits = info.grey_computed ? 8 : desc->comp[0].depth;
    if (info.width <= 0 || info.height <= 0) {
        error_text = "its frames have no size";
        return false;
    }
    // What the libraries said of the packets passed over before the first
    // frame. (Otherwise what they said stays: with threads, later frames
    // are already being decoded.)
    if (passed_over)
        take_log();
    return true;
}

void FfmpegDecoder::record(const AVPacket *read_packet)
{
    if (read_packet->flags & AV_PKT_FLAG_DISCARD)
        return;
    if (read_packet->pts == AV_NOPTS_VALUE) {
        times_complete = false;
        return;
    }
    times.push_back(read_packet->pts);
    if (read_packet->flags & AV_PKT_FLAG_KEY)
        keys.push_back(read_packet->pts);
}

Decoded FfmpegDecoder::decode_next()
{
    for (;;) {
        int code = avcodec_receive_frame(codec, frame);
        if (code == 0) {
            decoded_count++;
            started = true;
            return Decoded::frame;
        }
        if (code == AVERROR_EOF)
            return Decoded::end;
        if (code != AVERROR(EAGAIN))
            return fail(reason(code));
        code = av_read_frame(format, packet);
        if (code == AVERROR_EOF) {
            demuxed_all = true;
            code = avcodec_send_packet(codec, nullptr);
            if (code < 0 && code != AVERROR_EOF)
                return fail(reason(code));
            continue;
        }
        if (code < 0)
            return fail(reason(code));
        if (packet->stream_index == stream_index) {
            if (recording)
                record(packet);
            code = avcodec_send_packet(codec, packet);
        }
        av_packet_unref(packet);
        // Before the first frame, a packet may lack what came before it (a
        // stream cut from a longer one): the decoder waits for one it can
        // decode, as the ffmpeg command does.
        if (code < 0 && (started || code == AVERROR(ENOMEM)))
            return fail(reason(code));
        passed_over = passed_over || code < 0;
    }
}

Decoded FfmpegDecoder::take_frame()
{
    if (pending) {
        pending = false;
        return Decoded::frame;
    }
    const Decoded decoded = decode_next();
    if (decoded != Decoded::frame)
        return decoded;
    if (frame->width != info.width || frame->height != info.height) {
        char text[128];
        std::snprintf(text, sizeof text, "its frames change size from %d x %d to %d x %d", info.width,
                      info.height, frame->width, frame->height);
        return fail(text);
    }
    return Decoded::frame;
}

bool FfmpegDecoder::extract(std::uint8_t *grey)
{
    const auto pixel_format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(pixel_format);
    const std::size_t width = static_cast<std::size_t>(info.width);
    const int height = info.height;
    if (copies_grey(desc)) {
        const AVComponentDescriptor &c = desc->comp[0];
        const std::uint8_t *plane = frame->data[c.plane] + c.offset;
        const std::ptrdiff_t stride = frame->linesize[c.plane];
        if (c.depth + c.shift <= 8) {
            for (int row = 0; row < height; row++) {
                const std::uint8_t *in = plane + row * stride;
                std::uint8_t *out = grey + row * width;
                if (c.step == 1 && c.shift == 0) {
                    std::memcpy(out, in, width);
                } else {
                    for (std::size_t x = 0; x < width; x++)
                        out[x] = static_cast<std::uint8_t>(in[x * c.step] >> c.shift);
                }
            }
        } else {
            // The 8 high bits of each sample, as a conversion to 8 bits
            // without dithering gives them.
            const bool big_endian = (desc->flags & AV_PIX_FMT_FLAG_BE) != 0;
            const unsigned mask = (1u << c.depth) - 1;
            const int drop = c.depth - 8;
            for (int row = 0; row < height; row++) {
                const std::uint8_t *in = plane + row * stride;
                std::uint8_t *out = grey + row * width;
                for (std::size_t x = 0; x < width; x++) {
                    const std::uint8_t *at = in + x * c.step;
                    const unsigned word = big_endian ? (at[0] << 8 | at[1]) : (at[1] << 8 | at[0]);
                    out[x] = static_cast<std::uint8_t>(((word >> c.shift) & mask) >> drop);
                }
            }
        }
        return true;
    }
    // No grey plane: grey levels of full range from the colours.
    if (scaler == nullptr) {
        scaler = sws_alloc_context();
        if (scaler == nullptr)
            return false;
        av_opt_set_int(scaler, "srcw", info.width, 0);
        av_opt_set_int(scaler, "srch", info.height, 0);
        av_opt_set_int(scaler, "src_format", pixel_format, 0);
        av_opt_set_int(scaler, "dstw", info.width, 0);
        av_opt_set_int(scaler, "dsth", info.height, 0);
        av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_GRAY8, 0);
        av_opt_set_int(scaler, "dst_range", 1, 0);
        av_opt_set_int(scaler, "sws_flags", SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, 0);
        av_opt_set(scaler, "sws_dither", "none", 0);
        if (sws_init_context(scaler, nullptr, nullptr) < 0) {
            sws_freeContext(scaler);
            scaler = nullptr;
            return false;
        }
    }
    std::uint8_t *planes[4] = {grey, nullptr, nullptr, nullptr};
    const int strides[4] = {info.width, 0, 0, 0};
    return sws_scale(scaler, frame->data, frame->linesize, 0, height, planes, strides) == height;
}

Decoded FfmpegDecoder::read(std::uint8_t *grey)
{
    const Decoded taken = take_frame();
    if (taken != Decoded::frame)
        return taken;
    if (checking && expected_at < expected.size()) {
        // A frame after a seek that is not the one decoding through gives
        // next: decode through, from the start, instead.
        if (frame->pts != expected[expected_at]) {
            checking = false;
            const Decoded through = decode_through(next);
            if (through != Decoded::frame)
                return through;
            return read(grey);
        }
        expected_at++;
    }
    if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0) {
        std::string why = take_log();
        return fail(why.empty() ? "the decoder marks it corrupt" : why);
    }
    if (grey != nullptr && !extract(grey))
        return fail("libswscale cannot convert its pixel format (" + info.pixel_format + ") to grey");
    next++;
    return Decoded::frame;
}

bool FfmpegDecoder::plan_seek(std::int64_t n, std::int64_t &target)
{
    // The frames dropped at the start of decoding (pictures before the
    // first key frame): those of times before the first frame's.
    const std::int64_t first_time = frame->pts;
    const auto dropped = static_cast<std::size_t>(
        std::count_if(times.begin(), times.end(), [&](std::int64_t t) { return t < first_time; }));
    const std::size_t wanted = dropped + static_cast<std::size_t>(n);
    // The wanted + 1 least times read so far, the greatest on top: frame n's
    // time once every frame before it in presentation order is read, which
    // is taken to be so after two key frames of later times (a key frame is
    // followed by no frame of a time before the key frame before it).
    std::priority_queue<std::int64_t> least;
    std::size_t keys_after = 0;
    const auto take = [&](std::int64_t time, bool key) {
        if (least.size() <= wanted) {
            least.push(time);
        } else if (time < least.top()) {
            least.pop();
            least.push(time);
        }
        if (key && least.size() > wanted && time > least.top())
            keys_after++;
    };
    {
        std::size_t key = 0;
        for (const std::int64_t time : times) {
            const bool is_key = key < keys.size() && keys[key] == time;
            key += is_key;
            take(time, is_key);
        }
    }
    while (keys_after < 2 && !demuxed_all) {
        const int code = av_read_frame(format, packet);
        if (code < 0) {
            demuxed_all = true;
            break;
        }
        if (packet->stream_index == stream_index) {
            record(packet);
            if (!(packet->flags & AV_PKT_FLAG_DISCARD) && packet->pts != AV_NOPTS_VALUE)
                take(packet->pts, (packet->flags & AV_PKT_FLAG_KEY) != 0);
        }
        av_packet_unref(packet);
    }
    recording = false;
    expected = times;
    std::sort(expected.begin(), expected.end());
    // Frames after the last key frame read may come before it: the times
    // are whole only up to the key frame before that.
    if (!demuxed_all && keys.size() >= 2)
        expected.erase(std::lower_bound(expected.begin(), expected.end(), keys[keys.size() - 2]),
                       expected.end());
    expected_at = wanted;
    if (least.size() <= wanted)
        return false;
    target = least.top();
    return true;
}

bool FfmpegDecoder::land(std::size_t key, std::int64_t target)
{
    avcodec_flush_buffers(codec);
    pending = false;
    demuxed_all = false;
    if (av_seek_frame(format, stream_index, keys[key], AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    for (;;) {
        if (decode_next() != Decoded::frame || frame->pts == AV_NOPTS_VALUE || frame->pts > target)
            return false;
        if (frame->pts == target) {
            pending = true;
            return true;
        }
    }
}

Decoded FfmpegDecoder::decode_through(std::int64_t n)
{
    close();
    const DecodedVideo kept = info;
    if (!start())
        return Decoded::error;
    info = kept;
    info.seeks = false;
    recording = false;
    checking = false;
    next = 0;
    while (next < n) {
        const Decoded decoded = read(nullptr);
        if (decoded != Decoded::frame)
            return decoded;
    }
    return peek();
}

Decoded FfmpegDecoder::skip_to(std::int64_t n)
{
    if (n <= next)
        return Decoded::frame;
    if (info.seeks && next == 0 && pending && frame->pts != AV_NOPTS_VALUE) {
        std::int64_t target = 0;
        const bool placed = plan_seek(n, target);
        // Every packet's time, each once, the first frame's among them: the
        // times then number the frames.
        const std::int64_t first_time = frame->pts;
        const bool numbered = times_complete &&
                              std::adjacent_find(expected.begin(), expected.end()) == expected.end() &&
                              std::binary_search(expected.begin(), expected.end(), first_time);
        if (numbered && !placed) {
            // The stream ends before frame n: it holds the frames of the
            // times from the first frame's on.
            next = expected.end() - std::lower_bound(expected.begin(), expected.end(), first_time);
            return Decoded::end;
        }
        if (numbered) {
            // The last key frame read before frame n, of a time not after
            // it, then up to two before that.
            std::size_t key = keys.size();
            while (key > 0 && keys[key - 1] > target)
                key--;
            for (int tries = 0; tries < 3 && key > 0; tries++, key--) {
                if (land(key - 1, target)) {
                    take_log();
                    next = n;
                    checking = true;
                    return Decoded::frame;
                }
            }
        }
        take_log();
        return decode_through(n);
    }
    while (next < n) {
        const Decoded decoded = read(nullptr);
        if (decoded != Decoded::frame)
            return decoded;
    }
    return peek();
}

}  // namespace

static std::unique_ptr<VideoDecoder> open_decoder(std::unique_ptr<ByteSource> bytes, const char *name, int threads,
                                                  std::string &error)
{
    auto decoder = std::make_unique<FfmpegDecoder>(std::move(bytes), name, threads);
    if (!decoder->start()) {
        error = decoder->error();
        return nullptr;
    }
    return decoder;
}

// The entry that the programs find in the module, and that decode/load.cpp
// finds directly where the decoder is linked in (the tests, the Python module).
extern "C" __attribute__((visibility("default"))) const DecoderModule blockmotion_decoder_module = {
    decoder_module_interface, open_decoder};
