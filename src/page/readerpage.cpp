// The reader page's translator (readerpage.h): the lines as the reading
// loop hands them on, written where they stand in the raw bytes or held,
// and of each line its start, number and class, the spans of its timestamp
// and nick, the host left out, and its addresses. The writing of the text
// between is readertext.cpp's.
#include "page/readerpage.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "codes/classic.h"
#include "codes/common.h"
#include "page/nickchanges.h"
#include "page/page.h"
#include "text/htmlescape.h"

namespace korvane {

namespace {

using namespace std::string_view_literals;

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
        const std::string_view held = reading_.held();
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
    if (renamesNick(line, head, nickChangeWords(format_))) {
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

}  // namespace korvane
