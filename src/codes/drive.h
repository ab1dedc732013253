// The one stepping loop over raw blocks, for both code sets and for every
// consumer of lines: the reading rules of a DOS text stream (every CR
// dropped, a CR LF taken as one step, nothing from a Ctrl-Z on), the stop
// after `maxLines` line ends, and what a step reports it took, all written
// once here. A code set is handed the bytes it must decide: each candidate
// byte, and the start of each run of text when it reads text too
// (Codes::kReadsText), with the UTF-8 repair wherever text passes. A
// consumer of lines (LineStep) is handed each line's text in runs between
// its CRs, the flags it asked for in each window, and no byte order mark
// at the log's start. One responsibility, the reading of the raw bytes,
// and so one file: every loop here shares the one window scan and the one
// set of rules.
//
// No include guard, on purpose: kernels.cpp includes this file once for each
// kernel, inside a namespace of that kernel's own (and, for AVX2, inside its
// target region), after naming the kernel's primitives `Simd` and after every
// header this file needs. Everything below is thus built once per kernel,
// under names of its own. KORVANE_KERNEL_CODE, which kernels.cpp defines
// before each include, says where the kernel's code goes.

// Bytes are looked at in windows of this many, one bit each.
constexpr std::size_t kWindow = 64;
static_assert(kWindow % Simd::kLanes == 0);

constexpr std::uint64_t below(std::size_t n) {
    return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// What a scan reports of a window, one bit for each byte.
struct Window {
    std::uint64_t candidates;  // bytes that mayBeSpecial
    std::uint64_t cr;
    std::uint64_t lf;
    std::uint64_t ctrlZ;
    std::uint64_t high;  // bytes from 0x80 up: the repair has nothing to do without them
    // What a consumer of lines asks for besides (see LineStops).
    std::uint64_t stops;
    std::uint64_t marks;
};

// What the steps of the code sets ask for besides: nothing.
struct NoExtra {
    static constexpr bool kCandidates = true;
    static constexpr std::size_t kReadsPast = 0;
    [[gnu::always_inline]] void add(const char*, typename Simd::Vec, std::size_t, Window&) const {}
};

// `high` only for the repair, which alone needs it. A Ctrl-Z is rare: the
// window is asked once whether it has one, and only then where. `extra`
// adds its own bits from each vector, and may read kReadsPast bytes past
// the window; the candidates are looked for where it asks for them.
template <bool kHigh, class Extra = NoExtra>
[[gnu::always_inline]] inline Window scan(const char* p, const Extra& extra = Extra{}) {
    Window w{0, 0, 0, 0, 0, 0, 0};
    typename Simd::Vec ctrlZ = Simd::splat(0);
    for (std::size_t k = 0; k < kWindow; k += Simd::kLanes) {
        const typename Simd::Vec v = Simd::load(p + k);
        if (Extra::kCandidates) {
            w.candidates |= Simd::bits(Simd::special(v)) << k;
        }
        w.cr |= Simd::bits(Simd::eq(v, Simd::splat('\r'))) << k;
        w.lf |= Simd::bits(Simd::eq(v, Simd::splat('\n'))) << k;
        ctrlZ = Simd::either(ctrlZ, Simd::eq(v, Simd::splat(kCtrlZ)));
        if (kHigh) {
            w.high |= Simd::bits(v) << k;
        }
        extra.add(p + k, v, k, w);
    }
    if (Simd::bits(ctrlZ) != 0) {
        for (std::size_t k = 0; k < kWindow; k += Simd::kLanes) {
            w.ctrlZ |= Simd::bits(Simd::eq(Simd::load(p + k), Simd::splat(kCtrlZ))) << k;
        }
    }
    return w;
}

// The last n (fewer than kWindow) bytes of the data: scanned as a window
// padded with a plain byte, which sets no bit.
template <bool kHigh, class Extra = NoExtra>
[[gnu::always_inline]] inline Window scanTail(const char* p, std::size_t n,
                                              const Extra& extra = Extra{}) {
    char padded[kWindow + Extra::kReadsPast];
    std::memset(padded, 'a', sizeof padded);
    std::memcpy(padded, p, n);
    return scan<kHigh>(padded, extra);
}

// The steps' rules for where a window's bytes stop being taken.
struct Cut {
    std::uint64_t take;  // the bits taken
    std::size_t lines;   // the line ends among them
    bool stop;           // the bytes after them are for a later call, or none
    bool ended;          // what stops them is a Ctrl-Z
};

// The bits taken of a window of n bytes: up to a Ctrl-Z, or up to and with
// the line end that makes `linesLeft`.
[[gnu::always_inline]] inline Cut cut(const Window& w, std::size_t n, std::size_t linesLeft) {
    Cut c{below(n), 0, false, false};
    if (w.ctrlZ != 0) {
        c.take = below(static_cast<std::size_t>(__builtin_ctzll(w.ctrlZ)));
        c.stop = c.ended = true;
    }
    std::uint64_t lfs = w.lf & c.take;
    c.lines = Simd::countFew(lfs);
    if (c.lines >= linesLeft) {
        for (c.lines = 1; c.lines < linesLeft; ++c.lines) {
            lfs &= lfs - 1;
        }
        c.take = below(static_cast<std::size_t>(__builtin_ctzll(lfs)) + 1);
        c.stop = true;
        c.ended = false;
    }
    return c;
}

// Whether text stands after the last line end, once the bits `take` of
// the window are taken.
[[gnu::always_inline]] inline bool openAfter(bool open, const Window& w, std::uint64_t take) {
    if (const std::uint64_t text = take & ~w.cr; text != 0) {
        return ((w.lf >> (63 - __builtin_clzll(text))) & 1) == 0;
    }
    return open;
}

// Copies a run of n plain bytes; reads and stores kWindow bytes however
// short the run, so that most runs are one fixed copy with no branch on
// their length.
[[gnu::always_inline]] inline void copyRun(char* dst, const char* src, std::size_t n) {
    for (std::size_t k = 0; k < kWindow; k += Simd::kLanes) {
        Simd::store(dst + k, Simd::load(src + k));
    }
    if (n > kWindow) {
        std::memcpy(dst, src, n);
    }
}

// Copies the ASCII bytes from p on to out, advancing both to the first byte
// that is not ASCII, or to end. While a vector's worth is left, each store
// is a whole vector, which may write beyond what it counts: out needs three
// bytes of room for each byte left, as repair() is given.
[[gnu::always_inline]] inline void copyAscii(const unsigned char*& p, const unsigned char* end,
                                             char*& out) {
    while (static_cast<std::size_t>(end - p) >= Simd::kLanes) {
        const typename Simd::Vec v = Simd::load(reinterpret_cast<const char*>(p));
        Simd::store(out, v);
        const std::uint64_t high = Simd::bits(v);
        if (high != 0) {
            const auto ascii = static_cast<unsigned>(__builtin_ctzll(high));
            p += ascii;
            out += ascii;
            return;
        }
        p += Simd::kLanes;
        out += Simd::kLanes;
    }
    while (p < end && *p < 0x80) {
        *out++ = static_cast<char>(*p++);
    }
}

// copyAscii where a vector's worth beyond end may be read: no byte is
// copied alone.
[[gnu::always_inline]] inline void copyAsciiReadingOn(const unsigned char*& p,
                                                      const unsigned char* end, char*& out) {
    for (;;) {
        const auto left = static_cast<std::size_t>(end - p);
        const typename Simd::Vec v = Simd::load(reinterpret_cast<const char*>(p));
        Simd::store(out, v);
        if (const std::uint64_t high = Simd::bits(v) & below(left); high != 0) {
            const auto ascii = static_cast<unsigned>(__builtin_ctzll(high));
            p += ascii;
            out += ascii;
            return;
        }
        if (left <= Simd::kLanes) {
            p = end;
            out += left;
            return;
        }
        p += Simd::kLanes;
        out += Simd::kLanes;
    }
}

// Utf8Repair::repair, with this kernel's copy of the ASCII; kReadingOn:
// a vector's worth beyond the data may be read.
template <bool kReadingOn>
[[gnu::always_inline]] inline char* repairWith(Utf8Repair& repair, const char* data,
                                               std::size_t size, char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = p + size;
    if (repair.holding()) {
        p = repair.resume(p, end, out);
        if (repair.holding()) {
            return out;
        }
    }
    while (p < end) {
        if (kReadingOn) {
            copyAsciiReadingOn(p, end, out);
        } else {
            copyAscii(p, end, out);
        }
        if (p != end) {
            p = repair.sequence(p, end, out);
        }
    }
    return out;
}

KORVANE_KERNEL_CODE inline char* repairText(Utf8Repair& repair, const char* data, std::size_t size,
                                            char* out) {
    return repairWith<false>(repair, data, size, out);
}

// What one repair call takes at most, so that its room fits any block.
constexpr std::size_t kRepairPiece = 1024;
static_assert(Utf8Repair::kGrowth * (kRepairPiece + 3) <= kMinTextBlock);

// Writes text through the repair, in pieces that fit any writer's block.
KORVANE_KERNEL_CODE inline void writeRepaired(Utf8Repair& repair, const char* data,
                                              std::size_t size, TextWriter& fo) {
    while (size > 0) {
        const std::size_t n = std::min(size, kRepairPiece);
        char* p = fo.reserve(repair.maxOutput(n));
        fo.commit(repairText(repair, data, n, p));
        data += n;
        size -= n;
    }
}

// One step over raw bytes. The plain bytes between candidates are copied in
// runs, straight into the page's block; `pending_` is where the run not yet
// written starts.
template <class Codes, bool kRepair>
class Step {
  public:
    Step(DriveState<Codes>& state, std::string_view raw, std::size_t maxLines)
        : state_(state),
          codes_(state.codes),
          repair_(state.repair),
          fo_(state.page),
          data_(raw.data()),
          size_(raw.size()),
          maxLines_(maxLines),
          openLine_(state.openLine) {}

    [[gnu::always_inline]] Taken run() {
        p_ = fo_.reserve(kRoom);
        end_ = fo_.roomEnd();
        std::size_t base = 0;
        // While a run's copy can read a window past its candidate, it is a
        // fixed copy.
        for (; base + 2 * kWindow <= size_; base += kWindow) {
            if (!window<true>(base, scan<kRepair>(data_ + base), kWindow)) {
                return taken_;
            }
        }
        for (; base < size_; base += kWindow) {
            const std::size_t n = std::min(kWindow, size_ - base);
            const Window w =
                n == kWindow ? scan<kRepair>(data_ + base) : scanTail<kRepair>(data_ + base, n);
            if (!window<false>(base, w, n)) {
                return taken_;
            }
        }
        writeLastRun(size_);
        return finish(size_, false);
    }

  private:
    // What the plain bytes waiting may become.
    static constexpr std::size_t kPlainGrowth = kRepair ? Utf8Repair::kGrowth : 1;
    // What one candidate byte may write: the code set's most, and with the
    // repair the sequence given up before it and a repaired byte's growth.
    static constexpr std::size_t kPerCandidate =
        Codes::kMaxStep + (kRepair ? Utf8Repair::kMaxInterrupt + Utf8Repair::kGrowth : 0);
    // What stores may write beyond what they count: a run's fixed copy (up
    // to 2 * kWindow past its start), the code set's fixed stores, and the
    // sequence the repair may hold back.
    static constexpr std::size_t kSlop =
        2 * kWindow + Codes::kStoreSlop + (kRepair ? Utf8Repair::kGrowth * 3 : 0);
    // Room for a whole window at once, beyond the plain bytes waiting before
    // it: each of its bytes expanded as far as a byte can be.
    static constexpr std::size_t kWindowRoom = kWindow * kPerCandidate + kSlop;
    // Where that does not fit a small block (the mIRC set's spans), the room
    // is made before each candidate instead.
    static constexpr bool kEachCandidate = kWindowRoom > kMinTextBlock;
    static constexpr std::size_t kRoom = kEachCandidate ? kPerCandidate + kSlop : kWindowRoom;
    static_assert(kRoom <= kMinTextBlock);
    // Even then, a window with this many candidates or fewer, as most are,
    // gets its room at once: each of its bytes grown as far as a plain byte
    // can be, and each candidate as far as a candidate can be.
    static constexpr std::size_t kFewCandidates =
        kEachCandidate ? (kMinTextBlock - kWindow * kPlainGrowth - kSlop) / kPerCandidate : kWindow;
    static_assert(kFewCandidates >= 1);

    // Room for the run waiting up to `upTo` and `room` more (at most a small
    // block). Where the block has too little, the run is written out through
    // the writer first: a long run of plain bytes, or a full block.
    [[gnu::always_inline]] void makeRoom(std::size_t upTo, std::size_t room = kRoom) {
        if (static_cast<std::size_t>(end_ - p_) < kPlainGrowth * (upTo - pending_) + room) {
            const char* src = data_ + pending_;
            const char* const end = data_ + upTo;
            if (Codes::kReadsText && src != end) {
                fo_.commit(p_);
                p_ = fo_.reserve(kRoom);
                p_ = codes_.text(src, end, p_);
            }
            fo_.commit(p_);
            if (kRepair) {
                writeRepaired(repair_, src, static_cast<std::size_t>(end - src), fo_);
                highWaiting_ = false;
            } else {
                fo_.writePlain({src, static_cast<std::size_t>(end - src)});
            }
            pending_ = upTo;
            p_ = fo_.reserve(room);
            end_ = fo_.roomEnd();
        }
    }

    // Writes the run of text from pending_ to `upTo` into the room: the
    // code set sees it first, where it reads text; the repair takes it where
    // it has work (`high`: the run has a byte from 0x80 up), unless the
    // caller knows it has none (!kRepairs).
    template <bool kFixedCopy, bool kRepairs = kRepair>
    [[gnu::always_inline]] void writeRun(std::size_t upTo, bool high) {
        const char* src = data_ + pending_;
        const char* const end = data_ + upTo;
        if (Codes::kReadsText && src != end) {
            p_ = codes_.text(src, end, p_);
        }
        const auto n = static_cast<std::size_t>(end - src);
        if (kFixedCopy) {
            copyRun(p_, src, n);
        } else {
            std::memcpy(p_, src, n);
        }
        if (kRepairs && (high || highWaiting_ || repair_.holding())) {
            // The repair writes over the copy. A run that has a fixed copy
            // may be read a vector past its end, as the copy itself is.
            p_ = repairWith<kFixedCopy>(repair_, src, n, p_);
        } else {
            p_ += n;
        }
    }

    // The run from pending_ to the end of what the step takes.
    [[gnu::always_inline]] void writeLastRun(std::size_t upTo) {
        makeRoom(upTo);
        writeRun<false>(upTo, true);
        pending_ = upTo;
    }

    // The window of n bytes at base; false once the step stops in it.
    template <bool kFixedCopies>
    [[gnu::always_inline]] bool window(std::size_t base, Window w, std::size_t n) {
        if (!kEachCandidate) {
            makeRoom(base);
        }
        const Cut c = cut(w, n, maxLines_ - lines_);
        const std::uint64_t take = c.take;
        const bool stop = c.stop;
        const bool ended = c.ended;
        lines_ += c.lines;
        openLine_ = openAfter(openLine_, w, take);

        // The CR of a CR LF is no candidate: it goes out with the run before
        // it, which then ends before it, so that CR LF costs one step.
        const std::uint64_t crOfPair = w.cr & w.lf >> 1;
        const std::uint64_t lfAfterCr = crOfPair << 1;
        const std::uint64_t mask = w.candidates & ~crOfPair & take;
        if (kRepair) {
            // Only high bytes from where the waiting run starts count.
            w.high &= pending_ > base ? ~std::uint64_t{0} << (pending_ - base) : ~std::uint64_t{0};
        }
        // Most windows give the repair nothing to do: no byte from 0x80 up
        // in them or in the run waiting, and no sequence held. Their
        // candidates go as if there were no repair.
        if (kRepair && (w.high != 0 || highWaiting_ || repair_.holding())) {
            candidates<kFixedCopies, true, kEachCandidate>(base, mask, lfAfterCr, w.high);
        } else if (kEachCandidate && Simd::popcount(mask) > kFewCandidates) {
            candidates<kFixedCopies, false, true>(base, mask, lfAfterCr, w.high);
        } else {
            if (kEachCandidate) {
                makeRoom(base, kWindow * kPlainGrowth + kFewCandidates * kPerCandidate + kSlop);
            }
            candidates<kFixedCopies, false, false>(base, mask, lfAfterCr, w.high);
        }
        if (stop) {
            const std::size_t used = base + Simd::popcount(take);
            writeLastRun(used);
            finish(used, ended);
            return false;
        }
        if (kRepair) {
            highWaiting_ = highWaiting_ || w.high != 0;
        }
        return true;
    }

    // The candidates of the window at base, with the runs before them.
    template <bool kFixedCopies, bool kRepairs, bool kRoomEach>
    [[gnu::always_inline]] void candidates(std::size_t base, std::uint64_t mask,
                                           std::uint64_t lfAfterCr, std::uint64_t& high) {
        for (; mask != 0; mask &= mask - 1) {
            const auto bit = static_cast<unsigned>(__builtin_ctzll(mask));
            const std::size_t at = base + bit;
            // Every CR taken is one of a CR LF, known at its LF, or one alone,
            // itself a candidate.
            const std::size_t crOfPair = (lfAfterCr >> bit) & 1;
            crs_ += crOfPair;
            const std::size_t runEnd = at - crOfPair;
            if (kRoomEach) {
                makeRoom(runEnd);
            }
            writeRun<kFixedCopies, kRepairs>(runEnd, kRepairs && (high & below(bit)) != 0);
            pending_ = at + 1;
            if (kRepairs) {
                high &= ~std::uint64_t{0} << bit << 1;  // the run and the candidate
                highWaiting_ = false;
            }
            const char c = data_[at];
            if (c == '\r') {
                ++crs_;
                continue;  // a CR alone: dropped, and no text to the repair
            }
            if (kRepairs && repair_.holding()) {
                p_ = repair_.interrupt(p_);
            }
            p_ = codes_.special(c, p_);
        }
    }

    [[gnu::always_inline]] Taken finish(std::size_t used, bool ended) {
        fo_.commit(p_);
        if constexpr (kCodesCopied) {
            state_.codes = codes_;
        }
        state_.openLine = openLine_;
        taken_ = {used, used - crs_, lines_, openLine_, ended};
        return taken_;
    }

    // A small code set is worked on in a copy of its own, kept in registers:
    // the bytes stored into the page could otherwise be its state, for all
    // the compiler knows, and would make it reload that after every store.
    static constexpr bool kCodesCopied = sizeof(Codes) <= 16;
    DriveState<Codes>& state_;
    std::conditional_t<kCodesCopied, Codes, Codes&> codes_;
    Utf8Repair& repair_;  // with kRepair only
    TextWriter& fo_;
    const char* const data_;
    const std::size_t size_;
    const std::size_t maxLines_;
    bool openLine_;
    char* p_ = nullptr;
    char* end_ = nullptr;
    std::size_t pending_ = 0;   // where the plain bytes not yet written start
    bool highWaiting_ = false;  // with kRepair: a high byte among them, before this window
    std::size_t lines_ = 0;
    std::size_t crs_ = 0;
    Taken taken_{};
};

template <class Codes, bool kRepair>
[[gnu::always_inline]] inline Taken step(DriveState<Codes>& state, std::string_view raw,
                                         std::size_t maxLines) {
    return Step<Codes, kRepair>(state, raw, maxLines).run();
}

// The steps as plain functions: a section given to a template's instances
// is ignored, one given to these is not. Everything of a step is inlined
// into them, so that all of a kernel's code goes where KORVANE_KERNEL_CODE
// says.
KORVANE_KERNEL_CODE Taken classicStep(DriveState<ClassicCodes>& state, std::string_view raw,
                                      std::size_t maxLines) {
    return step<ClassicCodes, false>(state, raw, maxLines);
}
KORVANE_KERNEL_CODE Taken classicRepairStep(DriveState<ClassicCodes>& state, std::string_view raw,
                                            std::size_t maxLines) {
    return step<ClassicCodes, true>(state, raw, maxLines);
}
KORVANE_KERNEL_CODE Taken mircStep(DriveState<MircCodes>& state, std::string_view raw,
                                   std::size_t maxLines) {
    return step<MircCodes, false>(state, raw, maxLines);
}
KORVANE_KERNEL_CODE Taken mircRepairStep(DriveState<MircCodes>& state, std::string_view raw,
                                         std::size_t maxLines) {
    return step<MircCodes, true>(state, raw, maxLines);
}

// The flags a consumer of every line asks for: its stop bytes and marks;
// the candidates and the bytes from 0x80 up come with the scan.
struct StopsExtra {
    static constexpr bool kCandidates = true;
    static constexpr std::size_t kReadsPast = 0;
    explicit StopsExtra(const LineStops& s)
        : stop0(Simd::splat(s.stopBytes[0])),
          stop1(Simd::splat(s.stopBytes[1])),
          mark0(Simd::splat(s.markBytes[0])),
          mark1(Simd::splat(s.markBytes[1])),
          high(s.high ? ~std::uint64_t{0} : 0) {}
    [[gnu::always_inline]] void add(const char*, typename Simd::Vec v, std::size_t k,
                                    Window& w) const {
        w.stops |= Simd::bits(Simd::either(Simd::eq(v, stop0), Simd::eq(v, stop1))) << k;
        w.marks |= Simd::bits(Simd::either(Simd::eq(v, mark0), Simd::eq(v, mark1))) << k;
    }
    [[gnu::always_inline]] WindowStops of(const Window& w) const {
        return {w.candidates | w.stops | (w.high & high), w.marks};
    }
    typename Simd::Vec stop0, stop1, mark0, mark1;
    std::uint64_t high;
};

// The flag of a consumer of line heads: where three bytes of its words,
// those at hintAt, stand in a row, as marks.
struct HintExtra {
    static constexpr bool kCandidates = false;
    static constexpr std::size_t kReadsPast = 2;
    HintExtra(std::string_view of, std::size_t at)
        : words(of),
          hintAt(at),
          first(Simd::splat(of[at])),
          second(Simd::splat(of[at + 1])),
          third(Simd::splat(of[at + 2])) {}
    [[gnu::always_inline]] void add(const char* p, typename Simd::Vec v, std::size_t k,
                                    Window& w) const {
        w.marks |=
            (Simd::bits(Simd::eq(v, first)) & Simd::bits(Simd::eq(Simd::load(p + 1), second)) &
             Simd::bits(Simd::eq(Simd::load(p + 2), third)))
            << k;
    }
    // Whether the words may stand around a mark of the window at base of
    // the n bytes at data: they do, or the bytes end before they could.
    bool anyWords(std::uint64_t marks, const char* data, std::size_t base, std::size_t n) const {
        for (; marks != 0; marks &= marks - 1) {
            const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(marks));
            if (at < hintAt || at - hintAt + words.size() > n ||
                std::memcmp(data + at - hintAt, words.data(), words.size()) == 0) {
                return true;
            }
        }
        return false;
    }
    std::string_view words;
    std::size_t hintAt;
    typename Simd::Vec first, second, third;
};

// The reading loop over raw bytes for a consumer of lines, under the same
// rules as a step: each run of a line's text between its CRs is handed on,
// with the line end when one follows. kHeads: only lines that touch a
// window where the words stand or a CR stands alone are, from their start;
// in the other windows the line ends are only counted.
template <bool kHeads>
class LineStep {
    using Extra = std::conditional_t<kHeads, HintExtra, StopsExtra>;

  public:
    LineStep(LineReading& reading, std::string_view raw, std::size_t maxLines,
             LineConsumer& consumer, const Extra& extra)
        : reading_(reading),
          consumer_(consumer),
          extra_(extra),
          data_(raw.data()),
          size_(raw.size()),
          maxLines_(maxLines),
          openLine_(reading.openLine) {}

    [[gnu::always_inline]] Taken run() {
        if (!kHeads) {
            reading_.windows.resize(size_ / kWindow + 2);
        }
        for (std::size_t base = 0; base < size_; base += kWindow) {
            const std::size_t n = std::min(kWindow, size_ - base);
            const Window w = base + kWindow + Extra::kReadsPast <= size_
                                 ? scan<!kHeads>(data_ + base, extra_)
                                 : scanTail<!kHeads>(data_ + base, n, extra_);
            if (!window(base, w, n)) {
                return taken_;
            }
        }
        if (runStart_ < size_) {
            hand(runStart_, size_, false);
        }
        return finish(size_, false);
    }

  private:
    // The window of n bytes at base; false once the loop stops in it.
    [[gnu::always_inline]] bool window(std::size_t base, const Window& w, std::size_t n) {
        const Cut c = cut(w, n, maxLines_ - lines_);
        lines_ += c.lines;
        crs_ += Simd::popcount(w.cr & c.take);
        openLine_ = openAfter(openLine_, w, c.take);
        if constexpr (!kHeads) {
            reading_.windows[base / kWindow] = extra_.of(w);
        }
        // A CR whose LF follows is dropped with its line end; one alone
        // ends the run before it. The last byte's LF may be in the next
        // window.
        std::uint64_t pairs = w.cr & w.lf >> 1;
        if ((w.cr >> 63) != 0 && base + kWindow < size_ && data_[base + kWindow] == '\n') {
            pairs |= std::uint64_t{1} << 63;
        }
        const std::uint64_t lfs = w.lf & c.take;
        const std::uint64_t loneCrs = w.cr & ~pairs & c.take;
        if (kHeads && reading_.line != LineReading::Line::Handed && !reading_.logStart &&
            loneCrs == 0 && !words(w.marks & c.take, base)) {
            // No line here is handed on.
            if (lfs != 0) {
                reading_.line = LineReading::Line::Unseen;
                runStart_ = base + 64 - static_cast<std::size_t>(__builtin_clzll(lfs));
            }
        } else {
            for (std::uint64_t breaks = lfs | loneCrs; breaks != 0; breaks &= breaks - 1) {
                const auto bit = static_cast<unsigned>(__builtin_ctzll(breaks));
                const std::size_t at = base + bit;
                if (((lfs >> bit) & 1) != 0) {
                    const std::size_t end = at > runStart_ && data_[at - 1] == '\r' ? at - 1 : at;
                    hand(runStart_, end, true);
                } else {
                    hand(runStart_, at, false);
                }
                runStart_ = at + 1;
            }
            // A line that goes on past the window is handed on from here,
            // up to the CR of a CR LF that the window ends in.
            const std::size_t upTo = base + n - static_cast<std::size_t>(pairs >> 63);
            if (kHeads && !c.stop && runStart_ < upTo) {
                hand(runStart_, upTo, false);
                runStart_ = upTo;
            }
        }
        if (c.stop) {
            const std::size_t used = base + Simd::popcount(c.take);
            if (runStart_ < used) {
                hand(runStart_, used, false);
                runStart_ = used;
            }
            finish(used, c.ended);
            return false;
        }
        return true;
    }

    [[gnu::always_inline]] bool words(std::uint64_t marks, std::size_t base) const {
        if constexpr (kHeads) {
            return marks != 0 && extra_.anyWords(marks, data_, base, size_);
        }
        return true;
    }

    // Hands on the run of text [from, to), the line's end after it where
    // `ends`; at the log's start, less a byte order mark.
    [[gnu::always_inline]] void hand(std::size_t from, std::size_t to, bool ends) {
        const char* p = data_ + from;
        std::size_t n = to - from;
        if (reading_.logStart) {
            std::size_t k = 0;
            const std::size_t held = reading_.markHeld;
            while (k < n && held + k < kByteOrderMark.size() && p[k] == kByteOrderMark[held + k]) {
                ++k;
            }
            if (held + k == kByteOrderMark.size()) {
                p += k;
                n -= k;
            } else if (k == n && !ends) {
                // All of it may still be the mark.
                reading_.markHeld = static_cast<std::uint8_t>(held + k);
                reading_.line = LineReading::Line::Handed;
                return;
            } else if (held > 0) {
                give(kByteOrderMark.data(), held, false);
            }
            reading_.logStart = false;
            reading_.markHeld = 0;
        }
        if (n > 0 || ends) {
            give(p, n, ends);
        }
    }

    [[gnu::always_inline]] void give(const char* p, std::size_t n, bool ends) {
        if (kHeads && reading_.line == LineReading::Line::Declined) {
            if (ends) {
                reading_.line = LineReading::Line::Unseen;
            }
            return;
        }
        const bool more = consumer_.run(p, n, ends);
        if (kHeads) {
            reading_.line = ends   ? LineReading::Line::Unseen
                            : more ? LineReading::Line::Handed
                                   : LineReading::Line::Declined;
        }
    }

    [[gnu::always_inline]] Taken finish(std::size_t used, bool ended) {
        reading_.openLine = openLine_;
        taken_ = {used, used - crs_, lines_, openLine_, ended};
        return taken_;
    }

    LineReading& reading_;
    LineConsumer& consumer_;
    const Extra extra_;
    const char* const data_;
    const std::size_t size_;
    const std::size_t maxLines_;
    bool openLine_;
    std::size_t runStart_ = 0;  // where the run of text not yet handed on starts
    std::size_t lines_ = 0;
    std::size_t crs_ = 0;
    Taken taken_{};
};

KORVANE_KERNEL_CODE Taken readLines(LineReading& reading, std::string_view raw,
                                    std::size_t maxLines, LineConsumer& consumer,
                                    const LineStops& stops) {
    return LineStep<false>(reading, raw, maxLines, consumer, StopsExtra(stops)).run();
}

KORVANE_KERNEL_CODE Taken readHeads(LineReading& reading, std::string_view raw,
                                    LineConsumer& consumer, std::string_view words,
                                    std::size_t hintAt) {
    return LineStep<true>(reading, raw, SIZE_MAX, consumer, HintExtra(words, hintAt)).run();
}

KORVANE_KERNEL_CODE WindowStops scanStops(const char* p, std::size_t n, const LineStops& stops) {
    const StopsExtra extra(stops);
    return extra.of(n >= kWindow ? scan<true>(p, extra) : scanTail<true>(p, n, extra));
}

// This kernel's entries in the dispatch table.
constexpr KernelEntries entries() {
    return {{&classicStep, &classicRepairStep},
            {&mircStep, &mircRepairStep},
            &repairText,
            &countLineEnds,
            &readLines,
            &readHeads,
            &scanStops};
}
