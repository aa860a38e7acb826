// The motion field as a Middlebury flow file (.flo), which optical-flow tools
// read and score: "PIEH", the width and height as 32-bit little-endian
// integers, then a pair of 32-bit little-endian floats (u, v) for every pixel,
// row after row.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/report.h"

#include "settings/settings.h"
#include "util/util.h"

// Flow tools take a component above 1e9 for unknown; 1e10 is the value
// their own writers use.
static constexpr float unknown_flow = 1e10f;

// One row of the file, made at start-up: eight bytes a pixel.
static unsigned char *flo_row;

static void put_le32(unsigned char *at, std::uint32_t value)
{
    for (int k = 0; k < 4; k++)
        at[k] = static_cast<unsigned char>(value >> (8 * k));
}

static void put_flow(unsigned char *at, float u, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &u, 4);
    put_le32(at, bits);
    std::memcpy(&bits, &v, 4);
    put_le32(at + 4, bits);
}

bool create_flo_row()
{
    flo_row = static_cast<unsigned char *>(std::malloc(8 * static_cast<std::size_t>(settings.width) + 8));
    if (flo_row == nullptr) {
        std::fprintf(stderr, "run_report(): memory allocation error!\n");
        return false;
    }
    return true;
}

bool write_flo_file(const char *path, const int *positions, int block_rows, int block_cols,
                    ReplacementGroup *group, int unit)
{
    const int width = settings.width, height = settings.height, block_size = settings.block_size;
    char temp_path[replacement_name_size];
    std::FILE *file = open_replacement("write_flo_file", path, temp_path, sizeof temp_path);
    if (file == nullptr)
        return false;
    unsigned char header[12] = {'P', 'I', 'E', 'H'};
    put_le32(header + 4, static_cast<std::uint32_t>(width));
    put_le32(header + 8, static_cast<std::uint32_t>(height));
    bool written = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    const std::size_t row_bytes = 8 * static_cast<std::size_t>(width);
    // The rows of one row of blocks are alike: made once, written block_size
    // times.
    for (int i = 0; i < block_rows && written; i++) {
        const int *position = positions + 2 * static_cast<std::ptrdiff_t>(i) * block_cols;
        unsigned char *at = flo_row;
        for (int j = 0; j < block_cols; j++, position += 2) {
            // The content moved from the match to the block: (-dx, -dy).
            const auto u = static_cast<float>(static_cast<double>(unit * j * block_size - position[1]) / unit);
            const auto v = static_cast<float>(static_cast<double>(unit * i * block_size - position[0]) / unit);
            for (int c = 0; c < block_size; c++, at += 8)
                put_flow(at, u, v);
        }
        for (int c = block_cols * block_size; c < width; c++, at += 8)
            put_flow(at, unknown_flow, unknown_flow);
        for (int r = 0; r < block_size && written; r++)
            written = std::fwrite(flo_row, 1, row_bytes, file) == row_bytes;
    }
    // The bottom margin that no row of blocks covers.
    for (int c = 0; c < width; c++)
        put_flow(flo_row + 8 * static_cast<std::size_t>(c), unknown_flow, unknown_flow);
    for (int r = block_rows * block_size; r < height && written; r++)
        written = std::fwrite(flo_row, 1, row_bytes, file) == row_bytes;
    return finish_replacement("write_flo_file", file, written, temp_path, path, group);
}
