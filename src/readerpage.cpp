#include "readerpage.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "codes/classic.h"
#include "codes/common.h"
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

// The bytes the reading of the raw log stops at.
constexpr std::array<bool, 256> makeReadingStops() {
    std::array<bool, 256> stops{};
    stops['\r'] = stops['\n'] = stops[static_cast<unsigned char>(kCtrlZ)] = true;
    return stops;
}
constexpr std::array<bool, 256> kReadingStops = makeReadingStops();

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF"sv;

// Whether the text may hold an address at all: every scheme linked has
// "://", and the rest start "www." in some case. Most lines have neither,
// and are spared the search for where one starts.
bool mayHoldLink(std::string_view text) {
    const std::size_t size = text.size();
    for (std::size_t at = 0; at < size; ++at) {
        const char c = text[at];
        if (c == ':' ? text.substr(at, 3) == "://"sv
                     : c == '.' && at >= 3 && (text[at - 1] | 0x20) == 'w' &&
                           (text[at - 2] | 0x20) == 'w' && (text[at - 3] | 0x20) == 'w') {
            return true;
        }
    }
    return false;
}

}  // namespace

ReaderTranslator::ReaderTranslator(TextWriter& page, CodeSet codes, bool utf8)
    : page_(page), codes_(codes), utf8_(utf8) {}

Taken ReaderTranslator::translate(std::string_view raw, std::size_t maxLines) {
    assert(maxLines >= 1);
    assert(!finished_);
    Taken t;
    if (ended_) {
        t.openLine = openLine_;
        t.ended = true;
        return t;
    }
    const char* const data = raw.data();
    const std::size_t size = raw.size();
    std::size_t i = 0;
    while (i < size) {
        // Most lines stand whole in the raw bytes, with no CR but the one
        // of their CR LF: they are written from there, unheld.
        if (size_ == 0 && lineNumber_ > 1) {
            const void* lf = std::memchr(data + i, '\n', size - i);
            if (lf != nullptr) {
                const auto end = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
                const std::size_t text = end > i && data[end - 1] == '\r' ? end - 1 : end;
                if (std::memchr(data + i, '\r', text - i) == nullptr &&
                    std::memchr(data + i, kCtrlZ, text - i) == nullptr) {
                    writeLine(data + i, text - i);
                    t.text += text - i + 1;
                    ++t.lines;
                    openLine_ = false;
                    i = end + 1;
                    if (t.lines == maxLines) {
                        break;
                    }
                    continue;
                }
            }
        }
        std::size_t j = i;
        while (j < size && !kReadingStops[static_cast<unsigned char>(data[j])]) {
            ++j;
        }
        if (j > i) {
            append(data + i, j - i);
            t.text += j - i;
            openLine_ = true;
        }
        if (j == size) {
            i = j;
            break;
        }
        if (data[j] == '\r') {
            i = j + 1;
            continue;
        }
        if (data[j] == kCtrlZ) {
            ended_ = true;
            i = j;
            break;
        }
        ++t.text;
        ++t.lines;
        pump(true);
        closeLine();
        openLine_ = false;
        i = j + 1;
        if (t.lines == maxLines) {
            break;
        }
    }
    t.used = i;
    t.openLine = openLine_;
    t.ended = ended_;
    return t;
}

void ReaderTranslator::finish() {
    assert(!finished_);
    finished_ = true;
    if (openLine_) {
        pump(true);
        closeLine();
    }
}

void ReaderTranslator::writeLine(const char* line, std::size_t size) {
    data_ = line;
    size_ = size;
    pump(true);
    closeLine();
    data_ = buf_.data();
}

void ReaderTranslator::append(const char* data, std::size_t size) {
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

void ReaderTranslator::pump(bool complete) {
    if (!started_) {
        if (!complete && size_ < kLineLookahead) {
            return;
        }
        startLine(complete);
    }
    const std::string_view held(data_, size_);
    while (done_ < size_) {
        const std::size_t at = offset_ + done_;
        if (at < nickEnd_) {
            if (!inNick_ && at == nickBegin_) {
                endInline();
                page_.commit(formatNickStart(page_.reserve(kMaxNickStart), nickColour_));
                inNick_ = true;
            }
            const std::size_t to = inNick_ ? nickEnd_ : nickBegin_;
            writeUpTo(std::min(size_, to - offset_));
            if (inNick_ && offset_ + done_ == nickEnd_) {
                endInline();
                page_.writePlain(kNickEnd);
                inNick_ = false;
            }
            continue;
        }
        const std::size_t from = std::max(done_, linkFrom_ > offset_ ? linkFrom_ - offset_ : 0);
        if (from > done_) {
            writeUpTo(std::min(size_, from));
            continue;
        }
        if (complete && !mayHoldLink(held.substr(done_))) {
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
        size_ -= drop;
        done_ -= drop;
        offset_ += drop;
    }
}

void ReaderTranslator::startLine(bool complete) {
    // A byte order mark at the log's start says how it is encoded; it is
    // no text of it.
    if (lineNumber_ == 1 && std::string_view(data_, size_).substr(0, 3) == kByteOrderMark) {
        assert(data_ == buf_.data());
        std::memmove(buf_.data(), buf_.data() + 3, size_ - 3);
        size_ -= 3;
    }
    const std::size_t headSize = std::min(size_, kLineLookahead);
    const std::string_view head(data_, headSize);
    LineStart line = analyzeLine(head, complete && headSize == size_);
    if (line.kind == LineKind::NeedMore) {
        line = LineStart{};
    }
    nickBegin_ = nickEnd_ = linkFrom_ = 0;
    if (line.kind == LineKind::NickChange) {
        nicks_.renamed(line.nick.of(head), line.newNick.of(head));
    }
    if ((line.kind == LineKind::Message || line.kind == LineKind::Action) && !line.nick.empty()) {
        linkFrom_ = line.nick.end;
        const bool coloured =
            line.nickHasCodes ||
            std::any_of(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(line.nick.begin),
                        [this](char c) { return colours(codes_, c); });
        if (!coloured) {
            nickBegin_ = line.nick.begin;
            nickEnd_ = line.nick.end;
            nickColour_ = nicks_.colourOf(line.nick.of(head));
        }
    }
    writeLineStart(page_, lineNumber_, line.kind);
    started_ = true;
}

void ReaderTranslator::writeUpTo(std::size_t upTo) {
    if (upTo > done_) {
        writeRaw(std::string_view(data_ + done_, upTo - done_));
        done_ = upTo;
    }
}

void ReaderTranslator::closeLine() {
    assert(started_);
    if (inNick_) {
        endInline();
        page_.writePlain(kNickEnd);
        inNick_ = false;
    }
    interruptRepair();
    page_.commit(mirc_.endLine(page_.reserve(kCodeRoom)));
    red_ = false;
    page_.writePlain("</div>\r\n"sv);
    ++lineNumber_;
    started_ = false;
    size_ = done_ = offset_ = 0;
}

void ReaderTranslator::writeRaw(std::string_view raw) {
    const std::array<bool, 256>& codeBytes =
        codes_ == CodeSet::Mirc ? kMircCodeBytes : kClassicCodeBytes;
    std::size_t k = 0;
    while (k < raw.size()) {
        const std::size_t run = k;
        while (k < raw.size() && !codeBytes[static_cast<unsigned char>(raw[k])]) {
            ++k;
        }
        if (k > run) {
            writeText(raw.substr(run, k - run));
        }
        if (k < raw.size()) {
            writeCode(raw[k]);
            ++k;
        }
    }
}

void ReaderTranslator::writeText(std::string_view run) {
    const char* p = run.data();
    const char* const end = p + run.size();
    page_.commit(mirc_.text(p, end, page_.reserve(kCodeRoom)));
    if (p == end) {
        return;
    }
    if (!utf8_) {
        escapeText(std::string_view(p, static_cast<std::size_t>(end - p)), page_, TextForm::Bytes);
        return;
    }
    // ASCII needs no repair, and most text is ASCII.
    const bool ascii = std::none_of(p, end, [](char c) { return (c & 0x80) != 0; });
    if (ascii && !repair_.holding()) {
        escapeText(std::string_view(p, static_cast<std::size_t>(end - p)), page_, TextForm::Utf8);
        return;
    }
    constexpr std::size_t kPiece = 1024;
    char repaired[Utf8Repair::kGrowth * (kPiece + 3)];
    while (p < end) {
        const std::size_t n = std::min(static_cast<std::size_t>(end - p), kPiece);
        writeEscaped(repaired, static_cast<std::size_t>(repair_.repair(p, n, repaired) - repaired));
        p += n;
    }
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
