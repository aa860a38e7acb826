// Reading a regular file by several readers at once: each thread of the pool
// reads a band of the bytes asked for (pread), so that the copy of a frame
// out of the page cache, the part of a frame's work that one thread did
// while the others waited, is shared out like the rest of it. A mapping of
// the file would save that copy, but setting up the mapping of a frame costs
// more than the copy on one thread and grows with the threads that fault its
// pages in (bench/bench_frame_read.cpp), and a file cut short while mapped
// ends the process with SIGBUS where a read just returns less. Whole runs
// agree: 1080p frame files mapped and searched in place made a one-thread
// run 1.03 to 1.05 times as slow (1.05 to 1.11 with the pages populated or
// touched first), though they saved the copy and the kernel's walk of the
// page cache, a fifth of the run: the search, over a fresh mapping of small
// pages each frame, took about a fifth longer.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/types.h>

#include "driver/source.h"
#include "util/util.h"

// A band smaller than this is not worth a thread of its own.
static constexpr std::uint64_t least_band = std::uint64_t{32} << 10;

static std::uint64_t band_start(const BandRead &read, int b)
{
    // count * b / bands without the product, which could overflow.
    const auto bands = static_cast<std::uint64_t>(read.bands), band = static_cast<std::uint64_t>(b);
    return read.count / bands * band + read.count % bands * band / bands;
}

// Reads band b up to its end or the end of the file.
static void read_band(BandRead *read, int b)
{
    const std::uint64_t begin = band_start(*read, b), end = band_start(*read, b + 1);
    std::uint64_t done = 0;
    read->error[b] = 0;
    while (begin + done < end) {
        const ssize_t n = pread(read->fd, read->out + begin + done, end - begin - done,
                                static_cast<off_t>(read->offset + begin + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            read->error[b] = errno;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<std::uint64_t>(n);
    }
    read->got[b] = done;
}

// Sets read up for count bytes of fd from offset on into out, in bands.
static void set_up_bands(BandRead &read, int fd, std::uint64_t offset, unsigned char *out, std::uint64_t count)
{
    read.fd = fd;
    read.offset = offset;
    read.out = out;
    read.count = count;
    read.bands = static_cast<int>(std::clamp<std::uint64_t>(
        std::min<std::uint64_t>(count / least_band, static_cast<std::uint64_t>(pool_threads())), 1,
        BandRead::most_bands));
}

std::int64_t read_file_bands(int fd, std::uint64_t offset, unsigned char *out, std::uint64_t count)
{
    BandRead read;
    set_up_bands(read, fd, offset, out, count);
    if (read.bands == 1)
        read_band(&read, 0);
    else
        run_parts(read_band, &read, read.bands);
    return bands_read(read);
}

void read_file_bands_beside(BandRead &read, int fd, std::uint64_t offset, unsigned char *out, std::uint64_t count)
{
    set_up_bands(read, fd, offset, out, count);
    // Half the threads read, bound by memory as they are, while the others
    // start on the search; more readers only took threads from it.
    read.bands = std::min(read.bands, std::max(1, pool_threads() / 2));
    run_beside_next_call(+[](void *bands, int b) { read_band(static_cast<BandRead *>(bands), b); }, &read,
                         read.bands);
}

std::int64_t bands_read(const BandRead &read)
{
    // The bytes read without a gap from offset on: up to the first band that
    // fails or stops short, where the file ends.
    std::uint64_t total = 0;
    for (int b = 0; b < read.bands; b++) {
        if (read.error[b] != 0) {
            errno = read.error[b];
            return -1;
        }
        total += read.got[b];
        if (read.got[b] < band_start(read, b + 1) - band_start(read, b))
            break;
    }
    return static_cast<std::int64_t>(total);
}
