// Frame files: their names, their reading, and the source of a run's frames
// that reads them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "driver/driver.h"
#include "driver/source.h"
#include "util/util.h"

// A name cut to fit its field would name another file, so a name too long
// for it ends the run.
static void check_name_length(int length, std::size_t capacity, std::int32_t n)
{
    if (length < 0 || static_cast<std::size_t>(length) >= capacity) {
        read_message("make_frame_names(): name of frame %d longer than %zu characters\n", n, capacity - 1);
        end_read();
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
    read_message("read_frame(): long frame file: %s holds %lld bytes, %lld needed%s\n", shown(name).text, size,
                 needed, size_hint(size, needed));
}

// Reads up to count bytes of fd, not a regular file, into out in one thread:
// a pipe or a device gives them as they come. Returns the bytes read, fewer
// at the end of the file, or -1 when a read fails.
static std::int64_t read_in_turn(int fd, unsigned char *out, std::size_t count)
{
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = read(fd, out + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

// Ends the read of frame file name into image, read bytes of it (negative
// when the read failed): a failed read ends the run, a short one keeps the
// previous frame's pixels beyond what it read and says so. Returns the size
// of a whole regular file (whose status is info) for tell_frame_file, else 0.
static long long finish_frame_read(Image image, const char *name, Image previous, std::int64_t read,
                                   const struct stat *info)
{
    if (read < 0) {
        read_message("read_frame(): read error: %s\n", shown(name).text);
        end_read();
    }
    const std::size_t needed =
        static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height);
    const auto got = static_cast<std::size_t>(read);
    if (got < needed) {
        // The rest of the buffer keeps the previous frame's pixels.
        if (previous != nullptr && previous != image)
            std::memcpy(image[0] + got, previous[0] + got, needed - got);
        read_message("read_frame(): short frame file: %s holds %lld bytes, %lld needed\n",
                     shown(name).text, static_cast<long long>(got), static_cast<long long>(needed));
        return 0;
    }
    // Only regular files have a size to compare.
    return info != nullptr ? static_cast<long long>(info->st_size) : 0;
}

long long take_frame_file(Image image, const char *name, Image previous)
{
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        read_message("read_frame(): cannot open file: %s\n", shown(name).text);
        end_read();
    }

    // The frame buffer is one block of width * height bytes from row 0. A
    // regular file is read in bands by the pool's threads.
    const std::size_t needed =
        static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height);
    struct stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const std::int64_t read = regular ? read_file_bands(fd, 0, image[0], needed) : read_in_turn(fd, image[0], needed);
    close(fd);
    return finish_frame_read(image, name, previous, read, regular ? &info : nullptr);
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
        read_message("read_frame(): 1 more frame file was longer than %lld bytes\n", long_frame_needed);
    else if (more > 1)
        read_message("read_frame(): %lld more frame files were longer than %lld bytes\n", more,
                     long_frame_needed);
    long_frames = 0;
}

// The frame files of a run: the file of each frame named as make_frame_names
// names in_frame_name, but by the source itself, so that a frame read ahead
// needs no name of the frame in hand.
class FrameFiles : public FrameSource {
public:
    std::int64_t frame_count() const override { return settings.to_end != 0 ? -1 : endless; }
    bool may_end() const override { return false; }

    // To the end of the sequence, the frame files end at the first that is
    // not there; a name too long for its field, which make_frame_names then
    // reports, is not an end.
    bool ended() const override
    {
        if (settings.to_end == 0)
            return false;
        char next_name[sizeof name];
        struct stat info;
        return input_frame_name(static_cast<std::int32_t>(next), next_name, sizeof next_name) &&
               stat(next_name, &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
    }

    ~FrameFiles() override
    {
        // A read still to be made is made, so that nothing is left to write
        // into the buffer freed here.
        run_parts_beside_now();
        if (ahead_fd >= 0)
            close(ahead_fd);
        free_image(spare);
    }

    bool read_frame(Image &image, Image previous) override
    {
        name_frame(next, name);
        if (ahead_fd >= 0)
            size = take_read_beside(image, previous);
        else
            size = take_frame_file(image, name, previous);
        next++;
        return true;
    }

    // Only a regular file whose name fits, and only on several threads: a
    // pipe or a device is read in its turn, and a file that cannot be opened
    // now is opened in its turn, to say why.
    void read_next_beside() override
    {
        if (pool_threads() <= 1 || ahead_fd >= 0)
            return;
        char next_name[sizeof name];
        struct stat info;
        if (!input_frame_name(static_cast<std::int32_t>(next), next_name, sizeof next_name) ||
            stat(next_name, &info) != 0 || !S_ISREG(info.st_mode))
            return;
        if (spare == nullptr && (spare = create_image(settings.width, settings.height)) == nullptr)
            std::exit(1);
        // Not blocking: the file may have become a pipe since.
        const int fd = open(next_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return;
        if (fstat(fd, &ahead_info) != 0 || !S_ISREG(ahead_info.st_mode) ||
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            close(fd);
            return;
        }
        ahead_fd = fd;
        read_file_bands_beside(ahead, fd, 0, spare[0], frame_bytes());
    }

    void frame_taken() override { tell_frame_file(name, size); }

    // A pipe or a device among the files is read in its turn too, as a
    // program at its other end expects.
    bool reads_in_bands() const override { return true; }

    void end_of_run() override { report_long_frames(); }

private:
    static std::size_t frame_bytes()
    {
        return static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height);
    }

    // Takes the frame read beside the pool's last call, as take_frame_file
    // would have read it: hands back the buffer it is in, in image, keeping
    // the one given for the next read, and returns the size of a whole file.
    long long take_read_beside(Image &image, Image previous)
    {
        run_parts_beside_now();
        const std::int64_t read = bands_read(ahead);
        close(ahead_fd);
        ahead_fd = -1;
        // A failed read ends the run before the buffers change hands.
        const long long whole_size = finish_frame_read(spare, name, previous, read, &ahead_info);
        std::swap(image, spare);
        return whole_size;
    }

    // Puts the name of frame n in out; ends the run, as make_frame_names
    // would, when it does not fit.
    static void name_frame(std::int64_t n, char (&out)[sizeof settings.in_frame_name])
    {
        const auto number = static_cast<std::int32_t>(n);
        if (!input_frame_name(number, out, sizeof out))
            check_name_length(-1, sizeof out, number);
    }

    std::int64_t next = settings.first_frame;  // the number of the next frame
    // The file of the frame last read, and its size for tell_frame_file.
    char name[sizeof settings.in_frame_name];
    long long size = 0;
    // The read of the next frame put beside the pool's next call, when
    // ahead_fd is open: the file, its status and the buffer it is read into.
    BandRead ahead;
    int ahead_fd = -1;
    struct stat ahead_info;
    Image spare = nullptr;
};

std::unique_ptr<FrameSource> open_frame_files()
{
    return std::make_unique<FrameFiles>();
}
