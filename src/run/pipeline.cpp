#include "run/pipeline.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "codes/translator.h"
#include "run/processors.h"

namespace korvane {

namespace {

// Below this a log converts in a millisecond or two, less than starting
// and feeding the threads would save.
constexpr std::uint64_t kSmallestParallelLog = 512 * 1024;
// The page is written by the run's thread alone, which translates too
// while it would wait: more translating threads than keep up with its
// writes only spin, and cost memory. For the classic codes as they stand
// two keep up with it (with one, the run took a third longer); the mIRC
// codes and the repair, with a bigger page and slower steps, take three.
// The reader page's steps take several times as long a byte, and its page is
// more than twice the classic one: four keep up with its writes (measured:
// three took a third longer, five and seven no less than four).
struct ThreadCounts {
    std::size_t plain, more, reader;
};
constexpr ThreadCounts kThreads = {2, 3, 4};
// Where the page's blocks are allocated ahead its writes take a third less
// time, and more threads pay, as measured on ext4: four for the classic
// codes (two took half as long again, three a tenth longer, six no less
// than four), five for the others (three took half as long again, six no
// less), six for the reader page (four took a third longer). Elsewhere they
// only spin: on tmpfs the counts above were 2 to 3% faster.
constexpr ThreadCounts kThreadsAllocatedAhead = {4, 5, 6};
// The blocks of the log, at most, for the classic codes and for the
// others: small, so that the memory of all of them and their pieces stays
// within what the run may hold. Measured: for the classic codes, blocks of
// 24 KiB as fast as 36 KiB; for the others, 28 KiB a tenth faster than
// 24 KiB and a fifth faster than 16 KiB.
constexpr std::size_t kBlockPlain = 24 * 1024;
constexpr std::size_t kBlockMore = 28 * 1024;
// Blocks of the log in flight beyond one a thread: the next one read while
// the oldest is written.
constexpr std::size_t kSpareBlocks = 1;
// A translating thread's own page block, emptied into its piece of the page
// whenever it fills: small, as it only passes the bytes on.
constexpr std::size_t kPieceBlock = kMinTextBlock;
// Spins of a wait before it sleeps, some 90 microseconds here: most waits
// are for a block's translation or a write, a few tens of microseconds,
// while a wake-up from a sleep took about 20 microseconds on its own. Spun
// for less, the run was slower and took no less CPU time.
constexpr int kSpins = 4000;

// A counter that threads wait on to change. Its waits spin a little, then
// sleep in the kernel; bump() makes the system call only when someone
// sleeps, so that a thread that keeps the others fed pays nothing for it.
class WaitCounter {
  public:
    std::uint32_t value() const { return value_.load(std::memory_order_acquire); }

    void bump() {
        value_.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) != 0) {
            futex(FUTEX_WAKE_PRIVATE, INT_MAX);
        }
    }

    // Returns once the value is no longer `seen`.
    void waitPast(std::uint32_t seen) {
        for (int spin = 0; spin < kSpins; ++spin) {
            if (value_.load(std::memory_order_acquire) != seen) {
                return;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        // Counted as a sleeper before the last look, so that a bump after
        // that look sees it and wakes it.
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        while (value_.load(std::memory_order_seq_cst) == seen) {
            futex(FUTEX_WAIT_PRIVATE, static_cast<int>(seen));
        }
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }

  private:
    void futex(int op, int arg) {
        static_assert(sizeof value_ == sizeof(std::uint32_t));
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&value_), op, arg, nullptr, nullptr,
                  0);
    }

    std::atomic<std::uint32_t> value_{0};
    std::atomic<std::uint32_t> sleepers_{0};
};

// One block of the log and its piece of the page. The thread that holds
// the turn to read owns it while it reads into it, and goes on to translate
// it, then sets `done`; the run's thread owns it again while it writes its
// piece, until it counts it as written.
struct Slot {
    std::vector<char> raw;  // the block, and after it the start of the next one
    std::size_t size = 0;   // of the block
    std::vector<char> piece;
    // Lines before the block, as the turn to read counts them: every LF,
    // also those after a Ctrl-Z, where nothing is wanted any more.
    std::int64_t linesBefore = 0;
    std::uint64_t seq = 0;    // its place among the blocks
    Taken taken;              // what the translation took of it
    std::uint64_t marks = 0;  // of its marked lines
    std::size_t thread = 0;
    // Its first byte starts a line: else it goes on with the line of the
    // block before, and the same thread translates both.
    bool startsLine = true;
    // What the scan ahead had seen change up to its end.
    std::uint64_t aheadChanges = 0;
    std::atomic<bool> done{false};
};

class Pipeline;
struct Translating;

// What a translating thread's page writes: appended to the piece of the
// block it works on, which the pipeline lets grow only so far.
class PieceSink final : public ByteSink {
  public:
    long writeSome(const char* data, std::size_t size) override;
    int close() override { return 0; }

    Pipeline* pipeline = nullptr;
    const Translating* me = nullptr;
    Slot* slot = nullptr;
    std::vector<char>* piece = nullptr;
};

struct Translating {
    PieceSink sink;
    std::unique_ptr<TextWriter> page;
    std::unique_ptr<Translator> translator;
    std::thread thread;
    // The changes of the scan ahead that the translator has seen.
    std::uint64_t aheadChanges = 0;
};

class Pipeline {
  public:
    Pipeline(std::size_t blockSize, TextWriter& page, const Translators& translators,
             std::size_t threads, ByteSource& source);
    // Every thread ends here at the latest, whatever the run came to.
    ~Pipeline() { stop(); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Whether a translating thread runs: without one there is no pipeline.
    bool running() const { return started_ > 0; }
    LinesTaken run(MarkCounter& marks);
    // For PieceSink: whether the translator `me` is the run's own.
    bool isRunsOwn(const Translating& me) const { return &me == &translating_[threads_]; }
    // For PieceSink: a piece that has grown to its most is written out by
    // its own thread, once every block before it is written.
    void spill(const Translating& me, Slot& slot);
    // A piece that would grow past this is written out before its block is
    // done: what a block's piece may hold is the most of the run's memory
    // that depends on what the log holds.
    std::size_t mostPiece() const { return mostPiece_; }

  private:
    void stop();
    void work(Translating& me);
    bool takeTurn();
    void passTurn();
    Slot* readNext(Translating& me, bool& keepTurn);
    void translate(Translating& me, Slot& slot);
    bool fill(Slot& slot);
    // The run's thread's: writes the oldest block once it is done; true
    // when one was written.
    bool writeDone();
    // The run's thread's: reads and translates the next block itself, when
    // no other thread holds the turn to read and a slot is free.
    bool helpRead();
    void spillOwn(Slot& slot);

    const std::size_t blockSize_;
    TextWriter& page_;
    ByteSource& source_;
    const std::size_t threads_;  // translating threads asked for
    const std::size_t mostPiece_;
    std::size_t started_ = 0;  // of them
    std::vector<Slot> slots_;
    // One for each thread, and after them the run's thread's own.
    std::unique_ptr<Translating[]> translating_;
    std::atomic<bool> closing_{false};

    // The run's thread's alone.
    MarkCounter* marks_ = nullptr;
    LinesTaken lines_;
    bool textEnded_ = false;
    bool stopped_ = false;      // at a Ctrl-Z or a failed page
    bool holdsTurn_ = false;    // the turn to read
    bool keepsTurn_ = false;    // for a line that goes on into the next block
    std::size_t finisher_ = 0;  // whose translator ends the log

    WaitCounter done_;   // bumped when a block is done, and when the reading ends
    WaitCounter freed_;  // bumped when a block is written, and its slot free
    // Blocks read, and of them those written: each is stored by one thread
    // at a time.
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<bool> readingEnded_{false};

    // The turn to read, which one translating thread holds at a time, and
    // what only its holder touches.
    std::atomic<bool> reading_{false};
    WaitCounter turnFreed_;
    int readError_ = 0;
    std::int64_t linesRead_ = 0;
    // The start of the next block, left after the end of the one before.
    const Slot* carryFrom_ = nullptr;
    std::size_t carryLen_ = 0;
    bool lineGoesOn_ = false;  // the block before ended in the middle of a line
    // What lines leave to the lines after them, found block by block as
    // they are read: each block's translator starts from what the lines
    // before it left. None where they leave nothing beyond the codes.
    std::unique_ptr<AheadScan> ahead_;
};

Pipeline::Pipeline(std::size_t blockSize, TextWriter& page, const Translators& translators,
                   std::size_t threads, ByteSource& source)
    : blockSize_(blockSize),
      page_(page),
      source_(source),
      threads_(threads),
      // The classic codes' page is about 1.2 times its log, that of the
      // mIRC codes or the repair about 1.45 times, the reader page's up to
      // three times: a piece may grow to half a block or a block above
      // that, and usually stays within a quarter.
      mostPiece_(translators.weight() == PageWeight::Reader  ? 4 * blockSize
                 : translators.weight() == PageWeight::Plain ? blockSize + blockSize / 2
                                                             : 2 * blockSize),
      slots_(threads + 1 + kSpareBlocks),  // one for each translator, and spares
      translating_(std::make_unique<Translating[]>(threads + 1)) {
    // What a usual piece fills is touched here, so that the run holds as
    // much whether its log makes a few blocks or millions: only a piece
    // that outgrows that adds to it.
    const std::size_t usualPiece = mostPiece_ - blockSize / 4;
    for (Slot& slot : slots_) {
        slot.raw.resize(blockSize);
        // Grown here rather than in the translating threads, whose first
        // allocation would open a malloc arena of their own.
        slot.piece.reserve(mostPiece() + kPieceBlock);
        slot.piece.resize(usualPiece);
        slot.piece.clear();
    }
    for (std::size_t t = 0; t <= threads; ++t) {
        Translating& me = translating_[t];
        me.sink.me = &me;
        me.sink.pipeline = this;
        me.page = std::make_unique<TextWriter>(me.sink, kPieceBlock);
        me.translator = translators.makeForBlocks(*me.page);
    }
    ahead_ = translators.makeAheadScan();
    // A thread the system will not start is done without.
    for (std::size_t t = 0; t < threads; ++t) {
        if (!startThread(translating_[t].thread, [this, t] { work(translating_[t]); })) {
            break;
        }
        ++started_;
    }
}

void Pipeline::stop() {
    closing_.store(true, std::memory_order_seq_cst);
    freed_.bump();
    turnFreed_.bump();
    for (std::size_t t = 0; t < started_; ++t) {
        if (translating_[t].thread.joinable()) {
            translating_[t].thread.join();
        }
    }
}

// A translating thread: takes the turn to read, reads the next block and
// translates it, until the log ends or the run closes.
void Pipeline::work(Translating& me) {
    bool keepTurn = false;
    for (;;) {
        while (!keepTurn) {
            const std::uint32_t seen = turnFreed_.value();
            if (closing_.load(std::memory_order_acquire) ||
                readingEnded_.load(std::memory_order_acquire)) {
                return;
            }
            if (takeTurn()) {
                break;
            }
            turnFreed_.waitPast(seen);
        }
        Slot* slot = readNext(me, keepTurn);
        if (!keepTurn) {
            passTurn();
        }
        if (slot == nullptr) {
            return;
        }
        translate(me, *slot);
        slot->done.store(true, std::memory_order_release);
        done_.bump();
    }
}

bool Pipeline::takeTurn() {
    return !reading_.exchange(true, std::memory_order_acquire);
}

void Pipeline::passTurn() {
    reading_.store(false, std::memory_order_release);
    turnFreed_.bump();
}

// With the turn to read: the next block, read into the next slot once it is
// free, or null at the end of the log or when the run closes. A block with
// no LF in it but for the last one is part of a line that goes on: the turn
// is kept, so that the same translator goes on with that line.
Slot* Pipeline::readNext(Translating& me, bool& keepTurn) {
    keepTurn = false;
    const std::size_t ring = slots_.size();
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint32_t seen = freed_.value();
        if (closing_.load(std::memory_order_acquire) ||
            readingEnded_.load(std::memory_order_relaxed)) {
            return nullptr;
        }
        if (read - written_.load(std::memory_order_acquire) < ring) {
            break;
        }
        freed_.waitPast(seen);
    }
    Slot& slot = slots_[read % ring];
    const bool more = fill(slot);
    Slot* taken = nullptr;
    if (slot.size > 0) {
        slot.linesBefore = linesRead_;
        const std::size_t lineEnds = countLineEnds(std::string_view(slot.raw.data(), slot.size));
        linesRead_ += static_cast<std::int64_t>(lineEnds);
        keepTurn = more && lineEnds == 0;
        slot.startsLine = !lineGoesOn_;
        lineGoesOn_ = keepTurn;
        if (ahead_ != nullptr) {
            // What the lines before this block left is what the scan has
            // seen so far: this thread's translator is between blocks, and
            // between lines unless it goes on with its own.
            if (slot.startsLine && me.aheadChanges != ahead_->changes()) {
                me.translator->startFrom(*ahead_);
                me.aheadChanges = ahead_->changes();
            }
            ahead_->scan(std::string_view(slot.raw.data(), slot.size));
            slot.aheadChanges = ahead_->changes();
        }
        slot.seq = read;
        // Not done before the run's thread may look at it.
        slot.done.store(false, std::memory_order_relaxed);
        read_.store(read + 1, std::memory_order_release);
        taken = &slot;
    }
    if (!more) {
        readingEnded_.store(true, std::memory_order_release);
        done_.bump();
        turnFreed_.bump();
    }
    return taken;
}

void Pipeline::translate(Translating& me, Slot& slot) {
    slot.thread = static_cast<std::size_t>(&me - translating_.get());
    slot.piece.clear();
    me.sink.slot = &slot;
    me.sink.piece = &slot.piece;
    if (slot.startsLine) {
        me.translator->resumeAt(static_cast<std::uint64_t>(slot.linesBefore) + 1);
    }
    std::string_view raw(slot.raw.data(), slot.size);
    Taken sum;
    std::uint64_t marks = 0;
    for (std::int64_t ended = slot.linesBefore; !raw.empty() && !sum.ended;) {
        const Taken step = stepAtMarks(*me.translator, raw, ended, marks);
        ended += static_cast<std::int64_t>(step.lines);
        sum.used += step.used;
        sum.text += step.text;
        sum.lines += step.lines;
        sum.openLine = step.openLine;
        sum.ended = step.ended;
        raw.remove_prefix(step.used);
    }
    me.page->flush();
    // As the changes the turn to read found in it are its translator's own.
    me.aheadChanges = slot.aheadChanges;
    slot.taken = sum;
    slot.marks = marks;
}

// Reads the next block into `slot`, after the start left by the one before,
// and cuts it after its last LF. Returns false at the end of the log and
// after a failed read: then the slot holds the last block, maybe empty.
bool Pipeline::fill(Slot& slot) {
    char* const data = slot.raw.data();
    std::size_t len = carryLen_;
    if (carryLen_ > 0) {
        std::memcpy(data, carryFrom_->raw.data() + carryFrom_->size, carryLen_);
        carryLen_ = 0;
    }
    bool more = true;
    while (len < blockSize_) {
        const long n = source_.readSome(data + len, blockSize_ - len);
        if (n < 0) {
            readError_ = errno != 0 ? errno : EIO;
        }
        if (n <= 0) {
            more = false;
            break;
        }
        len += static_cast<std::size_t>(n);
    }
    slot.size = len;
    if (more) {
        if (const void* lf = ::memrchr(data, '\n', len); lf != nullptr) {
            slot.size = static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
            carryFrom_ = &slot;
            carryLen_ = len - slot.size;
        }
    }
    return more;
}

long PieceSink::writeSome(const char* data, std::size_t size) {
    if (slot != nullptr && piece->size() + size > pipeline->mostPiece()) {
        pipeline->spill(*me, *slot);
    }
    piece->insert(piece->end(), data, data + size);
    return static_cast<long>(size);
}

// Most logs' pieces stay far below their most; a block of codes that each
// become a tag grows many times over. Once the blocks before it are
// written, the run's thread waits for this one to be done, and leaves the
// page alone until then: so this thread may write to it meanwhile.
void Pipeline::spill(const Translating& me, Slot& slot) {
    if (isRunsOwn(me)) {
        spillOwn(slot);
        return;
    }
    for (;;) {
        const std::uint32_t seen = freed_.value();
        const bool turn = written_.load(std::memory_order_acquire) == slot.seq;
        // The run's thread closes before it counts the block that stops
        // it as written: so this one is seen as not wanted any more.
        if (closing_.load(std::memory_order_acquire)) {
            slot.piece.clear();
            return;
        }
        if (turn) {
            break;
        }
        freed_.waitPast(seen);
    }
    page_.writeThrough(std::string_view(slot.piece.data(), slot.piece.size()));
    slot.piece.clear();
}

// The run's thread, in the middle of a block of its own: it writes the
// blocks before it itself, as they are done, and then what it has of its own.
void Pipeline::spillOwn(Slot& slot) {
    while (!stopped_ && written_.load(std::memory_order_relaxed) < slot.seq) {
        const std::uint32_t seen = done_.value();
        if (!writeDone()) {
            done_.waitPast(seen);
        }
    }
    if (!stopped_) {
        page_.writeThrough(std::string_view(slot.piece.data(), slot.piece.size()));
    }
    slot.piece.clear();
}

bool Pipeline::writeDone() {
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    if (stopped_ || written == read_.load(std::memory_order_acquire)) {
        return false;
    }
    Slot& slot = slots_[written % slots_.size()];
    if (!slot.done.load(std::memory_order_acquire)) {
        return false;
    }
    marks_->add(slot.marks);
    lines_.ended += static_cast<std::int64_t>(slot.taken.lines);
    lines_.openLine = slot.taken.openLine;
    finisher_ = slot.thread;
    textEnded_ = slot.taken.ended;
    page_.writeThrough(std::string_view(slot.piece.data(), slot.piece.size()));
    // At a Ctrl-Z or a failed page: what is still read or translated is
    // dropped.
    stopped_ = textEnded_ || page_.failed();
    if (stopped_) {
        closing_.store(true, std::memory_order_seq_cst);
    }
    written_.store(written + 1, std::memory_order_release);
    freed_.bump();
    return true;
}

bool Pipeline::helpRead() {
    // Only the run's thread frees slots: it must not wait for one here. Seen
    // full before the turn is taken, for a cheap no; only with the turn, read_
    // holds still.
    const auto full = [this] {
        return read_.load(std::memory_order_acquire) - written_.load(std::memory_order_relaxed) ==
               slots_.size();
    };
    if (full()) {
        return false;
    }
    if (!holdsTurn_) {
        if (readingEnded_.load(std::memory_order_acquire) || !takeTurn()) {
            return false;
        }
        holdsTurn_ = true;
    }
    Slot* slot = nullptr;
    if (!full()) {
        slot = readNext(translating_[threads_], keepsTurn_);
    }
    if (!keepsTurn_) {
        holdsTurn_ = false;
        passTurn();
    }
    if (slot == nullptr) {
        return false;
    }
    translate(translating_[threads_], *slot);
    slot->done.store(true, std::memory_order_release);
    done_.bump();
    return true;
}

LinesTaken Pipeline::run(MarkCounter& marks) {
    marks_ = &marks;
    while (!stopped_) {
        const std::uint32_t seen = done_.value();
        if (writeDone()) {
            continue;
        }
        if (readingEnded_.load(std::memory_order_acquire) &&
            written_.load(std::memory_order_relaxed) == read_.load(std::memory_order_acquire)) {
            break;
        }
        // Rather than wait, it reads and translates a block itself.
        if (!helpRead()) {
            done_.waitPast(seen);
        }
    }
    if (holdsTurn_) {
        passTurn();
    }
    // Once no thread reads or translates any more, the finisher's translator
    // is the run's own, and so is its piece.
    stop();
    // A read that failed after a Ctrl-Z was read ahead: the log's text had
    // ended, and a run on one thread would not have made it.
    lines_.readError = textEnded_ ? 0 : readError_;
    Translating& last = translating_[finisher_];
    std::vector<char> tail;
    last.sink.slot = nullptr;
    last.sink.piece = &tail;
    last.translator->finish();
    last.page->flush();
    page_.writeThrough(std::string_view(tail.data(), tail.size()));
    return lines_;
}

}  // namespace

Taken stepAtMarks(Translator& translator, std::string_view raw, std::int64_t ended,
                  std::uint64_t& marks) {
    const bool marked = (ended + 1) % kMarkedEvery == 0;
    const auto maxLines =
        static_cast<std::size_t>(marked ? 1 : kMarkedEvery - 1 - ended % kMarkedEvery);
    const Taken step = translator.translate(raw, maxLines);
    assert(step.used > 0 || step.ended);
    if (marked) {
        marks += step.text;
    }
    return step;
}

std::size_t threadsFor(const Translators& translators, std::uint64_t logSize, bool allocatedAhead,
                       std::size_t processors) {
    if (!translators.splits() || logSize < kSmallestParallelLog) {
        return 0;
    }
    const ThreadCounts& counts = allocatedAhead ? kThreadsAllocatedAhead : kThreads;
    const std::size_t wanted = translators.weight() == PageWeight::Reader  ? counts.reader
                               : translators.weight() == PageWeight::Plain ? counts.plain
                                                                           : counts.more;
    // The run's own thread writes the page on a processor of its own.
    return processors < 2 ? 0 : std::min(processors - 1, wanted);
}

std::size_t translatingThreads(const Translators& translators, std::uint64_t logSize,
                               bool allocatedAhead) {
    return threadsFor(translators, logSize, allocatedAhead, usableProcessors());
}

std::optional<LinesTaken> translateInParallel(ByteSource& source, std::size_t blockSize,
                                              TextWriter& page, const Translators& translators,
                                              std::size_t threads, MarkCounter& marks) {
    assert(threads >= 1);
    const std::size_t most = translators.weight() == PageWeight::Plain ? kBlockPlain : kBlockMore;
    Pipeline pipeline(std::min(blockSize, most), page, translators, threads, source);
    if (!pipeline.running()) {
        return std::nullopt;
    }
    return pipeline.run(marks);
}

}  // namespace korvane
