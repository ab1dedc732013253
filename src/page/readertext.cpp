// The reader page's writing of a line's text (readerpage.h): the windows
// of the bytes it stops at, the escapes, the codes mapped onto the mIRC
// set's spans, the UTF-8 repair, and the search for where an address may
// stand. The line's holding, its start and its marks are readerpage.cpp's.
#include <algorithm>
#include <array>
#include <cstring>

#include "codes/classic.h"
#include "codes/common.h"
#include "page/readerpage.h"
#include "text/htmlescape.h"

namespace korvane {

namespace {

using namespace std::string_view_literals;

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

// Whether an address may start around text[at], a ':' or a '.': every
// scheme linked has "://", and the rest start "www." in some case.
bool linkMark(const char* text, std::size_t at, std::size_t size) {
    if (text[at] == ':') {
        return size - at >= 3 && text[at + 1] == '/' && text[at + 2] == '/';
    }
    return at >= 3 && (text[at - 1] | 0x20) == 'w' && (text[at - 2] | 0x20) == 'w' &&
           (text[at - 3] | 0x20) == 'w';
}

}  // namespace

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
