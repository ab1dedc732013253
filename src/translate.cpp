#include "translate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX2 is built beside SSE2 and chosen at run time, where the compiler can
// build code for a processor other than the one it targets.
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KORVANE_AVX2 1
#include <immintrin.h>
#endif

namespace korvane {

namespace {

// A short fixed text with its line ends already turned into CR LF, so that
// the translator can store it straight into the writer's block. It is kept
// in a block of kDosTextRoom bytes so that storing it is one fixed-size copy:
// whoever stores one needs that much room, though only `size` bytes count.
constexpr std::size_t kDosTextRoom = 32;

struct DosText {
    std::array<char, kDosTextRoom> data{};
    std::size_t size = 0;
};

template <std::size_t N>
constexpr DosText dosText(const char (&text)[N]) {
    DosText out;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (text[i] == '\n') {
            out.data[out.size++] = '\r';
        }
        out.data[out.size++] = text[i];
    }
    return out;
}

constexpr auto kBoldOn = dosText("<b>");
constexpr auto kBoldOff = dosText("</b>");
constexpr auto kUnderlineOn = dosText("<u>");
constexpr auto kUnderlineOff = dosText("</u>");
constexpr auto kRedOn = dosText("<font color=#FF0000>");
constexpr auto kRedOff = dosText("</font>");
constexpr auto kBreak = dosText("<br>\n");

// What each byte becomes when it touches no style: itself, or a fixed text.
constexpr std::array<DosText, 256> makeFixedTexts() {
    std::array<DosText, 256> texts{};
    for (std::size_t b = 0; b < texts.size(); ++b) {
        texts[b].data[0] = static_cast<char>(b);
        texts[b].size = 1;
    }
    // Not a <br>: in the file the marker stands on a line of its own, in the
    // browser it runs on with the text.
    texts[kBell] = dosText("\n[*bell*]\n");
    texts['\t'] = dosText(" ^ ");
    texts['<'] = dosText("&lt;");
    texts['>'] = dosText("&gt;");
    return texts;
}
constexpr std::array<DosText, 256> kFixedTexts = makeFixedTexts();

// The most that one byte becomes: a line end that closes all three styles.
constexpr std::size_t kMaxExpansion =
    kBoldOff.size + kUnderlineOff.size + kRedOff.size + kBreak.size;
static_assert(kMaxExpansion >= kRedOn.size && kMaxExpansion >= kFixedTexts[kBell].size);

// What `c` of the text becomes and how it changes the styles: the pieces
// are handed to out.add() in turn. translateChar and the step table below
// both come from here.
template <class Out>
constexpr void translateTo(StyleState& state, char c, Out& out) {
    switch (classOf(c)) {
        case ByteClass::Bold:
            out.add(state.Bold ? kBoldOff : kBoldOn);
            state.Bold = !state.Bold;
            return;
        case ByteClass::Underline:
            out.add(state.Underlined ? kUnderlineOff : kUnderlineOn);
            state.Underlined = !state.Underlined;
            return;
        case ByteClass::Red:
            out.add(state.Red ? kRedOff : kRedOn);
            state.Red = !state.Red;
            return;
        case ByteClass::LineEnd:
            // Always bold, underline, font, whatever order they opened in.
            if (state.Bold) {
                out.add(kBoldOff);
            }
            if (state.Underlined) {
                out.add(kUnderlineOff);
            }
            if (state.Red) {
                out.add(kRedOff);
            }
            state = StyleState{};
            out.add(kBreak);
            return;
        default:
            out.add(kFixedTexts[static_cast<unsigned char>(c)]);
    }
}

// Stores each piece at p, in one fixed-size copy: a piece of n bytes needs
// kDosTextRoom bytes of room.
struct Store {
    char* p;
    void add(const DosText& text) {
        std::memcpy(p, text.data.data(), kDosTextRoom);
        p += text.size;
    }
};

// Collects the pieces into one text.
struct Collect {
    DosText text;
    constexpr void add(const DosText& piece) {
        for (std::size_t i = 0; i < piece.size; ++i) {
            text.data[text.size++] = piece.data[i];
        }
    }
};

// ---- Finding the bytes to look at ----------------------------------------
//
// The scans flag every byte that mayBeSpecial: control bytes that pass
// through (colour codes) are flagged too, and the byte table has the last
// word on them. A code added to the table needs its byte flagged here.
constexpr std::array<bool, 256> makeCandidates() {
    std::array<bool, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b) {
        table[b] = mayBeSpecial(static_cast<unsigned char>(b));
    }
    return table;
}
constexpr std::array<bool, 256> kCandidates = makeCandidates();

constexpr bool candidatesCoverEverySpecial() {
    for (std::size_t b = 0; b < kByteClasses.size(); ++b) {
        if (kByteClasses[b] != ByteClass::Plain && !kCandidates[b]) {
            return false;
        }
    }
    return true;
}
static_assert(candidatesCoverEverySpecial());

// Bytes are looked at in windows of this many, one bit each.
constexpr std::size_t kWindow = 64;

// What a scan reports of a window: one bit for each byte to look at, and
// one for each LF that directly follows a CR. The CR of such a pair is left
// out of `candidates`: it goes with the run of plain bytes before it, and
// the line end then takes it back, so that CR LF costs one step, not two.
struct Window {
    std::uint64_t candidates;
    std::uint64_t lfAfterCr;
    // Bytes from 0x80 up, for the UTF-8 repair, which has nothing to do
    // for a run without any.
    std::uint64_t high;
};

// The n (at most kWindow) bytes at p, one at a time; every CR is a candidate.
inline Window tableWindow(const char* p, std::size_t n) {
    std::uint64_t mask = 0;
    std::uint64_t high = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        mask |= std::uint64_t{kCandidates[b]} << i;
        high |= std::uint64_t{b >= 0x80} << i;
    }
    return {mask, 0, high};
}

inline Window pairCrLf(std::uint64_t candidates, std::uint64_t cr, std::uint64_t lf,
                       std::uint64_t high) {
    const std::uint64_t crOfPair = cr & lf >> 1;
    return {candidates & ~crOfPair, crOfPair << 1, high};
}

// Each way of scanning reads a whole window, and copies a run of plain bytes
// of which it may read and store up to 2 * kWindow bytes, for whoever
// guarantees that much room on both sides.
struct PortableScan {
    static Window window(const char* p) { return tableWindow(p, kWindow); }
    static void copyRun(char* dst, const char* src, std::size_t n) { std::memcpy(dst, src, n); }
};

#if defined(__SSE2__)
// The tests below are, byte by byte, mayBeSpecial: min(v, 0x1F)
// == v is v < 0x20, and v | 2 == 0x3E is v == '<' or v == '>'.
static_assert('<' == 0x3C && '>' == 0x3E && (('<' | 0x02) == 0x3E));

struct Sse2Scan {
    static Window window(const char* p) {
        const __m128i low = _mm_set1_epi8(0x1F);
        const __m128i two = _mm_set1_epi8(0x02);
        const __m128i angle = _mm_set1_epi8(0x3E);
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        std::uint64_t mask = 0, crs = 0, lfs = 0, high = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v),
                                             _mm_cmpeq_epi8(_mm_or_si128(v, two), angle));
            mask |= bits(hit) << (16 * k);
            crs |= bits(_mm_cmpeq_epi8(v, cr)) << (16 * k);
            lfs |= bits(_mm_cmpeq_epi8(v, lf)) << (16 * k);
            high |= bits(v) << (16 * k);
        }
        return pairCrLf(mask, crs, lfs, high);
    }
    // Most runs are shorter than a window: one fixed copy, no branch on
    // their length.
    static void copyRun(char* dst, const char* src, std::size_t n) {
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * k)));
        }
        if (n > kWindow) {
            std::memcpy(dst, src, n);
        }
    }

  private:
    static std::uint64_t bits(__m128i v) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
    }
};
#endif

#if defined(KORVANE_AVX2)
struct Avx2Scan {
    __attribute__((target("avx2"))) static Window window(const char* p) {
        const __m256i low = _mm256_set1_epi8(0x1F);
        const __m256i two = _mm256_set1_epi8(0x02);
        const __m256i angle = _mm256_set1_epi8(0x3E);
        const __m256i cr = _mm256_set1_epi8('\r');
        const __m256i lf = _mm256_set1_epi8('\n');
        std::uint64_t mask = 0, crs = 0, lfs = 0, high = 0;
        for (int k = 0; k < 2; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
            const __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(v, low), v),
                                                _mm256_cmpeq_epi8(_mm256_or_si256(v, two), angle));
            mask |= bits(hit) << (32 * k);
            crs |= bits(_mm256_cmpeq_epi8(v, cr)) << (32 * k);
            lfs |= bits(_mm256_cmpeq_epi8(v, lf)) << (32 * k);
            high |= bits(v) << (32 * k);
        }
        return pairCrLf(mask, crs, lfs, high);
    }
    __attribute__((target("avx2"))) static void copyRun(char* dst, const char* src, std::size_t n) {
        for (int k = 0; k < 2; ++k) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32 * k),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32 * k)));
        }
        if (n > kWindow) {
            std::memcpy(dst, src, n);
        }
    }

  private:
    __attribute__((target("avx2"))) static std::uint64_t bits(__m256i v) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(v)));
    }
};
#endif

// ---- The translation of a stretch of the log -----------------------------

// The styles as three bits, so that what a candidate becomes can be looked
// up instead of decided by branches the processor cannot foresee.
constexpr unsigned kStyleSets = 8;

constexpr unsigned styleBits(const StyleState& s) {
    return (s.Bold ? 1u : 0u) | (s.Underlined ? 2u : 0u) | (s.Red ? 4u : 0u);
}

constexpr StyleState styleState(unsigned bits) {
    return StyleState{static_cast<int>(bits & 1), static_cast<int>(bits >> 1 & 1),
                      static_cast<int>(bits >> 2 & 1)};
}

// What one candidate of the raw log becomes in the page under some styles.
// A whole cache line each: the table is small, and finding a step is a shift.
struct alignas(64) Step {
    std::array<char, kDosTextRoom> text{};
    std::uint8_t size = 0;
    std::uint8_t styles = 0;   // afterwards
    std::uint8_t lineEnd = 0;  // 1 for a line end
    bool stop = false;         // the end of the text
};

// Candidates get rows of the step table in byte order; each row holds a
// step for every set of styles. kRows gives where a byte's row starts.
constexpr std::array<std::uint16_t, 256> makeRows() {
    std::array<std::uint16_t, 256> rows{};
    std::uint16_t next = 0;
    for (std::size_t b = 0; b < rows.size(); ++b) {
        if (kCandidates[b]) {
            rows[b] = next;
            next += kStyleSets;
        }
    }
    return rows;
}
constexpr std::array<std::uint16_t, 256> kRows = makeRows();

constexpr std::size_t countCandidates() {
    std::size_t n = 0;
    for (bool candidate : kCandidates) {
        n += candidate ? 1 : 0;
    }
    return n;
}

using StepTable = std::array<Step, countCandidates() * kStyleSets>;

// Every candidate under every set of styles, from translateTo, with the
// reading rules of the stream on top: a CR becomes nothing, a Ctrl-Z stops.
constexpr StepTable makeSteps() {
    StepTable steps{};
    for (std::size_t b = 0; b < kCandidates.size(); ++b) {
        if (!kCandidates[b]) {
            continue;
        }
        for (unsigned bits = 0; bits < kStyleSets; ++bits) {
            const char c = static_cast<char>(b);
            Step& step = steps[kRows[b] + bits];
            StyleState state = styleState(bits);
            if (classOf(c) == ByteClass::EndOfText) {
                step.stop = true;
            } else if (classOf(c) != ByteClass::Return) {
                Collect out;
                translateTo(state, c, out);
                step.text = out.text.data;
                step.size = static_cast<std::uint8_t>(out.text.size);
            }
            step.styles = static_cast<std::uint8_t>(styleBits(state));
            step.lineEnd = classOf(c) == ByteClass::LineEnd ? 1 : 0;
        }
    }
    return steps;
}
constexpr StepTable kSteps = makeSteps();

// Room in the page block that one window needs beyond the plain bytes
// waiting before it: each of its bytes expanded as far as a byte can be, and
// what the fixed-size stores write past their end.
constexpr std::size_t kWindowRoom = kWindow * kMaxExpansion + 2 * kWindow + kDosTextRoom;
static_assert(kWindowRoom <= kMinTextBlock / 2);

// The same with the UTF-8 repair on, beyond three bytes for each plain byte
// waiting: each byte of the window may also give up a held sequence, or take
// the room a repaired byte may need, a run's repair asks for room for the
// sequence it may hold back, and the fixed-size stores write past their end.
constexpr std::size_t kRepairWindowRoom =
    kWindow * (kMaxExpansion + Utf8Repair::kMaxInterrupt + Utf8Repair::kGrowth) +
    Utf8Repair::kGrowth * 3 + 2 * kWindow + kDosTextRoom;
static_assert(kRepairWindowRoom <= kMinTextBlock);

// What one repair call takes at most, so that its room fits any block.
constexpr std::size_t kRepairPiece = 1024;
static_assert(Utf8Repair::kGrowth * (kRepairPiece + 3) <= kMinTextBlock);

// The one body of translateText; each way of scanning is built into its own
// copy, so that its scans and copies are inlined. With kRepair, every run of
// plain bytes goes through the UTF-8 repair instead of being copied, and
// every candidate but a CR gives up the sequence the repair holds: a run
// between two CRs is still one text to it, since the stream drops them.
template <class S, bool kRepair>
class Translation {
  public:
    Translation(StyleState& state, Utf8Repair* repair, const char* data, std::size_t size,
                std::size_t maxLines, TextWriter& fo)
        : state_(state),
          repair_(repair),
          data_(data),
          size_(size),
          maxLines_(maxLines),
          fo_(fo),
          styles_(styleBits(state)) {}

    [[gnu::always_inline]] Translated run() {
        p_ = fo_.reserve(kRoom);
        end_ = fo_.roomEnd();
        std::size_t base = 0;
        // While a run's copy can read two windows on, it is a fixed copy.
        for (; base + 2 * kWindow <= size_; base += kWindow) {
            makeRoom(base);
            if (!window<true>(base, S::window(data_ + base))) {
                return result_;
            }
        }
        for (; base < size_; base += kWindow) {
            makeRoom(base);
            if (!window<false>(base, tableWindow(data_ + base, std::min(kWindow, size_ - base)))) {
                return result_;
            }
        }
        if (kRepair) {
            p_ = repair_->repair(data_ + pending_, size_ - pending_, p_);
        } else {
            std::memcpy(p_, data_ + pending_, size_ - pending_);
            p_ += size_ - pending_;
        }
        return finish(size_, false);
    }

  private:
    Translated finish(std::size_t used, bool ended) {
        fo_.commit(p_);
        state_ = styleState(styles_);
        result_ = {used, lines_, ended};
        return result_;
    }

    static constexpr std::size_t kRoom = kRepair ? kRepairWindowRoom : kWindowRoom;
    // What the plain bytes waiting may become.
    static constexpr std::size_t kPlainGrowth = kRepair ? Utf8Repair::kGrowth : 1;

    [[gnu::always_inline]] void makeRoom(std::size_t base) {
        if (static_cast<std::size_t>(end_ - p_) < kPlainGrowth * (base - pending_) + kRoom) {
            // A long run of plain bytes, or a full block: the writer copies
            // what is waiting and makes room.
            fo_.commit(p_);
            if (kRepair) {
                writeRepaired(*repair_, data_ + pending_, base - pending_, fo_);
                highWaiting_ = false;
            } else {
                fo_.writePlain({data_ + pending_, base - pending_});
            }
            pending_ = base;
            p_ = fo_.reserve(kRoom);
            end_ = fo_.roomEnd();
        }
    }

    // The candidates of the window at base; false once the translation
    // stops in it.
    template <bool kFixedCopies>
    [[gnu::always_inline]] bool window(std::size_t base, Window w) {
        if (kRepair) {
            // Only high bytes from where the waiting run starts count.
            w.high &= pending_ > base ? ~std::uint64_t{0} << (pending_ - base) : ~std::uint64_t{0};
        }
        for (std::uint64_t mask = w.candidates; mask != 0; mask &= mask - 1) {
            const auto bit = static_cast<unsigned>(__builtin_ctzll(mask));
            const std::size_t at = base + bit;
            const std::size_t n = at - pending_;
            // The CR of a CR LF goes out with the run and is taken back.
            const std::size_t crOfPair = (w.lfAfterCr >> bit) & 1;
            if (kFixedCopies) {
                S::copyRun(p_, data_ + pending_, n);
            } else {
                std::memcpy(p_, data_ + pending_, n);
            }
            if (kRepair && (highWaiting_ || (w.high & ((std::uint64_t{1} << bit) - 1)) != 0 ||
                            repair_->holding())) {
                // Bytes for the repair: it writes over the copy. The CR of a
                // CR LF is no text, so the run ends before it.
                p_ = repair_->repair(data_ + pending_, n - crOfPair, p_);
            } else {
                p_ += n - crOfPair;
            }
            if (kRepair) {
                w.high &= ~std::uint64_t{0} << bit << 1;  // the run and the candidate
                highWaiting_ = false;
                if (repair_->holding() && classOf(data_[at]) != ByteClass::Return) {
                    p_ = repair_->interrupt(p_);
                }
            }
            pending_ = at + 1;
            const Step& step = kSteps[kRows[static_cast<unsigned char>(data_[at])] + styles_];
            if (step.stop) {
                finish(at, true);
                return false;
            }
            std::memcpy(p_, step.text.data(), kDosTextRoom);
            p_ += step.size;
            styles_ = step.styles;
            lines_ += step.lineEnd;
            if (lines_ == maxLines_) {
                finish(at + 1, false);
                return false;
            }
        }
        if (kRepair) {
            highWaiting_ = highWaiting_ || w.high != 0;
        }
        return true;
    }

    StyleState& state_;
    Utf8Repair* const repair_;  // with kRepair only
    const char* const data_;
    const std::size_t size_;
    const std::size_t maxLines_;
    TextWriter& fo_;
    unsigned styles_;
    char* p_ = nullptr;
    char* end_ = nullptr;
    std::size_t pending_ = 0;   // where the plain bytes not yet written start
    bool highWaiting_ = false;  // with kRepair: a high byte among them, before this window
    std::size_t lines_ = 0;
    Translated result_{};
};

template <class S>
[[gnu::always_inline]] inline Translated translateWith(StyleState& state, Utf8Repair* repair,
                                                       const char* data, std::size_t size,
                                                       std::size_t maxLines, TextWriter& fo) {
    if (repair != nullptr) {
        return Translation<S, true>(state, repair, data, size, maxLines, fo).run();
    }
    return Translation<S, false>(state, nullptr, data, size, maxLines, fo).run();
}

Translated translatePortable(StyleState& state, Utf8Repair* repair, const char* data,
                             std::size_t size, std::size_t maxLines, TextWriter& fo) {
    return translateWith<PortableScan>(state, repair, data, size, maxLines, fo);
}

#if defined(__SSE2__)
Translated translateSse2(StyleState& state, Utf8Repair* repair, const char* data, std::size_t size,
                         std::size_t maxLines, TextWriter& fo) {
    return translateWith<Sse2Scan>(state, repair, data, size, maxLines, fo);
}
#endif

#if defined(KORVANE_AVX2)
__attribute__((target("avx2"))) Translated translateAvx2(StyleState& state, Utf8Repair* repair,
                                                         const char* data, std::size_t size,
                                                         std::size_t maxLines, TextWriter& fo) {
    return translateWith<Avx2Scan>(state, repair, data, size, maxLines, fo);
}
#endif

Translated translateAny(Scan scan, StyleState& state, Utf8Repair* repair, const char* data,
                        std::size_t size, std::size_t maxLines, TextWriter& fo) {
    switch (scan) {
#if defined(KORVANE_AVX2)
        case Scan::Avx2:
            return translateAvx2(state, repair, data, size, maxLines, fo);
#endif
#if defined(__SSE2__)
        case Scan::Sse2:
            return translateSse2(state, repair, data, size, maxLines, fo);
#endif
        default:
            return translatePortable(state, repair, data, size, maxLines, fo);
    }
}

}  // namespace

void translateChar(StyleState& state, char c, TextWriter& fo) {
    Store out{fo.reserve(kMaxExpansion + kDosTextRoom)};
    translateTo(state, c, out);
    fo.commit(out.p);
}

bool scanAvailable(Scan scan) {
    switch (scan) {
        case Scan::Portable:
            return true;
        case Scan::Sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case Scan::Avx2:
#if defined(KORVANE_AVX2)
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
    }
    return false;
}

Scan bestScan() {
    for (Scan scan : {Scan::Avx2, Scan::Sse2}) {
        if (scanAvailable(scan)) {
            return scan;
        }
    }
    return Scan::Portable;
}

namespace {

Scan machineScan() {
    static const Scan best = bestScan();
    return best;
}

}  // namespace

Translated translateText(Scan scan, StyleState& state, const char* data, std::size_t size,
                         std::size_t maxLines, TextWriter& fo) {
    return translateAny(scan, state, nullptr, data, size, maxLines, fo);
}

Translated translateText(StyleState& state, const char* data, std::size_t size,
                         std::size_t maxLines, TextWriter& fo) {
    return translateAny(machineScan(), state, nullptr, data, size, maxLines, fo);
}

Translated translateText(Scan scan, StyleState& state, Utf8Repair& repair, const char* data,
                         std::size_t size, std::size_t maxLines, TextWriter& fo) {
    return translateAny(scan, state, &repair, data, size, maxLines, fo);
}

Translated translateText(StyleState& state, Utf8Repair& repair, const char* data, std::size_t size,
                         std::size_t maxLines, TextWriter& fo) {
    return translateAny(machineScan(), state, &repair, data, size, maxLines, fo);
}

void endRepair(Utf8Repair& repair, TextWriter& fo) {
    char* p = fo.reserve(Utf8Repair::kMaxInterrupt);
    fo.commit(repair.interrupt(p));
}

void writeRepaired(Utf8Repair& repair, const char* data, std::size_t size, TextWriter& fo) {
    while (size > 0) {
        const std::size_t n = std::min(size, kRepairPiece);
        char* p = fo.reserve(repair.maxOutput(n));
        fo.commit(repair.repair(data, n, p));
        data += n;
        size -= n;
    }
}

}  // namespace korvane
