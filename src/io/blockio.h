// Block I/O: the log read in blocks of raw bytes, as they stand (the
// translator applies the reading rules), and the page written in blocks,
// every LF as CR LF, by a thread of its own where that overlaps the
// system's writes with the translation.
#pragma once

#include <signal.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace korvane {

// Where raw bytes come from and go to. The file versions sit on descriptors;
// tests and the fuzz target put their own behind these to split reads at will
// or to make a call fail.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Like read(2): bytes stored, 0 at the end, -1 with errno set on failure.
    virtual long readSome(char* data, std::size_t size) = 0;
    // Like close(2): 0, or -1 with errno set.
    virtual int close() = 0;
};

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Like write(2): bytes taken (maybe fewer than asked), or -1 with errno.
    virtual long writeSome(const char* data, std::size_t size) = 0;
    // Like writev(2) of two pieces, `first` then `second`: bytes taken from
    // both together. A sink without a call for it takes from one at a time.
    virtual long writeSomeOf(std::string_view first, std::string_view second) {
        return first.empty() ? writeSome(second.data(), second.size())
                             : writeSome(first.data(), first.size());
    }
    virtual int close() = 0;
};

// read(2), write(2) and writev(2) of two pieces, tried again when a signal
// interrupts them: what they return, -1 with errno set on failure.
long readFd(int fd, char* data, std::size_t size);
long writeFd(int fd, const char* data, std::size_t size);
long writeFd(int fd, std::string_view first, std::string_view second);

// Hands all of `first` and then `second` to writeSomeOf (a call like
// writev(2) of the two) until it has taken them. Returns 0, or the errno of
// the failure; a call that takes nothing counts as a failure (EIO), since
// retrying it would spin for ever.
template <class WriteSomeOf>
int writeAllOf(WriteSomeOf&& writeSomeOf, std::string_view first, std::string_view second) {
    while (!first.empty() || !second.empty()) {
        const long n = writeSomeOf(first, second);
        if (n <= 0) {
            return n < 0 && errno != 0 ? errno : EIO;
        }
        const auto taken = static_cast<std::size_t>(n);
        const std::size_t fromFirst = taken < first.size() ? taken : first.size();
        first.remove_prefix(fromFirst);
        second.remove_prefix(taken - fromFirst);
    }
    return 0;
}

// The same for one piece, through writeSome (a call like write(2)).
template <class WriteSome>
int writeAll(WriteSome&& writeSome, const char* data, std::size_t size) {
    return writeAllOf(
        [&writeSome](std::string_view piece, std::string_view) {
            return writeSome(piece.data(), piece.size());
        },
        std::string_view(data, size), {});
}

// Every signal blocked in the calling thread while it lives, so that a
// thread started meanwhile begins with them blocked and a signal never runs
// a handler there while the run's thread holds it back.
class SignalsHeld {
  public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t saved_;
};

// Starts `body` on a thread of its own, with every signal blocked there.
// Returns false when the system will not start one (no task, no memory for
// its stack or its state: a process limit or an address-space limit), and
// `thread` is left unstarted: every caller can do without its threads.
template <class Body>
bool startThread(std::thread& thread, Body&& body) {
    const SignalsHeld held;
    try {
        thread = std::thread(std::forward<Body>(body));
        return true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

class FdSource final : public ByteSource {
  public:
    explicit FdSource(int fd) : fd_(fd) {}
    long readSome(char* data, std::size_t size) override;
    int close() override;

  private:
    int fd_;
};

class FdSink final : public ByteSink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    long writeSome(const char* data, std::size_t size) override;
    long writeSomeOf(std::string_view first, std::string_view second) override;
    int close() override;

  private:
    int fd_;
};

// Big enough that a log costs few system calls and that the writer thread
// gets a worthwhile piece each time, small enough that the run's few blocks
// stay well inside a couple of MiB of memory.
inline constexpr std::size_t kStreamBlock = 64 * 1024;
// The smallest block a TextWriter takes: its users store a few KiB at once.
inline constexpr std::size_t kMinTextBlock = 4 * 1024;
// The stretch of a file that the system's page cache takes at once (its
// large folios): a write that starts or ends inside one costs it a second
// visit there, which made a page's writes a third slower. So the page goes
// out in whole multiples of it, but for its end.
inline constexpr std::size_t kFileStretch = 64 * 1024;

class BlockReader {
  public:
    explicit BlockReader(ByteSource& source, std::size_t blockSize = kStreamBlock)
        : source_(source), block_(blockSize) {}
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // The next bytes of the file, at most one block; valid until the next
    // call. Empty at the end of the input and after a failed read, which
    // only the call after the last bytes reports.
    std::string_view read();

    bool failed() const { return error_ != 0; }
    // errno of the failed read.
    int error() const { return error_; }

  private:
    ByteSource& source_;
    int error_ = 0;
    std::vector<char> block_;
};

// Whether a TextWriter writes its blocks itself, in the caller's thread, or
// hands them to a thread of its own and goes on filling the next one.
enum class Overlap { None, Thread };

class TextWriter {
  public:
    // blockSize is at least kMinTextBlock.
    explicit TextWriter(ByteSink& sink, std::size_t blockSize = kStreamBlock,
                        Overlap overlap = Overlap::None);
    // Waits for the writer thread: it never outlives the writer. What is
    // still buffered and not flushed is lost.
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // Text in which every LF is a line end.
    void write(std::string_view text);
    // Text known to hold no LF, copied as it is.
    void writePlain(std::string_view text);

    // For a caller that stores into the block itself: room for at least
    // `size` bytes (at most kMinTextBlock) at the returned pointer, up to
    // roomEnd(). What it stores must already hold its line ends as CR LF;
    // commit() takes the end of what was stored.
    char* reserve([[maybe_unused]] std::size_t size) {
        assert(size <= kMinTextBlock);
        if (len_ >= blockSize_) {
            handOver();
        }
        return current_ + len_;
    }
    char* roomEnd() const { return current_ + blockSize_ + kOverflow; }
    void commit(const char* end) {
        assert(end >= current_ + len_ && end <= roomEnd());
        len_ = static_cast<std::size_t>(end - current_);
    }

    // Writes out what is buffered, then `bytes` straight from where they
    // stand, for a caller that holds whole pieces of the page itself. Only
    // without a writer thread.
    void writeThrough(std::string_view bytes);

    // Writes out what is buffered and waits until all of it is written.
    // After the first failure nothing more is written, and failed() stays
    // true. With a writer thread, failed() may learn of a failure only some
    // blocks later than it happened; flush() always knows.
    bool flush();
    bool failed() const { return error() != 0; }
    int error() const { return error_.load(std::memory_order_acquire); }

  private:
    // The blocks that the writer thread may hold at once, besides the one
    // being filled: it writes one while the next waits.
    static constexpr std::size_t kQueued = 2;
    // Room after each block for what a caller stores past its end: a block
    // goes out exactly full, and what lies beyond starts the next one.
    static constexpr std::size_t kOverflow = kMinTextBlock;

    // Writes out the block, or as much of it as makes it full.
    void handOver();
    void writeOut(const char* data, std::size_t size);
    void drain();

    ByteSink& sink_;
    const std::size_t blockSize_;
    std::size_t blocks_;  // in the ring: 1 without a thread
    std::vector<char> storage_;
    char* current_;  // the block being filled, owned by the caller
    std::size_t len_ = 0;
    std::size_t filling_ = 0;  // its index in the ring

    // errno of the first failed write; set by whoever writes.
    std::atomic<int> error_{0};
    // Shared with the writer thread, under mutex_. The queue is the `queued_`
    // blocks from `next_` on in ring order, each with its length; the writer
    // owns the first of them while it writes it.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::size_t> lengths_;
    std::size_t next_ = 0;
    std::size_t queued_ = 0;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace korvane
