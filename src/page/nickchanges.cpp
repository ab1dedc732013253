#include "page/nickchanges.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {

// Where the three bytes of the words that the loop looks for start: the
// eighth, which for " is now known as " is " kn", rarer in chat than its
// start.
std::size_t hintIn(std::string_view words) {
    return std::min<std::size_t>(7, words.size() - 3);
}

}  // namespace

NickChangeScan::NickChangeScan(LogFormat format, Kernel kernel)
    : format_(format),
      words_(nickChangeWords(format)),
      hintAt_(hintIn(words_)),
      read_(readHeadsFor(kernel)) {
    // As the translator's, which the colours are copied into.
    colours_.reserve();
}

void NickChangeScan::scan(std::string_view bytes) {
    // Nothing after a Ctrl-Z is translated.
    if (!ended_) {
        ended_ = read_(reading_, bytes, *this, words_, hintAt_).ended;
    }
}

bool NickChangeScan::run(const char* data, std::size_t size, bool ends) {
    const std::size_t n = std::min(size, kGathered - headSize_);
    std::memcpy(head_.data() + headSize_, data, n);
    headSize_ += n;
    if (!ends && headSize_ < kGathered) {
        return true;  // the line goes on in the next run
    }
    tell(ends);
    headSize_ = 0;
    return false;
}

// Tells the line as the translator does: its start at most the look ahead;
// whole if no longer.
void NickChangeScan::tell(bool lineEnded) {
    std::string_view head(head_.data(), headSize_);
    const bool complete = lineEnded && head.size() <= kLineLookahead;
    head = head.substr(0, kLineLookahead);
    // Most lines handed on only have the hint's bytes in a word.
    if (head.find(words_) == std::string_view::npos) {
        return;
    }
    const LineStart start = analyzeLine(head, complete, format_);
    if (renamesNick(start, head, words_)) {
        colours_.renamed(start.nick.of(head), start.newNick.of(head));
        ++changes_;
    }
}

}  // namespace korvane
