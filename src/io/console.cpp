/*
 * Gives the console a stdio stream that swallows write failures, and builds the lines that report
 * a name and a reason. Text put on a ConsoleStream's file reaches its write() when stdio empties
 * the buffer, and goes on through writeAll to the descriptor. A reason passes from tellReason or
 * report through reportLine to shownName, then leaves in one fwrite and a flush.
 */
#include "io/console.h"

#include <unistd.h>

#include "io/blockio.h"
#include "text/charset.h"

namespace korvane {

ConsoleStream::ConsoleStream(int fd, std::FILE* fallback) : fd_(fd), fallback_(fallback) {
    cookie_io_functions_t io{};
    io.write = &ConsoleStream::write;
    // The descriptor is not ours to close.
    io.close = [](void*) { return 0; };
    // The cookie is this object's address, so the object must stay where it is while the stream is
    // open.
    file_ = ::fopencookie(this, "w", io);
}

ConsoleStream::~ConsoleStream() {
    if (file_ != nullptr) {
        // Closing flushes what stdio still buffers through write(), so the descriptor must still
        // be open here.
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
    // Claims every byte even after a failure, so that stdio sees no error and its callers carry
    // on.
    return static_cast<ssize_t>(size);
}

namespace {

// The bytes of a name that a terminal must not see raw: how many from `at`,
// 0 where the character there is printable.
std::size_t unprintableAt(std::string_view name, std::size_t at) {
    const auto b = static_cast<unsigned char>(name[at]);
    if (b < 0x20 || b == 0x7F) {
        return 1;
    }
    const utf8::Char c = utf8::decodeAt(name, at);
    if (c.length == 0) {
        // One byte at a time, so that the scan moves on and decoding starts afresh at the next
        // byte.
        return 1;
    }
    return c.code >= 0x80 && c.code < 0xA0 ? c.length : 0;
}

// The escape of `b` inside $'...'.
void appendEscape(std::string& out, unsigned char b) {
    static constexpr std::string_view kNamed = "abtnvfr";  // 0x07 to 0x0D
    out += '\\';
    if (b >= 0x07 && b <= 0x0D) {
        out += kNamed[b - 0x07];
        return;
    }
    // Always three digits, so that a digit following in the name is not read as part of the
    // escape: 0x1B gives \033.
    out += static_cast<char>('0' + (b >> 6));
    out += static_cast<char>('0' + ((b >> 3) & 7));
    out += static_cast<char>('0' + (b & 7));
}

}  // namespace

std::string shownName(std::string_view name) {
    std::size_t at = 0;
    while (at < name.size() && unprintableAt(name, at) == 0) {
        // The length is not 0 here, since unprintableAt() has already ruled that out.
        at += utf8::decodeAt(name, at).length;
    }
    if (at == name.size()) {
        return std::string(name);
    }
    // As ls writes it: the quotes open at the start, even before an escape,
    // and open again only for a printable character.
    std::string out = "'";
    // Whether a plain '...' is open in `out`. A name of a, LF, b becomes 'a'$'\n''b'.
    bool quoted = true;
    for (at = 0; at < name.size();) {
        if (unprintableAt(name, at) != 0) {
            out += quoted ? "'$'" : "$'";
            // Neighbouring unprintable characters share one $'...'.
            for (std::size_t bytes; at < name.size() && (bytes = unprintableAt(name, at)) != 0;) {
                for (const std::size_t end = at + bytes; at < end; ++at) {
                    appendEscape(out, static_cast<unsigned char>(name[at]));
                }
            }
            out += '\'';
            quoted = false;
            continue;
        }
        const std::size_t length = utf8::decodeAt(name, at).length;
        if (name[at] == '\'') {
            // No quote can stand inside '...', so an open run is closed, the quote escaped and the
            // run reopened.
            out += quoted ? "'\\''" : "\\'";
        } else {
            if (!quoted) {
                out += '\'';
                quoted = true;
            }
            out.append(name.substr(at, length));
        }
        at += length;
    }
    if (quoted) {
        out += '\'';
    }
    return out;
}

void putTexts(std::FILE* out, std::initializer_list<std::string_view> texts) {
    for (std::string_view text : texts) {
        std::fwrite(text.data(), 1, text.size(), out);
    }
}

std::string reportLine(std::initializer_list<std::string_view> name, std::string_view reason) {
    std::string line = "korvane: ";
    if (name.size() != 0) {
        std::string whole;
        // Joined before quoting, so that a character split between two pieces is still decoded
        // whole.
        for (const std::string_view piece : name) {
            whole.append(piece);
        }
        line += shownName(whole);
        line += ": ";
    }
    line.append(reason);
    line += '\n';
    return line;
}

void report(std::FILE* err, std::initializer_list<std::string_view> name, std::string_view reason) {
    const std::string line = reportLine(name, reason);
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
}

void tellReason(std::FILE* out, std::FILE* err, std::string_view name, std::string_view reason) {
    // Not fflush(nullptr), which would flush every stream.
    if (out != nullptr) {
        std::fflush(out);
    }
    report(err, {name}, reason);
}

}  // namespace korvane
