#include "dostext.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvane {

long FdSource::readSome(char* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, data, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

int FdSource::close() {
    return ::close(fd_);
}

long FdSink::writeSome(const char* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::write(fd_, data, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

int FdSink::close() {
    return ::close(fd_);
}

namespace {

// The bytes a line read must look at; everything else is copied in runs.
constexpr std::array<bool, 256> makeReadStops() {
    std::array<bool, 256> stops{};
    stops['\r'] = true;
    stops['\n'] = true;
    stops[static_cast<unsigned char>(kCtrlZ)] = true;
    return stops;
}
constexpr std::array<bool, 256> kReadStops = makeReadStops();

}  // namespace

bool TextReader::refill() {
    if (ended_ || error_ != 0) {
        return false;
    }
    long n = source_.readSome(block_.data(), block_.size());
    if (n < 0) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    if (n == 0) {
        ended_ = true;
        return false;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    return true;
}

TextReader::Result TextReader::readLine(char* line, std::size_t limit) {
    const std::size_t max = limit - 1;
    std::size_t n = 0;
    while (n < max) {
        if (pos_ == end_ && !refill()) {
            break;
        }
        const char* p = block_.data() + pos_;
        const std::size_t avail = std::min(end_ - pos_, max - n);
        std::size_t k = 0;
        while (k < avail && !kReadStops[static_cast<unsigned char>(p[k])]) {
            ++k;
        }
        std::memcpy(line + n, p, k);
        n += k;
        pos_ += k;
        if (k == avail) {
            continue;
        }
        const char c = p[k];
        ++pos_;
        if (c == '\r') {
            continue;
        }
        if (c == kCtrlZ) {
            // Whatever follows a Ctrl-Z is not part of the text.
            ended_ = true;
            pos_ = end_;
            break;
        }
        line[n++] = '\n';
        break;
    }
    line[n] = '\0';
    if (n > 0) {
        return {Status::Line, n};
    }
    return {error_ != 0 ? Status::Error : Status::End, 0};
}

void TextWriter::writeBlock(const char* data, std::size_t size) {
    while (size > 0 && error_ == 0) {
        long n = sink_.writeSome(data, size);
        if (n < 0) {
            error_ = errno != 0 ? errno : EIO;
        } else if (n == 0) {
            // A sink that takes nothing would make us spin for ever.
            error_ = EIO;
        } else {
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
}

bool TextWriter::flush() {
    writeBlock(block_.data(), len_);
    len_ = 0;
    return error_ == 0;
}

void TextWriter::writePlain(std::string_view text) {
    if (error_ != 0) {
        return;
    }
    while (!text.empty()) {
        if (len_ == block_.size()) {
            flush();
            if (error_ != 0) {
                return;
            }
        }
        const std::size_t k = std::min(text.size(), block_.size() - len_);
        std::memcpy(block_.data() + len_, text.data(), k);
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
