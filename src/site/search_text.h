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

CharClass charClass(char32_t c);

// Unicode simple case folding: one character to one.
char32_t foldChar(char32_t c);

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

std::vector<Word> splitWords(std::string_view text);

// The folded form of a whole text, as a nick is compared.
std::string foldText(std::string_view text);

// The two tables as JavaScript array literals, for the search page:
// [first, last, class, ...] and [first, last, delta, stride, ...].
std::string charRangesScript();
std::string foldRangesScript();

}  // namespace korvane::site
