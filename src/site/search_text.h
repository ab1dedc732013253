// What the site's search takes for words: runs of Unicode letters and
// digits, case folded, and the characters of Han, Hiragana, Katakana and
// Hangul one by one, since those scripts write no spaces between words. The
// search page's script reads queries by the same tables, which it is given
// from here, so that a query and the text it looks for are cut alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::site {

enum class CharClass : std::uint8_t { Other = 0, Word = 1, Ideograph = 2 };

CharClass charClassBeyondAscii(char32_t c);
char32_t foldCharBeyondAscii(char32_t c);

inline CharClass charClass(char32_t c) {
    // Most text is ASCII, told without the tables.
    if (c < 0x80) {
        const bool word = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
        return word ? CharClass::Word : CharClass::Other;
    }
    return charClassBeyondAscii(c);
}

// The ASCII letters and digits, as a table: one lookup a byte.
struct AsciiWordTable {
    bool word[256] = {};
    constexpr AsciiWordTable() {
        for (int c = 0; c < 128; ++c) {
            word[c] = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
        }
    }
};
inline constexpr AsciiWordTable kAsciiWords;

inline bool isAsciiWordByte(char b) {
    return kAsciiWords.word[static_cast<unsigned char>(b)];
}

// An ASCII letter or digit folded.
inline char asciiFolded(char b) {
    return b >= 'A' && b <= 'Z' ? static_cast<char>(b + ('a' - 'A')) : b;
}

// Unicode simple case folding: one character to one.
inline char32_t foldChar(char32_t c) {
    if (c < 0x80) {
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    }
    return foldCharBeyondAscii(c);
}

// The code point at `pos` of UTF-8 text, and where the next one starts; a
// byte that starts no valid sequence is U+FFFD, one byte long.
char32_t decodeUtf8(std::string_view text, std::size_t& pos);
void appendUtf8(std::string& out, char32_t c);

// One word of a text: where it stands in the text's bytes, and its folded
// form. An ideograph is a word of one character.
struct Word {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string folded;
    bool ideograph = false;
};

// Calls `take(word)` for each word of `text`, in order; the word's folded
// form is a buffer that the next one reuses.
template <typename Take>
void forEachWord(std::string_view text, Take&& take) {
    Word word;
    bool inWord = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        const auto byte = static_cast<unsigned char>(text[pos]);
        const char32_t c = byte < 0x80 ? (++pos, byte) : decodeUtf8(text, pos);
        const CharClass cls = charClass(c);
        if (cls == CharClass::Word) {
            if (!inWord) {
                word.begin = at;
                word.folded.clear();
                inWord = true;
            }
            if (c < 0x80) {
                // The ASCII letters and digits that follow, at once.
                std::size_t end = pos;
                while (end < text.size() && isAsciiWordByte(text[end])) {
                    ++end;
                }
                const std::size_t from = word.folded.size();
                word.folded.append(text.data() + at, end - at);
                for (std::size_t k = from; k < word.folded.size(); ++k) {
                    word.folded[k] = asciiFolded(word.folded[k]);
                }
                pos = end;
            } else {
                appendUtf8(word.folded, foldChar(c));
            }
            continue;
        }
        if (inWord) {
            word.end = at;
            word.ideograph = false;
            take(word);
            inWord = false;
        }
        if (cls == CharClass::Ideograph) {
            word.begin = at;
            word.end = pos;
            word.folded.clear();
            appendUtf8(word.folded, foldChar(c));
            word.ideograph = true;
            take(word);
        }
    }
    if (inWord) {
        word.end = text.size();
        word.ideograph = false;
        take(word);
    }
}

std::vector<Word> splitWords(std::string_view text);

// The folded form of a whole text, as a nick is compared.
std::string foldText(std::string_view text);
void appendFolded(std::string& out, std::string_view text);

// The two tables as JavaScript array literals, for the search page:
// [first, last, class, ...] and [first, last, delta, stride, ...].
std::string charRangesScript();
std::string foldRangesScript();

}  // namespace korvane::site
