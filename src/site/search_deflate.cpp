#include "search_deflate.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <queue>
#include <utility>
#include <vector>

namespace korvane::site {

namespace {

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                     4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                     9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a block's header gives the lengths of the code lengths.
constexpr std::array<std::uint8_t, 19> kLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kHashBytes = 4;
constexpr std::size_t kMaxMatch = 258;
constexpr int kHashBits = 15;
// Candidates tried for each match, and the length past which the first
// found is taken: more compresses a little better and much slower.
constexpr int kChainLimit = 2;
constexpr std::size_t kGoodMatch = 32;
// Of a match, the positions that go into the hash chains: those past them
// are skipped, at little cost to the size.
constexpr std::size_t kInsertMost = 4;
// After a run of literals, one byte of every 1 + misses / 2^kSkipShift is
// looked up: the repeats of text come at once, and data without them
// (postings: numbers) is gone through at some three times the speed.
constexpr int kSkipShift = 4;
// Symbols a block holds before its codes are made again for what follows.
constexpr std::size_t kBlockSymbols = 1 << 15;

// How many bytes from `a` and `b` on are the same, up to `most`: eight at a
// time where the machine compares them so.
std::size_t matchLength(const char* a, const char* b, std::size_t most) {
    std::size_t len = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; len + 8 <= most; len += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y) {
            return len + static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);
        }
    }
#endif
    while (len < most && a[len] == b[len]) {
        ++len;
    }
    return len;
}

// Bits into a buffer that each block makes room in beforehand: every put
// writes a whole word and keeps fewer than 8 bits back, so that a match's
// codes and extra bits, 48 at most, go out in one.
class BitWriter {
  public:
    // Room for `bytes` more bytes past those written; what is made room
    // for is left untouched until written, so that it takes no memory.
    void reserve(std::size_t bytes) {
        if (size_ < at_ + bytes + 8) {
            const std::size_t size = std::max(2 * size_, at_ + bytes + 8);
            std::unique_ptr<char[]> grown(new char[size]);
            if (at_ > 0) {
                std::memcpy(grown.get(), out_.get(), at_);
            }
            out_ = std::move(grown);
            size_ = size;
        }
    }
    void put(std::uint64_t bits, int count) {
        acc_ |= bits << used_;
        used_ += count;
        char word[8];
        for (int k = 0; k < 8; ++k) {
            word[k] = static_cast<char>(acc_ >> (8 * k));
        }
        std::memcpy(out_.get() + at_, word, 8);
        at_ += static_cast<std::size_t>(used_ >> 3);
        acc_ >>= used_ & ~7;
        used_ &= 7;
    }
    std::string finish() {
        if (used_ > 0) {
            out_[at_++] = static_cast<char>(acc_);
        }
        return std::string(out_.get(), at_);
    }

  private:
    std::unique_ptr<char[]> out_;
    std::size_t size_ = 0;
    std::size_t at_ = 0;
    std::uint64_t acc_ = 0;
    int used_ = 0;
};

// A Huffman code as DEFLATE writes it: lengths by symbol, canonical codes
// with their bits reversed, since the bits go out from the lowest.
struct Code {
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint16_t> codes;
};

// Lengths of at most `limit` bits for `freq`; where the tree comes out too
// deep, the rare symbols' counts are halved until it does not.
std::vector<std::uint8_t> codeLengths(std::vector<std::uint32_t> freq, int limit) {
    // Two symbols at least, so that every code is complete.
    std::size_t used = 0;
    for (const std::uint32_t f : freq) {
        used += f != 0 ? 1 : 0;
    }
    for (std::size_t i = 0; used < 2 && i < freq.size(); ++i) {
        if (freq[i] == 0) {
            freq[i] = 1;
            ++used;
        }
    }
    const std::size_t n = freq.size();
    std::vector<std::uint8_t> lengths(n, 0);
    for (;;) {
        using Node = std::pair<std::uint64_t, std::size_t>;
        std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
        std::vector<std::size_t> parent(2 * n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (freq[i] != 0) {
                heap.push({freq[i], i});
            }
        }
        std::size_t next = n;
        while (heap.size() > 1) {
            const Node a = heap.top();
            heap.pop();
            const Node b = heap.top();
            heap.pop();
            parent[a.second] = next;
            parent[b.second] = next;
            heap.push({a.first + b.first, next});
            ++next;
        }
        const std::size_t root = next - 1;
        int deepest = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (freq[i] == 0) {
                lengths[i] = 0;
                continue;
            }
            int depth = 0;
            for (std::size_t k = i; k != root; k = parent[k]) {
                ++depth;
            }
            lengths[i] = static_cast<std::uint8_t>(std::min(depth, 255));
            deepest = std::max(deepest, depth);
        }
        if (deepest <= limit) {
            return lengths;
        }
        for (std::uint32_t& f : freq) {
            if (f != 0) {
                f = (f >> 1) | 1;
            }
        }
    }
}

Code makeCode(const std::vector<std::uint32_t>& freq, int limit) {
    Code code;
    code.lengths = codeLengths(freq, limit);
    code.codes.assign(freq.size(), 0);
    std::array<std::uint16_t, 17> count{};
    for (const std::uint8_t l : code.lengths) {
        ++count[l];
    }
    count[0] = 0;
    std::array<std::uint16_t, 17> next{};
    std::uint32_t c = 0;
    for (int bits = 1; bits <= 16; ++bits) {
        c = (c + count[static_cast<std::size_t>(bits - 1)]) << 1;
        next[static_cast<std::size_t>(bits)] = static_cast<std::uint16_t>(c);
    }
    for (std::size_t s = 0; s < freq.size(); ++s) {
        const std::uint8_t l = code.lengths[s];
        if (l == 0) {
            continue;
        }
        std::uint32_t v = next[l]++;
        std::uint32_t reversed = 0;
        for (int i = 0; i < l; ++i) {
            reversed = (reversed << 1) | (v & 1);
            v >>= 1;
        }
        code.codes[s] = static_cast<std::uint16_t>(reversed);
    }
    return code;
}

// A literal (dist 0) or a match of `len` bytes `dist` back.
struct Symbol {
    std::uint16_t len;
    std::uint16_t dist;
};

template <typename Bases>
constexpr std::uint8_t symbolOf(const Bases& bases, std::size_t v) {
    std::uint8_t s = 0;
    while (s + 1u < bases.size() && bases[s + 1u] <= v) {
        ++s;
    }
    return s;
}

// The symbol of each length, and of each distance up to 256 and of the
// larger ones by their 128s (the bases past 256 are one past a multiple of
// 128), as tables: a block looks one up for every match.
struct SymbolTables {
    std::array<std::uint8_t, kMaxMatch + 1> length{};
    std::array<std::uint8_t, 257> nearDist{};
    std::array<std::uint8_t, 257> farDist{};
    constexpr SymbolTables() {
        for (std::size_t l = kMinMatch; l <= kMaxMatch; ++l) {
            length[l] = symbolOf(kLengthBase, l);
        }
        for (std::size_t d = 1; d <= 256; ++d) {
            nearDist[d] = symbolOf(kDistBase, d);
            farDist[d] = symbolOf(kDistBase, (d << 7) + 1);
        }
    }
};
constexpr SymbolTables kSymbols;

std::size_t lengthSymbol(std::size_t len) {
    return kSymbols.length[len];
}

std::size_t distSymbol(std::size_t dist) {
    return dist <= 256 ? kSymbols.nearDist[dist] : kSymbols.farDist[(dist - 1) >> 7];
}

struct BlockCodes {
    Code lit;
    Code dist;
};

// A block's header, with the codes made for the counts of its symbols,
// and room in `out` for `symbols` of them.
BlockCodes startBlock(BitWriter& out, std::vector<std::uint32_t>& litFreq,
                      const std::vector<std::uint32_t>& distFreq, std::size_t symbols, bool last) {
    litFreq[256] = 1;
    BlockCodes codes{makeCode(litFreq, 15), makeCode(distFreq, 15)};
    const Code& lit = codes.lit;
    const Code& dist = codes.dist;
    std::size_t hlit = 286;
    while (hlit > 257 && lit.lengths[hlit - 1] == 0) {
        --hlit;
    }
    std::size_t hdist = 30;
    while (hdist > 1 && dist.lengths[hdist - 1] == 0) {
        --hdist;
    }
    // Both codes' lengths in one run, with repeats and runs of zeros told
    // by the symbols 16, 17 and 18.
    std::vector<std::uint8_t> all(lit.lengths.begin(),
                                  lit.lengths.begin() + static_cast<long>(hlit));
    all.insert(all.end(), dist.lengths.begin(), dist.lengths.begin() + static_cast<long>(hdist));
    std::vector<std::pair<std::uint8_t, std::uint8_t>> runs;  // symbol, extra bits' value
    for (std::size_t i = 0; i < all.size();) {
        std::size_t n = 1;
        while (i + n < all.size() && all[i + n] == all[i]) {
            ++n;
        }
        std::size_t left = n;
        if (all[i] == 0) {
            while (left >= 11) {
                const std::size_t take = std::min<std::size_t>(left, 138);
                runs.push_back({18, static_cast<std::uint8_t>(take - 11)});
                left -= take;
            }
            if (left >= 3) {
                runs.push_back({17, static_cast<std::uint8_t>(left - 3)});
                left = 0;
            }
        } else {
            runs.push_back({all[i], 0});
            --left;
            while (left >= 3) {
                const std::size_t take = std::min<std::size_t>(left, 6);
                runs.push_back({16, static_cast<std::uint8_t>(take - 3)});
                left -= take;
            }
        }
        for (; left > 0; --left) {
            runs.push_back({all[i], 0});
        }
        i += n;
    }
    std::vector<std::uint32_t> lenFreq(19, 0);
    for (const auto& r : runs) {
        ++lenFreq[r.first];
    }
    const Code lens = makeCode(lenFreq, 7);
    std::size_t hclen = 19;
    while (hclen > 4 && lens.lengths[kLengthOrder[hclen - 1]] == 0) {
        --hclen;
    }
    out.reserve(6 * symbols + 512);
    out.put(last ? 1 : 0, 1);
    out.put(2, 2);
    out.put(static_cast<std::uint32_t>(hlit - 257), 5);
    out.put(static_cast<std::uint32_t>(hdist - 1), 5);
    out.put(static_cast<std::uint32_t>(hclen - 4), 4);
    for (std::size_t i = 0; i < hclen; ++i) {
        out.put(lens.lengths[kLengthOrder[i]], 3);
    }
    for (const auto& [symbol, extra] : runs) {
        out.put(lens.codes[symbol], lens.lengths[symbol]);
        if (symbol == 16) {
            out.put(extra, 2);
        } else if (symbol == 17) {
            out.put(extra, 3);
        } else if (symbol == 18) {
            out.put(extra, 7);
        }
    }
    return codes;
}

// `litFreq` and `distFreq` count the symbols, as they were taken; they are
// cleared for the next block.
void writeBlock(BitWriter& out, const Symbol* symbols, std::size_t size,
                std::vector<std::uint32_t>& litFreq, std::vector<std::uint32_t>& distFreq,
                bool last) {
    const BlockCodes codes = startBlock(out, litFreq, distFreq, size, last);
    std::fill(litFreq.begin(), litFreq.end(), 0);
    std::fill(distFreq.begin(), distFreq.end(), 0);
    const Code& lit = codes.lit;
    const Code& dist = codes.dist;
    // A literal's code and its length in one word, read at once.
    std::array<std::uint32_t, 256> literal{};
    for (std::size_t b = 0; b < literal.size(); ++b) {
        literal[b] = lit.codes[b] | static_cast<std::uint32_t>(lit.lengths[b]) << 16;
    }
    for (std::size_t k = 0; k < size; ++k) {
        const Symbol& s = symbols[k];
        if (s.dist == 0) {
            out.put(literal[s.len] & 0xFFFF, static_cast<int>(literal[s.len] >> 16));
            continue;
        }
        // A match's four fields in one put.
        const std::size_t ls = lengthSymbol(s.len);
        const std::size_t ds = distSymbol(s.dist);
        std::uint64_t bits = lit.codes[257 + ls];
        int count = lit.lengths[257 + ls];
        bits |= static_cast<std::uint64_t>(s.len - kLengthBase[ls]) << count;
        count += kLengthExtra[ls];
        bits |= static_cast<std::uint64_t>(dist.codes[ds]) << count;
        count += dist.lengths[ds];
        bits |= static_cast<std::uint64_t>(s.dist - kDistBase[ds]) << count;
        count += kDistExtra[ds];
        out.put(bits, count);
    }

    out.put(lit.codes[256], lit.lengths[256]);
}

}  // namespace

std::string deflateRaw(std::string_view data) {
    BitWriter out;
    // A block's symbols, written out whenever it fills.
    std::vector<Symbol> symbols(kBlockSymbols);
    std::vector<std::uint32_t> litFreq(286, 0);
    std::vector<std::uint32_t> distFreq(30, 0);
    std::size_t used = 0;
    const auto add = [&](Symbol s) {
        symbols[used++] = s;
        if (s.dist == 0) {
            ++litFreq[s.len];
        } else {
            ++litFreq[257 + lengthSymbol(s.len)];
            ++distFreq[distSymbol(s.dist)];
        }
        if (used == kBlockSymbols) {
            writeBlock(out, symbols.data(), used, litFreq, distFreq, false);
            used = 0;
        }
    };
    const char* const p = data.data();
    const std::size_t n = data.size();
    std::vector<std::int32_t> head(std::size_t{1} << kHashBits, -1);
    std::vector<std::int32_t> prev(kWindow, -1);
    // A match is looked for by the four bytes it starts with: three, as
    // DEFLATE allows, make chains of candidates so long and alike that the
    // few tried miss the longer matches; four find them, and in less time.
    const auto four = [p](std::size_t i) {
        std::uint32_t v;
        std::memcpy(&v, p + i, 4);
        return v;
    };
    const auto hashOf = [](std::uint32_t v) { return (v * 2654435761u) >> (32 - kHashBits); };
    // Puts `i` at the head of its chain; returns the chain as it was.
    const auto insert = [&](std::size_t i, std::uint32_t v) {
        const std::uint32_t h = hashOf(v);
        const std::int32_t was = head[h];
        prev[i % kWindow] = was;
        head[h] = static_cast<std::int32_t>(i);
        return was;
    };
    std::size_t i = 0;
    std::size_t misses = 0;
    for (; i + kHashBytes <= n;) {
        const std::uint32_t v = four(i);
        std::int32_t candidate = insert(i, v);
        std::size_t bestLen = 0;
        std::size_t bestDist = 0;
        const std::size_t most = std::min(kMaxMatch, n - i);
        for (int tries = 0; candidate >= 0 && tries < kChainLimit; ++tries) {
            const auto c = static_cast<std::size_t>(candidate);
            if (i - c > kWindow - 1) {
                break;
            }
            // Only a candidate that starts alike and could be longer is
            // compared in full.
            if (four(c) == v && (bestLen == 0 || p[c + bestLen] == p[i + bestLen])) {
                const std::size_t len =
                    kHashBytes +
                    matchLength(p + c + kHashBytes, p + i + kHashBytes, most - kHashBytes);
                if (len > bestLen) {
                    bestLen = len;
                    bestDist = i - c;
                    if (len >= kGoodMatch || len == most) {
                        break;
                    }
                }
            }
            const std::int32_t older = prev[c % kWindow];
            if (older >= candidate) {
                break;
            }
            candidate = older;
        }
        if (bestLen >= kHashBytes) {
            add({static_cast<std::uint16_t>(bestLen), static_cast<std::uint16_t>(bestDist)});
            // The positions inside a long match seldom start a better one.
            const std::size_t inserted = std::min({bestLen, kInsertMost, n - kHashBytes + 1 - i});
            for (std::size_t k = 1; k < inserted; ++k) {
                insert(i + k, four(i + k));
            }
            i += bestLen;
            misses = 0;
        } else {
            add({static_cast<unsigned char>(p[i]), 0});
            ++i;
            for (std::size_t skip = ++misses >> kSkipShift; skip > 0 && i + kHashBytes <= n;
                 --skip) {
                add({static_cast<unsigned char>(p[i]), 0});
                ++i;
            }
        }
    }
    for (; i < n; ++i) {
        add({static_cast<unsigned char>(p[i]), 0});
    }
    writeBlock(out, symbols.data(), used, litFreq, distFreq, true);
    return out.finish();
}

std::string utf16Script(std::string_view head, std::string_view data, std::string_view tail) {
    const std::size_t units = head.size() + (8 * data.size() + 14) / 15 + tail.size();
    std::string out(2 + 2 * units, '\0');
    out[0] = '\xFF';
    out[1] = '\xFE';
    char* at = out.data() + 2;
    const auto put = [&at](std::uint32_t unit) {
        at[0] = static_cast<char>(unit & 0xFF);
        at[1] = static_cast<char>(unit >> 8);
        at += 2;
    };
    for (const char c : head) {
        put(static_cast<unsigned char>(c));
    }
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : data) {
        bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << count;
        count += 8;
        if (count >= 15) {
            put(kScriptBase + (bits & 0x7FFF));
            bits >>= 15;
            count -= 15;
        }
    }
    if (count > 0) {
        put(kScriptBase + bits);
    }
    for (const char c : tail) {
        put(static_cast<unsigned char>(c));
    }
    return out;
}

}  // namespace korvane::site
