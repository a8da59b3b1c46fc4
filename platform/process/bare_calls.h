#pragma once
// The system calls every program of the bundle shares, in a form that needs nothing but the
// C library: no allocation, no exceptions, so that the static first stage, which links
// nothing else, takes them too. The other programs reach them through write_all,
// own_executable and os_error_text.
#include <stddef.h>

namespace quillo::bare {

// Writes every byte, going on after partial writes and interruptions. 0, or the errno value
// of the write that failed (EIO for one that wrote nothing).
int write_all(int fd, const char* bytes, size_t size);

// The path of the running program's file, NUL-terminated, in `buffer`: the file itself, not
// argv[0] or a link that started it. Its length, or -1 with errno set (ENAMETOOLONG when it
// does not fit).
long own_executable(char* buffer, size_t size);

// The path of the file `name` in the folder of the running program, in `buffer`. 0, or the
// errno value with `buffer` holding the path that failed, or as much of it as fits.
int beside_own_executable(const char* name, char* buffer, size_t size);

// The system's message for the error number `code`: `buffer` or a static text. Thread-safe,
// unlike strerror.
const char* error_message(int code, char* buffer, size_t size);

}  // namespace quillo::bare
