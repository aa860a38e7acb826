// Compressed video: telling a container or a coded stream from raw frames by
// its first bytes, in every build, and, in a build with FFmpeg's libraries
// (decoding_built), decoding it to the grey plane of each frame. The programs
// load the decoder, and FFmpeg's libraries with it, as a module at the first
// compressed input: those libraries cost a run that never decodes most of its
// memory and start-up time.
#ifndef BLOCKMOTION_DECODE_DECODE_H
#define BLOCKMOTION_DECODE_DECODE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// How many first bytes of a stream compressed_format looks at, at most: the
// sync bytes of three MPEG-TS packets of 192 bytes.
inline constexpr std::size_t compressed_sniff_bytes = 2 * 192 + 4 + 1;

// Returns the name of the container or coded stream ("MP4/MOV",
// "Matroska/WebM", "AVI", "MPEG-TS", "H.264", ...) that a stream beginning
// with these count bytes (all of the stream's first compressed_sniff_bytes,
// or the whole stream when shorter) is, or null when they begin none that it
// knows, as raw frames and YUV4MPEG2 streams do.
const char *compressed_format(const unsigned char *first, std::size_t count);

// Returns true when this build decodes compressed video: FFmpeg's libraries
// were found when it was configured. Without them VideoDecoder::open always
// fails.
bool decoding_built();

// Returns why the decoder of this build cannot be used (the dynamic loader's
// message for its module), empty once it is linked in or loaded, and in a
// build without one. The first call loads the module: decoder_module_name in
// the running program's folder, else in decoder_module_folder relative to it;
// never from a path that the input or the environment gives.
const std::string &decoder_load_error();

// The decoder module's file name, and its installed folder relative to that
// of the programs.
inline constexpr const char *decoder_module_name = "blockmotion-decode.so";
inline constexpr const char *decoder_module_folder = "../lib/blockmotion";

// The bytes a decoder reads: a file or a pipe.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to size bytes into out; returns how many were read, 0 at the
    // end of the bytes, -1 when they cannot be read.
    virtual long read(std::uint8_t *out, std::size_t size) = 0;
    // Moves to offset bytes from the start; returns false when the bytes
    // cannot be sought in (a pipe) or the move fails.
    virtual bool seek(std::int64_t offset) = 0;
    // Returns how many bytes there are, -1 when that is unknown (a pipe).
    virtual std::int64_t size() = 0;
};

// Returns a source over the file at path, or null (errno set) when it cannot
// be opened.
std::unique_ptr<ByteSource> open_file_bytes(const char *path);

// What a stream holds, as a decoder found it when it opened the stream.
struct DecodedVideo {
    int width = 0, height = 0;  // of every frame, from the first decoded
    int bits = 8;               // bits a sample of the grey plane as coded
    // Degrees of the rotation that the metadata asks a player to make, 0 for
    // none; the frames are given as stored.
    int rotation = 0;
    // The pixel format as FFmpeg names it ("yuv420p", "yuv420p10le").
    std::string pixel_format;
    // The frames have no grey plane (RGB, a palette): grey levels from 0 to
    // 255 are computed from the colours.
    bool grey_computed = false;
    std::string container;  // as FFmpeg names it: "mov,mp4,m4a,3gp,3g2,mj2", "h264"
    std::string codec;      // "h264", "hevc"
    // Frames that the container says it holds; -1 when it does not say. The
    // decoded frames may be fewer (an edit list that leaves some out).
    std::int64_t frame_count = -1;
    // skip_to seeks (the container's index gives every frame's time), rather
    // than decoding every frame before.
    bool seeks = false;
};

// How a read or a skip of VideoDecoder ended.
enum class Decoded { frame, end, error };

// A decoder of one video stream (the container's best one) through FFmpeg's
// libraries: frame n is the n-th frame that decoding from the start gives.
class VideoDecoder {
public:
    // Opens the video in bytes, decoding on threads threads (0: as many as
    // there are processors, 1: none of its own); name, the file's name, helps
    // to tell the container (null or empty on a pipe). Decodes the first
    // frame, for its size. Returns null with the reason in error (the
    // libraries', as av_strerror gives it, with their first message where
    // they logged one) when the stream cannot be read, has no video stream or
    // no decoder for it, or no frame decodes, and always in a build without
    // the libraries.
    static std::unique_ptr<VideoDecoder> open(std::unique_ptr<ByteSource> bytes, const char *name,
                                              int threads, std::string &error);
    virtual ~VideoDecoder() = default;

    // Returns what the stream holds.
    virtual const DecodedVideo &video() const = 0;

    // Returns the number of the frame that read gives next (0 after open).
    virtual std::int64_t next_frame() const = 0;

    // Makes frame n (not before next_frame) the next one read: by seeking to
    // a key frame before it and decoding from there where video().seeks, by
    // decoding every frame before it otherwise; the same frames either way.
    // Returns frame once there, end when the stream ends before frame n
    // (next_frame then the number of frames it holds), error after a decoding
    // error (error() says what).
    virtual Decoded skip_to(std::int64_t n) = 0;

    // Decodes the next frame into grey (width * height bytes, row after row):
    // its grey plane as coded, the 8 high bits of each sample where there are
    // more. Returns frame, end after the last frame, or error when the frame
    // cannot be decoded whole (error() says why); grey may then hold part of
    // it.
    virtual Decoded read(std::uint8_t *grey) = 0;

    // Returns how many frames have been decoded since open, those passed over
    // included: after a skip that sought, fewer than the frames skipped.
    virtual std::int64_t frames_decoded() const = 0;

    // Returns the reason of the last error, empty before any.
    virtual const std::string &error() const = 0;
};

// What the decoder module exports, as decoder_module_symbol: a module whose
// interface is not decoder_module_interface is refused. The number changes
// with every change to the classes above or to this entry.
inline constexpr int decoder_module_interface = 1;
inline constexpr const char *decoder_module_symbol = "blockmotion_decoder_module";
struct DecoderModule {
    int interface;
    // VideoDecoder::open, as the decoder defines it.
    std::unique_ptr<VideoDecoder> (*open)(std::unique_ptr<ByteSource> bytes, const char *name, int threads,
                                          std::string &error);
};

#endif
