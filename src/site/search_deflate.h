// Raw DEFLATE (RFC 1951), which browsers inflate natively
// (DecompressionStream("deflate-raw")): the index's lines and postings are
// stored compressed without any library on either side.
#pragma once

#include <string>
#include <string_view>

namespace korvane::site {

std::string deflateRaw(std::string_view data);

// Standard base64, for compressed data inside a script file.
std::string base64(std::string_view data);

}  // namespace korvane::site
