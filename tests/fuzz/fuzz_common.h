// Helpers shared by the fuzz targets: a scratch folder per process, standard
// output sent to /dev/null, and the rule by which read_videorc refuses a
// run-control file (a stem too long for its field), so that the targets can
// leave such inputs out instead of seeing the designed exit(1).
#ifndef BLOCKMOTION_TESTS_FUZZ_FUZZ_COMMON_H
#define BLOCKMOTION_TESTS_FUZZ_FUZZ_COMMON_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

// Returns the process's own scratch folder, made on the first call and
// removed, with whatever it holds, when the process exits normally.
inline const std::string &scratch_dir()
{
    static const std::string dir = [] {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                              "/blockmotion-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern;
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
        return true;
    }();
    (void)cleanup;
    return dir;
}

// Sends standard output to /dev/null, once: the echo and progress lines of
// every input would otherwise flood the fuzzer's console.
inline void silence_stdout()
{
    static const bool done = [] {
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            std::abort();
        return true;
    }();
    (void)done;
}

// Writes bytes to path, replacing it; false when the file cannot be written.
inline bool write_bytes(const std::string &path, const std::uint8_t *data, std::size_t size)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// Returns true when the bytes begin with the UTF-8 byte-order mark, which
// read_videorc skips at the start of the file.
inline bool starts_with_byte_order_mark(const std::uint8_t *data, std::size_t size)
{
    return size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
}

// Returns true when read_videorc, given these bytes as its file, ends the run
// because a "sequence" or "output" value is longer than 79 characters or a
// "chroma" value longer than 15. This
// mirrors its reading: pieces of at most 199 bytes, each ending after a line
// feed or at the end of the file; the first loses a UTF-8 byte-order mark at
// its start; a piece whose first byte is a zero byte, a line feed or a blank
// is skipped; the piece ends at its first zero byte (the string the parser
// sees) and loses a final line feed; the value starts one column after the
// keyword.
inline bool videorc_refused(const std::uint8_t *data, std::size_t size)
{
    constexpr std::size_t piece_limit = 199;
    std::size_t at = 0;
    while (at < size) {
        std::size_t end = at;
        while (end < size && end - at < piece_limit) {
            if (data[end++] == '\n')
                break;
        }
        const std::size_t mark = at == 0 && starts_with_byte_order_mark(data, end) ? 3 : 0;
        const char *piece = reinterpret_cast<const char *>(data + at + mark);
        const std::size_t piece_size = end - at - mark;
        at = end;

        // A file of the mark alone leaves an empty piece.
        if (piece_size == 0 || piece[0] == '\0' || piece[0] == '\n' || piece[0] == ' ')
            continue;
        std::size_t length = strnlen(piece, piece_size);
        if (piece[length - 1] == '\n')
            length--;
        const std::string line(piece, length);
        auto value_length = [&](std::size_t keyword_length) {
            return length > keyword_length ? length - keyword_length - 1 : 0;
        };
        if (line.starts_with("sequence") && value_length(8) > 79)
            return true;
        if (line.starts_with("output") && value_length(6) > 79)
            return true;
        if (line.starts_with("chroma") && value_length(6) > 15)
            return true;
    }
    return false;
}

}  // namespace fuzz

#endif
