#include "readerpage.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "codes/classic.h"
#include "codes/common.h"
#include "htmlescape.h"
#include "nickchanges.h"
#include "page.h"

namespace korvane {

namespace {

using namespace std::string_view_literals;

// Room for one call into the mIRC codes.
constexpr std::size_t kCodeRoom = MircCodes::kMaxStep + MircCodes::kStoreSlop;

// The bytes each code set takes for codes; every other byte is text, shown
// as the escaping shows it.
constexpr std::array<bool, 256> makeCodeBytes(CodeSet codes) {
    std::array<bool, 256> bytes{};
    if (codes == CodeSet::Mirc) {
        for (const char c : {kMircBold, kMircColour, kMircHexColour, kMircReset, kMircMonospace,
                             kMircReverse, kMircItalic, kMircStrike, kMircUnderline}) {
            bytes[static_cast<unsigned char>(c)] = true;
        }
    } else {
        for (const char c : {kBoldCode, kUnderlineCode, kRedCode}) {
            bytes[static_cast<unsigned char>(c)] = true;
        }
    }
    return bytes;
}
constexpr std::array<bool, 256> kMircCodeBytes = makeCodeBytes(CodeSet::Mirc);
constexpr std::array<bool, 256> kClassicCodeBytes = makeCodeBytes(CodeSet::Classic);

// The codes that colour what follows them: before a nick, they give it its
// colour, and the nick colour stands back.
bool colours(CodeSet codes, char c) {
    if (codes == CodeSet::Mirc) {
        return c == kMircColour || c == kMircHexColour || c == kMircReverse;
    }
    return c == kRedCode;
}

// Where the colours of the codes start to show in a line: a client paints
// the timestamp, the nick and the whole of an event line by its theme, and
// only what people say by what they chose.
ReaderTranslator::Theme clientTheme(const LineStart& line, std::string_view head, CodeSet codes) {
    if (isEvent(line.kind)) {
        return ReaderTranslator::Theme::Line;
    }
    if (!line.nick.empty()) {
        return ReaderTranslator::Theme::Nick;
    }
    // A theme paints a timestamp with a code before it.
    const bool painted =
        !line.time.empty() &&
        std::any_of(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(line.time.end),
                    [codes](char c) { return colours(codes, c); });
    return painted ? ReaderTranslator::Theme::Time : ReaderTranslator::Theme::None;
}

// Whether an address may start around text[at], a ':' or a '.': every
// scheme linked has "://", and the rest start "www." in some case.
bool linkMark(const char* text, std::size_t at, std::size_t size) {
    if (text[at] == ':') {
        return size - at >= 3 && text[at + 1] == '/' && text[at + 2] == '/';
    }
    return at >= 3 && (text[at - 1] | 0x20) == 'w' && (text[at - 2] | 0x20) == 'w' &&
           (text[at - 3] | 0x20) == 'w';
}

// The scans look at this many bytes at once, one bit each.
constexpr std::size_t kWindow = kLineWindow;

constexpr std::string_view kLineClose = "</div>\r\n"sv;
static_assert(kLineClose.substr(0, kLineEnd.size()) == kLineEnd);

char* put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

}  // namespace

std::unique_ptr<ReaderTranslator> makeReaderTranslator(const PageOptions& options,
                                                       TextWriter& page) {
    auto reader = std::make_unique<ReaderTranslator>(page, options.codes, options.repairUtf8());
    reader->setFormat(options.format.value_or(LogFormat::Generic));
    reader->hideHosts(options.hideHosts);
    return reader;
}

// Windows stand at multiples of their size from the line's start, so that
// a line of one window, as most are, is looked at in one.
[[gnu::always_inline]] inline ReaderTranslator::Scanned ReaderTranslator::windowOf(const char* p) {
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

ReaderTranslator::NickStarts ReaderTranslator::makeNickStarts() {
    NickStarts starts{};
    for (unsigned colour = 0; colour < kNickColours; ++colour) {
        char text[kMaxNickStart];
        const char* end = formatNickStart(text, colour);
        NickStart& start = starts[colour];
        start.size = static_cast<std::size_t>(end - text);
        std::memcpy(start.text.data(), text, start.size);
    }
    return starts;
}

ReaderTranslator::ReaderTranslator(TextWriter& page, CodeSet codes, bool utf8, Kernel kernel)
    : page_(page),
      codes_(codes),
      utf8_(utf8),
      // What the writing stops at beyond the candidates: what it escapes,
      // and with the repair every byte from 0x80 up; and what an address
      // is looked for around.
      stops_{{'&', '\x7F'}, {':', '.'}, utf8},
      readLines_(readLinesFor(kernel)),
      scanStops_(scanStopsFor(kernel)),
      nickStarts_(makeNickStarts()) {
    mirc_.showReadable();
    makeLineStarts();
}

Taken ReaderTranslator::translate(std::string_view raw, std::size_t maxLines) {
    assert(maxLines >= 1);
    assert(!finished_);
    if (ended_) {
        Taken t;
        t.openLine = openLine_;
        t.ended = true;
        return t;
    }
    raw_ = raw;
    const Taken t = readLines_(reading_, raw, maxLines, *this, stops_);
    openLine_ = t.openLine;
    ended_ = t.ended;
    return t;
}

bool ReaderTranslator::run(const char* data, std::size_t size, bool ends) {
    // Most lines stand whole in the raw bytes, with no CR but the one of
    // their CR LF: they are written from there, unheld.
    if (ends && size_ == 0) {
        writeLine(data, size);
        return true;
    }
    if (size > 0) {
        append(data, size);
    }
    if (ends) {
        pump(true);
        closeLine();
    }
    return true;
}

void ReaderTranslator::resumeAt(std::uint64_t number) {
    // After a Ctrl-Z the text has ended: a block read ahead of it is never
    // written, and the line the Ctrl-Z cut is still to be finished.
    if (ended_) {
        return;
    }
    assert(size_ == 0 && !started_ && !openLine_);
    // Only the log's first line may start with a byte order mark.
    reading_.logStart = number == 1;
    if (number != lineNumber_) {
        lineNumber_ = number;
        makeLineStarts();
    }
}

void ReaderTranslator::takeColours(const NickColours& colours) {
    if (ended_) {
        return;
    }
    assert(size_ == 0 && !started_);
    nicks_ = colours;
}

void ReaderTranslator::startFrom(const AheadScan& ahead) {
    // The factory pairs the reader page with the scan of its nick changes.
    takeColours(static_cast<const NickChangeScan&>(ahead).colours());
}

void ReaderTranslator::finish() {
    assert(!finished_);
    finished_ = true;
    if (openLine_) {
        // What may have been a byte order mark at the log's start, in a
        // line that ends with the log.
        const std::string_view held = kByteOrderMark.substr(0, reading_.markHeld);
        append(held.data(), held.size());
        pump(true);
        closeLine();
    }
}

void ReaderTranslator::writeLine(const char* line, std::size_t size) {
    data_ = line;
    size_ = size;
    readable_ = raw_.data() + raw_.size();
    inPlace_ = true;
    startLine(true);
    if (!writeWhole()) {
        pump(true);
    }
    closeLine();
    data_ = buf_.data();
    readable_ = buf_.data() + buf_.size();
    inPlace_ = false;
}

void ReaderTranslator::append(const char* data, std::size_t size) {
    forgetScans();
    while (size > 0) {
        const std::size_t n = std::min(size, kHold - size_);
        std::memcpy(buf_.data() + size_, data, n);
        size_ += n;
        data += n;
        size -= n;
        if (size_ == kHold) {
            pump(false);
        }
    }
}

bool ReaderTranslator::writeWhole() {
    // Most lines hold no address: written whole, the nick's span and all.
    if (mayHoldLink(linkFrom_)) {
        return false;
    }
    if (plainStart()) {
        writeStart();
    } else {
        boundary_ = markCount_ != 0 ? data_ + marks_[0].at : nullptr;
    }
    writeUpTo(size_);
    boundary_ = nullptr;
    return true;
}

bool ReaderTranslator::plainStart() {
    // The nick's marks, after those of a timestamp, and nothing to leave out.
    const std::size_t nickMarks = markCount_ == 4 ? 2 : 0;
    if (nickEnd_ == 0 || nickBegin_ == 0 || nickEnd_ >= kWindow || (utf8_ && repair_.holding()) ||
        (markCount_ != 2 && markCount_ != 4) || marks_[nickMarks].what != Mark::NickStart ||
        marks_[nickMarks + 1].what != Mark::NickEnd) {
        return false;
    }
    // Nothing the writer stops at up to the nick's '>' but its '<'.
    const std::uint64_t upToEnd = (std::uint64_t{2} << nickEnd_) - 1;
    return data_[nickBegin_ - 1] == '<' && data_[nickEnd_] == '>' &&
           (windowOf(data_).stops & upToEnd) ==
               ((std::uint64_t{1} << (nickBegin_ - 1)) | (std::uint64_t{1} << nickEnd_));
}

void ReaderTranslator::writeStart() {
    // What the writing loop would do over these bytes, its stops known: the
    // mIRC codes see each text in turn and each end of the nick's span.
    const char* const open = data_ + nickBegin_ - 1;
    const char* const nick = data_ + nickBegin_;
    const char* const close = data_ + nickEnd_;
    char* out = page_.reserve(8 * kCodeRoom + 4 * kWindow + kNickStartRoom + 64);
    // Both texts lie in the first window: where a whole window can be read
    // from the line's start, each is one fixed copy.
    const bool fixed = static_cast<std::size_t>(readable_ - data_) >= 2 * kWindow;
    const auto text = [this, &out, fixed](const char* from, const char* to) {
        out = mirc_.text(from, to, out);
        if (fixed) {
            std::memcpy(out, from, kWindow);
        } else {
            std::memcpy(out, from, static_cast<std::size_t>(to - from));
        }
        out += to - from;
    };
    const auto escaped = [this, &out](const char* at) {
        const HtmlEscape& e = kTextEscapes[static_cast<unsigned char>(*at)];
        out = mirc_.text(at, at + 1, out);
        std::memcpy(out, e.text, sizeof e.text);
        out += e.size;
    };
    const char* from = data_;
    if (markCount_ == 4) {
        const char* const time = data_ + marks_[0].at;
        const char* const timeEnd = data_ + marks_[1].at;
        if (time > from) {
            text(from, time);
        }
        out = put(mirc_.endInline(out), kTimeStart);
        text(time, timeEnd);
        out = put(mirc_.endInline(out), kTimeEnd);
        showColoursPast(Theme::Time);
        from = timeEnd;
    }
    if (open > from) {
        text(from, open);
    }
    escaped(open);
    out = mirc_.endInline(out);
    const NickStart& start = nickStarts_[nickColour_ % kNickColours];
    std::memcpy(out, start.text.data(), kNickStartRoom);
    out += start.size;
    text(nick, close);
    out = put(mirc_.endInline(out), kNickEnd);
    showColoursPast(Theme::Nick);
    escaped(close);
    page_.commit(out);
    done_ = nickEnd_ + 1;
    nextMark_ = markCount_;
}

void ReaderTranslator::pump(bool complete) {
    if (!started_) {
        if (!complete && size_ < kLineLookahead) {
            return;
        }
        startLine(complete);
    }
    const std::string_view held(data_, size_);
    if (complete && done_ == 0 && offset_ == 0 && writeWhole()) {
        return;
    }
    while (done_ < size_) {
        const std::size_t at = offset_ + done_;
        if (nextMark_ < markCount_) {
            const LineMark& mark = marks_[nextMark_];
            if (at < mark.at) {
                writeUpTo(std::min(size_, mark.at - offset_));
                continue;
            }
            if (utf8_ && repair_.holding() && mark.what == Mark::Skip) {
                interruptRepair();
            }
            const std::size_t to = mark.what == Mark::Skip ? mark.to : at;
            page_.commit(writeMark(page_.reserve(kCodeRoom + kNickStartRoom)));
            done_ = std::min(size_, to - offset_);
            continue;
        }
        const std::size_t from = std::max(done_, linkFrom_ > offset_ ? linkFrom_ - offset_ : 0);
        if (from > done_) {
            writeUpTo(std::min(size_, from));
            continue;
        }
        if (complete && !mayHoldLink(done_)) {
            writeUpTo(size_);
            break;
        }
        // Only at the line's start is there no byte before the first held.
        const LinkSpan link = findLink(held, done_, offset_ != 0, complete);
        writeUpTo(link.begin);
        if (link.kind == LinkSpan::Kind::NeedMore) {
            break;
        }
        if (link.kind == LinkSpan::Kind::Link) {
            const std::string_view address = held.substr(link.begin, link.end - link.begin);
            endInline();
            writeLinkStart(page_, address, link.addScheme);
            writeUpTo(link.end);
            endInline();
            page_.writePlain(kLinkEnd);
        }
    }
    // Keep what findLink() still needs, and a little before it.
    if (!complete && done_ > kContext) {
        const std::size_t drop = done_ - kContext;
        std::memmove(buf_.data(), buf_.data() + drop, size_ - drop);
        forgetScans();
        size_ -= drop;
        done_ -= drop;
        offset_ += drop;
    }
}

void ReaderTranslator::startLine(bool complete) {
    const std::size_t headSize = std::min(size_, kLineLookahead);
    const std::string_view head(data_, headSize);
    LineStart line = analyzeLine(head, complete && headSize == size_, format_);
    if (line.kind == LineKind::NeedMore) {
        line = LineStart{};
    }
    nickBegin_ = nickEnd_ = linkFrom_ = 0;
    markCount_ = nextMark_ = 0;
    if (line.kind == LineKind::NickChange && !line.newNick.empty()) {
        nicks_.renamed(line.nick.of(head), line.newNick.of(head));
    }
    if (!line.time.empty()) {
        addMark(line.time.begin, Mark::TimeStart);
        addMark(line.time.end, Mark::TimeEnd);
        linkFrom_ = line.time.end;
    }
    if (!line.nick.empty()) {
        linkFrom_ = line.nick.end;
        nickBegin_ = line.nick.begin;
        nickEnd_ = line.nick.end;
        nickColour_ = nicks_.colourOf(line.nick.of(head));
        addMark(nickBegin_, Mark::NickStart);
        addMark(nickEnd_, Mark::NickEnd);
    }
    if (hideHosts_ && !line.host.empty() && line.kind != LineKind::Message) {
        addMark(line.host.begin, Mark::Skip, line.host.end);
        linkFrom_ = std::max(linkFrom_, line.host.end);
    }
    // What the client's theme painted shows in the page's colours; the
    // codes' colours show again past it, and only those that the text sets.
    theme_ = clientTheme(line, head, codes_);
    if (theme_ != Theme::None) {
        mirc_.hideColours();
    }
    writeLineStart(line.kind);
    started_ = true;
}

void ReaderTranslator::addMark(std::size_t at, Mark what, std::size_t to) {
    // In the order of the line; a mark where another ends goes after it.
    std::size_t k = markCount_++;
    while (k > 0 && marks_[k - 1].at > at) {
        marks_[k] = marks_[k - 1];
        --k;
    }
    marks_[k] = {at, to, what};
}

char* ReaderTranslator::writeMark(char* out) {
    const LineMark& mark = marks_[nextMark_++];
    out = mirc_.endInline(out);
    switch (mark.what) {
        case Mark::TimeStart:
            return put(out, kTimeStart);
        case Mark::TimeEnd:
            showColoursPast(Theme::Time);
            return put(out, kTimeEnd);
        case Mark::NickStart: {
            const NickStart& start = nickStarts_[nickColour_ % kNickColours];
            std::memcpy(out, start.text.data(), kNickStartRoom);
            inNick_ = true;
            return out + start.size;
        }
        case Mark::NickEnd:
            inNick_ = false;
            showColoursPast(Theme::Nick);
            return put(out, kNickEnd);
        case Mark::Skip:
            break;
    }
    return out;
}

void ReaderTranslator::writeLineStart(LineKind kind) {
    char* out = page_.reserve(kMaxLineStart + kMaxLineStart);
    const LineStartText& start = lineStart_;
    if (kind == LineKind::Text || kind == LineKind::Message) {
        std::memcpy(out, start.text.data(), kMaxLineStart);
        page_.commit(out + start.size);
        return;
    }
    // The same with the kind's class where the <div>'s id ends.
    const std::size_t idEnd = start.numbers[0] + numberSize_;
    const std::string_view plain = lineClassAttribute(LineKind::Text);
    const std::string_view attribute = lineClassAttribute(kind);
    std::memcpy(out, start.text.data(), idEnd);
    std::memcpy(out + idEnd, attribute.data(), attribute.size());
    out += idEnd + attribute.size();
    const std::size_t rest = start.size - idEnd - plain.size();
    std::memcpy(out, start.text.data() + idEnd + plain.size(), rest);
    page_.commit(out + rest);
}

void ReaderTranslator::makeLineStarts() {
    LineStartText& start = lineStart_;
    start.text.fill(' ');
    start.size = static_cast<std::size_t>(
        formatLineStart(start.text.data(), lineNumber_, LineKind::Text) - start.text.data());
    // The markup around the number holds no digit: the number's three
    // copies are the runs of digits.
    std::size_t found = 0;
    for (std::size_t k = 0; k < start.size && found < start.numbers.size(); ++k) {
        const bool digit = start.text[k] >= '0' && start.text[k] <= '9';
        if (digit && (k == 0 || start.text[k - 1] < '0' || start.text[k - 1] > '9')) {
            start.numbers[found++] = k;
        }
    }
    assert(found == start.numbers.size());
    numberSize_ = 0;
    for (std::uint64_t n = lineNumber_; n != 0; n /= 10) {
        ++numberSize_;
    }
}

void ReaderTranslator::nextLineNumber() {
    ++lineNumber_;
    // The count in the first copy, and the digits it changes into the rest.
    char* const digits = lineStart_.text.data() + lineStart_.numbers[0];
    std::size_t k = numberSize_;
    while (k > 0 && digits[k - 1] == '9') {
        digits[--k] = '0';
    }
    if (k == 0) {
        makeLineStarts();
        return;
    }
    ++digits[k - 1];
    // Mostly the last digit alone.
    for (std::size_t d = k - 1; d < numberSize_; ++d) {
        const char c = digits[d];
        for (const std::size_t at : lineStart_.numbers) {
            lineStart_.text[at + d] = c;
        }
    }
}

bool ReaderTranslator::mayHoldLink(std::size_t from) {
    // Looked for where a ':' or a '.' stands, which most lines have few of.
    const char* p = data_ + from;
    const char* const end = data_ + size_;
    while (p < end) {
        const Scanned window = windowOf(p);
        std::uint64_t marks = window.linkMarks & (~std::uint64_t{0} << (p - window.base));
        const std::size_t to = std::min(static_cast<std::size_t>(end - window.base), kWindow);
        if (to < kWindow) {
            marks &= (std::uint64_t{1} << to) - 1;
        }
        while (marks != 0) {
            const auto at = static_cast<std::size_t>(window.base + __builtin_ctzll(marks) - data_);
            if (linkMark(data_, at, size_)) {
                return true;
            }
            marks &= marks - 1;
        }
        p = window.base + to;
    }
    return false;
}

void ReaderTranslator::writeUpTo(std::size_t upTo) {
    if (upTo > done_) {
        writeRaw(std::string_view(data_ + done_, upTo - done_));
        done_ = upTo;
    }
}

void ReaderTranslator::closeLine() {
    assert(started_);
    if (utf8_ && repair_.holding() && !inNick_) {
        interruptRepair();
    }
    char* out = page_.reserve(kCodeRoom + kNickEnd.size() + kLineClose.size());
    if (inNick_) {
        out = put(mirc_.endInline(out), kNickEnd);
        inNick_ = false;
        if (utf8_ && repair_.holding()) {
            page_.commit(out);
            interruptRepair();
            out = page_.reserve(kCodeRoom + kLineClose.size());
        }
    }
    out = mirc_.endLine(out);
    mirc_.showColours();
    red_ = false;
    page_.commit(put(out, kLineClose));
    nextLineNumber();
    started_ = false;
    size_ = done_ = offset_ = 0;
}

void ReaderTranslator::writeRaw(std::string_view raw) {
    const char* p = raw.data();
    const char* const end = p + raw.size();
    const std::array<bool, 256>& codeBytes =
        codes_ == CodeSet::Mirc ? kMircCodeBytes : kClassicCodeBytes;
    // Enough for a text() call and a window of plain text, or an escape.
    constexpr std::size_t kRoom = kCodeRoom + kWindow;
    char* out = page_.reserve(kRoom);
    char* limit = page_.roomEnd();
    const auto room = [&](std::size_t need) {
        if (static_cast<std::size_t>(limit - out) < need) {
            page_.commit(out);
            out = page_.reserve(need);
            limit = page_.roomEnd();
        }
    };
    while (p < end) {
        if (utf8_ && repair_.holding() && p != boundary_ &&
            !codeBytes[static_cast<unsigned char>(*p)]) {
            // The repair goes no further than the nick's start or end,
            // where the span is written between the bytes.
            page_.commit(out);
            p = writeRepaired(p, boundary_ > p && boundary_ < end ? boundary_ : end);
            out = page_.reserve(kRoom);
            limit = page_.roomEnd();
            continue;
        }
        const Scanned window = windowOf(p);
        const char* const base = window.base;
        const std::size_t to = std::min(static_cast<std::size_t>(end - base), kWindow);
        const char* const windowEnd = base + to;
        std::uint64_t stops = window.stops;
        if (boundary_ >= p && boundary_ < windowEnd) {
            stops |= std::uint64_t{1} << (boundary_ - base);
        }
        stops &= ~std::uint64_t{0} << (p - base);
        if (to < kWindow) {
            stops &= (std::uint64_t{1} << to) - 1;
        }
        bool rescan = false;
        while (!rescan) {
            const char* const stop = stops != 0 ? base + __builtin_ctzll(stops) : windowEnd;
            if (stop > p) {
                room(kRoom);
                // A colour code being read takes its digits first.
                out = mirc_.text(p, stop, out);
                const auto plain = static_cast<std::size_t>(stop - p);
                if (static_cast<std::size_t>(readable_ - p) >= kWindow) {
                    std::memcpy(out, p, kWindow);
                } else {
                    std::memcpy(out, p, plain);
                }
                out += plain;
                p = stop;
            }
            if (stop == windowEnd) {
                break;
            }
            if (stop == boundary_) {
                // A mark: the spans of the timestamp and the nick go around
                // the mIRC spans within them.
                room(kCodeRoom + kNickStartRoom);
                const LineMark& mark = marks_[nextMark_];
                if (mark.what == Mark::Skip && utf8_ && repair_.holding()) {
                    page_.commit(out);
                    interruptRepair();
                    out = page_.reserve(kRoom);
                    limit = page_.roomEnd();
                }
                const bool skip = mark.what == Mark::Skip;
                const char* const resume = data_ + mark.to;
                out = writeMark(out);
                boundary_ = nextMark_ < markCount_ ? data_ + marks_[nextMark_].at : nullptr;
                if (skip) {
                    p = std::min(resume, end);
                    break;
                }
                // The byte there is looked at as any other, and the next
                // boundary where it falls in this window.
                const std::uint64_t bit = std::uint64_t{1} << (stop - base);
                stops &= ~bit | window.stops;
                if (boundary_ != nullptr && boundary_ < windowEnd) {
                    stops |= std::uint64_t{1} << (boundary_ - base);
                }
                if (utf8_ && repair_.holding()) {
                    rescan = true;
                }
                continue;
            }
            stops &= stops - 1;
            const char c = *stop;
            const auto byte = static_cast<unsigned char>(c);
            if (codeBytes[byte]) {
                if ((utf8_ && repair_.holding()) || codes_ != CodeSet::Mirc) {
                    page_.commit(out);
                    writeCode(c);
                    out = page_.reserve(kRoom);
                    limit = page_.roomEnd();
                } else {
                    room(kCodeRoom);
                    out = mirc_.special(c, out);
                }
                p = stop + 1;
                continue;
            }
            if (byte >= 0x80) {
                page_.commit(out);
                p = writeRepaired(stop, boundary_ > stop && boundary_ < end ? boundary_ : end);
                out = page_.reserve(kRoom);
                limit = page_.roomEnd();
                rescan = true;
                continue;
            }
            room(kRoom);
            // No colour takes an escaped byte: the code being read ends.
            out = mirc_.text(p, stop + 1, out);
            std::memcpy(out, kTextEscapes[byte].text, sizeof kTextEscapes[byte].text);
            out += kTextEscapes[byte].size;
            p = stop + 1;
        }
    }
    page_.commit(out);
}

const char* ReaderTranslator::writeRepaired(const char* p, const char* end) {
    const std::array<bool, 256>& codeBytes =
        codes_ == CodeSet::Mirc ? kMircCodeBytes : kClassicCodeBytes;
    constexpr std::size_t kPiece = 1024;
    char repaired[Utf8Repair::kGrowth * (kPiece + 3)];
    while (p < end && !codeBytes[static_cast<unsigned char>(*p)] &&
           ((static_cast<unsigned char>(*p) & 0x80) != 0 || repair_.holding())) {
        // The bytes from 0x80 up from here, and the first byte, whatever it
        // is, which ends a sequence held.
        const char* to = p + 1;
        while (to < end && static_cast<std::size_t>(to - p) < kPiece &&
               (static_cast<unsigned char>(*to) & 0x80) != 0) {
            ++to;
        }
        page_.commit(mirc_.text(p, to, page_.reserve(kCodeRoom)));
        if (p == to) {
            continue;
        }
        writeEscaped(repaired,
                     static_cast<std::size_t>(
                         repair_.repair(p, static_cast<std::size_t>(to - p), repaired) - repaired));
        p = to;
    }
    return p;
}

void ReaderTranslator::writeCode(char c) {
    interruptRepair();
    if (codes_ == CodeSet::Mirc) {
        page_.commit(mirc_.special(c, page_.reserve(kCodeRoom)));
        return;
    }
    // The classic toggles on mIRC's: red is colour 4 while on; two bolds
    // end the colour's digits without changing anything else.
    char mapped = kMircBold;
    if (c == kUnderlineCode) {
        mapped = kMircUnderline;
    } else if (c == kRedCode) {
        red_ = !red_;
        page_.commit(mirc_.special(kMircColour, page_.reserve(kCodeRoom)));
        if (red_) {
            const std::string_view red = "04"sv;
            const char* p = red.data();
            page_.commit(mirc_.text(p, p + red.size(), page_.reserve(kCodeRoom)));
        }
        page_.commit(mirc_.special(kMircBold, page_.reserve(kCodeRoom)));
    }
    page_.commit(mirc_.special(mapped, page_.reserve(kCodeRoom)));
}

void ReaderTranslator::writeEscaped(const char* data, std::size_t size) {
    if (size > 0) {
        escapeText(std::string_view(data, size), page_, utf8_ ? TextForm::Utf8 : TextForm::Bytes);
    }
}

void ReaderTranslator::interruptRepair() {
    if (utf8_ && repair_.holding()) {
        char given[Utf8Repair::kMaxInterrupt];
        writeEscaped(given, static_cast<std::size_t>(repair_.interrupt(given) - given));
    }
}

void ReaderTranslator::endInline() {
    page_.commit(mirc_.endInline(page_.reserve(kCodeRoom)));
}

}  // namespace korvane
