// The hosts the reader page links to: only those the URL Standard calls a
// valid host string, so that every href passes a checker and means in every
// browser what it says.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvane {

// The longest name DNS takes, 253 bytes in its ASCII form, and a final dot.
inline constexpr std::size_t kMaxAsciiHost = 254;

// Whether `host`, the bytes between "scheme://" and the port or the path,
// is a valid host string:
// - a domain: labels of ASCII letters, digits and '-', or Unicode labels in
//   UTF-8 that convert to ASCII ("xn--" and Punycode); an "xn--" label must
//   decode to one; no label empty but a final one, none longer than 63
//   bytes in ASCII and the whole no longer than 253; and a last label that
//   is no number, which would make the host an IPv4 address;
// - an IPv4 address: four decimal parts from 0 to 255, without leading
//   zeros ("0x7f.1" and "127.1" parse, but are not valid);
// - an IPv6 address in brackets, as RFC 4291 writes one, without a zone.
//
// Of Unicode, only letters that need no mapping or normalization before
// they convert are taken: the lower-case letters of Latin-1 and Latin
// Extended-A, Greek and Cyrillic; kana, the common CJK ideographs and
// Hangul syllables. Any other name is left as text; so is a name with a
// letter of a right-to-left script, whose labels a browser holds to rules
// of their own.
bool isValidHost(std::string_view host);

// A valid host in the form an href carries: its Unicode labels in their
// "xn--" form, ASCII letters as they stand. Writes at most kMaxAsciiHost
// bytes into `out` and returns how many.
std::size_t asciiHost(std::string_view host, char* out);

}  // namespace korvane
