#include "blockio.h"

#include <pthread.h>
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

long FdSource::readSome(char* data, std::size_t size) {
    return readFd(fd_, data, size);
}

int FdSource::close() {
    return ::close(fd_);
}

long FdSink::writeSome(const char* data, std::size_t size) {
    return writeFd(fd_, data, size);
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

TextWriter::TextWriter(ByteSink& sink, std::size_t blockSize, Overlap overlap)
    : sink_(sink),
      blockSize_(blockSize),
      blocks_(overlap == Overlap::Thread ? kQueued + 1 : 1),
      storage_(blocks_ * blockSize),
      current_(storage_.data()),
      lengths_(blocks_) {
    // The translators store a step of a few KiB into the block at once.
    assert(blockSize >= kMinTextBlock);
    if (overlap == Overlap::Thread) {
        // The thread starts with every signal blocked, so that a signal never
        // runs a handler there while the caller holds it back.
        sigset_t all, saved;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &saved);
        thread_ = std::thread([this] { drain(); });
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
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
        writeOut(storage_.data() + at * blockSize_, lengths_[at]);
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
    if (!thread_.joinable()) {
        writeOut(current_, len_);
        len_ = 0;
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        lengths_[filling_] = len_;
        ++queued_;
        changed_.notify_all();
        // The next block in the ring is free once at most kQueued are queued.
        changed_.wait(lock, [this] { return queued_ <= kQueued; });
    }
    filling_ = (filling_ + 1) % blocks_;
    current_ = storage_.data() + filling_ * blockSize_;
    len_ = 0;
}

bool TextWriter::flush() {
    handOver();
    if (thread_.joinable()) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queued_ == 0; });
    }
    return error() == 0;
}

void TextWriter::writePlain(std::string_view text) {
    while (!text.empty()) {
        if (len_ == blockSize_) {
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
