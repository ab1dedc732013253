#include "page/nickchanges.h"

#include <algorithm>
#include <cstring>

#include "codes/translator.h"

namespace korvane {

namespace {

using namespace std::string_view_literals;

// Where findNickChangeHint() points in the phrase.
constexpr std::size_t kHintAt = 7;
static_assert(kNickChangePhrase.substr(kHintAt, 3) == " kn"sv);

// Where the bytes after the LF at `lf` in `bytes` start.
std::size_t pastLineEnd(std::string_view bytes, const void* lf) {
    return static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
}

}  // namespace

NickChangeScan::NickChangeScan(LogFormat format)
    : format_(format), words_(nickChangeWords(format)) {
    // As the translator's, which the colours are copied into.
    colours_.reserve();
}

void NickChangeScan::scan(std::string_view bytes) {
    const char* const p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t pos = 0;
    if (at_ == At::Head) {
        pos = gather(bytes, 0);
    } else if (at_ == At::Rest) {
        const void* lf = std::memchr(p, '\n', n);
        pos = lf == nullptr ? n : pastLineEnd(bytes, lf);
        at_ = lf == nullptr ? At::Rest : At::LineStart;
    }
    // The start of the line that `pos` is in.
    std::size_t line = pos;
    while (pos < n && at_ == At::LineStart) {
        const std::size_t hint = pos + findHint(bytes.substr(pos));
        if (hint == n) {
            break;
        }
        if (const void* lf = ::memrchr(p + line, '\n', hint - line); lf != nullptr) {
            line = pastLineEnd(bytes, lf);
        }
        // Most hints are a word such as "known": only the phrase, or a CR
        // that may stand in it, makes the line worth telling here.
        const std::size_t into = words_ == kNickChangePhrase ? kHintAt : 0;
        if (p[hint] != '\r' &&
            (hint < line + into || bytes.substr(hint - into, words_.size()) != words_)) {
            pos = hint + 1;
            continue;
        }
        pos = gather(bytes, line);
        line = pos;
    }
    // A line that runs on past the bytes may still turn out to be a change.
    if (at_ == At::LineStart && n > 0 && p[n - 1] != '\n') {
        const void* lf = ::memrchr(p + line, '\n', n - line);
        gather(bytes, lf == nullptr ? line : pastLineEnd(bytes, lf));
    }
    logStart_ = false;
}

std::size_t NickChangeScan::findHint(std::string_view bytes) const {
    if (words_ == kNickChangePhrase) {
        return findNickChangeHint(bytes);
    }
    // The formats of other words are rarer: a plain search does for them.
    const std::size_t cr = bytes.find('\r');
    const std::size_t word = bytes.substr(0, cr).find(words_);
    return std::min({cr, word, bytes.size()});
}

std::size_t NickChangeScan::gather(std::string_view bytes, std::size_t from) {
    if (at_ == At::LineStart) {
        at_ = At::Head;
        headSize_ = 0;
        firstLine_ = logStart_ && from == 0;
    }
    const std::size_t wanted = firstLine_ ? kGathered : kGathered - 3;
    std::size_t i = from;
    for (; i < bytes.size() && headSize_ < wanted; ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            tell(true);
            at_ = At::LineStart;
            return i + 1;
        }
        if (c != '\r') {
            head_[headSize_++] = c;
        }
    }
    if (headSize_ < wanted) {
        return i;  // the line goes on in the next bytes
    }
    tell(false);
    const void* lf = std::memchr(bytes.data() + i, '\n', bytes.size() - i);
    if (lf == nullptr) {
        at_ = At::Rest;
        return bytes.size();
    }
    at_ = At::LineStart;
    return pastLineEnd(bytes, lf);
}

// Tells the line as the translator does: its start with CRs dropped and,
// on the log's first line, a byte order mark left out, at most the look
// ahead; whole if no longer.
void NickChangeScan::tell(bool lineEnded) {
    std::string_view head(head_.data(), headSize_);
    if (firstLine_ && head.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        head.remove_prefix(kByteOrderMark.size());
    }
    const bool complete = lineEnded && head.size() <= kLineLookahead;
    head = head.substr(0, kLineLookahead);
    const LineStart start = analyzeLine(head, complete, format_);
    if (start.kind == LineKind::NickChange && !start.newNick.empty()) {
        colours_.renamed(start.nick.of(head), start.newNick.of(head));
        ++changes_;
    }
}

}  // namespace korvane
