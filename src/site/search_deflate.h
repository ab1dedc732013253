// Raw DEFLATE (RFC 1951), which browsers inflate natively
// (DecompressionStream("deflate-raw")): the index's lines and postings are
// stored compressed without any library on either side.
#pragma once

#include <string>
#include <string_view>

namespace korvane::site {

std::string deflateRaw(std::string_view data);

// A script file in UTF-16 (little-endian, with its byte order mark, which a
// browser heeds before any other sign of a script's encoding): `head` and
// `tail` are ASCII, and `data` goes between them as characters from
// kScriptBase on, each carrying 15 bits of it, lowest first, the last
// filled with zero bits. A JavaScript string holds them as they are, at 16
// bits for 15, where base64 would take 32 bits for 24.
inline constexpr char16_t kScriptBase = 0x3000;
std::string utf16Script(std::string_view head, std::string_view data, std::string_view tail);

}  // namespace korvane::site
