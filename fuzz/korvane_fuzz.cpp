// Feeds arbitrary bytes through the real reader, translator and writer, in
// memory, and compares what they give with a reference kept deliberately
// naive: one byte at a time, no fast path, the byte table written out again
// here. Any difference, or any fault the sanitizers see, aborts.
//
// The first kHeader bytes of an input are not part of the log: they choose
// how the log is cut into reads, how much the page sink takes a call, which
// fault to inject and where, the block sizes of reader and writer (small, so
// that block edges fall inside the fuzzed bytes), whether the page is written
// by a thread of its own, and how many lines a translation call may take.
// Everything after the header is the log.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert.h"
#include "dostext.h"
#include "translate.h"

namespace {

constexpr std::size_t kHeader = 10;

[[noreturn]] void fail(const char* what, const std::string& got, const std::string& want) {
    std::fprintf(stderr, "korvane_fuzz: %s\n", what);
    const auto show = [](const char* label, const std::string& s) {
        std::fprintf(stderr, "%s (%zu bytes): ", label, s.size());
        for (std::size_t i = 0; i < s.size() && i < 400; ++i) {
            const auto b = static_cast<unsigned char>(s[i]);
            if (b >= 0x20 && b < 0x7F) {
                std::fputc(b, stderr);
            } else {
                std::fprintf(stderr, "\\x%02X", b);
            }
        }
        std::fputc('\n', stderr);
    };
    show("got", got);
    show("want", want);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what, "", "");
    }
}

void checkEqual(const std::string& got, const std::string& want, const char* what) {
    if (got != want) {
        // Show where they part, not the common beginning.
        std::size_t i = 0;
        while (i < got.size() && i < want.size() && got[i] == want[i]) {
            ++i;
        }
        const std::size_t from = i > 40 ? i - 40 : 0;
        std::fprintf(stderr, "first difference at byte %zu\n", i);
        fail(what, got.substr(from), want.substr(from));
    }
}

// ---- The reference ------------------------------------------------------

// The text the program sees: every CR dropped, nothing from a Ctrl-Z on.
std::string refText(std::string_view raw) {
    std::string text;
    for (char c : raw) {
        if (c == '\x1A') {
            break;
        }
        if (c != '\r') {
            text += c;
        }
    }
    return text;
}

struct RefStyle {
    bool bold = false;
    bool underlined = false;
    bool red = false;
};

// What each byte becomes, line ends as plain LF.
std::string refTranslate(std::string_view text, RefStyle& style) {
    std::string out;
    for (char c : text) {
        switch (static_cast<unsigned char>(c)) {
            case 0x02:
                out += style.bold ? "</b>" : "<b>";
                style.bold = !style.bold;
                break;
            case 0x16:
                out += style.underlined ? "</u>" : "<u>";
                style.underlined = !style.underlined;
                break;
            case 0x1F:
                out += style.red ? "</font>" : "<font color=#FF0000>";
                style.red = !style.red;
                break;
            case 0x07:
                out += "\n[*bell*]\n";
                break;
            case '\t':
                out += " ^ ";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\n':
                if (style.bold) {
                    out += "</b>";
                }
                if (style.underlined) {
                    out += "</u>";
                }
                if (style.red) {
                    out += "</font>";
                }
                style = RefStyle{};
                out += "<br>\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string dos(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

const std::string kPageHead =
    "<html>\n<head>\n\t<title>Untitled</title>\n"
    "\t<meta name=GENERATOR content=Zuda Korvane 1.0>\n</head>\n\n<body>\n\n<p>\n";
const std::string kPageTail = "</p>\n\n</body>\n\n</html>\n\n";

struct RefRun {
    std::string page;
    std::string console;  // progress marks and the count line
    long long lines = 0;
};

// A run on `raw`.
RefRun refRun(std::string_view raw) {
    const std::string text = refText(raw);
    RefStyle style;
    RefRun r;
    r.page = dos(kPageHead + refTranslate(text, style) + kPageTail);
    // One mark for each character of every 100th line, its line end included.
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || i + 1 == text.size()) {
            ++r.lines;
            if (r.lines % 100 == 0) {
                r.console.append(i + 1 - lineStart, '#');
            }
            lineStart = i + 1;
        }
    }
    r.console += "\n\n" + std::to_string(r.lines) + " lines converted\n";
    return r;
}

// ---- Streams that split and fail as the input says -----------------------

// Reads of the sizes in `sizes`, in turn; 0 there means as much as asked.
// From byte `failAt` on every read fails.
class SplitSource final : public korvane::ByteSource {
  public:
    SplitSource(std::string_view data, std::vector<std::size_t> sizes)
        : data_(data), sizes_(std::move(sizes)) {}
    std::size_t failAt = SIZE_MAX;
    int closeErrno = 0;
    bool closed = false;

    long readSome(char* data, std::size_t size) override {
        check(!closed, "read after close");
        check(size > 0, "read of nothing");
        if (pos_ >= failAt) {
            errno = EIO;
            return -1;
        }
        std::size_t n = sizes_[call_ % sizes_.size()];
        ++call_;
        n = std::min({n == 0 ? size : n, size, data_.size() - pos_, failAt - pos_});
        if (n > 0) {
            std::memcpy(data, data_.data() + pos_, n);
        }
        pos_ += n;
        return static_cast<long>(n);
    }
    int close() override {
        check(!closed, "source closed twice");
        closed = true;
        errno = closeErrno;
        return closeErrno != 0 ? -1 : 0;
    }

  private:
    std::string_view data_;
    std::vector<std::size_t> sizes_;
    std::size_t pos_ = 0;
    std::size_t call_ = 0;
};

// Takes at most `chunk` bytes a call. From call `failCall` on every call
// fails with `failErrno`, or, when that is 0, takes nothing.
class SplitSink final : public korvane::ByteSink {
  public:
    explicit SplitSink(std::size_t chunk) : chunk_(chunk) {}
    std::size_t failCall = SIZE_MAX;
    int failErrno = 0;
    int closeErrno = 0;
    bool closed = false;
    std::string text;
    std::size_t calls = 0;

    long writeSome(const char* data, std::size_t size) override {
        check(!closed, "write after close");
        check(size > 0, "write of nothing");
        if (calls++ >= failCall) {
            if (failErrno == 0) {
                return 0;
            }
            errno = failErrno;
            return -1;
        }
        const std::size_t n = std::min(size, chunk_);
        text.append(data, n);
        return static_cast<long>(n);
    }
    int close() override {
        check(!closed, "sink closed twice");
        closed = true;
        errno = closeErrno;
        return closeErrno != 0 ? -1 : 0;
    }

  private:
    std::size_t chunk_;
};

std::string contents(std::FILE* f) {
    std::string s;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) {
        s += static_cast<char>(c);
    }
    return s;
}

enum class Fault { None, Read, Write, SinkTakesNothing, InClose, OutClose };

struct Plan {
    std::vector<std::size_t> reads;
    std::size_t sinkChunk;
    Fault fault;
    std::size_t faultAt;
    korvane::Streams streams;
    std::size_t maxLines;  // for the translator alone
};

Plan readPlan(const std::uint8_t* h) {
    static constexpr Fault kFaults[8] = {Fault::None,    Fault::None,    Fault::Read,
                                         Fault::Write,   Fault::Read,    Fault::SinkTakesNothing,
                                         Fault::InClose, Fault::OutClose};
    static constexpr std::size_t kReadBlocks[16] = {1,   2,   3,   5,    7,    16,   31,    64,
                                                    100, 255, 256, 1000, 4093, 4096, 65536, 70000};
    static constexpr std::size_t kWriteBlocks[4] = {korvane::kMinTextBlock, 4099, 6000,
                                                    korvane::kStreamBlock};
    Plan p;
    p.fault = kFaults[h[0] & 7];
    p.streams.readBlock = kReadBlocks[h[0] >> 4];
    p.faultAt = static_cast<std::size_t>(h[1]) << 8 | h[2];
    p.sinkChunk = h[3] == 0 ? SIZE_MAX : std::size_t{h[3]} * 61;
    p.reads = {h[4], h[5], h[6], h[7]};
    p.streams.writeBlock = kWriteBlocks[h[8] & 3];
    p.streams.writerThread = (h[8] & 4) != 0;
    p.maxLines = h[9] == 0 ? SIZE_MAX : h[9] % 16 + 1;
    return p;
}

// The translator alone on the raw bytes, in calls cut where the read sizes
// say and stopped after maxLines lines, with every way of scanning, against
// translateChar on the text and against the reference.
void checkTranslator(std::string_view raw, const Plan& plan) {
    const std::string text = refText(raw);
    RefStyle style;
    const std::string want = dos(refTranslate(text, style));
    const auto same = [&](const korvane::StyleState& s) {
        return (s.Bold != 0) == style.bold && (s.Underlined != 0) == style.underlined &&
               (s.Red != 0) == style.red;
    };
    {
        SplitSink byteSink(SIZE_MAX);
        auto byteWriter = std::make_unique<korvane::TextWriter>(byteSink);
        korvane::StyleState byteState;
        for (char c : text) {
            korvane::translateChar(byteState, c, *byteWriter);
        }
        check(byteWriter->flush(), "writer failed");
        checkEqual(byteSink.text, want, "translateChar");
        check(same(byteState), "styles left open by translateChar");
    }
    const std::size_t stop = std::min(raw.find('\x1A'), raw.size());
    for (korvane::Scan scan : {korvane::Scan::Portable, korvane::Scan::Sse2, korvane::Scan::Avx2}) {
        if (!korvane::scanAvailable(scan)) {
            continue;
        }
        SplitSink runSink(plan.sinkChunk);
        auto runWriter = std::make_unique<korvane::TextWriter>(
            runSink, plan.streams.writeBlock,
            plan.streams.writerThread ? korvane::Overlap::Thread : korvane::Overlap::None);
        korvane::StyleState runState;
        std::size_t pos = 0;
        std::size_t lines = 0;
        bool ended = false;
        for (std::size_t i = 0; pos < raw.size() && !ended; ++i) {
            std::size_t n = plan.reads[i % plan.reads.size()];
            n = std::min(n == 0 ? raw.size() : n, raw.size() - pos);
            for (std::size_t at = pos; at < pos + n && !ended;) {
                const korvane::Translated t = korvane::translateText(
                    scan, runState, raw.data() + at, pos + n - at, plan.maxLines, *runWriter);
                check(t.used <= pos + n - at && t.lines <= plan.maxLines, "translated too much");
                check(t.ended || t.used == pos + n - at ||
                          (t.lines == plan.maxLines && raw[at + t.used - 1] == '\n'),
                      "stopped too early");
                lines += t.lines;
                ended = t.ended;
                at += t.used;
                if (ended) {
                    check(at == stop, "not stopped at the Ctrl-Z");
                }
            }
            pos += n;
        }
        check(runWriter->flush(), "writer failed");
        checkEqual(runSink.text, want, "translateText");
        check(same(runState), "styles left open by translateText");
        check(ended == (stop < raw.size()), "Ctrl-Z not reported");
        check(lines == static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
              "lines miscounted");
    }
}

// The console of a run that failed to write: marks, then the count of the
// lines read before the page failed, then the message.
bool plausibleWriteFailure(const std::string& out, long long maxLines) {
    const std::string tail = "Can't write out.html .\n";
    if (out.size() < tail.size() || out.compare(out.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    std::size_t i = out.find_first_not_of('#');
    long long lines = -1;
    int used = 0;
    if (i == std::string::npos ||
        std::sscanf(out.c_str() + i, "\n\n%lld lines converted\n%n", &lines, &used) != 1) {
        return false;
    }
    return lines >= 0 && lines <= maxLines &&
           i + static_cast<std::size_t>(used) + tail.size() == out.size();
}

void checkRun(std::string_view raw, const Plan& plan) {
    const std::string log(raw);
    SplitSource source(log, plan.reads);
    SplitSink sink(plan.sinkChunk);
    std::string_view delivered = raw;  // what the reader gets of the body before a failure
    bool readFails = false;
    switch (plan.fault) {
        case Fault::None:
            break;
        case Fault::Read:
            source.failAt = plan.faultAt % (raw.size() + 2);
            if (source.failAt <= log.size()) {
                delivered = delivered.substr(0, source.failAt);
                readFails = delivered.find('\x1A') == std::string_view::npos;
            }
            break;
        case Fault::Write:
            sink.failCall = plan.faultAt % 64;
            sink.failErrno = ENOSPC;
            break;
        case Fault::SinkTakesNothing:
            sink.failCall = plan.faultAt % 64;
            break;
        case Fault::InClose:
            source.closeErrno = EIO;
            break;
        case Fault::OutClose:
            sink.closeErrno = EIO;
            break;
    }

    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    check(out != nullptr && err != nullptr, "tmpfile");
    const int status = korvane::convertOpened("in.log", source, "out.html", sink,
                                              korvane::Console{out, err}, plan.streams);
    const std::string outText = contents(out);
    const std::string errText = contents(err);
    std::fclose(out);
    std::fclose(err);

    check(source.closed && sink.closed, "a stream was left open");
    const RefRun want = refRun(delivered);
    if (sink.calls > sink.failCall) {
        // The page failed: what it holds must be the start of the right page.
        check(status == 1, "a failed write reported as success");
        check(sink.text.size() < want.page.size(), "failed page as long as the whole");
        checkEqual(sink.text, want.page.substr(0, sink.text.size()), "start of a failed page");
        check(plausibleWriteFailure(outText, want.lines), "console of a failed write");
        checkEqual(errText,
                   std::string("korvane: out.html: ") +
                       std::strerror(sink.failErrno != 0 ? sink.failErrno : EIO) + "\n",
                   "reason of a failed write");
        return;
    }
    checkEqual(sink.text, want.page, "page");
    std::string console = want.console;
    std::string reason;
    if (readFails) {
        console += "Can't read in.log .\n";
        reason = "korvane: in.log: " + std::string(std::strerror(EIO)) + "\n";
    }
    if (source.closeErrno != 0) {
        console += "Can't close in.log .\n";
        reason += "korvane: in.log: " + std::string(std::strerror(EIO)) + "\n";
    }
    if (sink.closeErrno != 0) {
        console += "Can't close out.html .\n";
        reason += "korvane: out.html: " + std::string(std::strerror(EIO)) + "\n";
    }
    checkEqual(outText, console, "console");
    checkEqual(errText, reason, "reasons");
    check(status == (reason.empty() ? 0 : 1), "exit status");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t header[kHeader] = {};
    if (size > 0) {
        std::memcpy(header, data, std::min(size, kHeader));
    }
    const Plan plan = readPlan(header);
    const std::string_view raw =
        size > kHeader
            ? std::string_view(reinterpret_cast<const char*>(data + kHeader), size - kHeader)
            : std::string_view();
    checkTranslator(raw, plan);
    checkRun(raw, plan);
    return 0;
}
