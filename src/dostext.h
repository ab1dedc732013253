// DOS text streams on a host that has none: the reader drops every CR and
// stops at Ctrl-Z, the writer turns every LF into CR LF. Nothing else in the
// program knows about CRs.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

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
    virtual int close() = 0;
};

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
    int close() override;

  private:
    int fd_;
};

// Big enough that a log costs few system calls, small enough to keep the
// whole run within a couple of MiB of memory.
inline constexpr std::size_t kStreamBlock = 256 * 1024;

inline constexpr char kCtrlZ = 0x1A;

// A short fixed text with its line ends already turned into CR LF, for code
// that stores into the writer's block directly. It is kept in a block of
// kDosTextRoom bytes so that storing it is one fixed-size copy: whoever stores
// one needs that much room, though only `size` bytes count.
inline constexpr std::size_t kDosTextRoom = 32;

struct DosText {
    std::array<char, kDosTextRoom> data{};
    std::size_t size = 0;
};

template <std::size_t N>
constexpr DosText dosText(const char (&text)[N]) {
    DosText out;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (text[i] == '\n') {
            out.data[out.size++] = '\r';
        }
        out.data[out.size++] = text[i];
    }
    return out;
}

class TextReader {
  public:
    enum class Status { Line, End, Error };
    struct Result {
        Status status;
        std::size_t length;  // characters stored, not counting the terminating zero
    };

    explicit TextReader(ByteSource& source) : source_(source) {}
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // Reads like fgets with the given limit: up to and including the next LF,
    // at most limit - 1 characters, then a terminating zero. A line may hold
    // zero bytes, so callers go by the returned length. Characters read before
    // a failure are delivered first; the failure is reported by the next call.
    Result readLine(char* line, std::size_t limit);

    // errno of the failed read, once readLine has returned Error.
    int error() const { return error_; }

  private:
    bool refill();

    ByteSource& source_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;  // end of input or Ctrl-Z seen: nothing more is read
    int error_ = 0;
    // Zeroed once, so that a look past the end of what was read sees no
    // uninitialised bytes.
    std::array<char, kStreamBlock> block_{};
};

class TextWriter {
  public:
    explicit TextWriter(ByteSink& sink) : sink_(sink) {}
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // Text in which every LF is a line end.
    void write(std::string_view text);

    // For a caller that stores into the block itself: room for at least
    // `size` bytes (at most kStreamBlock) at the returned pointer. What it
    // stores must already hold its line ends as CR LF; commit() takes the
    // end of what was stored.
    char* reserve(std::size_t size) {
        if (block_.size() - len_ < size) {
            flush();
        }
        return block_.data() + len_;
    }
    void commit(const char* end) { len_ = static_cast<std::size_t>(end - block_.data()); }

    // Writes out what is buffered. After the first failure nothing more is
    // written, and failed() stays true.
    bool flush();
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

  private:
    // Text known to hold no LF, copied as it is.
    void writePlain(std::string_view text);
    void writeBlock(const char* data, std::size_t size);

    ByteSink& sink_;
    std::size_t len_ = 0;
    int error_ = 0;
    std::array<char, kStreamBlock> block_;
};

}  // namespace korvane
