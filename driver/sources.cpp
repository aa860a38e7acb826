// Where the kinds of input are chosen, and what every source's reading uses:
// its messages, held on the thread that reads ahead.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/source.h"
#include "settings/settings.h"
#include "util/util.h"

// The kinds of input stream, tried in turn on the stream's first bytes: the
// first that recognises them reads it. Raw frames take any stream, last.
static const StreamKind *const stream_kinds[] = {
    &y4m_stream_kind,
    &raw_stream_kind,
};

std::unique_ptr<FrameSource> open_frame_source()
{
    if (settings.input_given != 0)
        return open_input();
    return open_frame_files();
}

std::unique_ptr<FrameSource> open_input()
{
    const RunSettings &s = settings;
    if (s.input_name[0] == '\0') {
        read_message("open_input(): empty input value: name a file, or - for standard input\n");
        end_read();
    }
    if (s.first_frame < 0) {
        read_message("open_input(): the first frame (from %d) lies before the stream's first, "
                     "frame 0\n", s.first_frame);
        end_read();
    }
    for (const StreamKind *kind : stream_kinds)
        if (kind->check_settings != nullptr)
            kind->check_settings();

    auto stream = std::make_unique<ByteStream>();
    if (std::strcmp(s.input_name, "-") == 0) {
        // A run would wait for frames typed in.
        if (isatty(fileno(stdin))) {
            read_message("open_input(): standard input is a terminal: pipe the frames in, "
                         "or name a file\n");
            end_read();
        }
        stream->file = stdin;
    } else {
        stream->file = std::fopen(s.input_name, "rb");
        if (stream->file == nullptr) {
            read_message("open_input(): cannot open file: %s\n", input_label().text);
            end_read();
        }
    }
    struct stat info;
    stream->seekable = fstat(fileno(stream->file), &info) == 0 && S_ISREG(info.st_mode);
    stream->size = stream->seekable ? static_cast<std::int64_t>(info.st_size) : -1;

    stream->first_count = std::fread(stream->first, 1, sizeof stream->first, stream->file);
    if (stream->first_count < sizeof stream->first && std::ferror(stream->file)) {
        read_message("open_input(): read error: %s\n", input_label().text);
        end_read();
    }
    // As when the program that should write into a pipe has failed.
    if (stream->first_count == 0) {
        read_message("open_input(): %s is empty\n", input_label().text);
        end_read();
    }
    for (const StreamKind *kind : stream_kinds) {
        if (kind->recognises(stream->first, stream->first_count)) {
            std::unique_ptr<StreamSource> source = kind->open(std::move(stream));
            source->refuse_short_file();
            return source;
        }
    }
    // Unreached: the raw kind takes every stream.
    std::abort();
}

// A read made ahead, on the thread that reads the next frame while the frame
// in hand is searched, holds its messages, and ends in an exception where a
// read in place ends the run: the frame loop shows them, and ends the run,
// where it would have read that frame itself, so that everything comes in
// the order of a run that reads each frame in its turn. The messages of a
// thread go where it says: a thread's own, not a step's input.
static thread_local HeldMessages *held;

void read_message(const char *format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    if (held != nullptr) {
        const std::size_t room = sizeof held->text - held->length;
        const int length = std::vsnprintf(held->text + held->length, room, format, arguments);
        if (length > 0)
            held->length += std::min(static_cast<std::size_t>(length), room - 1);
    } else {
        std::vfprintf(stderr, format, arguments);
    }
    va_end(arguments);
}

void end_read()
{
    if (held != nullptr)
        throw ReadFailed{};
    std::exit(1);
}

void hold_messages(HeldMessages *messages)
{
    held = messages;
}
