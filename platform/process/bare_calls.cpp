/*
 * Wraps write, readlink of /proc/self/exe and GNU strerror_r, with errno-style results and buffers
 * that the caller supplies.
 */
#include "platform/process/bare_calls.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace quillo::bare {
namespace {

constexpr char kOwnExecutable[] = "/proc/self/exe";

// As much of `text` as fits, NUL-terminated.
void copy_cut(const char* text, char* buffer, size_t size) {
    if (size == 0) return;
    size_t length = strlen(text);
    if (length >= size) length = size - 1;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
}

}  // namespace

int write_all(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        // A partial write advances `bytes` and writes the rest; EINTR retries the same write.
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

long own_executable(char* buffer, size_t size) {
    if (size == 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // readlink neither NUL-terminates nor reports whether it cut the path, so a result that fills
    // the whole buffer is treated as too long.
    const ssize_t length = ::readlink(kOwnExecutable, buffer, size);
    if (length < 0) return -1;
    // A path that fills the buffer may have been cut short.
    if (static_cast<size_t>(length) == size) {
        buffer[size - 1] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    buffer[length] = '\0';
    return length;
}

int beside_own_executable(const char* name, char* buffer, size_t size) {
    const long length = own_executable(buffer, size);
    if (length < 0) {
        const int error = errno;
        // Other failures leave nothing useful in `buffer`, so the link's own path is put there for
        // the caller's message. After ENAMETOOLONG the buffer keeps what readlink wrote.
        if (error != ENAMETOOLONG) copy_cut(kOwnExecutable, buffer, size);
        return error;
    }
    // Keeps everything up to the last '/': "/opt/app/bin/main" keeps its first 13 bytes, and
    // `name` "helper" then needs 7 more bytes with the NUL, giving "/opt/app/bin/helper".
    size_t folder = static_cast<size_t>(length);
    while (folder > 0 && buffer[folder - 1] != '/') --folder;
    const size_t name_size = strlen(name) + 1;
    if (name_size > size - folder) return ENAMETOOLONG;
    memcpy(buffer + folder, name, name_size);
    return 0;
}

const char* error_message(int code, char* buffer, size_t size) {
    // GNU strerror_r: returns either `buffer` or a static string.
    return strerror_r(code, buffer, size);
}

}  // namespace quillo::bare
