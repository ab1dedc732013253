// Feeds arbitrary bytes through the real reader, translator and writer, in
// memory, and compares what they give with a reference kept deliberately
// naive: one byte at a time, no fast path, the byte table written out again
// here. Any difference, or any fault the sanitizers see, aborts.
//
// The first kHeader bytes of an input are not part of the log: they choose
// how the log is cut into reads, how much the page sink takes a call, which
// fault to inject and where, the block sizes of reader and writer (small, so
// that block edges fall inside the fuzzed bytes), whether the page is written
// by a thread of its own, which options the run has (none, the UTF-8
// repair, the mIRC codes, or both), how many threads translate the lines,
// and how many lines a translation call may take. Everything after the
// header is the log.
//
// The repair and the mIRC codes have references of their own here, just as
// naive: a decoder that tries a whole sequence at each byte, and the mIRC
// codes read with the whole text in view instead of byte by byte, with a
// palette of their own. The translator alone runs with every kernel; a
// whole run with the one KORVANE_KERNEL pins.
//
// The reader page has no reference: it is parsed instead. Every tag must be
// one of the few the page writes, properly nested, one <div> for each line
// of the log; every href a line of the page or an address of a linked
// scheme that stays inside its quotes; the text between the tags free of
// raw markup, controls and, in UTF-8, C1 controls. Cut into the plan's
// steps, the page must be the one of a single step, and translated on the
// plan's threads, the one of the run's own thread.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "codes/classic.h"
#include "codes/mirc.h"
#include "codes/translator.h"
#include "io/blockio.h"
#include "page/readerpage.h"
#include "run/convert.h"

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

// ---- The UTF-8 repair's reference ----------------------------------------

void refAppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// windows-1252 as browsers decode 0x80 to 0x9F; every other byte is itself.
constexpr std::uint32_t kRef1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// At each byte: a whole valid sequence is copied, anything else is one byte
// taken as windows-1252.
std::string refRepair(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        const auto lead = static_cast<unsigned char>(in[i]);
        const std::size_t n = lead < 0x80                   ? 1
                              : lead >= 0xC0 && lead < 0xE0 ? 2
                              : lead >= 0xE0 && lead < 0xF0 ? 3
                              : lead >= 0xF0 && lead < 0xF8 ? 4
                                                            : 0;
        bool valid = n != 0 && i + n <= in.size();
        std::uint32_t cp = n == 1   ? lead
                           : n == 2 ? lead & 0x1Fu
                           : n == 3 ? lead & 0x0Fu
                                    : lead & 0x07u;
        for (std::size_t k = 1; valid && k < n; ++k) {
            const auto b = static_cast<unsigned char>(in[i + k]);
            valid = (b & 0xC0) == 0x80;
            cp = cp << 6 | (b & 0x3Fu);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && cp >= least[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            out.append(in.substr(i, n));
            i += n;
            continue;
        }
        refAppendUtf8(out, lead >= 0x80 && lead < 0xA0 ? kRef1252[lead - 0x80] : lead);
        ++i;
    }
    return out;
}

// The classic codes with the repair: each run of the bytes that pass
// unchanged is repaired as one text.
std::string refTranslateRepaired(std::string_view text, RefStyle& style) {
    const std::string_view special("\x02\x16\x1F\x07\t<>\n", 8);
    std::string out;
    std::size_t run = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || special.find(text[i]) != std::string_view::npos) {
            out += refRepair(text.substr(run, i - run));
            if (i < text.size()) {
                out += refTranslate(text.substr(i, 1), style);
            }
            run = i + 1;
        }
    }
    return out;
}

// ---- The mIRC codes' reference -------------------------------------------

struct RefLook {
    bool bold = false, italic = false, underlined = false, struck = false, mono = false;
    long fg = -1, bg = -1;  // -1 for the page's own
    bool operator==(const RefLook& o) const {
        return bold == o.bold && italic == o.italic && underlined == o.underlined &&
               struck == o.struck && mono == o.mono && fg == o.fg && bg == o.bg;
    }
};

std::string refCss(const RefLook& look) {
    std::vector<std::string> parts;
    if (look.bold) {
        parts.push_back("font-weight:bold");
    }
    if (look.italic) {
        parts.push_back("font-style:italic");
    }
    if (look.underlined || look.struck) {
        parts.push_back(std::string("text-decoration:") + (look.underlined && look.struck
                                                               ? "underline line-through"
                                                           : look.underlined ? "underline"
                                                                             : "line-through"));
    }
    if (look.mono) {
        parts.push_back("font-family:monospace");
    }
    char colour[8];
    if (look.fg >= 0) {
        std::snprintf(colour, sizeof colour, "#%06lX", look.fg);
        parts.push_back(std::string("color:") + colour);
    }
    if (look.bg >= 0) {
        std::snprintf(colour, sizeof colour, "#%06lX", look.bg);
        parts.push_back(std::string("background-color:") + colour);
    }
    std::string css;
    for (const std::string& part : parts) {
        css += (css.empty() ? "" : ";") + part;
    }
    return css;
}

std::size_t refDigits(std::string_view text, std::size_t at, std::size_t most, bool hex) {
    std::size_t n = 0;
    while (n < most && at + n < text.size() &&
           (hex ? std::isxdigit(static_cast<unsigned char>(text[at + n]))
                : std::isdigit(static_cast<unsigned char>(text[at + n])))) {
        ++n;
    }
    return n;
}

// Colours 0 to 98 as the modern IRC formatting documentation lists them: the
// sixteen of the first clients, then six rows of twelve hues and a row of
// greys. 99 is the default.
constexpr long kRefPalette[99] = {
    0xFFFFFF, 0x000000, 0x00007F, 0x009300, 0xFF0000, 0x7F0000, 0x9C009C, 0xFC7F00,  // 0
    0xFFFF00, 0x00FC00, 0x009393, 0x00FFFF, 0x0000FC, 0xFF00FF, 0x7F7F7F, 0xD2D2D2,  // 8
    0x470000, 0x472100, 0x474700, 0x324700, 0x004700, 0x00472C, 0x004747, 0x002747,  // 16
    0x000047, 0x2E0047, 0x470047, 0x47002A, 0x740000, 0x743A00, 0x747400, 0x517400,  // 24
    0x007400, 0x007449, 0x007474, 0x004074, 0x000074, 0x4B0074, 0x740074, 0x740045,  // 32
    0xB50000, 0xB56300, 0xB5B500, 0x7DB500, 0x00B500, 0x00B571, 0x00B5B5, 0x0063B5,  // 40
    0x0000B5, 0x7500B5, 0xB500B5, 0xB5006B, 0xFF0000, 0xFF8C00, 0xFFFF00, 0xB2FF00,  // 48
    0x00FF00, 0x00FFA0, 0x00FFFF, 0x008CFF, 0x0000FF, 0xA500FF, 0xFF00FF, 0xFF0098,  // 56
    0xFF5959, 0xFFB459, 0xFFFF71, 0xCFFF60, 0x6FFF6F, 0x65FFC9, 0x6DFFFF, 0x59B4FF,  // 64
    0x5959FF, 0xC459FF, 0xFF66FF, 0xFF59BC, 0xFF9C9C, 0xFFD39C, 0xFFFF9C, 0xE2FF9C,  // 72
    0x9CFF9C, 0x9CFFDB, 0x9CFFFF, 0x9CD3FF, 0x9C9CFF, 0xDC9CFF, 0xFF9CFF, 0xFF94D3,  // 80
    0x000000, 0x131313, 0x282828, 0x363636, 0x4D4D4D, 0x656565, 0x818181, 0x9F9F9F,  // 88
    0xBCBCBC, 0xE2E2E2, 0xFFFFFF,                                                    // 96
};

long refColour(std::string_view digits) {
    const int number = std::stoi(std::string(digits));
    return number < 99 ? kRefPalette[number] : -1;
}

// The text (CRs gone, nothing from a Ctrl-Z on) under the mIRC codes: each
// piece of text opens the span its look needs unless it is open already.
std::string refMirc(std::string_view text, bool repair) {
    std::string out;
    RefLook style;
    bool reversed = false;
    bool open = false;
    RefLook openLook;
    std::string run;  // plain bytes not yet written
    const auto look = [&] {
        RefLook l = style;
        if (reversed) {
            l.fg = style.bg < 0 ? 0xFFFFFF : style.bg;
            l.bg = style.fg < 0 ? 0x000000 : style.fg;
        }
        return l;
    };
    const auto close = [&] {
        if (open) {
            out += "</span>";
            open = false;
        }
    };
    const auto piece = [&](const std::string& s) {
        if (s.empty()) {
            return;
        }
        const RefLook l = look();
        if (!open || !(l == openLook)) {
            close();
            if (!(l == RefLook{})) {
                out += "<span style=\"" + refCss(l) + "\">";
                open = true;
                openLook = l;
            }
        }
        out += s;
    };
    const auto flush = [&] {
        piece(repair ? refRepair(run) : run);
        run.clear();
    };
    const std::string_view special("\x02\x03\x04\x0F\x11\x16\x1D\x1E\x1F\x07\t<>\n", 14);
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i++];
        if (special.find(c) == std::string_view::npos) {
            run += c;
            continue;
        }
        flush();
        switch (c) {
            case 0x02:
                style.bold = !style.bold;
                break;
            case 0x1D:
                style.italic = !style.italic;
                break;
            case 0x1F:
                style.underlined = !style.underlined;
                break;
            case 0x1E:
                style.struck = !style.struck;
                break;
            case 0x11:
                style.mono = !style.mono;
                break;
            case 0x16:
                reversed = !reversed;
                break;
            case 0x0F:
                style = RefLook{};
                reversed = false;
                break;
            case 0x03: {
                const std::size_t fg = refDigits(text, i, 2, false);
                if (fg == 0) {
                    style.fg = style.bg = -1;
                    break;
                }
                style.fg = refColour(text.substr(i, fg));
                i += fg;
                if (i < text.size() && text[i] == ',') {
                    const std::size_t bg = refDigits(text, i + 1, 2, false);
                    if (bg > 0) {
                        style.bg = refColour(text.substr(i + 1, bg));
                        i += 1 + bg;
                    }
                }
                break;
            }
            case 0x04: {
                if (refDigits(text, i, 6, true) < 6) {
                    style.fg = style.bg = -1;
                    break;
                }
                style.fg = std::stol(std::string(text.substr(i, 6)), nullptr, 16);
                i += 6;
                if (i < text.size() && text[i] == ',' && refDigits(text, i + 1, 6, true) == 6) {
                    style.bg = std::stol(std::string(text.substr(i + 1, 6)), nullptr, 16);
                    i += 7;
                }
                break;
            }
            case 0x07:
                piece("\n[*bell*]\n");
                break;
            case '\t':
                piece(" ^ ");
                break;
            case '<':
                piece("&lt;");
                break;
            case '>':
                piece("&gt;");
                break;
            case '\n':
                close();
                out += "<br>\n";
                style = RefLook{};
                reversed = false;
                break;
        }
    }
    flush();
    close();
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
const std::string kUtf8PageHead =
    "<html>\n<head>\n\t<meta charset=utf-8>\n\t<title>Untitled</title>\n"
    "\t<meta name=GENERATOR content=Zuda Korvane 1.0>\n</head>\n\n<body>\n\n<p>\n";
const std::string kPageTail = "</p>\n\n</body>\n\n</html>\n\n";

struct RefRun {
    std::string page;
    std::string console;  // progress marks and the count line
    long long lines = 0;
};

// A run on `raw` with the given options. The console does not depend on
// them.
RefRun refRun(std::string_view raw, const korvane::PageOptions& options) {
    const std::string text = refText(raw);
    const bool repair = options.charset == "utf-8";
    RefStyle style;
    RefRun r;
    const std::string body = options.codes == korvane::CodeSet::Mirc ? refMirc(text, repair)
                             : repair ? refTranslateRepaired(text, style)
                                      : refTranslate(text, style);
    r.page = dos((repair ? kUtf8PageHead : kPageHead) + body + kPageTail);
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

// What a whole run printed, and its exit status.
struct RunOutput {
    int status = 0;
    std::string out;
    std::string err;
};

RunOutput runOpened(SplitSource& source, SplitSink& sink, const korvane::Streams& streams,
                    const korvane::PageOptions& options) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    check(out != nullptr && err != nullptr, "tmpfile");
    RunOutput run;
    run.status = korvane::convertOpened("in.log", source, "out.html", sink,
                                        korvane::Console{out, err}, streams, options)
                             .outcome == korvane::Outcome::Converted
                     ? 0
                     : 1;
    run.out = contents(out);
    run.err = contents(err);
    std::fclose(out);
    std::fclose(err);
    return run;
}

enum class Fault { None, Read, Write, SinkTakesNothing, InClose, OutClose };

struct Plan {
    std::vector<std::size_t> reads;
    std::size_t sinkChunk;
    Fault fault;
    std::size_t faultAt;
    korvane::Streams streams;
    korvane::PageOptions options;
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
    p.options.charset = (h[8] & 8) != 0 ? "utf-8" : "";
    p.options.codes = (h[8] & 16) != 0 ? korvane::CodeSet::Mirc : korvane::CodeSet::Classic;
    // 0: the lines translated in the run's own thread; else by 1 to 3
    // threads beside it.
    p.streams.translators = h[8] >> 6;
    p.maxLines = h[9] == 0 ? SIZE_MAX : h[9] % 16 + 1;
    return p;
}

// translateChar on the text, against the reference.
void checkTranslateChar(std::string_view raw) {
    const std::string text = refText(raw);
    RefStyle style;
    const std::string want = dos(refTranslate(text, style));
    SplitSink sink(SIZE_MAX);
    auto writer = std::make_unique<korvane::TextWriter>(sink);
    korvane::StyleState state;
    for (char c : text) {
        korvane::translateChar(state, c, *writer);
    }
    check(writer->flush(), "writer failed");
    checkEqual(sink.text, want, "translateChar");
    check((state.bold != 0) == style.bold && (state.underlined != 0) == style.underlined &&
              (state.red != 0) == style.red,
          "styles left open by translateChar");
}

// The translator alone, through the one driver, on the raw bytes in steps
// cut where the read sizes say and stopped after maxLines lines, with every
// kernel, against the reference of its code set; each step's report against
// the bytes it took.
template <class Codes>
void checkTranslator(std::string_view raw, const Plan& plan, bool repair) {
    const std::string text = refText(raw);
    RefStyle style;
    constexpr bool mirc = std::is_same_v<Codes, korvane::MircCodes>;
    const std::string want = dos(mirc     ? refMirc(text, repair)
                                 : repair ? refTranslateRepaired(text, style)
                                          : refTranslate(text, style));
    const std::size_t stop = std::min(raw.find('\x1A'), raw.size());
    for (korvane::Kernel kernel : korvane::kKernels) {
        if (!korvane::kernelAvailable(kernel)) {
            continue;
        }
        SplitSink sink(plan.sinkChunk);
        auto writer = std::make_unique<korvane::TextWriter>(
            sink, plan.streams.writeBlock,
            plan.streams.writerThread ? korvane::Overlap::Thread : korvane::Overlap::None);
        korvane::Driver<Codes> translator(*writer, repair, kernel);
        std::size_t pos = 0;
        std::size_t lines = 0;
        bool ended = false;
        bool open = false;
        for (std::size_t i = 0; pos < raw.size() && !ended; ++i) {
            std::size_t n = plan.reads[i % plan.reads.size()];
            n = std::min(n == 0 ? raw.size() : n, raw.size() - pos);
            for (std::size_t at = pos; at < pos + n && !ended;) {
                const std::string_view data = raw.substr(at, pos + n - at);
                const korvane::Taken t = translator.translate(data, plan.maxLines);
                check(t.used <= data.size() && t.lines <= plan.maxLines, "translated too much");
                check(t.ended || t.used == data.size() ||
                          (t.lines == plan.maxLines && data[t.used - 1] == '\n'),
                      "stopped too early");
                const std::string_view took = data.substr(0, t.used);
                check(
                    t.lines == static_cast<std::size_t>(std::count(took.begin(), took.end(), '\n')),
                    "line ends miscounted in a step");
                check(t.text == t.used - static_cast<std::size_t>(
                                             std::count(took.begin(), took.end(), '\r')),
                      "text characters miscounted in a step");
                if (const std::size_t last = took.find_last_not_of('\r');
                    last != std::string_view::npos) {
                    open = took[last] != '\n';
                }
                check(t.openLine == open, "open line misreported");
                lines += t.lines;
                ended = t.ended;
                at += t.used;
                if (ended) {
                    check(at == stop, "not stopped at the Ctrl-Z");
                }
            }
            pos += n;
        }
        translator.finish();
        check(writer->flush(), "writer failed");
        checkEqual(sink.text, want,
                   mirc ? (repair ? "mirc with the repair" : "mirc")
                        : (repair ? "classic with the repair" : "classic"));
        check(ended == (stop < raw.size()), "Ctrl-Z not reported");
        check(lines == static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
              "lines miscounted");
        if constexpr (!mirc) {
            const korvane::StyleState s = translator.codes().styles();
            check((s.bold != 0) == style.bold && (s.underlined != 0) == style.underlined &&
                      (s.red != 0) == style.red,
                  "styles left open by the translator");
        }
    }
}

// ---- The reader page ----------------------------------------------------

bool startsWith(std::string_view s, std::size_t at, std::string_view prefix) {
    return s.substr(at, prefix.size()) == prefix;
}

// The digits from `at`; at least one, else npos.
std::size_t skipDigits(std::string_view s, std::size_t at) {
    const std::size_t from = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
        ++at;
    }
    return at > from ? at : std::string_view::npos;
}

// ---- Hosts, the slow way --------------------------------------------------

std::vector<std::string> splitOn(std::string_view s, char sep) {
    std::vector<std::string> parts(1);
    for (char c : s) {
        if (c == sep) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

bool allOf(const std::string& s, const char* set) {
    return !s.empty() && s.find_first_not_of(set) == std::string::npos;
}

constexpr const char* kDecimal = "0123456789";
constexpr const char* kHex = "0123456789abcdefABCDEF";

bool decimalOctet(const std::string& part) {
    return allOf(part, kDecimal) && part.size() <= 3 && (part.size() == 1 || part[0] != '0') &&
           std::stoi(part) <= 255;
}

bool dottedQuad(std::string_view host) {
    const std::vector<std::string> parts = splitOn(host, '.');
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), decimalOctet);
}

// RFC 4291's text form: eight groups, or fewer where one "::" stands for at
// least one, the last two perhaps a dotted quad.
bool ipv6(std::string_view address) {
    std::string text(address);
    std::size_t groups = 0;
    const std::size_t quad = text.rfind(':');
    if (quad != std::string::npos && text.find('.', quad) != std::string::npos) {
        if (!dottedQuad(std::string_view(text).substr(quad + 1))) {
            return false;
        }
        text = text.substr(0, quad + 1) + "0:0";
    }
    const std::size_t gap = text.find("::");
    std::vector<std::string> parts;
    if (gap == std::string::npos) {
        parts = splitOn(text, ':');
    } else {
        if (text.find("::", gap + 1) != std::string::npos) {
            return false;
        }
        for (const std::string& side : {text.substr(0, gap), text.substr(gap + 2)}) {
            if (!side.empty()) {
                for (const std::string& part : splitOn(side, ':')) {
                    parts.push_back(part);
                }
            }
        }
    }
    for (const std::string& part : parts) {
        if (!allOf(part, kHex) || part.size() > 4) {
            return false;
        }
        ++groups;
    }
    return gap == std::string::npos ? groups == 8 : groups <= 7;
}

// The letters beyond ASCII that the page takes in a host, by range.
bool plainLetter(char32_t c) {
    static const char32_t kRanges[][2] = {
        {0xDF, 0xF6},     {0xF8, 0xFF},     {0x3AC, 0x3CE},   {0x430, 0x45F},   {0x3041, 0x3096},
        {0x309D, 0x309E}, {0x30A1, 0x30FA}, {0x30FC, 0x30FE}, {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3},
    };
    for (const auto& range : kRanges) {
        if (c >= range[0] && c <= range[1]) {
            return true;
        }
    }
    // Latin Extended-A, small letters only, less those that map.
    static const std::u32string kLatinA =
        U"āăąćĉċčďđēĕėęěĝğġģĥħĩīĭįıĵķĸĺļľłńņňŋōŏőœŕŗřśŝşšţťŧũūŭůűųŵŷźżž";
    return kLatinA.find(c) != std::u32string::npos;
}

// RFC 3492's decoder, as it is written there.
bool punycodeDecode(const std::string& in, std::u32string& out) {
    long long n = 128, i = 0, bias = 72;
    const std::size_t b = in.rfind('-') == std::string::npos ? 0 : in.rfind('-');
    out.clear();
    for (std::size_t j = 0; j < b; ++j) {
        out += static_cast<char32_t>(std::tolower(static_cast<unsigned char>(in[j])));
    }
    for (std::size_t in_ = b > 0 ? b + 1 : 0; in_ < in.size();) {
        const long long oldi = i;
        long long w = 1;
        for (long long k = 36;; k += 36) {
            if (in_ >= in.size()) {
                return false;
            }
            const int c = std::tolower(static_cast<unsigned char>(in[in_++]));
            const long long digit = c >= 'a' && c <= 'z'   ? c - 'a'
                                    : c >= '0' && c <= '9' ? c - '0' + 26
                                                           : -1;
            if (digit < 0) {
                return false;
            }
            i += digit * w;
            if (i > (1LL << 40)) {
                return false;
            }
            const long long t = k <= bias ? 1 : k >= bias + 26 ? 26 : k - bias;
            if (digit < t) {
                break;
            }
            w *= 36 - t;
        }
        long long delta = oldi == 0 ? (i - oldi) / 700 : (i - oldi) / 2;
        const auto points = static_cast<long long>(out.size()) + 1;
        delta += delta / points;
        long long k = 0;
        while (delta > 455) {
            delta /= 35;
            k += 36;
        }
        bias = k + 36 * delta / (delta + 38);
        n += i / points;
        i %= points;
        if (n > 0x10FFFF) {
            return false;
        }
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return true;
}

// Whether the host of an href is a valid host string, in the ASCII form the
// page writes hosts in.
bool validHrefHost(std::string_view host) {
    if (!host.empty() && host[0] == '[') {
        return host.back() == ']' && ipv6(host.substr(1, host.size() - 2));
    }
    std::vector<std::string> labels = splitOn(host, '.');
    if (labels.size() > 1 && labels.back().empty()) {
        labels.pop_back();
    }
    const std::string& last = labels.back();
    if (allOf(last, kDecimal) ||
        (last.size() >= 2 && last[0] == '0' && std::tolower(last[1]) == 'x' &&
         (last.size() == 2 || allOf(last.substr(2), kHex)))) {
        return dottedQuad(host);
    }
    std::size_t length = labels.size() - 1;
    for (const std::string& label : labels) {
        length += label.size();
        if (label.size() > 63 ||
            !allOf(label, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-")) {
            return false;
        }
        std::string lower = label;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (lower.rfind("xn--", 0) == 0) {
            std::u32string decoded;
            if (!punycodeDecode(lower.substr(4), decoded) ||
                std::none_of(decoded.begin(), decoded.end(),
                             [](char32_t c) { return c >= 0x80; })) {
                return false;
            }
            for (const char32_t c : decoded) {
                const bool ldh = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                if (!ldh && !plainLetter(c)) {
                    return false;
                }
            }
        }
    }
    return length <= 253;
}

// The host of an href of a linked scheme: after "//", to the port or the
// path.
std::string_view hrefHost(std::string_view href) {
    std::string_view rest = href.substr(href.find("//") + 2);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (!rest.empty() && rest[0] == '[') {
        return rest.substr(0, rest.find(']') + 1);
    }
    return rest.substr(0, rest.find(':'));
}

// Whether an href is one the reader page may write: a line of its own, or
// an address of a linked scheme whose characters need no quoting and whose
// host is valid. A "'" is one that URLs keep as it is (a sub-delimiter:
// "/it's" and "/it%27s" may name different things), and it cannot end the
// attribute's double quotes.
bool allowedHref(std::string_view href) {
    if (startsWith(href, 0, "#L")) {
        return skipDigits(href, 2) == href.size();
    }
    std::string lower(href.substr(0, 8));
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    bool scheme = false;
    for (const char* prefix : {"http://", "https://", "ftp://", "irc://", "ircs://"}) {
        scheme = scheme || startsWith(lower, 0, prefix);
    }
    for (char c : href) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || c == '"' || c == '<' || c == '>') {
            return false;
        }
    }
    return scheme && validHrefHost(hrefHost(href));
}

// Parses the lines of a reader page: every tag from the closed set the page
// writes, properly nested, each line one <div>, every href allowed, and the
// text between the tags with nothing raw that HTML would take for markup or
// reject. Returns the number of lines.
std::size_t checkReaderMarkup(std::string_view page, bool utf8) {
    std::size_t lines = 0;
    std::vector<char> open;  // 'd' div, 'a' link, 's' span
    std::size_t at = 0;
    while (at < page.size()) {
        const char c = page[at];
        if (c == '<') {
            const std::size_t end = page.find('>', at);
            check(end != std::string_view::npos, "a tag not closed");
            const std::string_view tag = page.substr(at, end + 1 - at);
            if (startsWith(tag, 0, "<div id=\"L")) {
                check(open.empty(), "a line inside another");
                const std::size_t n = skipDigits(tag, 10);
                // No class for a message; a class for each other kind of line,
                // with e for the channel's events.
                static const std::string_view kClasses[] = {"",
                                                            " class=\"e\"",
                                                            " class=\"act\"",
                                                            " class=\"notice\"",
                                                            " class=\"e join\"",
                                                            " class=\"e part\"",
                                                            " class=\"e quit\"",
                                                            " class=\"e kick\"",
                                                            " class=\"e nick\"",
                                                            " class=\"e topic\"",
                                                            " class=\"e mode\"",
                                                            " class=\"e status\""};
                check(n != std::string_view::npos &&
                          std::any_of(std::begin(kClasses), std::end(kClasses),
                                      [&](std::string_view c) {
                                          return tag.substr(n) == "\"" + std::string(c) + ">";
                                      }),
                      "a line's tag");
                ++lines;
                open.push_back('d');
            } else if (tag == "</div>") {
                check(open.size() == 1 && open.back() == 'd', "a line closed with tags open");
                open.pop_back();
                check(startsWith(page, end + 1, "\r\n"), "a line end after a line");
                at = end + 3;
                continue;
            } else if (startsWith(tag, 0, "<a ")) {
                check(!open.empty() && std::find(open.begin(), open.end(), 'a') == open.end(),
                      "a link outside a line or inside a link");
                std::string_view href;
                if (startsWith(tag, 0, "<a class=\"n\" href=\"")) {
                    href = tag.substr(19, tag.size() - 21);
                    check(tag.substr(tag.size() - 2) == "\">", "a line number's tag");
                } else {
                    check(startsWith(tag, 0, "<a href=\""), "a link's tag");
                    const std::size_t quote = tag.find('"', 9);
                    check(quote != std::string_view::npos, "an href not closed");
                    href = tag.substr(9, quote - 9);
                    check(tag.substr(quote) == "\" rel=\"nofollow noopener\">",
                          "an address left its attribute");
                }
                std::string decoded;
                for (std::size_t k = 0; k < href.size(); ++k) {
                    decoded += href[k];
                    if (href[k] == '&') {
                        check(startsWith(href, k, "&amp;"), "a raw & in an href");
                        k += 4;
                    }
                }
                check(allowedHref(decoded), "an href of no allowed scheme, or of no valid host");
                open.push_back('a');
            } else if (tag == "</a>") {
                check(!open.empty() && open.back() == 'a', "a link closed out of order");
                open.pop_back();
            } else if (startsWith(tag, 0, "<span class=\"c")) {
                const std::size_t n = skipDigits(tag, 14);
                check(n != std::string_view::npos && tag.substr(n) == "\">", "a nick's tag");
                check(!open.empty(), "a nick outside a line");
                open.push_back('s');
            } else if (tag == "<span class=\"t\">") {
                check(!open.empty(), "a timestamp outside a line");
                open.push_back('s');
            } else if (startsWith(tag, 0, "<span style=\"")) {
                check(tag.substr(tag.size() - 2) == "\">", "a span's tag");
                for (char k : tag.substr(13, tag.size() - 15)) {
                    // light-dark(#...,#...) among them.
                    check(std::isalnum(static_cast<unsigned char>(k)) || k == '-' || k == ':' ||
                              k == ';' || k == '#' || k == ' ' || k == '(' || k == ')' || k == ',',
                          "a span's style");
                }
                check(!open.empty(), "a span outside a line");
                open.push_back('s');
            } else if (tag == "</span>") {
                check(!open.empty() && open.back() == 's', "a span closed out of order");
                open.pop_back();
            } else {
                fail("a tag of no kind the page writes", std::string(tag), "");
            }
            at = end + 1;
            continue;
        }
        check(!open.empty(), "text outside a line");
        const auto b = static_cast<unsigned char>(c);
        check(c != '>' && (b >= 0x20 || c == '\t') && b != 0x7F, "a raw byte HTML rejects");
        check(!utf8 || b != 0xC2 || at + 1 >= page.size() ||
                  static_cast<unsigned char>(page[at + 1]) >= 0xA0 ||
                  static_cast<unsigned char>(page[at + 1]) < 0x80,
              "a raw C1 control in a UTF-8 page");
        if (c == '&') {
            const std::size_t semi = page.find(';', at);
            check(semi != std::string_view::npos && semi - at <= 8, "a raw &");
            const std::string_view ref = page.substr(at + 1, semi - at - 1);
            check(ref == "amp" || ref == "lt" || ref == "gt" ||
                      (startsWith(ref, 0, "#x") && ref.size() > 2 &&
                       ref.find_first_not_of("0123456789ABCDEF", 2) == std::string_view::npos),
                  "a character reference");
        }
        ++at;
    }
    check(open.empty(), "tags left open at the end");
    return lines;
}

// The reader page's translator in the steps the plan cuts, each report
// checked, and its page the same as in one step; the page parsed.
void checkReader(std::string_view raw, const Plan& plan) {
    const bool utf8 = !plan.options.charset.empty();
    const auto translate = [&](bool cut) {
        SplitSink sink(plan.sinkChunk);
        korvane::TextWriter writer(sink, plan.streams.writeBlock);
        korvane::ReaderTranslator reader(writer, plan.options.codes, utf8);
        std::size_t pos = 0;
        bool ended = false;
        bool open = false;
        for (std::size_t i = 0; pos < raw.size() && !ended; ++i) {
            std::size_t n = cut ? plan.reads[i % plan.reads.size()] : 0;
            n = std::min(n == 0 ? raw.size() : n, raw.size() - pos);
            for (std::size_t at = pos; at < pos + n && !ended;) {
                const std::string_view data = raw.substr(at, pos + n - at);
                const korvane::Taken t = reader.translate(data, cut ? plan.maxLines : SIZE_MAX);
                const std::string_view took = data.substr(0, t.used);
                check(t.lines == static_cast<std::size_t>(
                                     std::count(took.begin(), took.end(), '\n')) &&
                          t.text == t.used - static_cast<std::size_t>(
                                                 std::count(took.begin(), took.end(), '\r')),
                      "the reader page's step miscounted");
                check(t.ended || t.used == data.size() ||
                          (t.lines == plan.maxLines && data[t.used - 1] == '\n'),
                      "the reader page's step stopped too early");
                if (const std::size_t last = took.find_last_not_of('\r');
                    last != std::string_view::npos) {
                    open = took[last] != '\n';
                }
                check(t.openLine == open, "the reader page's open line misreported");
                ended = t.ended;
                at += t.used;
            }
            pos += n;
        }
        reader.finish();
        check(writer.flush(), "writer failed");
        return sink.text;
    };
    const std::string page = translate(true);
    checkEqual(page, translate(false), "the reader page in steps");
    const std::string text = refText(raw);
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
                              (text.empty() || text.back() == '\n' ? 0 : 1);
    check(checkReaderMarkup(page, utf8) == lines, "a line of the log without its <div>");

    // Whole runs: the lines translated by the plan's threads, whose nick
    // colours must go on across their blocks, against the run's own thread.
    if (plan.streams.translators > 0) {
        const auto readerRun = [&](int translators) {
            const std::string log(raw);
            SplitSource source(log, plan.reads);
            SplitSink sink(plan.sinkChunk);
            korvane::Streams streams = plan.streams;
            streams.translators = translators;
            korvane::PageOptions options = plan.options;
            options.page = korvane::PageKind::Reader;
            const RunOutput run = runOpened(source, sink, streams, options);
            check(run.status == 0, "a reader page's run failed");
            return run.out + run.err + sink.text;
        };
        checkEqual(readerRun(plan.streams.translators), readerRun(0), "the reader page on threads");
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

    const RunOutput run = runOpened(source, sink, plan.streams, plan.options);
    const int status = run.status;
    const std::string& outText = run.out;
    const std::string& errText = run.err;

    check(source.closed && sink.closed, "a stream was left open");
    const RefRun want = refRun(delivered, plan.options);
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
    checkTranslateChar(raw);
    checkTranslator<korvane::ClassicCodes>(raw, plan, false);
    checkTranslator<korvane::ClassicCodes>(raw, plan, true);
    checkTranslator<korvane::MircCodes>(raw, plan, (header[8] & 32) != 0);
    checkReader(raw, plan);
    checkRun(raw, plan);
    return 0;
}
