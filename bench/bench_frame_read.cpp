// Ways of bringing one 1080p frame from the page cache into memory the frame
// loop can read, on 1 to every thread of the pool: one read() as a frame
// used to be read; a read of each band by a thread of its own (pread), as a
// frame file and a regular input file are read now; and, for comparison, a
// read-only mapping of the file, its bands copied out or only read in place
// (a sum of each line of 64 bytes, the least that touches every byte's page
// and cache line, as a search reading the mapping in place would). The frame
// is a file of its own made in the temporary folder, so that it sits in the
// page cache; no footage is needed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/util.h"

namespace {

constexpr std::size_t frame_bytes = std::size_t{1920} * 1080;

// A frame file of frame_bytes in the temporary folder, open for reading and
// removed at the end; its bytes were just written, so they are in the page
// cache.
struct FrameFile {
    int fd = -1;
    FrameFile()
    {
        const char *folder = std::getenv("TMPDIR");
        std::string name = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") +
                           "/blockmotion-frame-read.XXXXXX";
        fd = mkstemp(name.data());
        if (fd < 0)
            return;
        unlink(name.c_str());
        std::vector<unsigned char> bytes(frame_bytes);
        for (std::size_t i = 0; i < frame_bytes; i++)
            bytes[i] = static_cast<unsigned char>(i * 7 + i / 1920);
        if (pwrite(fd, bytes.data(), frame_bytes, 0) != static_cast<ssize_t>(frame_bytes)) {
            close(fd);
            fd = -1;
        }
    }
    ~FrameFile()
    {
        if (fd >= 0)
            close(fd);
    }
};

// What the tasks of one pass share: the file or its mapping, the buffer, how
// many bands.
struct Pass {
    int fd;
    const unsigned char *mapped;
    unsigned char *out;
    int bands;
    std::uint64_t sums[1024];
};

std::size_t band_start(const Pass &pass, int b)
{
    return frame_bytes * static_cast<std::size_t>(b) / static_cast<std::size_t>(pass.bands);
}

void pread_band(Pass *pass, int b)
{
    const std::size_t begin = band_start(*pass, b), end = band_start(*pass, b + 1);
    if (pread(pass->fd, pass->out + begin, end - begin, static_cast<off_t>(begin)) != static_cast<ssize_t>(end - begin))
        std::abort();
}

void copy_band(Pass *pass, int b)
{
    const std::size_t begin = band_start(*pass, b), end = band_start(*pass, b + 1);
    std::memcpy(pass->out + begin, pass->mapped + begin, end - begin);
}

void touch_band(Pass *pass, int b)
{
    const std::size_t begin = band_start(*pass, b), end = band_start(*pass, b + 1);
    std::uint64_t sum = 0;
    for (std::size_t i = begin; i < end; i += 64)
        sum += pass->mapped[i];
    pass->sums[b] = sum;
}

enum Way { one_read, pread_bands, mapped_copy, mapped_in_place };

void BM_frame_read(benchmark::State &state)
{
    const auto way = static_cast<Way>(state.range(0));
    const int asked = static_cast<int>(state.range(1));
    const int threads = asked > 0 ? asked : usable_processors();
    FrameFile file;
    if (file.fd < 0) {
        state.SkipWithError("cannot make the frame file");
        return;
    }
    std::vector<unsigned char> buffer(frame_bytes, 1);
    start_pool(threads);
    Pass pass{file.fd, nullptr, buffer.data(), way == one_read ? 1 : threads, {}};
    for (auto _ : state) {
        switch (way) {
        case one_read:
            if (read(file.fd, buffer.data(), frame_bytes) != static_cast<ssize_t>(frame_bytes) ||
                lseek(file.fd, 0, SEEK_SET) != 0)
                std::abort();
            break;
        case pread_bands:
            run_parts(pread_band, &pass, pass.bands);
            break;
        case mapped_copy:
        case mapped_in_place: {
            void *mapping = mmap(nullptr, frame_bytes, PROT_READ, MAP_PRIVATE, file.fd, 0);
            if (mapping == MAP_FAILED)
                std::abort();
            pass.mapped = static_cast<const unsigned char *>(mapping);
            run_parts(way == mapped_copy ? copy_band : touch_band, &pass, pass.bands);
            munmap(mapping, frame_bytes);
            break;
        }
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::DoNotOptimize(pass.sums);
    }
    start_pool(1);
    static const char *const names[] = {"one read()", "pread of each band", "mapping, bands copied",
                                        "mapping, read in place"};
    state.SetLabel(std::string(names[way]) + ", " + std::to_string(threads) + " threads");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame_bytes));
}

}  // namespace

BENCHMARK(BM_frame_read)
    ->ArgsProduct({{one_read}, {1}})
    ->ArgsProduct({{pread_bands, mapped_copy, mapped_in_place}, {1, 2, 4, 8, 0}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
