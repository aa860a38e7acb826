// Fuzz target: the input stream of "input", its source opened by
// open_frame_source and its frames read in turn, from a regular file and
// from a pipe.
//
// The first five bytes of the input give the settings: byte 0 the source
// (bit 0: standard input on a pipe, otherwise a file) and the chroma (bits
// 1 to 3: none, gray, 420, 422, 444 or an unknown one), bytes 1 and 2 the
// width and height of the run-control file (0 to 47, 0 leaving them to a
// YUV4MPEG2 header), byte 3 the first frame (from, 0 to 5) and byte 4 how
// many frames after it are read (0 to 5). The rest is the stream. Its
// frames are read in turn, as a run reads them, into a frame buffer of the
// size the stream gives (passed over when it would be large). The refusals
// by design, which end the process, come back here instead, as ReadFailed
// with their messages held, and any other exit through the exit below.
// Checked: a raw stream's frames hold exactly the bytes of the input
// where they lie, and end exactly where a whole frame no longer fits; a
// regular file never gives more whole frames than the source's frame_count
// said it may hold.
#include <dlfcn.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "decode/decode.h"
#include "driver/source.h"
#include "fuzz_common.h"
#include "image/image.h"
#include "support.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Where an exit during a reading goes back to, while reading is true.
sigjmp_buf refused;
bool reading;

}  // namespace

// The program's exit: back to the fuzz target during a reading, the C
// library's otherwise (libFuzzer's own ending).
extern "C" void exit(int status) noexcept
{
    if (reading) {
        reading = false;
        siglongjmp(refused, 1);
    }
    using Exit = void (*)(int);
    static const auto real_exit = reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "exit"));
    real_exit(status);
    std::abort();
}

namespace {

constexpr std::size_t settings_bytes = 5;
// A larger frame is passed over rather than read into a buffer.
constexpr std::uint64_t max_buffer = std::uint64_t{1} << 22;
constexpr const char *chromas[] = {"", "gray", "420", "422", "444", "yuv420p"};
// The planes after the luma plane of a raw frame, as multiples of a
// subsampled plane: planes and the divisors of width and height.
struct RawLayout {
    int planes, x, y;
};
constexpr RawLayout raw_layouts[] = {{2, 2, 2}, {0, 1, 1}, {2, 2, 2}, {2, 2, 1}, {2, 1, 1}};

HeldMessages messages;
// The source and the frame buffer of one input; outside the function, since
// an exit comes back past its locals.
FrameSource *source;
Image frame;

// Gives fd 0 a pipe holding bytes, then its end, and standard input a clean
// start on it; false when the pipe cannot take them at once.
bool pipe_into_stdin(const std::uint8_t *bytes, std::size_t size)
{
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    if (size > 0 && fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(size)) < static_cast<int>(size)) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    const bool written = size == 0 || write(ends[1], bytes, size) == static_cast<ssize_t>(size);
    close(ends[1]);
    if (!written || dup2(ends[0], 0) != 0) {
        close(ends[0]);
        return false;
    }
    close(ends[0]);
    __fpurge(stdin);
    std::clearerr(stdin);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < settings_bytes)
        return -1;
    fuzz::silence_stdout();
    static const bool ignoring_sigpipe = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    check(ignoring_sigpipe);
    const std::uint8_t *const stream = data + settings_bytes;
    const std::size_t stream_size = size - settings_bytes;

    const bool piped = (data[0] & 1) != 0;
    const int chroma = (data[0] >> 1) % 6;
    std::memset(&settings, 0, sizeof settings);
    settings.input_given = 1;
    std::strcpy(settings.chroma, chromas[chroma]);
    settings.width = data[1] % 48;
    settings.height = data[2] % 48;
    settings.first_frame = data[3] % 6;
    settings.last_frame = settings.first_frame + data[4] % 6;
    const std::string path = fuzz::scratch_dir() + "/stream";
    if (piped) {
        std::strcpy(settings.input_name, "-");
        if (!pipe_into_stdin(stream, stream_size))
            return -1;
    } else {
        std::strcpy(settings.input_name, path.c_str());
        check(fuzz::write_bytes(path, stream, stream_size));
    }
    const bool y4m = stream_size >= 9 && std::memcmp(stream, "YUV4MPEG2", 9) == 0;
    const bool compressed =
        compressed_format(stream, std::min(stream_size, compressed_sniff_bytes)) != nullptr;

    source = nullptr;
    frame = nullptr;
    hold_messages(&messages);
    messages.length = 0;
    reading = true;
    if (sigsetjmp(refused, 0) == 0) {
        try {
            source = open_frame_source().release();
            const std::uint64_t luma =
                static_cast<std::uint64_t>(settings.width) * static_cast<std::uint64_t>(settings.height);
            if (luma <= max_buffer)
                frame = create_image(settings.width, settings.height);
            const std::int64_t count = source->frame_count();
            std::int64_t whole = 0;
            // A compressed stream's count is its container's, or unknown.
            check(compressed ? count >= -1 : piped ? count == -1 : count >= 0);
            for (std::int32_t n = settings.first_frame; n <= settings.last_frame; n++) {
                const bool taken = source->read_frame(frame, frame);
                if (!taken)
                    break;
                whole++;
                check(count < 0 || n < count);
                if (y4m || compressed || chroma == 5)
                    continue;
                // A raw frame: exactly the bytes of the stream where it lies,
                // and only where it fits whole.
                const RawLayout &layout = raw_layouts[chroma];
                const std::uint64_t chroma_bytes =
                    static_cast<std::uint64_t>(layout.planes) *
                    ((static_cast<std::uint64_t>(settings.width) + layout.x - 1) / layout.x) *
                    ((static_cast<std::uint64_t>(settings.height) + layout.y - 1) / layout.y);
                const std::uint64_t at = static_cast<std::uint64_t>(n) * (luma + chroma_bytes);
                check(at + luma + chroma_bytes <= stream_size);
                if (frame != nullptr)
                    check(std::memcmp(frame[0], stream + at, luma) == 0);
            }
            // A raw stream ends where the next frame no longer fits.
            if (!y4m && !compressed && chroma != 5 && whole > 0 &&
                settings.first_frame + whole <= settings.last_frame) {
                const RawLayout &layout = raw_layouts[chroma];
                const std::uint64_t frame_bytes =
                    luma + static_cast<std::uint64_t>(layout.planes) *
                               ((static_cast<std::uint64_t>(settings.width) + layout.x - 1) / layout.x) *
                               ((static_cast<std::uint64_t>(settings.height) + layout.y - 1) / layout.y);
                check((static_cast<std::uint64_t>(settings.first_frame) + whole + 1) * frame_bytes > stream_size);
            }
        } catch (const ReadFailed &) {
        }
    }
    reading = false;
    hold_messages(nullptr);
    delete source;
    if (frame != nullptr)
        release_image(frame);
    return 0;
}
