// The nick changes of a log found ahead of its translation, block by block
// in the order of the log, as the reader page's translator would find them
// line by line. Where blocks of whole lines are translated on several
// threads, each block's translator starts from the nick colours that every
// line before it left, so that the page is that of one translator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codes/translator.h"
#include "page/formats.h"
#include "page/lines.h"
#include "page/nicks.h"

namespace korvane {

class NickChangeScan final : public AheadScan {
  public:
    // The lines read as the translators read them, in `format`.
    explicit NickChangeScan(LogFormat format = LogFormat::Generic);

    void scan(std::string_view bytes) override;

    // The colours after every nick change of the lines seen whole or far
    // enough to tell.
    const NickColours& colours() const { return colours_; }
    // How many nick changes those are: the same count, the same colours.
    std::uint64_t changes() const override { return changes_; }

  private:
    enum class At : std::uint8_t {
        LineStart,  // the next byte starts a line
        Head,       // in a line whose start is still being gathered
        Rest,       // in a line already told
    };
    // Gathers the line's start from bytes[from] on until it can be told;
    // returns where the scan goes on.
    std::size_t gather(std::string_view bytes, std::size_t from);
    void tell(bool lineEnded);

    // Where a nick change may stand, for a closer look: the first byte of
    // a CR or of the format's words, `words_` itself; its size if nowhere.
    std::size_t findHint(std::string_view bytes) const;

    const LogFormat format_;
    const std::string_view words_;
    NickColours colours_;
    std::uint64_t changes_ = 0;
    At at_ = At::LineStart;
    bool logStart_ = true;    // nothing of the log seen yet
    bool firstLine_ = false;  // the line gathered is the log's first
    // The line's start as the translator sees it, CRs dropped: one byte
    // past the look ahead tells whether it is all of the line, and the
    // first line may have a byte order mark before it.
    static constexpr std::size_t kGathered = kLineLookahead + 1 + 3;
    std::array<char, kGathered> head_{};
    std::size_t headSize_ = 0;
};

}  // namespace korvane
