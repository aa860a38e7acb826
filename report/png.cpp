// The PNG writer of the pictures: the same files as write_ppm_image, eight bits
// a sample, through libpng, replaced whole like every output file.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/report.h"
#include "util/util.h"

// Fast rather than small. On a 1080p compensated frame of camera footage,
// level 2 with the "up" filter was 2% larger than libpng's default (level 6,
// every filter tried) in a fifth of the time (docs/outputs.md). On the colour pictures
// (the field over the dimmed frame, the flow), level 1 with "up" took 44 ms
// for 1.22 MB where level 2 unfiltered took 62 ms for 1.21 MB.
constexpr int png_grey_level = 2;
constexpr int png_colour_level = 1;
constexpr int png_colour_filters = PNG_FILTER_UP;
constexpr int png_grey_filters = PNG_FILTER_UP;

// libpng reports an error by calling this, which must not return: back to
// the setjmp of write_png_stream, with nothing printed (the caller says which
// file failed). Warnings are not shown either.
static void png_failed(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

static void png_warned(png_structp, png_const_charp) {}

// libpng's and zlib's allocations, through the C allocator, noting in the
// PngBytes that one failed: the file is then not written for want of memory.
static png_voidp allocate_for_png(png_structp png, png_alloc_size_t size)
{
    void *memory = std::malloc(size);
    if (memory == nullptr)
        static_cast<PngBytes *>(png_get_mem_ptr(png))->out_of_memory = true;
    return memory;
}

static void free_for_png(png_structp, png_voidp memory)
{
    std::free(memory);
}

// The BT.601 luma of a red, green, blue pixel, truncated toward zero, as
// write_ppm_image makes it.
static std::uint8_t grey_value(const std::uint8_t *p)
{
    return static_cast<std::uint8_t>(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
}

// libpng's output into a PngBytes, grown as needed; a failure to grow is
// libpng's error.
static void put_png_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto &bytes = *static_cast<PngBytes *>(png_get_io_ptr(png));
    if (bytes.capacity - bytes.size < length) {
        std::size_t capacity = bytes.capacity > 0 ? bytes.capacity : std::size_t{1} << 16;
        while (capacity - bytes.size < length)
            capacity *= 2;
        auto *grown = static_cast<unsigned char *>(std::realloc(bytes.data, capacity));
        if (grown == nullptr) {
            bytes.out_of_memory = true;
            png_error(png, "out of memory");
        }
        bytes.data = grown;
        bytes.capacity = capacity;
    }
    std::memcpy(bytes.data + bytes.size, data, length);
    bytes.size += length;
}

static void flush_png_bytes(png_structp) {}

// Makes the whole PNG stream of the image in bytes; false when libpng or
// memory fails. Plain data only between setjmp and png_longjmp, which skips
// destructors: the row buffer is freed on both roads.
static bool write_png_stream(PngBytes &bytes, std::uint8_t *const *rows, int width, int height, int rgb_input,
                             int rgb_output)
{
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned, &bytes,
                                                allocate_for_png, free_for_png);
    // Only memory stops libpng from making its structures.
    if (png == nullptr) {
        bytes.out_of_memory = true;
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
        bytes.out_of_memory = true;
    // A converted row is made here: grey tripled, or colour reduced to luma.
    const bool convert = (rgb_input != 0) != (rgb_output != 0);
    std::uint8_t *volatile row_buffer = nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        std::free(row_buffer);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const int channels = rgb_output != 0 ? 3 : 1;
    if (convert) {
        row_buffer = static_cast<std::uint8_t *>(std::malloc(static_cast<std::size_t>(width) * channels));
        if (row_buffer == nullptr) {
            bytes.out_of_memory = true;
            png_error(png, "out of memory");
        }
    }
    png_set_write_fn(png, &bytes, put_png_bytes, flush_png_bytes);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 rgb_output != 0 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, rgb_output != 0 ? png_colour_level : png_grey_level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, rgb_output != 0 ? png_colour_filters : png_grey_filters);
    png_write_info(png, info);
    for (int r = 0; r < height; r++) {
        const std::uint8_t *p = rows[r];
        if (convert) {
            for (int c = 0; c < width; c++)
                if (rgb_output != 0)
                    row_buffer[3 * c] = row_buffer[3 * c + 1] = row_buffer[3 * c + 2] = p[c];
                else
                    row_buffer[c] = grey_value(p + 3 * c);
            p = row_buffer;
        }
        png_write_row(png, p);
    }
    png_write_end(png, info);
    std::free(row_buffer);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool encode_png_image(PngBytes &bytes, std::uint8_t *const *rows, int width, int height, int rgb_input,
                      int rgb_output)
{
    bytes.size = 0;
    bytes.out_of_memory = false;
    return width > 0 && height > 0 && write_png_stream(bytes, rows, width, height, rgb_input, rgb_output);
}

bool write_png_file(const char *path, const PngBytes &bytes, bool encoded, ReplacementGroup *group)
{
    if (!encoded && bytes.out_of_memory) {
        std::fprintf(stderr, "write_png_image(): memory allocation error: %s\n", shown(path).text);
        return false;
    }
    char temp_path[replacement_name_size];
    std::FILE *file = open_replacement("write_png_image", path, temp_path, sizeof temp_path);
    if (file == nullptr)
        return false;
    const bool written = encoded && std::fwrite(bytes.data, 1, bytes.size, file) == bytes.size;
    return finish_replacement("write_png_image", file, written && std::ferror(file) == 0, temp_path, path, group);
}

bool write_png_image(const char *path, std::uint8_t *const *rows, int width, int height, int rgb_input,
                     int rgb_output)
{
    // A PNG file holds at least one pixel; refused before any file is made.
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "write_png_image(): no pixels to write: %s\n", path);
        return false;
    }
    PngBytes bytes = {};
    const bool encoded = encode_png_image(bytes, rows, width, height, rgb_input, rgb_output);
    const bool written = write_png_file(path, bytes, encoded);
    std::free(bytes.data);
    return written;
}
