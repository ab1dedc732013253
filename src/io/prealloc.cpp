#include "io/prealloc.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace korvane {

namespace {

// Whether writes into blocks allocated ahead cost less there than writes
// that allocate as they go, as measured on 320 MiB written in 64 KiB writes
// into the page cache. ext4 reserves its delayed blocks one write at a time
// and took 0.67x as long with them allocated ahead (ext2 and ext3 have the
// same magic, and refuse the call where their files have no extents). xfs
// took 3.8x as long, btrfs as long or a little longer, tmpfs 1.15x, as it
// then fills every page twice. Elsewhere nothing is known, so nothing is
// tried.
bool gains(long type) {
    return type == EXT4_SUPER_MAGIC;
}

off_t roundUp(off_t n, off_t unit) {
    return (n + unit - 1) / unit * unit;
}

}  // namespace

void AheadAllocation::decide(int fd) {
    struct statfs fs {};
    state_ =
        ::fstatfs(fd, &fs) == 0 && gains(static_cast<long>(fs.f_type)) ? State::On : State::Off;
}

void AheadAllocation::allocate(int fd, off_t end) {
    const off_t to = roundUp(end, kAllocationStep);
    const off_t from = allocated_;
    allocated_ = to;
    // EOPNOTSUPP, ENOSYS and EINVAL say that the file cannot have it,
    // ENOSPC that the disk is too full for a stretch ahead; whatever the
    // reason, the writes need none of it.
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, from, to - from) != 0) {
        state_ = State::Off;
    }
}

void AheadAllocation::trim(int fd, off_t size) {
    // Setting the size it has gives back every block past the end, on ext4
    // as on xfs, btrfs and tmpfs.
    if (allocated_ > size && ::ftruncate(fd, size) == 0) {
        allocated_ = 0;
    }
}

}  // namespace korvane
