// The page's allocation ahead as a test wants to see it, for a program
// started with this library in LD_PRELOAD:
// - KORVANE_TEST_FSTYPE=ext4: fstatfs tells every file system as ext4, so
//   that allocation is tried wherever the test's files are;
// - KORVANE_TEST_FALLOCATE_ERRNO=N: fallocate fails with errno N, from the
//   call numbered KORVANE_TEST_FALLOCATE_FROM (from 0; default 0) on;
// - KORVANE_TEST_FALLOCATE_LOG=PATH: each fallocate call appends a line
//   "mode offset length result" to PATH, its result 0 or the errno.

#undef _FILE_OFFSET_BITS

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using FallocateFn = int (*)(int, int, off_t, off_t);
template <class Buf>
using FstatfsFn = int (*)(int, Buf*);

template <class Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

long fromEnv(const char* name, long otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : otherwise;
}

std::atomic<long> calls{0};

int fakeFallocate(FallocateFn next, int fd, int mode, off_t offset, off_t length) {
    const long call = calls.fetch_add(1);
    const long err = fromEnv("KORVANE_TEST_FALLOCATE_ERRNO", 0);
    int result = 0;
    if (err != 0 && call >= fromEnv("KORVANE_TEST_FALLOCATE_FROM", 0)) {
        result = static_cast<int>(err);
    } else if (next(fd, mode, offset, length) != 0) {
        result = errno;
    }
    if (const char* log = std::getenv("KORVANE_TEST_FALLOCATE_LOG"); log != nullptr) {
        if (std::FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%d %lld %lld %d\n", mode, static_cast<long long>(offset),
                         static_cast<long long>(length), result);
            std::fclose(f);
        }
    }
    errno = result;
    return result == 0 ? 0 : -1;
}

template <class Buf>
int fakeFstatfs(FstatfsFn<Buf> next, int fd, Buf* buf) {
    const int r = next(fd, buf);
    const char* type = std::getenv("KORVANE_TEST_FSTYPE");
    if (r == 0 && type != nullptr && std::strcmp(type, "ext4") == 0) {
        buf->f_type = EXT4_SUPER_MAGIC;
    }
    return r;
}

}  // namespace

extern "C" {

int fallocate(int fd, int mode, off_t offset, off_t length) {
    static const FallocateFn next = real<FallocateFn>("fallocate");
    return fakeFallocate(next, fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off_t offset, off_t length) {
    static const FallocateFn next = real<FallocateFn>("fallocate64");
    return fakeFallocate(next, fd, mode, offset, length);
}

int fstatfs(int fd, struct statfs* buf) {
    static const auto next = real<FstatfsFn<struct statfs>>("fstatfs");
    return fakeFstatfs(next, fd, buf);
}

int fstatfs64(int fd, struct statfs64* buf) {
    static const auto next = real<FstatfsFn<struct statfs64>>("fstatfs64");
    return fakeFstatfs(next, fd, buf);
}

}  // extern "C"
