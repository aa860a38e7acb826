#include "image/image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Asks the system to back the whole 2 MiB pages inside a large buffer with
// huge pages: a pyramid of a large frame is tens of megabytes, touched once
// per page at its first build and then walked along many rows at once, and
// huge pages make both far cheaper. Only a hint; nothing depends on it.
static void advise_huge_pages(void *buffer, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (start + bytes) & ~(huge_page - 1);
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    (void)buffer;
    (void)bytes;
#endif
}

// Returns a new buffer of bytes bytes, or null. A buffer that fills whole
// huge pages but for a little (an eighth at most) is made of whole huge pages,
// aligned to them: a 1080p pyramid level, 8.3 MB, otherwise has about a
// quarter of its memory in small pages, which the kernel faults in and
// clears one by one at their first touch, at many times the cost. Where a
// virtual machine hands its free 2 MB blocks back to the host after two
// seconds (free page reporting), a fresh huge page costs 5.5 to 8 ms at its
// first touch after idle seconds, 0.1 ms right after another run, and the
// small pages of 2 MB about 1 ms either way: byte images in small pages made
// a cold 1080p run about 10 ms shorter but warm 4K runs 1.08 to 1.09 times
// as long, so they stay in huge pages.
static void *allocate_samples(std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t huge_page = std::size_t{1} << 21;
    const std::size_t whole = (bytes + huge_page - 1) / huge_page * huge_page;
    if (bytes >= huge_page / 2 && whole - bytes <= bytes / 8) {
        void *buffer = std::aligned_alloc(huge_page, whole);
        if (buffer != nullptr)
            madvise(buffer, whole, MADV_HUGEPAGE);
        return buffer;
    }
#endif
    void *buffer = std::malloc(bytes);
    if (buffer != nullptr)
        advise_huge_pages(buffer, bytes);
    return buffer;
}

// Makes the row table and the one sample buffer of an image of the given
// sample type; reports failures under the caller's name.
template <typename Sample>
static Sample **create_rows(int width, int height, const char *name)
{
    constexpr long long max_count = std::numeric_limits<std::int32_t>::max();
    const long long count = static_cast<long long>(width) * height;
    if (width < 0 || height < 0 || count > max_count ||
        count * static_cast<long long>(sizeof(Sample)) > max_count) {
        std::fprintf(stderr, "%s(): invalid image size: %d x %d\n", name, width, height);
        return nullptr;
    }

    // An empty image still gets one table entry and a buffer, so that row 0
    // is always the start of the (empty) pixel block.
    const std::size_t entries = height > 0 ? static_cast<std::size_t>(height) : 1;
    const std::size_t samples = count > 0 ? static_cast<std::size_t>(count) : 1;

    auto **rows = static_cast<Sample **>(std::malloc(entries * sizeof(Sample *)));
    if (rows == nullptr) {
        std::fprintf(stderr, "%s(): memory allocation error!\n", name);
        return nullptr;
    }
    rows[0] = static_cast<Sample *>(allocate_samples(samples * sizeof(Sample)));
    if (rows[0] == nullptr) {
        std::fprintf(stderr, "%s(): memory allocation error!\n", name);
        std::free(rows);
        return nullptr;
    }
    for (int r = 1; r < height; r++)
        rows[r] = rows[0] + static_cast<std::ptrdiff_t>(r) * width;
    return rows;
}

Image create_image(int width, int height)
{
    return create_rows<std::uint8_t>(width, height, "create_image");
}

IntImage create_int_image(int width, int height)
{
    return create_rows<std::int32_t>(width, height, "create_int_image");
}

// Both allocators of allocate_samples give memory that free releases.
template <typename Sample>
static void free_rows(Sample **rows)
{
    if (rows == nullptr)
        return;
    std::free(rows[0]);
    std::free(rows);
}

void free_image(Image image)
{
    free_rows(image);
}

void free_int_image(IntImage image)
{
    free_rows(image);
}
