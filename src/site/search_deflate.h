// Raw DEFLATE (RFC 1951), which browsers inflate natively
// (DecompressionStream("deflate-raw")): the index's lines and postings are
// stored compressed without any library on either side.
#pragma once

#include <string>
#include <string_view>

namespace korvane::site {

std::string deflateRaw(std::string_view data);

// Binary data as the text of a JavaScript string: each four bytes as five
// of these 85 digits, which need no escape in a double-quoted string. The
// last group is filled with zero bytes; the data's length goes beside it.
inline constexpr std::string_view kScriptDigits =
    "#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwx";
static_assert(kScriptDigits.size() == 85);

std::string scriptText(std::string_view data);

}  // namespace korvane::site
