// Frame sources: where the frames of a run come from. One interface over
// every kind of input (frame files, one stream of YUV4MPEG2 or raw planar
// frames), the table that chooses the kind, the bytes of the input stream
// that the stream kinds read, and reading ahead, a source over any other.
#ifndef BLOCKMOTION_DRIVER_SOURCE_H
#define BLOCKMOTION_DRIVER_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include "image/image.h"
#include "util/util.h"

// The frames of a run, read one after the other from the run's first frame
// (the first_frame setting) on. Opened by open_frame_source, which settles
// the frame size in settings; closed when destroyed.
class FrameSource {
public:
    virtual ~FrameSource() = default;

    // What frame_count returns for a source that ends only where the run
    // does: a frame file for every number.
    static constexpr std::int64_t endless = std::numeric_limits<std::int64_t>::max();

    // Returns how many frames the source holds, frame 0 of its numbering
    // included: exact, or at most that where frames may be longer than their
    // least (YUV4MPEG2 frame markers with tags), endless, or -1 when unknown
    // (a pipe, frame files to the end of the sequence).
    virtual std::int64_t frame_count() const = 0;

    // Returns true when the source may end before the run's last frame, which
    // only a read shows: the frame loop then reads a frame before it says it
    // processes it. A source that cannot (a frame file for every number, whose
    // failure ends the run) is read after, so that its messages follow the
    // progress line of their frame.
    virtual bool may_end() const = 0;

    // Reads the next frame's grey plane into image, row after row. Where a
    // short frame gives too few pixels, the rest are those of previous, the
    // frame before (image itself when read in place). A source that reads
    // ahead hands back instead, in image, a buffer of its own that holds the
    // frame, and keeps the one given for a later frame. Returns true when the
    // frame is read whole. When the source ends before it, says so (and where,
    // inside a partial frame) and returns false, or ends the run when no frame
    // was read before. Messages go through read_message; a failed read ends
    // the run (end_read).
    virtual bool read_frame(Image &image, Image previous) = 0;

    // Returns true when the source can tell, without a read, that it has no
    // next frame (frame files to the end of the sequence: the next file is
    // not there); the frame loop then ends before the frame's progress line.
    virtual bool ended() const { return false; }

    // Called on the frame loop's thread once the frame last read is the
    // frame in hand, after its messages: for what the source says or counts
    // in the order of the frames the loop takes (the long frame files).
    virtual void frame_taken() {}

    // Returns true when the next frame may be read ahead, on another thread
    // while the frame in hand is searched.
    virtual bool can_read_ahead() const { return true; }

    // Returns true when the source reads its frames in bands on the pool
    // (read_file_bands, a regular file): then they are not read ahead, which
    // would read them on one thread beside the pool, and must be read on the
    // thread that calls run_parts.
    virtual bool reads_in_bands() const { return false; }

    // Called on the frame loop's thread once the frame in hand is built and
    // before its frame pass, when the run has a frame after it: a source may
    // start reading that frame beside the pass's first pool call
    // (run_beside_next_call), into a buffer of its own that read_frame then
    // hands back in image, as a source that reads ahead does, with the
    // messages and failures of a read made then.
    virtual void read_next_beside() {}

    // Called once the frame loop has ended, the last frame taken or not: says
    // what the source keeps for the end (how many more frame files were long).
    virtual void end_of_run() {}

    // Returns true, with the frames a second numerator / denominator, when
    // the source says its frame rate (a YUV4MPEG2 header's F tag).
    virtual bool frame_rate(std::int64_t &, std::int64_t &) const { return false; }
};

// Opens the source of the run that settings describe: the stream of "input"
// (open_input), or else the frame files of source and sequence. Ends the
// process with status 1 after a message when it cannot be opened.
std::unique_ptr<FrameSource> open_frame_source();

// Returns source wrapped in a source that reads each next frame on a thread
// of its own while the frame in hand is searched, into a buffer of its own
// made here, until frames frames are read, the first in place; its messages
// are held (hold_messages) and shown, and a failure ends the run, where the
// frame is taken. Ends the process with status 1 after a message when the
// buffer or the thread cannot be made.
std::unique_ptr<FrameSource> read_ahead_of(std::unique_ptr<FrameSource> source, std::int64_t frames);

// The frame files: frame n read from the file that make_frame_names names
// in_frame_name for it (input_frame_name), as read_frame reads it, its long
// files noted by tell_frame_file, and report_long_frames at the end of the run.
std::unique_ptr<FrameSource> open_frame_files();

// Reads count bytes of the regular file open as fd, from offset on, into out,
// in bands read at once by the pool's threads (pread) where there are enough
// bytes for more than one; to be called where run_parts may be. Returns the
// bytes read from offset on without a gap, fewer than count where the file
// ends first, or -1 with errno set when a read fails.
std::int64_t read_file_bands(int fd, std::uint64_t offset, unsigned char *out, std::uint64_t count);

// One read of a regular file shared out in bands: what its parts read and
// what they found.
struct BandRead {
    // The most bands of one read.
    static constexpr int most_bands = 256;
    int fd;
    std::uint64_t offset;
    unsigned char *out;
    std::uint64_t count;
    int bands;
    std::uint64_t got[most_bands];  // the bytes each band read
    int error[most_bands];          // errno of a band whose read failed, or 0
};

// read_file_bands's read put beside the pool's next call (run_beside_next_call)
// instead of made now, in read, which must stay until the read is done: once
// that call or run_parts_beside_now has returned, bands_read gives the result.
void read_file_bands_beside(BandRead &read, int fd, std::uint64_t offset, unsigned char *out, std::uint64_t count);

// Returns what read_file_bands returns for the bands of read once done.
std::int64_t bands_read(const BandRead &read);

// The messages of a frame read made on the thread that reads ahead, held
// until the frame loop shows them.
struct HeldMessages {
    char text[8192];
    std::size_t length;
};

// What a read made on the thread that reads ahead throws where a read in
// place ends the process with status 1, its message held.
struct ReadFailed {};

// From now on, on the calling thread, read_message puts messages into
// messages, cut when full, and end_read throws ReadFailed; null: they go to
// standard error and end the process, as before.
void hold_messages(HeldMessages *messages);

// Prints a message of a frame read on standard error, or holds it.
__attribute__((format(printf, 1, 2))) void read_message(const char *format, ...);

// Ends the run with status 1 after a failed frame read, or, on the thread
// that reads ahead, throws ReadFailed.
[[noreturn]] void end_read();

// The bytes of the input stream of "input", a file or standard input, taken
// once from start to end; its first bytes are read at open, to tell the
// kinds of stream apart, and given again.
struct ByteStream {
    std::FILE *file = nullptr;
    bool seekable = false;  // a regular file: bytes passed over are sought over
    std::int64_t size = -1;  // of a regular file; -1 on a pipe
    std::uint64_t position = 0;  // bytes taken so far
    // The first bytes, and how many of them have been taken: enough for
    // the signatures of compressed video (three MPEG-TS packets).
    static constexpr std::size_t peek_size = 512;
    unsigned char first[peek_size];
    std::size_t first_count = 0, first_taken = 0;
    // Where bytes passed over on a pipe go.
    unsigned char scratch[1 << 16];

    ByteStream() = default;
    ByteStream(const ByteStream &) = delete;
    ByteStream &operator=(const ByteStream &) = delete;
    // Closes the file, unless it is standard input.
    ~ByteStream();
};

// Returns the input as messages name it: "standard input" for "-".
ShownText input_label();

// Takes the next count bytes of stream into out, or passes over them when
// out is null. Returns the number taken, fewer than count only at the end
// of the stream; after the message "OPERATION(): read error: INPUT" (through
// read_message), ends the run when the stream cannot be read.
std::uint64_t take_bytes(ByteStream &stream, unsigned char *out, std::uint64_t count, const char *operation);

// Returns the next byte of stream, or EOF at its end; as take_bytes.
int take_byte(ByteStream &stream, const char *operation);

// How a frame of a stream was taken: whole, not at all (the stream had
// ended before it), or in part (the stream ends inside it, reported).
enum class Taken { whole, none, partial };

// A stream of frames: frame 0 at its start, those before the run's first
// passed over at the first read. Each kind takes its frames in take_frame;
// this reads them in turn and says where the stream ends, in the messages of
// read_input_frame.
class StreamSource : public FrameSource {
public:
    bool may_end() const override { return true; }
    bool read_frame(Image &image, Image previous) override;

    // Refuses a regular file too short for the run's first frame, with the
    // messages of its reading, before any buffer is made for frames it
    // cannot hold (a header of a huge frame size costs nothing to write).
    // Otherwise leaves the stream at its first frame.
    void refuse_short_file();

protected:
    explicit StreamSource(std::unique_ptr<ByteStream> bytes) : stream(std::move(bytes)) {}

    // Takes frame next_frame of the stream: its grey plane into image, or
    // passed over when image is null. A frame that ends early is reported
    // (report_partial_frame).
    virtual Taken take_frame(Image image) = 0;

    // Says that the stream ends inside frame next_frame, which is not
    // searched, detail saying where.
    void report_partial_frame(const char *detail) const;

    // Returns the whole frames of at least frame_bytes each that a regular
    // file holds from frames_start on, -1 on a pipe.
    std::int64_t frames_fitting(std::uint64_t frame_bytes) const;

    // Takes the planes of frame next_frame, luma_bytes of grey into image (or
    // passed over when null), then chroma_bytes of other planes passed over.
    // none_at_start: a stream that ends before the frame's first byte has
    // ended between frames, not inside one.
    Taken take_planes(Image image, std::uint64_t luma_bytes, std::uint64_t chroma_bytes, bool none_at_start);

    std::unique_ptr<ByteStream> stream;
    // Where the first frame starts, after a header, set by the kind's open.
    std::uint64_t frames_start = 0;
    // The number of the stream's next frame, 0 its first.
    std::int64_t next_frame = 0;

private:
    std::int64_t frames_taken = 0;  // frames read whole by read_frame
};

// A plane layout: the planes that follow the grey plane, each of
// ceil(width / x_divisor) x ceil(height / y_divisor) samples.
struct PlaneLayout {
    const char *name;
    int planes, x_divisor, y_divisor;
};

// Returns the bytes of the planes after the grey plane of a frame of width x
// height pixels in layout.
std::uint64_t chroma_size(const PlaneLayout &layout, std::int32_t width, std::int32_t height);

// A kind of input stream: one row of the table of open_input.
struct StreamKind {
    // What the stream is, as a message or the help would name it.
    const char *name;
    // Refuses, with a message, settings of the run-control file that this
    // kind cannot read; null: none. Called for every kind before the stream
    // is opened, whatever kind it then turns out to be.
    void (*check_settings)();
    // Returns true when the kind reads a stream of which these are the first
    // count bytes (count at most ByteStream::peek_size, fewer when the
    // stream is shorter).
    bool (*recognises)(const unsigned char *first, std::size_t count);
    // Opens the source over stream, of which nothing is taken yet: reads its
    // header, settles the frame size (take_stream_frame_size, or settings'
    // own); ends the run after a message when it cannot.
    std::unique_ptr<StreamSource> (*open)(std::unique_ptr<ByteStream> stream);
};

// The kinds, one file each: YUV4MPEG2 (y4m.cpp), compressed video
// (decoded.cpp: decoded through FFmpeg's libraries, or refused by a build
// without them) and raw planar frames (raw.cpp), which takes any stream and
// so comes last.
extern const StreamKind y4m_stream_kind;
extern const StreamKind compressed_stream_kind;
extern const StreamKind raw_stream_kind;

// Opens the stream of the run-control file's "input", standard input for
// "-", reads its first bytes and opens the source of the first kind of the
// table that recognises them. Ends the process with status 1 after a
// message when the input value is empty, from is negative, a kind refuses
// the settings, standard input is a terminal, the input cannot be opened or
// read or is empty, the kind cannot open it, or a regular file is too short
// to hold the first frame (from), with read_input_frame's messages. Its
// messages and failures go through read_message and end_read, as a read's.
std::unique_ptr<FrameSource> open_input();

// Puts a frame size that a stream gives in settings where the run-control
// file leaves width or height at 0; ends the process with status 1 after a
// message when it gives another.
void take_stream_frame_size(std::int32_t width, std::int32_t height);

#endif
