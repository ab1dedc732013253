// A file system that refuses O_TMPFILE, as NFS does, for a program started
// with this library in LD_PRELOAD: its open and openat calls that ask for an
// unnamed file fail with EOPNOTSUPP, and all others go through.

// The calls are defined under their own names: with 64-bit offsets asked
// for, <fcntl.h> would make the open written here open64.
#undef _FILE_OFFSET_BITS

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);

bool refused(int flags) {
    return (flags & O_TMPFILE) == O_TMPFILE;
}

int refuse() {
    errno = EOPNOTSUPP;
    return -1;
}

// The C library's own function of that name.
template <class Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// Only O_CREAT and O_TMPFILE pass a mode.
#define KORVANE_MODE_ARGUMENT(mode, flags)             \
    mode_t mode = 0;                                   \
    if (((flags)&O_CREAT) != 0 || refused(flags)) {    \
        va_list args;                                  \
        va_start(args, flags);                         \
        mode = static_cast<mode_t>(va_arg(args, int)); \
        va_end(args);                                  \
    }

extern "C" {

int open(const char* path, int flags, ...) {
    static const OpenFn next = real<OpenFn>("open");
    KORVANE_MODE_ARGUMENT(mode, flags)
    return refused(flags) ? refuse() : next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static const OpenFn next = real<OpenFn>("open64");
    KORVANE_MODE_ARGUMENT(mode, flags)
    return refused(flags) ? refuse() : next(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    static const OpenatFn next = real<OpenatFn>("openat");
    KORVANE_MODE_ARGUMENT(mode, flags)
    return refused(flags) ? refuse() : next(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    static const OpenatFn next = real<OpenatFn>("openat64");
    KORVANE_MODE_ARGUMENT(mode, flags)
    return refused(flags) ? refuse() : next(dir, path, flags, mode);
}

}  // extern "C"
