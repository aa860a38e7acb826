// The bytes of a named file, for a decoder.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

#include "decode/decode.h"

namespace {

// Lets a decoder read, seek and measure a stdio stream through ByteSource; the object owns the
// stream and closes it, so copying is deleted to keep fclose from running twice.
class FileBytes final : public ByteSource {
public:
    explicit FileBytes(std::FILE *opened) : file(opened) {}
    ~FileBytes() override { std::fclose(file); }
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;

    long read(std::uint8_t *out, std::size_t size) override
    {
        const std::size_t got = std::fread(out, 1, size, file);
        // Bytes read before an error are still returned; -1 means an error with nothing read, 0
        // the end of the file.
        return got == 0 && std::ferror(file) ? -1 : static_cast<long>(got);
    }

    bool seek(std::int64_t offset) override { return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0; }

    std::int64_t size() override
    {
        struct stat info;
        // A pipe has no length to report, so anything but a regular file gives -1, as a failed
        // fstat does.
        if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
            return -1;
        return static_cast<std::int64_t>(info.st_size);
    }

private:
    std::FILE *file;
};

}  // namespace

std::unique_ptr<ByteSource> open_file_bytes(const char *path)
{
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return nullptr;
    return std::make_unique<FileBytes>(file);
}
