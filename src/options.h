// The options that stand before the file names on the command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "charset.h"

namespace korvane {

// Which formatting codes the log is read with.
enum class CodeSet : std::uint8_t {
    Classic,  // bold 0x02, underline 0x16, red 0x1F
    Mirc,     // the set today's IRC clients write: colours, italics, reverse, reset
};

struct OptionError {
    enum class Kind : std::uint8_t {
        None,
        MissingValue,    // the option was the last argument
        UnknownCharset,  // no browser knows the name
        RefusedCharset,  // browsers know it, but a page cannot declare it
        UnknownCodes,
    };
    Kind kind = Kind::None;
    std::string_view option;  // "--charset" or "--codes", as named in the message
    std::string_view value;   // what was given for it
    CharsetKind charset = CharsetKind::Unknown;  // why a charset was refused
};

struct Options {
    // The canonical lower-case name the page declares; empty for none.
    std::string_view charset;
    CodeSet codes = CodeSet::Classic;
    // Index in argv of the first file name; argc when none follows.
    int firstFile = 1;
    OptionError error;

    bool ok() const { return error.kind == OptionError::Kind::None; }
};

// Reads the options from argv[1] on:
//   --charset=NAME, --charset NAME   NAME a label browsers know, any case
//   --codes=SET, --codes SET         SET classic or mirc
//   --                               ends the options
// The first argument that is none of these is the first file name, so a log
// whose name starts with "--" is still read as it always was ("--usage"
// converts --usage.log). A later option replaces an earlier one. The first
// faulty option stops the reading; the values refer into argv.
Options parseOptions(int argc, const char* const* argv);

// The message for a faulty option, line end included; it names the value.
void printOptionError(std::FILE* out, const OptionError& error);

// The one line that says the same on the error stream, in the form every
// failure has there: "korvane: --charset=NAME: reason".
void printOptionReason(std::FILE* err, const OptionError& error);

}  // namespace korvane
