// The command line: options anywhere before "--", and at most two names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "page/pageoptions.h"
#include "text/charset.h"

namespace korvane {

// Why a link given on the command line cannot go into a page.
enum class LinkFault : std::uint8_t {
    None,
    Empty,
    Blank,      // a space or a control character, which no URL holds as it is
    NotAscii,   // other characters go in percent-encoded, as %C3%A9
    BadChar,    // one of "<>\^`{|} , which URLs hold only percent-encoded
    BadEscape,  // a '%' without two hex digits after it
    Scheme,     // a scheme other than http or https: javascript:, data:, file:
    NoHost,     // "http:" without "//" and a host
    BadHost,    // a host that is no valid host string, or a port past 65535
};

// Whether `link` may stand in an href: an http or https URL with a host, or
// a relative reference ("2026-12-21.html", "../", "//host/x"). Anything with
// another scheme is refused, and so is every character that a URL holds only
// percent-encoded: what is accepted reads the same in a page of any charset.
LinkFault checkLink(std::string_view link);

// Completes "korvane: --prev=LINK: ".
std::string_view linkFaultReason(LinkFault fault);

struct OptionError {
    enum class Kind : std::uint8_t {
        None,
        MissingValue,    // the option was the last argument
        UnknownCharset,  // no browser knows the name
        RefusedCharset,  // browsers know it, but a page cannot declare it
        UnknownCodes,
        UnknownPage,
        UnknownFormat,
        EmptyTitle,
        RefusedLink,  // a --prev, --next, --index or --stylesheet; see `link`
        UnknownOption,
        NoName,        // options, but no log to apply them to
        EmptyName,     // "" names no file
        TooManyNames,  // most likely "korvane *.log" with a page overwritten
    };
    Kind kind = Kind::None;
    std::string_view option;                     // as named in the message: "--charset", "-x"
    std::string_view value;                      // what was given for it
    CharsetKind charset = CharsetKind::Unknown;  // why a charset was refused
    LinkFault link = LinkFault::None;            // why a link was refused
};

// What the program is asked to do. Only Convert uses the names.
enum class Action : std::uint8_t { Usage, Help, Version, Error, Convert };

struct CommandLine {
    Action action = Action::Usage;
    PageOptions options;
    OptionError error;  // for Action::Error
    // The log and, when given, the page, as typed. A third name is an error
    // and kept only to be named in it.
    const char* names[3] = {};
    int nameCount = 0;

    // Where a "-" stands in the page's place, standard output carries the page
    // alone and every text for the user goes to standard error; so it does
    // for a command line that is wrong in some other way too.
    bool pageOnStandardOutput() const;
};

// Reads argv[1] on:
//   --charset=NAME, --charset NAME   NAME a label browsers know, any case
//   --codes=SET, --codes SET         SET classic or mirc, any case
//   --page=KIND, --page KIND         KIND classic or reader, any case
//   --title=TEXT                     TEXT not empty
//   --prev=URL, --next=URL, --index=URL, --stylesheet=URL
//                                    each a link that checkLink() accepts
//   --format=NAME, --format NAME     NAME auto or one of kLogFormatNames, any case
//   --hide-hosts                     the reader page without user@host
//   --quiet, -q                      nothing on the console but failures
//   --help, -h, --version
//   --                               ends the options
// An argument that starts with '-' and is not "-" alone is an option wherever
// it stands before "--"; a file whose name starts with '-' is reached after
// "--" or as "./-x". A later option replaces an earlier one. The reader page
// reads the log as UTF-8, repaired, with the mIRC codes, unless --charset or
// --codes say otherwise. The first fault
// is the one told; the names are still gathered after it. The strings refer
// into argv.
CommandLine parseCommandLine(int argc, const char* const* argv);

// The message for a faulty command line, line end included; it names the
// value.
void printOptionError(std::FILE* out, const OptionError& error);

// The one line that says the same on the error stream, in the form every
// failure has there: "korvane: --charset=NAME: reason".
void printOptionReason(std::FILE* err, const OptionError& error);

}  // namespace korvane
