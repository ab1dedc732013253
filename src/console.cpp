/*
 * Lays a stdio stream over a bare descriptor with fopencookie, so ordinary stdio calls work on it
 * while write() decides what a failure means; the text helpers take any FILE.
 */
#include "console.h"

#include <unistd.h>

#include "blockio.h"

namespace korvane {

ConsoleStream::ConsoleStream(int fd, std::FILE* fallback) : fd_(fd), fallback_(fallback) {
    cookie_io_functions_t io{};
    io.write = &ConsoleStream::write;
    // The descriptor is not ours to close.
    io.close = [](void*) { return 0; };
    // The stream keeps this object's address as its cookie, so the object must stay in place while
    // the stream is open.
    file_ = ::fopencookie(this, "w", io);
}

ConsoleStream::~ConsoleStream() {
    if (file_ != nullptr) {
        // Closing pushes what stdio still buffers through write(), so the descriptor must still be
        // open here.
        std::fclose(file_);
    }
}

ssize_t ConsoleStream::write(void* cookie, const char* data, std::size_t size) {
    auto* self = static_cast<ConsoleStream*>(cookie);
    const auto writeSome = [self](const char* d, std::size_t n) {
        return writeFd(self->fd_, d, n);
    };
    if (!self->gone_ && writeAll(writeSome, data, size) != 0) {
        self->gone_ = true;
    }
    // Claims the full size even after a failure; a short count would set the stream's error flag.
    return static_cast<ssize_t>(size);
}

void putTexts(std::FILE* out, std::initializer_list<std::string_view> texts) {
    for (std::string_view text : texts) {
        std::fwrite(text.data(), 1, text.size(), out);
    }
}

void report(std::FILE* err, std::initializer_list<std::string_view> name, std::string_view reason) {
    std::fputs("korvane: ", err);
    // Counts pieces, not characters: one empty piece still gets its colon.
    if (name.size() != 0) {
        putTexts(err, name);
        std::fputs(": ", err);
    }
    putTexts(err, {reason, "\n"});
    std::fflush(err);
}

void tellReason(std::FILE* out, std::FILE* err, std::string_view name, std::string_view reason) {
    std::fflush(out);
    report(err, {name}, reason);
}

}  // namespace korvane
