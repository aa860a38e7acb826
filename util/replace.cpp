// Output files replaced whole: each is written under a temporary name in its
// own folder and renamed over its real name once complete, so that a run cut
// short never leaves half a file there, and a symbolic link at the name is
// replaced rather than followed into whatever it points at.
#include "util/util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

// The mode fopen would give a new file: 0666 less the process's umask, read
// once (umask can only be read by setting it).
static mode_t new_file_mode()
{
    static mode_t mode = 0;
    static bool known = false;
    if (!known) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
        known = true;
    }
    return mode;
}

int create_replacement(const char *operation, const char *path, char *temp_path, std::size_t temp_size)
{
    // A folder, a device or a pipe at the name is left alone: rename would
    // fail on the first and replace the others, which no picture should do.
    struct stat info;
    if (lstat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        std::fprintf(stderr, "%s(): cannot replace file: %s\n", operation, shown(path).text);
        return -1;
    }
    // ".NAME.XXXXXX" beside NAME: same file system, so the rename is atomic,
    // and hidden from a plain listing while it is written.
    const char *slash = std::strrchr(path, '/');
    const int folder = slash == nullptr ? 0 : static_cast<int>(slash - path + 1);
    const int length = std::snprintf(temp_path, temp_size, "%.*s.%s.XXXXXX", folder, path, path + folder);
    int fd = -1;
    if (length > 0 && static_cast<std::size_t>(length) < temp_size)
        fd = mkstemp(temp_path);
    if (fd < 0) {
        std::fprintf(stderr, "%s(): cannot open file: %s\n", operation, shown(path).text);
        return -1;
    }
    // mkstemp makes the file private; a finished file is as readable as one
    // fopen would have made. A file system without modes may refuse: no harm.
    (void)fchmod(fd, new_file_mode());
    return fd;
}

bool put_in_place(const char *operation, const char *temp_path, const char *path)
{
    if (std::rename(temp_path, path) != 0) {
        std::fprintf(stderr, "%s(): cannot replace file: %s\n", operation, shown(path).text);
        unlink(temp_path);
        return false;
    }
    return true;
}

std::FILE *open_replacement(const char *operation, const char *path, char *temp_path, std::size_t temp_size)
{
    const int fd = create_replacement(operation, path, temp_path, temp_size);
    if (fd < 0)
        return nullptr;
    std::FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "%s(): cannot open file: %s\n", operation, shown(path).text);
        close(fd);
        unlink(temp_path);
    }
    return file;
}

bool finish_replacement(const char *operation, std::FILE *file, bool written, const char *temp_path,
                        const char *path, ReplacementGroup *group)
{
    if (!written)
        std::fprintf(stderr, "%s(): write error: %s\n", operation, shown(path).text);
    // Buffered bytes reach the file only here, so a full disk often shows
    // first at the close.
    const bool closed = std::fclose(file) == 0;
    if (!closed)
        std::fprintf(stderr, "%s(): close error: %s\n", operation, shown(path).text);
    if (!written || !closed) {
        unlink(temp_path);
        return false;
    }
    if (group == nullptr)
        return put_in_place(operation, temp_path, path);
    if (group->count == static_cast<int>(std::size(group->files))) {
        std::fprintf(stderr, "%s(): cannot replace file: %s\n", operation, shown(path).text);
        unlink(temp_path);
        return false;
    }
    ReplacementGroup::File &kept = group->files[group->count++];
    kept.operation = operation;
    kept.path = path;
    std::snprintf(kept.temp_path, sizeof kept.temp_path, "%s", temp_path);
    return true;
}

bool put_group_in_place(ReplacementGroup &group)
{
    const int count = group.count;
    group.count = 0;
    for (int k = 0; k < count; k++) {
        const ReplacementGroup::File &file = group.files[k];
        if (!put_in_place(file.operation, file.temp_path, file.path)) {
            // The files already renamed go too, so that none of the set stays.
            for (int done = 0; done < k; done++)
                unlink(group.files[done].path);
            for (int rest = k + 1; rest < count; rest++)
                unlink(group.files[rest].temp_path);
            return false;
        }
    }
    return true;
}

void discard_group(ReplacementGroup &group)
{
    for (int k = 0; k < group.count; k++)
        unlink(group.files[k].temp_path);
    group.count = 0;
}

std::size_t write_whole(int fd, const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const char *>(data);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t done = write(fd, bytes + written, size - written);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            break;
        written += static_cast<std::size_t>(done);
    }
    return written;
}
