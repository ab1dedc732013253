// The translators' factory: the one place below the page's head and tail
// that tells the page kinds apart. It makes the translator the options ask
// for, the scan ahead that its lines need where blocks are translated
// apart, and says how heavy its page is to make, which is all the pipeline
// knows of the page.
#pragma once

#include <cstdint>
#include <memory>

#include "codes/translator.h"
#include "io/blockio.h"
#include "page/pageoptions.h"

namespace korvane {

// How much a page grows over its log and how much it costs to make, which
// set how many threads pay and how much a block's piece of the page holds.
enum class PageWeight : std::uint8_t {
    Plain,   // the classic codes without the repair: the page closest to its log
    Coded,   // the mIRC codes, the repair, or both
    Reader,  // the reader page: a <div> for each line, its nick and its links
};

class Translators {
  public:
    explicit Translators(const PageOptions& options) : options_(options) {}

    // The translator for a run as the options ask for it: the page kind,
    // the code set, the UTF-8 repair where the page is UTF-8, the shifts
    // where it is ISO-2022-JP.
    std::unique_ptr<Translator> make(TextWriter& page) const;
    // The same for a thread that translates blocks of the log: it takes
    // what it holds across the run in the thread that makes it.
    std::unique_ptr<Translator> makeForBlocks(TextWriter& page) const;
    // The scan ahead that the translators need where blocks are translated
    // apart; none where lines leave nothing beyond the codes.
    std::unique_ptr<AheadScan> makeAheadScan() const;

    PageWeight weight() const;
    // Whether blocks of whole lines may be translated apart: not where the
    // log's shifts of ISO-2022-JP run on from line to line.
    bool splits() const { return options_.charset != "iso-2022-jp"; }

  private:
    const PageOptions options_;
};

}  // namespace korvane
