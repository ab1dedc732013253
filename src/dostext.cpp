#include "dostext.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Copies src[0, n) to dst up to the first CR, LF or Ctrl-Z; returns how many
// bytes that was. Copies in whole chunks where it may: it stores at most
// dstRoom bytes and looks at most at srcRoom bytes, both at least n.
std::size_t copyUntilStop(char* dst, [[maybe_unused]] std::size_t dstRoom, const char* src,
                          [[maybe_unused]] std::size_t srcRoom, std::size_t n) {
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i ctrlZ = _mm_set1_epi8(kCtrlZ);
    const auto stops = [&](__m128i v) {
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                         _mm_cmpeq_epi8(v, ctrlZ));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    // Two chunks a round: fewer branches for a line of chat.
    for (; k + 32 <= n; k += 32) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), v0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k + 16), v1);
        if (const unsigned mask = stops(v0) | stops(v1) << 16) {
            return k + static_cast<unsigned>(__builtin_ctz(mask));
        }
    }
    for (; k + 16 <= n; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), v);
        if (const unsigned mask = stops(v)) {
            return k + static_cast<unsigned>(__builtin_ctz(mask));
        }
    }
    if (k < n && k + 16 <= dstRoom && k + 16 <= srcRoom) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), v);
        // Bytes from n on are not ours to take: n stops as well.
        const unsigned mask = stops(v) | (1u << (n - k));
        return k + static_cast<unsigned>(__builtin_ctz(mask));
    }
#endif
    for (; k < n && !kReadStops[static_cast<unsigned char>(src[k])]; ++k) {
        dst[k] = src[k];
    }
    return k;
}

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
        const std::size_t k = copyUntilStop(line + n, limit - n, p, block_.size() - pos_, avail);
        n += k;
        pos_ += k;
        if (k == avail) {
            continue;
        }
        const char c = p[k];
        ++pos_;
        if (c == '\r') {
            // Most CRs are the first half of a CR LF.
            if (pos_ < end_ && block_[pos_] == '\n') {
                ++pos_;
                line[n++] = '\n';
                break;
            }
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
