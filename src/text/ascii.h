// The classes of ASCII characters that names, labels, hosts and codes are
// made of, the same whatever the locale says. Each takes a byte (a char) or
// a code point (a char32_t); a byte above 0x7F is in none of them.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvane {

template <class C>
constexpr bool isAsciiDigit(C c) {
    return c >= C{'0'} && c <= C{'9'};
}

template <class C>
constexpr bool isHexDigit(C c) {
    return isAsciiDigit(c) || (c >= C{'a'} && c <= C{'f'}) || (c >= C{'A'} && c <= C{'F'});
}

template <class C>
constexpr bool isAsciiAlpha(C c) {
    return (c >= C{'a'} && c <= C{'z'}) || (c >= C{'A'} && c <= C{'Z'});
}

template <class C>
constexpr C asciiLower(C c) {
    return c >= C{'A'} && c <= C{'Z'} ? static_cast<C>(c - C{'A'} + C{'a'}) : c;
}

// Whether `a` and `b` are the same word, ASCII letters in either case.
constexpr bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace korvane
