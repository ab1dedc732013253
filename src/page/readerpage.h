// The reader page's translator: each line of the log as a <div> of its own,
// with its number, the speaking nick in its colour, the addresses as links
// and the formatting codes as mIRC spans. The raw bytes are read by the
// reading loop of the code sets' driver, which hands on each line's text;
// only the line being read is kept, so that memory stays flat however long
// a line is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "codes/mirc.h"
#include "codes/translator.h"
#include "io/blockio.h"
#include "page/formats.h"
#include "page/lines.h"
#include "page/links.h"
#include "page/nicks.h"
#include "page/page.h"
#include "page/pageoptions.h"
#include "text/charset.h"

namespace korvane {

class ReaderTranslator;
// The reader page's translator for a run as the options ask for it.
std::unique_ptr<ReaderTranslator> makeReaderTranslator(const PageOptions& options,
                                                       TextWriter& page);

class ReaderTranslator final : public Translator, private LineConsumer {
  public:
    // The codes the log is read with; the UTF-8 repair and escaping where
    // the page is UTF-8. The reading and the scans are `kernel`'s.
    ReaderTranslator(TextWriter& page, CodeSet codes, bool utf8, Kernel kernel = chosenKernel());

    // How the lines are read, the generic rules until told; and whether the
    // user@host of the lines is left out. Before the first line.
    void setFormat(LogFormat format) { format_ = format; }
    void hideHosts(bool hide) { hideHosts_ = hide; }

    // How far a client's theme paints a line (see theme_).
    enum class Theme : std::uint8_t { None, Time, Nick, Line };

    Taken translate(std::string_view raw, std::size_t maxLines) override;
    void finish() override;

    // Where the lines are translated in blocks, some by other translators:
    // the next bytes start line `number` (counted from 1), and the nicks
    // have the colours that the lines before it gave them. Only between
    // lines; nothing once a Ctrl-Z has ended the text.
    void resumeAt(std::uint64_t number) override;
    void takeColours(const NickColours& colours);
    // The colours `ahead`, a NickChangeScan, has found.
    void startFrom(const AheadScan& ahead) override;
    // Takes the memory of the nick colours now, in this thread.
    void reserveColours() { nicks_.reserve(); }

  private:
    // What is held of a line at most. A long line is written in pieces of
    // about this size; only a possible address (up to kMaxLinkLength) and a
    // little context for it stay held between them.
    static constexpr std::size_t kHold = 8 * 1024;
    // The bytes kept before an address candidate, so that findLink() can
    // tell whether it starts a word: a colour code with its longest colours.
    static constexpr std::size_t kContext = 16;
    static_assert(kHold >= kLineLookahead && kHold > kMaxLinkLength + 1 + kContext + 1024);
    // The scans read whole windows; past the held bytes, the buffer has
    // room for one.
    static constexpr std::size_t kScanPad = kLineWindow;
    static constexpr std::size_t kWindow = kLineWindow;
    // Room for one call into the mIRC codes.
    static constexpr std::size_t kCodeRoom = MircCodes::kMaxStep + MircCodes::kStoreSlop;

    // The reading loop's: the line's next run of text.
    bool run(const char* data, std::size_t size, bool ends) override;

    void append(const char* data, std::size_t size);
    // Writes the whole line [line, line + size) as it stands in the raw bytes.
    void writeLine(const char* line, std::size_t size);
    // Writes what can be written of the line held: all of it when `complete`.
    void pump(bool complete);
    void startLine(bool complete);
    // Writes the whole line held, started, with no byte of it written yet,
    // where it holds no address; false where it may.
    bool writeWhole();
    // Whether the line starts as most do, "... <nick>", with plain text up
    // to the '<' and in the nick: then writeStart() writes that much at once.
    bool plainStart();
    void writeStart();
    // Writes held bytes [done_, upTo), no line end among them.
    void writeUpTo(std::size_t upTo);
    void closeLine();

    // A window of bytes at a time is looked at once for every byte that is
    // no plain text, and the plain text between is copied as it stands.
    void writeRaw(std::string_view raw);
    // The text from p on through the repair, as far as it must go: over
    // bytes from 0x80 up, and while a sequence is held. Stops at a code
    // byte or `end`; returns where it stopped.
    const char* writeRepaired(const char* p, const char* end);
    // Whether the line's text from `from` on may hold an address.
    bool mayHoldLink(std::size_t from);
    // The window that p stands in, and what it holds.
    struct Scanned;
    Scanned windowOf(const char* p);
    void writeLineStart(LineKind kind);
    void nextLineNumber();
    void writeCode(char c);
    void writeEscaped(const char* data, std::size_t size);
    void interruptRepair();
    void endInline();

    TextWriter& page_;
    const CodeSet codes_;
    const bool utf8_;
    MircCodes mirc_;
    Utf8Repair repair_;
    NickColours nicks_;
    // The classic set's red, mapped onto a mIRC colour.
    bool red_ = false;

    const LineStops stops_;
    const ReadLinesFn readLines_;
    const ScanStopsFn scanStops_;
    LineReading reading_;
    std::string_view raw_;  // the bytes being translated

    // The line held: bytes [0, size_) of data_, the line's bytes from
    // offset_ on; those before done_ are written. data_ is buf_, or the raw
    // bytes themselves while a whole line that stands in them is written
    // (inPlace_).
    std::array<char, kHold + kScanPad> buf_{};
    const char* data_ = buf_.data();
    bool inPlace_ = false;
    // The end of the memory that may be read from data_ on: a scan that
    // reaches past it reads a copy instead.
    const char* readable_ = buf_.data() + buf_.size();
    // A window and what it holds, a bit for each byte: those that are no
    // plain text (TAB among them), and the ':' and '.' around which
    // addresses are looked for.
    struct Scanned {
        const char* base = nullptr;
        std::uint64_t stops = 0;
        std::uint64_t linkMarks = 0;
    };
    // The windows of buf_ scanned last, the even one and the odd one,
    // where their bytes still stand as they were (else `base` is null).
    // Two, so that the search for addresses and the writing each find a
    // line of two windows scanned.
    std::array<Scanned, 2> scanned_{};
    void forgetScans() { scanned_[0].base = scanned_[1].base = nullptr; }
    std::size_t size_ = 0;
    std::size_t done_ = 0;
    std::size_t offset_ = 0;
    bool started_ = false;  // the line's start is written
    // The colour of the line's nick over [nickBegin_, nickEnd_) of the line;
    // none where nickEnd_ is 0. Addresses are looked for from linkFrom_ on.
    std::size_t nickBegin_ = 0;
    std::size_t nickEnd_ = 0;
    unsigned nickColour_ = 0;
    bool inNick_ = false;
    std::size_t linkFrom_ = 0;
    // Where the line's markup goes, in the order of the line, all within
    // its first kLineLookahead bytes: the timestamp's span, the nick's, and
    // the host left out (writing goes on at `to`).
    enum class Mark : std::uint8_t { TimeStart, TimeEnd, NickStart, NickEnd, Skip };
    struct LineMark {
        std::size_t at = 0;
        std::size_t to = 0;
        Mark what = Mark::TimeStart;
    };
    std::array<LineMark, 5> marks_{};
    std::size_t markCount_ = 0;
    std::size_t nextMark_ = 0;
    void addMark(std::size_t at, Mark what, std::size_t to = 0);
    // Writes the next mark's markup at `out`, which has room for it.
    char* writeMark(char* out);
    // Where writeRaw() writes the next mark, within the bytes it writes;
    // null where pump() does.
    const char* boundary_ = nullptr;
    // How far the client's theme goes, which shows in the page's colours:
    // nowhere, over the timestamp, up to the nick's end, or over the whole
    // of an event's line. The codes' colours show again past it.
    Theme theme_ = Theme::None;
    void showColoursPast(Theme end) {
        if (theme_ == end) {
            mirc_.showColours();
        }
    }
    LogFormat format_ = LogFormat::Generic;
    bool hideHosts_ = false;

    std::uint64_t lineNumber_ = 1;
    // The start of line lineNumber_ as formatLineStart() writes it for a
    // line of no class: made whole when the count of digits grows, else
    // changed only in the digits that change, and stored in one fixed copy.
    // A line with a class gets its class where the id ends.
    struct LineStartText {
        std::array<char, kMaxLineStart> text{};
        std::size_t size = 0;
        std::array<std::size_t, 3> numbers{};  // where the number stands in it
    };
    LineStartText lineStart_{};
    std::size_t numberSize_ = 1;
    void makeLineStarts();
    // Each nick colour's opening tag, made once and stored in one copy.
    static constexpr std::size_t kNickStartRoom = 32;
    static_assert(kNickStartRoom >= kMaxNickStart);
    struct NickStart {
        std::array<char, kNickStartRoom> text{};
        std::size_t size = 0;
    };
    using NickStarts = std::array<NickStart, kNickColours>;
    static NickStarts makeNickStarts();
    const NickStarts nickStarts_;
    bool openLine_ = false;
    bool ended_ = false;
    bool finished_ = false;
};

// Windows stand at multiples of their size from the line's start, so that
// a line of one window, as most are, is looked at in one.
inline ReaderTranslator::Scanned ReaderTranslator::windowOf(const char* p) {
    const auto offset = static_cast<std::size_t>(p - data_) & ~(kWindow - 1);
    const char* const base = data_ + offset;
    if (inPlace_) {
        // From the windows of the raw bytes that the reading loop scanned,
        // shifted; bits past the line's end are no part of it.
        const auto at = static_cast<std::size_t>(base - raw_.data());
        const WindowStops* const raw = reading_.windows.data() + at / kWindow;
        const unsigned shift = at % kWindow;
        if (shift == 0) {
            return {base, raw[0].stops, raw[0].marks};
        }
        return {base, raw[0].stops >> shift | raw[1].stops << (kWindow - shift),
                raw[0].marks >> shift | raw[1].marks << (kWindow - shift)};
    }
    Scanned& window = scanned_[(offset / kWindow) & 1];
    if (window.base != base) {
        const WindowStops found =
            scanStops_(base, std::min(static_cast<std::size_t>(readable_ - base), kWindow), stops_);
        window = {base, found.stops, found.marks};
    }
    return window;
}

}  // namespace korvane
