// Arrays of a run in a NumPy .npz file: a zip archive of .npy files, one for
// each array, each stored (not compressed) so that NumPy loads it at the speed
// of the disk. The arrays grow a frame at a time while the run goes on: each
// array's data goes to an unnamed file of its own beside the .npz file, so
// that memory stays flat however long the run, and the archive is put
// together from them, under a temporary name renamed into place once whole,
// with the frames whole so far; its headers then give the shape of what it
// holds, whenever the run stops.
//
// The zip format: a local header before each file's bytes, then a central
// directory of the files and its end record. Sizes and offsets of 4 GiB or
// more take the zip64 extension (an extra field, and the zip64 end records).

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "report/report.h"

#include "util/util.h"

// From this size or offset on, a zip field of 32 bits takes the zip64 form.
static std::uint64_t zip64_limit = 0xffffffffu;

void set_npz_zip64_limit(std::uint64_t limit)
{
    zip64_limit = limit;
}

// Writes size bytes of data at offset of fd whole; false when a write fails.
static bool write_at(int fd, const void *data, std::size_t size, std::uint64_t offset)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t done = pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        size -= static_cast<std::size_t>(done);
        offset += static_cast<std::uint64_t>(done);
    }
    return true;
}

// Reads size bytes at offset of fd whole; false when a read fails or ends.
static bool read_at(int fd, void *data, std::size_t size, std::uint64_t offset)
{
    auto *bytes = static_cast<unsigned char *>(data);
    while (size > 0) {
        const ssize_t done = pread(fd, bytes, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        size -= static_cast<std::size_t>(done);
        offset += static_cast<std::uint64_t>(done);
    }
    return true;
}

static std::size_t frame_bytes(const NpzArray &array)
{
    std::size_t bytes = array.item_size;
    for (const std::size_t extent : array.frame_shape)
        bytes *= extent;
    return bytes;
}

bool open_npz(NpzFile &npz, const std::string &path, std::vector<NpzArray> arrays)
{
    close_npz(npz);
    npz.path = path;
    npz.arrays = std::move(arrays);
    npz.frames = 0;
    for (NpzArray &array : npz.arrays) {
        char temp_path[replacement_name_size];
        array.data = create_replacement("write_npz", path.c_str(), temp_path, sizeof temp_path);
        if (array.data < 0) {
            close_npz(npz);
            return false;
        }
        // Unnamed from the start: nothing is left behind, however the run ends.
        unlink(temp_path);
        array.written = array.whole = 0;
    }
    return true;
}

bool append_npz(NpzFile &npz, std::size_t array, const void *data, std::size_t bytes)
{
    NpzArray &target = npz.arrays[array];
    if (!write_at(target.data, data, bytes, target.written)) {
        std::fprintf(stderr, "write_npz(): write error: %s\n", shown(npz.path.c_str()).text);
        return false;
    }
    target.written += bytes;
    return true;
}

void mark_npz_frame(NpzFile &npz)
{
    npz.frames++;
    for (NpzArray &array : npz.arrays)
        array.whole = static_cast<std::uint64_t>(npz.frames) * frame_bytes(array);
}

void close_npz(NpzFile &npz)
{
    for (NpzArray &array : npz.arrays) {
        if (array.data >= 0)
            close(array.data);
        array.data = -1;
    }
}

// The .npy header of array with frames along its first axis: the magic
// string, version 1.0, the length of the text, and the text, a Python
// dictionary padded with blanks to a newline that ends at a multiple of 64
// bytes, as NumPy writes it.
static std::string npy_header(const NpzArray &array, std::int64_t frames)
{
    std::string text = "{'descr': '";
    text += array.descr;
    text += "', 'fortran_order': False, 'shape': (";
    text += std::to_string(frames);
    if (array.frame_shape.empty())
        text += ',';
    for (const std::size_t extent : array.frame_shape) {
        text += ", ";
        text += std::to_string(extent);
    }
    text += "), }";
    const std::size_t fixed = 10;
    const std::size_t total = (fixed + text.size() + 1 + 63) / 64 * 64;
    text.append(total - fixed - text.size() - 1, ' ');
    text += '\n';
    const std::size_t length = text.size();
    return std::string("\x93NUMPY\x01\x00", 8) + static_cast<char>(length & 0xff) + static_cast<char>(length >> 8) +
           text;
}

namespace {

// The archive being written: its descriptor, how far it is written, and
// bytes gathered before they go out.
struct ZipOut {
    int fd = -1;
    std::uint64_t offset = 0;
    std::vector<unsigned char> pending;
    bool failed = false;

    void put(const void *data, std::size_t size)
    {
        const auto *bytes = static_cast<const unsigned char *>(data);
        pending.insert(pending.end(), bytes, bytes + size);
        if (pending.size() >= (1u << 20))
            flush();
    }
    void put16(std::uint32_t value)
    {
        const unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
        put(bytes, 2);
    }
    void put32(std::uint64_t value)
    {
        unsigned char bytes[4];
        for (int k = 0; k < 4; k++)
            bytes[k] = static_cast<unsigned char>(value >> (8 * k));
        put(bytes, 4);
    }
    void put64(std::uint64_t value)
    {
        put32(value & 0xffffffffu);
        put32(value >> 32);
    }
    // Where the next byte put will lie in the archive.
    std::uint64_t here() const
    {
        return offset + pending.size();
    }
    void flush()
    {
        if (!failed && !pending.empty() && !write_at(fd, pending.data(), pending.size(), offset))
            failed = true;
        offset += pending.size();
        pending.clear();
    }
};

// An entry of the central directory.
struct ZipEntry {
    std::string name;
    std::uint32_t crc;
    std::uint64_t size, offset;
};

} // namespace

// No time of day and 1 January 1980 in MS-DOS form: the same run gives the
// same bytes.
constexpr std::uint32_t dos_time = 0, dos_date = (0 << 9) | (1 << 5) | 1;

// Writes the local header of a stored file of size bytes named name, its CRC
// left 0 for the caller to patch at offset 14.
static void put_local_header(ZipOut &out, const std::string &name, std::uint64_t size, bool zip64)
{
    out.put32(0x04034b50);
    out.put16(zip64 ? 45 : 20);
    out.put16(0);
    out.put16(0); // stored
    out.put16(dos_time);
    out.put16(dos_date);
    out.put32(0);
    out.put32(zip64 ? 0xffffffffu : size);
    out.put32(zip64 ? 0xffffffffu : size);
    out.put16(static_cast<std::uint32_t>(name.size()));
    out.put16(zip64 ? 20 : 0);
    out.put(name.data(), name.size());
    if (zip64) {
        out.put16(0x0001);
        out.put16(16);
        out.put64(size);
        out.put64(size);
    }
}

static void put_central_entry(ZipOut &out, const ZipEntry &entry)
{
    const bool big_size = entry.size >= zip64_limit, big_offset = entry.offset >= zip64_limit;
    const std::uint32_t extra = (big_size ? 16 : 0) + (big_offset ? 8 : 0);
    const bool zip64 = extra > 0;
    out.put32(0x02014b50);
    out.put16(zip64 ? 45 : 20);
    out.put16(zip64 ? 45 : 20);
    out.put16(0);
    out.put16(0);
    out.put16(dos_time);
    out.put16(dos_date);
    out.put32(entry.crc);
    out.put32(big_size ? 0xffffffffu : entry.size);
    out.put32(big_size ? 0xffffffffu : entry.size);
    out.put16(static_cast<std::uint32_t>(entry.name.size()));
    out.put16(zip64 ? extra + 4 : 0);
    out.put16(0);      // comment
    out.put16(0);      // disk
    out.put16(0);      // internal attributes
    out.put32(0);      // external attributes
    out.put32(big_offset ? 0xffffffffu : entry.offset);
    out.put(entry.name.data(), entry.name.size());
    if (zip64) {
        out.put16(0x0001);
        out.put16(extra);
        if (big_size) {
            out.put64(entry.size);
            out.put64(entry.size);
        }
        if (big_offset)
            out.put64(entry.offset);
    }
}

// The end records after a central directory of count entries, size bytes at
// offset: the zip64 ones first when a field would overflow.
static void put_end_records(ZipOut &out, std::uint64_t count, std::uint64_t size, std::uint64_t offset)
{
    const bool zip64 = size >= zip64_limit || offset >= zip64_limit || count >= 0xffff;
    if (zip64) {
        const std::uint64_t record = out.here();
        out.put32(0x06064b50);
        out.put64(44);
        out.put16(45);
        out.put16(45);
        out.put32(0);
        out.put32(0);
        out.put64(count);
        out.put64(count);
        out.put64(size);
        out.put64(offset);
        out.put32(0x07064b50);
        out.put32(0);
        out.put64(record);
        out.put32(1);
    }
    out.put32(0x06054b50);
    out.put16(0);
    out.put16(0);
    out.put16(zip64 ? 0xffff : static_cast<std::uint32_t>(count));
    out.put16(zip64 ? 0xffff : static_cast<std::uint32_t>(count));
    out.put32(zip64 ? 0xffffffffu : size);
    out.put32(zip64 ? 0xffffffffu : offset);
    out.put16(0);
}

// Writes the archive of npz's whole frames to out: each array's .npy header
// and data copied from its unnamed file through buffer. Returns false when a
// read or a write fails.
static bool put_archive(ZipOut &out, const NpzFile &npz, std::vector<unsigned char> &buffer)
{
    std::vector<ZipEntry> entries;
    for (const NpzArray &array : npz.arrays) {
        const std::string header = npy_header(array, npz.frames);
        ZipEntry entry{std::string(array.name) + ".npy", 0, header.size() + array.whole, out.here()};
        put_local_header(out, entry.name, entry.size, entry.size >= zip64_limit || entry.offset >= zip64_limit);
        out.put(header.data(), header.size());
        uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(header.data()), static_cast<uInt>(header.size()));
        out.flush();
        for (std::uint64_t at = 0; at < array.whole && !out.failed;) {
            const auto chunk =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), array.whole - at));
            if (!read_at(array.data, buffer.data(), chunk, at))
                return false;
            crc = crc32(crc, buffer.data(), static_cast<uInt>(chunk));
            if (!write_at(out.fd, buffer.data(), chunk, out.offset))
                return false;
            out.offset += chunk;
            at += chunk;
        }
        entry.crc = static_cast<std::uint32_t>(crc);
        const unsigned char crc_bytes[4] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                                            static_cast<unsigned char>(crc >> 16),
                                            static_cast<unsigned char>(crc >> 24)};
        if (out.failed || !write_at(out.fd, crc_bytes, 4, entry.offset + 14))
            return false;
        entries.push_back(entry);
    }
    const std::uint64_t directory = out.here();
    for (const ZipEntry &entry : entries)
        put_central_entry(out, entry);
    put_end_records(out, entries.size(), out.here() - directory, directory);
    out.flush();
    return !out.failed;
}

bool write_npz(const NpzFile &npz)
{
    const char *path = npz.path.c_str();
    char temp_path[replacement_name_size];
    const int fd = create_replacement("write_npz", path, temp_path, sizeof temp_path);
    if (fd < 0)
        return false;
    std::vector<unsigned char> buffer;
    bool written;
    try {
        buffer.resize(1u << 20);
        ZipOut out;
        out.fd = fd;
        written = put_archive(out, npz, buffer);
    } catch (const std::bad_alloc &) {
        close(fd);
        unlink(temp_path);
        std::fprintf(stderr, "write_npz(): memory allocation error: %s\n", shown(path).text);
        return false;
    }
    if (!written) {
        close(fd);
        unlink(temp_path);
        std::fprintf(stderr, "write_npz(): write error: %s\n", shown(path).text);
        return false;
    }
    if (close(fd) != 0) {
        unlink(temp_path);
        std::fprintf(stderr, "write_npz(): close error: %s\n", shown(path).text);
        return false;
    }
    return put_in_place("write_npz", temp_path, path);
}
