#include "io/blockio.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace korvane {

long readFd(int fd, char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

long writeFd(int fd, const char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::write(fd, data, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

long writeFd(int fd, std::string_view first, std::string_view second) {
    const iovec pieces[2] = {{const_cast<char*>(first.data()), first.size()},
                             {const_cast<char*>(second.data()), second.size()}};
    for (;;) {
        const ssize_t n = ::writev(fd, pieces, 2);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

long FdSource::readSome(char* data, std::size_t size) {
    return readFd(fd_, data, size);
}

int FdSource::close() {
    return ::close(fd_);
}

long FdSink::writeSome(const char* data, std::size_t size) {
    return writeFd(fd_, data, size);
}

long FdSink::writeSomeOf(std::string_view first, std::string_view second) {
    return writeFd(fd_, first, second);
}

int FdSink::close() {
    return ::close(fd_);
}

std::string_view BlockReader::read() {
    if (error_ != 0) {
        return {};
    }
    const long n = source_.readSome(block_.data(), block_.size());
    if (n < 0) {
        error_ = errno != 0 ? errno : EIO;
        return {};
    }
    return {block_.data(), static_cast<std::size_t>(n)};
}

SignalsHeld::SignalsHeld() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &saved_);
}

SignalsHeld::~SignalsHeld() {
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

TextWriter::TextWriter(ByteSink& sink, std::size_t blockSize, Overlap overlap)
    : sink_(sink),
      blockSize_(blockSize),
      blocks_(overlap == Overlap::Thread ? kQueued + 1 : 1),
      storage_(blocks_ * (blockSize + kOverflow)),
      current_(storage_.data()),
      lengths_(blocks_) {
    // The translators store a step of a few KiB into the block at once.
    assert(blockSize >= kMinTextBlock);
    // Without its thread the writer writes its blocks itself.
    if (overlap == Overlap::Thread) {
        startThread(thread_, [this] { drain(); });
    }
}

TextWriter::~TextWriter() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
}

void TextWriter::writeOut(const char* data, std::size_t size) {
    if (error() != 0) {
        return;
    }
    const int err = writeAll([this](const char* d, std::size_t n) { return sink_.writeSome(d, n); },
                             data, size);
    if (err != 0) {
        error_.store(err, std::memory_order_release);
    }
}

// The writer thread: takes the queued blocks strictly in order, writes each
// and gives it back, until the writer closes and the queue is empty.
void TextWriter::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return queued_ > 0 || closing_; });
        if (queued_ == 0) {
            return;
        }
        const std::size_t at = next_;
        lock.unlock();
        writeOut(storage_.data() + at * (blockSize_ + kOverflow), lengths_[at]);
        lock.lock();
        next_ = (next_ + 1) % blocks_;
        --queued_;
        changed_.notify_all();
    }
}

void TextWriter::handOver() {
    // After a failure nothing more reaches the sink: the block is dropped.
    if (len_ == 0 || error() != 0) {
        len_ = 0;
        return;
    }
    const std::size_t full = std::min(len_, blockSize_);
    const std::size_t over = len_ - full;
    if (!thread_.joinable()) {
        writeOut(current_, full);
        std::memcpy(current_, current_ + full, over);
        len_ = over;
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        lengths_[filling_] = full;
        ++queued_;
        changed_.notify_all();
        // The next block in the ring is free once at most kQueued are queued.
        changed_.wait(lock, [this] { return queued_ <= kQueued; });
    }
    // The writer thread reads no further than `full` into the old block.
    const char* const old = current_;
    filling_ = (filling_ + 1) % blocks_;
    current_ = storage_.data() + filling_ * (blockSize_ + kOverflow);
    std::memcpy(current_, old + full, over);
    len_ = over;
}

void TextWriter::writeThrough(std::string_view bytes) {
    assert(!thread_.joinable());
    if (error() != 0) {
        return;
    }
    // What brings the buffered bytes to the edge of a file's stretch goes out
    // with them in one call; the rest waits in the block for the next piece.
    const std::size_t total = len_ + bytes.size();
    const std::size_t out = total - total % kFileStretch;
    if (out <= len_) {
        writePlain(bytes);
        return;
    }
    const int err = writeAllOf(
        [this](std::string_view a, std::string_view b) { return sink_.writeSomeOf(a, b); },
        std::string_view(current_, len_), bytes.substr(0, out - len_));
    if (err != 0) {
        error_.store(err, std::memory_order_release);
        len_ = 0;
        return;
    }
    const std::size_t rest = total - out;
    std::memcpy(current_, bytes.data() + bytes.size() - rest, rest);
    len_ = rest;
}

bool TextWriter::flush() {
    // Twice where the block has run over its end.
    while (len_ > 0) {
        handOver();
    }
    if (thread_.joinable()) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queued_ == 0; });
    }
    return error() == 0;
}

void TextWriter::writePlain(std::string_view text) {
    while (!text.empty()) {
        if (len_ >= blockSize_) {
            handOver();
        }
        const std::size_t k = std::min(text.size(), blockSize_ - len_);
        std::memcpy(current_ + len_, text.data(), k);
        len_ += k;
        text.remove_prefix(k);
    }
}

void TextWriter::write(std::string_view text) {
    while (!text.empty()) {
        const void* lf = std::memchr(text.data(), '\n', text.size());
        if (lf == nullptr) {
            writePlain(text);
            return;
        }
        const auto k = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
        writePlain(text.substr(0, k));
        writePlain("\r\n");
        text.remove_prefix(k + 1);
    }
}

}  // namespace korvane
