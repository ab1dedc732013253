// A page's lines translated on more than one processor, the page still
// written in order. Every LF ends every style of both code sets, and the
// UTF-8 repair holds nothing across one, so a run of whole lines translates
// on its own: the translating threads take turns to read the log in blocks
// cut after their last LF, each translating its blocks with a translator of
// its own; the run's thread takes their pieces of the page back in the
// order of the log and writes them itself, so that no write waits for a
// turn that another thread must pass on. What lines leave to the lines
// after them beyond the codes (the reader page's nick colours) the turn to
// read finds with the scan ahead the translators' factory gives, block by
// block as it reads them, and a block's translator starts from what every
// line before it left. The page's kind is the factory's alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "codes/translator.h"
#include "io/blockio.h"
#include "run/translators.h"

namespace korvane {

// What the lines of a run came to, as the run's own loop counts them.
struct LinesTaken {
    std::int64_t ended = 0;  // lines whose line end has been translated
    bool openLine = false;   // text of a line after them
    int readError = 0;       // errno of a failed read, 0 if the log read to its end
};

// A line is marked when its number is a multiple of this; each marked line
// gets one mark for each of its characters, CRs not counted.
inline constexpr std::int64_t kMarkedEvery = 100;

// One step of `translator` over `raw`, after `ended` lines, that ends where
// a marked line starts or ends, so that the marked lines are measured: adds
// to `marks` one for each character of a marked line it took, CRs not
// counted, as they are no characters of the text (a long line counts once).
Taken stepAtMarks(Translator& translator, std::string_view raw, std::int64_t ended,
                  std::uint64_t& marks);

// Gets the progress marks in the order of the lines, in the run's thread.
class MarkCounter {
  public:
    virtual ~MarkCounter() = default;
    virtual void add(std::uint64_t marks) = 0;
};

// How many translating threads a run takes beside its own: none for
// translators that do not split (ISO-2022-JP), for a log too small to
// gain or of unknown size (`logSize` 0), or on a single processor; more
// where the page's blocks are `allocatedAhead`, as its writes cost less.
std::size_t translatingThreads(const Translators& translators, std::uint64_t logSize,
                               bool allocatedAhead = false);

// The same for a run that may use `processors` processors.
std::size_t threadsFor(const Translators& translators, std::uint64_t logSize, bool allocatedAhead,
                       std::size_t processors);

// Reads the whole log from `source` in blocks of at most `blockSize` and
// writes its translation through `page`, after what `page` holds, with
// `threads` (at least 1) translating threads, all ended before it returns; then finishes the log as
// the translator's finish() does. `page` must have no writer thread of its own. Stops early at a
// failed read, at a Ctrl-Z, and once the page has failed. Nothing, when the system would start no
// translating thread: nothing is read then.
std::optional<LinesTaken> translateInParallel(ByteSource& source, std::size_t blockSize,
                                              TextWriter& page, const Translators& translators,
                                              std::size_t threads, MarkCounter& marks);

}  // namespace korvane
