// What the run asks of a code set: one step over the raw bytes of the log at
// a time. The stepping is one driver (codes/drive.h) for every code set; the
// code sets (codes/classic.h, codes/mirc.h) say only what their bytes become.
// The consumers of lines read the log through the same driver's loop.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "codes/codeset.h"
#include "io/blockio.h"
#include "text/charset.h"

namespace korvane {

// What one step took of the raw bytes, and what it saw in them.
struct Taken {
    std::size_t used = 0;   // bytes of the raw data taken
    std::size_t text = 0;   // those that are text: all but the CRs
    std::size_t lines = 0;  // line ends among them
    // Text stands after the last line end taken, in this step or before:
    // the log so far ends in the middle of a line.
    bool openLine = false;
    bool ended = false;  // stopped at a Ctrl-Z, which the byte after the used ones is
};

// A scan ahead of the translation, over the log's bytes in order as they
// are read, for what lines leave to the lines after them beyond the codes
// (the reader page's nick colours). Where blocks of whole lines are
// translated apart, each block's translator starts from what it has found
// of the lines before the block.
class AheadScan {
  public:
    virtual ~AheadScan() = default;
    // The next bytes of the log, right after those given before. Lines may
    // run on from one call into the next.
    virtual void scan(std::string_view bytes) = 0;
    // How often what the lines leave has changed so far: the same count,
    // the same state.
    virtual std::uint64_t changes() const = 0;
};

class Translator {
  public:
    virtual ~Translator() = default;
    // Translates raw bytes of the log as a DOS text stream reads them: every
    // CR is dropped, and a Ctrl-Z ends the text. Stops right after the line
    // end that makes `maxLines` (at least 1), at a Ctrl-Z, or at the end of
    // raw. What the codes have switched on carries into the next call, so
    // raw may be cut anywhere, even inside a code. Once a Ctrl-Z has ended
    // the text, takes nothing more.
    virtual Taken translate(std::string_view raw, std::size_t maxLines) = 0;
    // The end of the log, before the page tail: the repair gives up a held
    // sequence, and the code set ends what it has open. Call it once.
    virtual void finish() = 0;
    // Where blocks are translated apart: the next bytes start line `number`
    // (counted from 1). Only between lines. A translator that numbers no
    // lines ignores it.
    virtual void resumeAt(std::uint64_t number) { static_cast<void>(number); }
    // Where blocks are translated apart: the next bytes start a line, and
    // what the lines before them leave is what `ahead`, the scan the
    // translators' factory pairs with this translator, has found so far.
    // Only between lines. A translator whose lines leave nothing beyond
    // the codes ignores it.
    virtual void startFrom(const AheadScan& ahead) { static_cast<void>(ahead); }
};

// The ways of scanning the bytes. Portable runs anywhere; the others where
// the processor has them.
enum class Kernel : std::uint8_t { Portable, Sse2, Avx2 };
inline constexpr Kernel kKernels[] = {Kernel::Portable, Kernel::Sse2, Kernel::Avx2};

// Whether this build holds the kernel: a build for another processor, or
// KORVANE_NO_SIMD, has the portable one alone.
bool kernelBuilt(Kernel kernel);
// Whether it is built and this processor runs it.
bool kernelAvailable(Kernel kernel);
// "portable", "sse2", "avx2": the names KORVANE_KERNEL takes.
const char* kernelName(Kernel kernel);
// The kernel `name` pins, when it names one this machine has; else the best.
Kernel kernelFor(const char* name);
// kernelFor(KORVANE_KERNEL), chosen once: tests, the fuzz target and the
// benchmark pin each kernel in turn with the variable.
Kernel chosenKernel();

// The LFs in `bytes`, counted with the kernel chosenKernel() picks.
std::size_t countLineEnds(std::string_view bytes);

// The reading loop for the consumers of lines (the reader page, the scan of
// its nick changes) is the steps' own, in codes/drive.h: the same rules of a
// DOS text stream, the same stop after `maxLines` and the same Taken, and
// a byte order mark at the log's start dropped. What it hands on is each
// line's text in runs with every CR dropped.

// The scan looks at the bytes this many at a time, one bit each.
inline constexpr std::size_t kLineWindow = 64;

// What the scan flags for a consumer in each window besides the line ends:
// as `stops`, every byte that mayBeSpecial, each of `stopBytes` and, with
// `high`, every byte from 0x80 up; as `marks`, each of `markBytes`.
struct LineStops {
    std::array<char, 2> stopBytes{};
    std::array<char, 2> markBytes{};
    bool high = false;
};

// The flags of one window, a bit for each byte, lowest address first.
struct WindowStops {
    std::uint64_t stops = 0;
    std::uint64_t marks = 0;
};

class LineConsumer {
  public:
    // The next run of a line's text, no CR in it; `ends`: the line ends
    // right after it. Returns whether the rest of the line is wanted: where
    // only line heads are read, a line that is not is skipped to its end.
    virtual bool run(const char* data, std::size_t size, bool ends) = 0;

  protected:
    ~LineConsumer() = default;
};

// What the loop keeps from one call to the next, and what it found.
struct LineReading {
    bool openLine = false;
    // The log's first line is still to come or to be told from a byte
    // order mark: the mark's bytes matched so far are held back.
    bool logStart = true;
    std::uint8_t markHeld = 0;
    // What is held back of a mark: text after all where the log ends in it.
    std::string_view held() const { return kByteOrderMark.substr(0, markHeld); }
    // Where only line heads are read: what the line being read has had.
    enum class Line : std::uint8_t { Unseen, Handed, Declined };
    Line line = Line::Unseen;
    // Of the bytes of the last call where every line is read, the flags of
    // each window: window k holds bytes [k * kLineWindow, (k + 1) *
    // kLineWindow). Only the bits of a run's own bytes are the run's: the
    // others may be of other lines, or of an earlier call's bytes.
    std::vector<WindowStops> windows;
};

// Reads raw as Translator::translate() does and hands every line on,
// keeping the flags of each window in reading.windows.
using ReadLinesFn = Taken (*)(LineReading& reading, std::string_view raw, std::size_t maxLines,
                              LineConsumer& consumer, const LineStops& stops);
// Reads raw to its end or a Ctrl-Z and hands on only the lines that may
// hold `words`: those that touch a window where the words stand, looked for
// where their three bytes at `hintAt` do, or where a CR stands alone; and
// the line that goes on past raw.
using ReadHeadsFn = Taken (*)(LineReading& reading, std::string_view raw, LineConsumer& consumer,
                              std::string_view words, std::size_t hintAt);
// The flags of the window at p, of which n (at most kLineWindow) bytes may
// be read.
using ScanStopsFn = WindowStops (*)(const char* p, std::size_t n, const LineStops& stops);
// A kernel's loops; it must be available.
ReadLinesFn readLinesFor(Kernel kernel);
ReadHeadsFn readHeadsFor(Kernel kernel);
ScanStopsFn scanStopsFor(Kernel kernel);

// The translator for a run: the code set the log is read with, with the
// UTF-8 repair on the log's text or without.
std::unique_ptr<Translator> makeTranslator(CodeSet codes, bool repairUtf8, TextWriter& page,
                                           Kernel kernel = chosenKernel());

// What a step works on and leaves for the next.
template <class Codes>
struct DriveState {
    explicit DriveState(TextWriter& out) : page(out) {}
    TextWriter& page;
    Codes codes;
    Utf8Repair repair;
    bool openLine = false;
};

template <class Codes>
using StepFn = Taken (*)(DriveState<Codes>& state, std::string_view raw, std::size_t maxLines);

// The step of a kernel, with the repair or without: kernels.cpp holds one
// of each for both code sets. The kernel must be available.
template <class Codes>
StepFn<Codes> stepFor(Kernel kernel, bool repairUtf8);
class ClassicCodes;
class MircCodes;
template <>
StepFn<ClassicCodes> stepFor<ClassicCodes>(Kernel kernel, bool repairUtf8);
template <>
StepFn<MircCodes> stepFor<MircCodes>(Kernel kernel, bool repairUtf8);
template <class Inner>
class Iso2022Codes;
template <>
StepFn<Iso2022Codes<ClassicCodes>> stepFor<Iso2022Codes<ClassicCodes>>(Kernel kernel,
                                                                       bool repairUtf8);
template <>
StepFn<Iso2022Codes<MircCodes>> stepFor<Iso2022Codes<MircCodes>>(Kernel kernel, bool repairUtf8);

// The one translator: a code set driven by the step of the chosen kernel.
template <class Codes>
class Driver final : public Translator {
  public:
    Driver(TextWriter& page, bool repairUtf8, Kernel kernel = chosenKernel())
        : state_(page), repair_(repairUtf8), step_(stepFor<Codes>(kernel, repairUtf8)) {}

    Taken translate(std::string_view raw, std::size_t maxLines) override {
        assert(maxLines >= 1);
        assert(!finished_);
        if (ended_) {
            return {0, 0, 0, state_.openLine, true};
        }
        const Taken t = step_(state_, raw, maxLines);
        ended_ = t.ended;
        return t;
    }

    void finish() override {
        assert(!finished_);
        finished_ = true;
        char* out =
            state_.page.reserve(Utf8Repair::kMaxInterrupt + Codes::kMaxStep + Codes::kStoreSlop);
        if (repair_) {
            out = state_.repair.interrupt(out);
        }
        state_.page.commit(state_.codes.finish(out));
    }

    const Codes& codes() const { return state_.codes; }

  private:
    DriveState<Codes> state_;
    const bool repair_;
    const StepFn<Codes> step_;
    bool ended_ = false;
    bool finished_ = false;
};

}  // namespace korvane
