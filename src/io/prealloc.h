// A new page's blocks allocated ahead of its writes, a stretch at a time,
// on the file systems whose writes that makes cheaper, and given back past
// the page's end once it is written. It never makes a run fail: a refused
// allocation only stops the allocating, and the writes go on as they would
// without it.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace korvane {

// The stretch allocated at once: every step from 2 MiB up measured the same
// on ext4, 1 MiB a little slower; a page written in several writes of 64 KiB
// pays one allocation for 128 of them.
inline constexpr off_t kAllocationStep = 8 * 1024 * 1024;

class AheadAllocation {
  public:
    // Before up to `size` bytes are written into the file open on `fd`,
    // after the `written` ones: a new file, written from its start.
    void before(int fd, off_t written, std::size_t size) {
        if (written + static_cast<off_t>(size) > allocated_ && on(fd)) {
            allocate(fd, written + static_cast<off_t>(size));
        }
    }
    // Whether the file on `fd` is allocated ahead, as far as is known before
    // a refusal.
    bool on(int fd) {
        if (state_ == State::Unknown) {
            decide(fd);
        }
        return state_ == State::On;
    }
    // Once the file holds its `size` bytes and no more will come: no block
    // stays allocated past the one its last byte is in. A failure is not
    // told: it leaves the page as it is, only bigger on the disk.
    void trim(int fd, off_t size);

  private:
    void decide(int fd);
    void allocate(int fd, off_t end);

    enum class State { Unknown, On, Off };
    State state_ = State::Unknown;
    // How far the file's blocks may reach: past its end once any allocation
    // was asked for, a refused one included, which may have taken part.
    off_t allocated_ = 0;
};

}  // namespace korvane
