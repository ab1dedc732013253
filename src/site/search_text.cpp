/*
 * Decodes UTF-8, classifies and folds its characters, and writes the tables behind both out for
 * the page's script. ASCII is settled in the header's inline functions; other characters are
 * looked up by binary search in two range tables. Changing a table therefore changes indexing and
 * queries together. The functions share nothing but these constant tables.
 */
#include "search_text.h"

#include <algorithm>

namespace korvane::site {

namespace {

// Both ends belong to the range, and cls is the number of a CharClass. The ranges must be sorted
// and must not overlap, or findRange misses entries.
struct CharRange {
    char32_t first;
    char32_t last;
    int cls;
};

// Only every stride-th character from first on folds, by adding delta. With first 0x100, stride 2
// and delta 1, 0x100 becomes 0x101 while 0x101 stays as it is.
struct FoldRange {
    char32_t first;
    char32_t last;
    int delta;
    int stride;
};

#include "search_unicode.inc"

template <typename Range, std::size_t N>
const Range* findRange(const Range (&ranges)[N], char32_t c) {
    const Range* end = ranges + N;
    // Finds the first range that starts after c, so the one before it is the only one that can
    // hold c. In a gap between ranges, its last is below c.
    const Range* r =
        std::upper_bound(ranges, end, c, [](char32_t v, const Range& x) { return v < x.first; });
    if (r == ranges) {
        return nullptr;
    }
    --r;
    return c <= r->last ? r : nullptr;
}

}  // namespace

CharClass charClassBeyondAscii(char32_t c) {
    const CharRange* r = findRange(kCharRanges, c);
    return r == nullptr ? CharClass::Other : static_cast<CharClass>(r->cls);
}

char32_t foldCharBeyondAscii(char32_t c) {
    const FoldRange* r = findRange(kFoldRanges, c);
    if (r == nullptr || (c - r->first) % static_cast<char32_t>(r->stride) != 0) {
        return c;
    }
    return static_cast<char32_t>(static_cast<std::int64_t>(c) + r->delta);
}

// The caller must pass pos below the size. Each call moves pos by at least one byte, so loops over
// any input end. E2 82 AC gives 2, then 0x82, then 0x20AC, and moves pos by three.
char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = byte(pos);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    std::size_t n = 0;
    char32_t c = 0;
    char32_t least = 0;
    // C0 and C1 could only start overlong forms, and F5 and above only values past 0x10FFFF, so
    // they fall to the last branch.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 1, c = b & 0x1Fu, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 2, c = b & 0x0Fu, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 3, c = b & 0x07u, least = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    // pos + n is the sequence's last byte; one cut off by the end of the text is given up here,
    // before anything is read past it.
    if (pos + n >= text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i <= n; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            // Skipping just the lead byte lets the next call read the byte that broke the
            // sequence, which may be a plain letter.
            ++pos;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(pos + i) & 0x3Fu);
    }
    // Refuses overlong forms, such as E0 80 80 for 0, and the surrogates, which are not characters
    // in UTF-8.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += n + 1;
    return c;
}

// Does not check its input: c must be at most 0x10FFFF. 0xE9 is written as C3 A9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::vector<Word> splitWords(std::string_view text) {
    std::vector<Word> words;
    forEachWord(text, [&words](const Word& w) { words.push_back(w); });
    return words;
}

void appendFolded(std::string& out, std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            out += static_cast<char>(foldChar(byte));
            ++pos;
        } else {
            // An invalid byte comes out as the three bytes of U+FFFD, so offsets into the folded
            // text need not match the original.
            appendUtf8(out, foldChar(decodeUtf8(text, pos)));
        }
    }
}

std::string foldText(std::string_view text) {
    std::string out;
    appendFolded(out, text);
    return out;
}

std::string charRangesScript() {
    std::string out = "[";
    for (const CharRange& r : kCharRanges) {
        out += std::to_string(r.first) + "," + std::to_string(r.last) + "," +
               std::to_string(r.cls) + ",";
    }
    // The table has at least one entry, so the last character is a comma and not the opening
    // bracket.
    out.back() = ']';
    return out;
}

std::string foldRangesScript() {
    std::string out = "[";
    for (const FoldRange& r : kFoldRanges) {
        out += std::to_string(r.first) + "," + std::to_string(r.last) + "," +
               std::to_string(r.delta) + "," + std::to_string(r.stride) + ",";
    }
    out.back() = ']';
    return out;
}

}  // namespace korvane::site
