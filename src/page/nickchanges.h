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

class NickChangeScan final : public AheadScan, private LineConsumer {
  public:
    // The lines read as the translators read them, in `format`, with the
    // loop of `kernel`.
    explicit NickChangeScan(LogFormat format = LogFormat::Generic, Kernel kernel = chosenKernel());

    void scan(std::string_view bytes) override;

    // The colours after every nick change of the lines seen whole or far
    // enough to tell.
    const NickColours& colours() const { return colours_; }
    // How many nick changes those are: the same count, the same colours.
    std::uint64_t changes() const override { return changes_; }

  private:
    // Gathers the start of a line that may be a nick change, as the loop
    // hands it on, until it can be told.
    bool run(const char* data, std::size_t size, bool ends) override;
    void tell(bool lineEnded);

    const LogFormat format_;
    // What every nick change of the format has, and where the three bytes
    // of it that the loop looks for start.
    const std::string_view words_;
    const std::size_t hintAt_;
    const ReadHeadsFn read_;
    LineReading reading_;
    bool ended_ = false;
    NickColours colours_;
    std::uint64_t changes_ = 0;
    // The line's start as the translator sees it: one byte past the look
    // ahead tells whether it is all of the line.
    static constexpr std::size_t kGathered = kLineLookahead + 1;
    std::array<char, kGathered> head_{};
    std::size_t headSize_ = 0;
};

}  // namespace korvane
