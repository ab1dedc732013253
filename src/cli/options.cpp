/*
 * Reads the command line into a CommandLine and words whatever is wrong with it. parseCommandLine
 * goes through argv once: arguments that count as options go to takeOption, which stores a checked
 * value or hands back a fault, and the rest are gathered as names. Defaults that depend on the
 * kind of page, and the checks on the names, wait until the loop has seen every argument. Links
 * pass through checkLink, which leaves the part after "//" to hostFault. A fault travels as an
 * OptionError, which the two printing functions turn into a message for the user and a one-line
 * reason.
 */
#include "cli/options.h"

#include <cstring>

#include "io/console.h"
#include "text/ascii.h"
#include "text/host.h"

namespace korvane {

namespace {

using namespace std::string_view_literals;

// No leaves the index and the value untouched, so the same argument can be tried against another
// name. Value and Missing both move the index on.
enum class Match { No, Value, Missing };

// Whether argv[i] is the option `name`, and its value: the rest after '=',
// or else the next argument. Moves `i` past what the option took.
Match matchOption(std::string_view name, int argc, const char* const* argv, int& i,
                  std::string_view& value) {
    const std::string_view arg = argv[i];
    // The next argument is taken whatever it looks like: "--title --quiet" sets the title to
    // "--quiet".
    if (arg == name) {
        if (i + 1 >= argc) {
            // The index must move even here, because the loop in parseCommandLine has no step of
            // its own and would meet the same argument forever.
            ++i;
            return Match::Missing;
        }
        value = argv[i + 1];
        i += 2;
        return Match::Value;
    }
    // The length test comes first so that arg[name.size()] exists. Asking for '=' there keeps
    // "--pages" from passing as "--page". A bare "--page=" still matches, with an empty value that
    // the caller has to judge.
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        ++i;
        return Match::Value;
    }
    return Match::No;
}

// The options whose defaults the reader page changes, where they were given.
struct Given {
    // Set only once a value has been accepted, so the reader page's default fills in for an option
    // that never took effect.
    bool charset = false;
    bool codes = false;
    std::string_view charsetValue;  // as typed, for a refusal that comes later
};

// Ties an option's name to the PageOptions member it fills, so that one loop in takeOption can
// serve them all.
struct LinkOption {
    std::string_view name;
    std::string_view PageOptions::*field;
};

constexpr LinkOption kLinkOptions[] = {
    {"--prev", &PageOptions::prev},
    {"--next", &PageOptions::next},
    {"--index", &PageOptions::index},
    {"--stylesheet", &PageOptions::stylesheet},
};

// Takes the option at argv[i] into `line`, moving `i` past it and its value.
// Returns the fault, if it has one.
OptionError takeOption(int argc, const char* const* argv, int& i, CommandLine& line, Given& given) {
    using Kind = OptionError::Kind;
    const std::string_view arg = argv[i];
    if (arg == "--help"sv || arg == "-h"sv) {
        line.action = Action::Help;
        ++i;
        return {};
    }
    if (arg == "--version"sv) {
        // Help wins over Version in either order: "--help --version" stays Help here, and
        // "--version --help" is overwritten by the branch above.
        if (line.action != Action::Help) {
            line.action = Action::Version;
        }
        ++i;
        return {};
    }
    if (arg == "--hide-hosts"sv) {
        line.options.hideHosts = true;
        ++i;
        return {};
    }
    if (arg == "--quiet"sv || arg == "-q"sv) {
        line.options.quiet = true;
        ++i;
        return {};
    }
    std::string_view value;
    // From here on the options carry values. matchOption has already moved the index past what it
    // took, so a refused value is skipped too and is not read again as a name.
    Match match = matchOption("--charset", argc, argv, i, value);
    if (match == Match::Missing) {
        return {Kind::MissingValue, "--charset", {}};
    }
    if (match == Match::Value) {
        const CharsetLookup found = lookupCharset(value);
        if (found.kind == CharsetKind::Unknown) {
            return {Kind::UnknownCharset, "--charset", value};
        }
        if (found.kind != CharsetKind::Usable) {
            return {Kind::RefusedCharset, "--charset", value, found.kind};
        }
        // Keeps the encoding's own lower-case name, not the word typed. The later comparison with
        // "iso-2022-jp" therefore holds for every label of that encoding.
        line.options.charset = found.name;
        given.charset = true;
        given.charsetValue = value;
        return {};
    }
    match = matchOption("--codes", argc, argv, i, value);
    if (match == Match::Missing) {
        return {Kind::MissingValue, "--codes", {}};
    }
    if (match == Match::Value) {
        if (sameWord(value, "classic")) {
            line.options.codes = CodeSet::Classic;
        } else if (sameWord(value, "mirc")) {
            line.options.codes = CodeSet::Mirc;
        } else {
            return {Kind::UnknownCodes, "--codes", value};
        }
        given.codes = true;
        return {};
    }
    match = matchOption("--format", argc, argv, i, value);
    if (match == Match::Missing) {
        return {Kind::MissingValue, "--format", {}};
    }
    if (match == Match::Value) {
        bool known = false;
        // The format is stored before `known` is looked at. That does no harm, since an unknown
        // name leaves a fault in the command line and the action ends as Error.
        line.options.format = logFormatNamed(value, known);
        if (!known) {
            return {Kind::UnknownFormat, "--format", value};
        }
        return {};
    }
    match = matchOption("--page", argc, argv, i, value);
    if (match == Match::Missing) {
        return {Kind::MissingValue, "--page", {}};
    }
    if (match == Match::Value) {
        if (sameWord(value, "classic")) {
            line.options.page = PageKind::Classic;
        } else if (sameWord(value, "reader")) {
            line.options.page = PageKind::Reader;
        } else {
            return {Kind::UnknownPage, "--page", value};
        }
        return {};
    }
    match = matchOption("--title", argc, argv, i, value);
    if (match == Match::Missing) {
        return {Kind::MissingValue, "--title", {}};
    }
    if (match == Match::Value) {
        if (value.empty()) {
            return {Kind::EmptyTitle, "--title", value};
        }
        line.options.title = value;
        return {};
    }
    // A miss does not move the index, so each name in the table is tried on the same argument.
    for (const LinkOption& option : kLinkOptions) {
        match = matchOption(option.name, argc, argv, i, value);
        if (match == Match::Missing) {
            return {Kind::MissingValue, option.name, {}};
        }
        if (match == Match::Value) {
            // The fault is filled in beforehand and returned only if checkLink finds something;
            // otherwise it is dropped and the link is stored.
            OptionError fault{Kind::RefusedLink, option.name, value};
            fault.link = checkLink(value);
            if (fault.link != LinkFault::None) {
                return fault;
            }
            line.options.*option.field = value;
            return {};
        }
    }
    // Only the unknown word itself is skipped, as nothing tells whether it takes a value: in
    // "--foo bar", "bar" is gathered as a name.
    ++i;
    return {Kind::UnknownOption, arg, {}};
}

// What follows the "//" of a link with a host: the host must be one that
// the page's own addresses are held to, or the page would not be valid.
LinkFault hostFault(std::string_view authority) {
    // Cuts off path, query and fragment: "me@host:80/x" becomes "me@host:80". Without any of the
    // three characters the whole text stays.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last '@' ends the user part, so an earlier one belongs to that part and not to the host.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::size_t hostEnd = authority.size();
    // Colons inside brackets belong to the address, so the port is sought only after the ']'. For
    // "[::1]:80" the bracket is at 4, hostEnd becomes 5 and the port text is ":80". Without a ']'
    // the whole text goes to isValidHost as the host.
    if (!authority.empty() && authority[0] == '[') {
        hostEnd = authority.find(']');
        hostEnd = hostEnd == std::string_view::npos ? authority.size() : hostEnd + 1;
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        hostEnd = colon;
    }
    std::string_view port = authority.substr(hostEnd);
    if (!port.empty()) {
        // Can only fail after a bracketed host, as in "[::1]x"; in the other branch the port text
        // is empty or begins at the colon.
        if (port[0] != ':') {
            return LinkFault::BadHost;
        }
        port.remove_prefix(1);
        unsigned value = 0;
        for (const char c : port) {
            // The limit is tested after every digit, so the value before a step is at most 65535
            // and the step yields at most 655359: a port of any length cannot overflow. "65536"
            // fails at its last digit, 6553 * 10 + 6. A colon with no digits after it passes.
            if (!isAsciiDigit(c) || (value = value * 10 + static_cast<unsigned>(c - '0')) > 65535) {
                return LinkFault::BadHost;
            }
        }
    }
    return isValidHost(authority.substr(0, hostEnd)) ? LinkFault::None : LinkFault::BadHost;
}

}  // namespace

// Every character is checked before the link's structure, so the leftmost bad character is the
// fault told, even where the scheme or host is wrong too.
LinkFault checkLink(std::string_view link) {
    if (link.empty()) {
        return LinkFault::Empty;
    }
    for (std::size_t k = 0; k < link.size(); ++k) {
        // Unsigned, because where char is signed a byte such as 0xC3 would be negative and would
        // be told as Blank instead of NotAscii.
        const auto byte = static_cast<unsigned char>(link[k]);
        if (byte <= 0x20 || byte == 0x7F) {
            return LinkFault::Blank;
        }
        if (byte >= 0x80) {
            return LinkFault::NotAscii;
        }
        if (std::string_view("\"<>\\^`{|}").find(link[k]) != std::string_view::npos) {
            return LinkFault::BadChar;
        }
        // The length test guards the two reads after it: "%4" stops at 0 + 2 >= 2, while "%41" has
        // size 3 and gets its digits checked.
        if (link[k] == '%' &&
            (k + 2 >= link.size() || !isHexDigit(link[k + 1]) || !isHexDigit(link[k + 2]))) {
            return LinkFault::BadEscape;
        }
    }
    // Such a link takes the scheme of the page it stands in, so only its host is left to check.
    if (link.substr(0, 2) == "//"sv) {
        return hostFault(link.substr(2));
    }
    // A scheme is a letter, then letters, digits, '+', '-' and '.', up to a
    // ':' that comes before any '/', '?' or '#'. Where there is none, the
    // link is relative: "a:b" names the scheme "a", "./a:b" a file.
    std::size_t end = 0;
    if (isAsciiAlpha(link[0])) {
        end = 1;
        while (end < link.size() && (isAsciiAlpha(link[end]) || isAsciiDigit(link[end]) ||
                                     link[end] == '+' || link[end] == '-' || link[end] == '.')) {
            ++end;
        }
    }
    // Relative in three cases: no letter at the start ("../x"), a run that reaches the end
    // ("next"), or a run stopped by something other than ':' ("a/b:c" stops at the '/').
    if (end == 0 || end == link.size() || link[end] != ':') {
        return LinkFault::None;
    }
    const std::string_view scheme = link.substr(0, end);
    if (!sameWord(scheme, "http") && !sameWord(scheme, "https")) {
        return LinkFault::Scheme;
    }
    const std::string_view rest = link.substr(end + 1);
    if (rest.size() < 3 || rest.substr(0, 2) != "//"sv || rest[2] == '/' || rest[2] == '?' ||
        rest[2] == '#') {
        return LinkFault::NoHost;
    }
    return hostFault(rest.substr(2));
}

std::string_view linkFaultReason(LinkFault fault) {
    switch (fault) {
        case LinkFault::None:
            break;
        case LinkFault::Empty:
            return "an empty link leads nowhere";
        case LinkFault::Blank:
            return "a link holds no space or control character: write %20 for a space";
        case LinkFault::NotAscii:
            return "a link holds ASCII only: percent-encode the rest, as %C3%A9";
        case LinkFault::BadChar:
            return "a link holds none of \"<>\\^`{|} as they are: percent-encode them";
        case LinkFault::BadEscape:
            return "a '%' in a link needs two hex digits after it";
        case LinkFault::Scheme:
            return "only http and https links, or relative ones, are taken";
        case LinkFault::NoHost:
            return "an http or https link needs \"//\" and a host";
        case LinkFault::BadHost:
            return "a link's host is a domain name, four numbers from 0 to 255 or an IPv6 "
                   "address in brackets, and its port at most 65535";
    }
    return {};
}

// With two names or more the second is the page. A single name is tested itself, so "korvane -"
// also counts as a page on standard output.
bool CommandLine::pageOnStandardOutput() const {
    const char* page = nameCount >= 2 ? names[1] : nameCount == 1 ? names[0] : nullptr;
    return page != nullptr && std::strcmp(page, "-") == 0;
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    using Kind = OptionError::Kind;
    CommandLine line;
    // Nothing was asked for, so the action keeps its default, Usage.
    if (argc <= 1) {
        return line;
    }
    line.action = Action::Convert;
    bool optionsEnded = false;
    bool emptyName = false;
    Given given;
    // There is no step in the loop head: each path through the body moves the index itself, by one
    // or two.
    for (int i = 1; i < argc;) {
        const char* arg = argv[i];
        // arg[1] is read only after a '-', so an empty argument is not read past its end. A lone
        // "-" falls through to the names.
        if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            if (arg == "--"sv) {
                optionsEnded = true;
                ++i;
                continue;
            }
            const OptionError fault = takeOption(argc, argv, i, line, given);
            // Later faults are dropped, but the loop runs on: pageOnStandardOutput needs the names
            // to choose a stream even for a faulty command line.
            if (fault.kind != Kind::None && line.error.kind == Kind::None) {
                line.error = fault;
            }
            continue;
        }
        emptyName = emptyName || arg[0] == '\0';
        // The count goes on after the array is full, so five names give a nameCount of 5 with
        // three stored. Code that walks the names must not take nameCount as its bound.
        if (line.nameCount < 3) {
            line.names[line.nameCount] = arg;
        }
        ++line.nameCount;
        ++i;
    }
    // Waits for the end of the loop because --page may stand before or after --charset and
    // --codes, and a later --page may undo it.
    if (line.options.page == PageKind::Reader) {
        if (!given.charset) {
            line.options.charset = "utf-8";
        }
        if (!given.codes) {
            line.options.codes = CodeSet::Mirc;
        }
        // Only an accepted --charset can have left this name, since the default above is "utf-8",
        // so charsetValue holds the word typed. The classic page keeps the encoding.
        if (line.options.charset == "iso-2022-jp" && line.error.kind == Kind::None) {
            line.error = {Kind::RefusedCharset, "--charset", given.charsetValue,
                          CharsetKind::Shifting};
        }
    }
    if (line.error.kind == Kind::None) {
        // Help and Version ignore the names, so "korvane --help a b c" is no fault.
        if (line.action != Action::Convert) {
            return line;
        }
        if (line.nameCount == 0) {
            line.error = {Kind::NoName, {}, {}};
        } else if (line.nameCount > 2) {
            // The third name is the first one too many, and it travels in the option field for
            // printOptionReason to name.
            line.error = {Kind::TooManyNames, line.names[2], {}};
        } else if (emptyName) {
            line.error = {Kind::EmptyName, {}, {}};
        }
    }
    // A fault overrides Help and Version as well: "--help --foo" ends as Error.
    if (line.error.kind != Kind::None) {
        line.action = Action::Error;
    }
    return line;
}

// Cases that end in break go on to the charset hint at the bottom; those that return skip it. A
// new case has to choose between the two.
void printOptionError(std::FILE* out, const OptionError& error) {
    // The "%.*s" format takes its length as an int, and needs one because a view need not end in a
    // zero byte.
    const int size = static_cast<int>(error.value.size());
    const char* value = error.value.data();
    switch (error.kind) {
        case OptionError::Kind::None:
        case OptionError::Kind::NoName:
        case OptionError::Kind::EmptyName:
        case OptionError::Kind::TooManyNames:
            // The usage text says what is wanted.
            return;
        case OptionError::Kind::MissingValue:
            if (error.option == "--codes") {
                std::fputs("Option --codes needs classic or mirc .\n", out);
                return;
            }
            if (error.option == "--page") {
                std::fputs("Option --page needs classic or reader .\n", out);
                return;
            }
            if (error.option == "--format") {
                putTexts(out, {"Option --format needs one of ", logFormatList(), " .\n"});
                return;
            }
            if (error.option == "--title") {
                std::fputs("Option --title needs a text .\n", out);
                return;
            }
            // The tests above have dealt with the other options that take a value, so what is not
            // --charset here is one of the link options.
            if (error.option != "--charset") {
                putTexts(out, {"Option ", error.option, " needs a URL .\n"});
                return;
            }
            std::fputs("Option --charset needs a name .\n", out);
            break;
        case OptionError::Kind::UnknownCharset:
            std::fprintf(out, "Unknown charset \"%.*s\" .\n", size, value);
            break;
        case OptionError::Kind::RefusedCharset: {
            const std::string_view reason = charsetRefusalReason(error.charset);
            std::fprintf(out, "Charset \"%.*s\" can't be declared in a page: %.*s .\n", size, value,
                         static_cast<int>(reason.size()), reason.data());
            break;
        }
        case OptionError::Kind::UnknownCodes:
            std::fprintf(out, "Unknown codes \"%.*s\": use classic or mirc .\n", size, value);
            return;
        case OptionError::Kind::UnknownPage:
            std::fprintf(out, "Unknown page \"%.*s\": use classic or reader .\n", size, value);
            return;
        case OptionError::Kind::UnknownFormat:
            putTexts(out, {"Unknown format \"", error.value, "\": use ", logFormatList(), " .\n"});
            return;
        case OptionError::Kind::EmptyTitle:
            std::fputs("Option --title needs a text .\n", out);
            return;
        case OptionError::Kind::RefusedLink:
            putTexts(out, {"Can't link to \"", error.value, "\" with ", error.option, ": ",
                           linkFaultReason(error.link), " .\n"});
            return;
        case OptionError::Kind::UnknownOption:
            std::fprintf(out, "Unknown option \"%.*s\": korvane --help lists them .\n",
                         static_cast<int>(error.option.size()), error.option.data());
            return;
    }
    std::fwrite(kCharsetHint.data(), 1, kCharsetHint.size(), out);
}

// Covers the faults about names too, which printOptionError leaves to the usage text. Name and
// value are joined with '=' even if they were typed as two words.
void printOptionReason(std::FILE* err, const OptionError& error) {
    switch (error.kind) {
        case OptionError::Kind::None:
            return;
        case OptionError::Kind::MissingValue:
            report(err, {error.option}, "no value given");
            return;
        case OptionError::Kind::UnknownCharset:
            report(err, {error.option, "="sv, error.value}, "unknown encoding label");
            return;
        case OptionError::Kind::RefusedCharset:
            report(err, {error.option, "="sv, error.value}, charsetRefusalReason(error.charset));
            return;
        case OptionError::Kind::UnknownCodes:
            report(err, {error.option, "="sv, error.value}, "unknown code set");
            return;
        case OptionError::Kind::UnknownPage:
            report(err, {error.option, "="sv, error.value}, "unknown kind of page");
            return;
        case OptionError::Kind::UnknownFormat:
            report(err, {error.option, "="sv, error.value}, "unknown log format");
            return;
        case OptionError::Kind::EmptyTitle:
            report(err, {error.option, "="sv}, "an empty title");
            return;
        case OptionError::Kind::RefusedLink:
            report(err, {error.option, "="sv, error.value}, linkFaultReason(error.link));
            return;
        case OptionError::Kind::UnknownOption:
            report(err, {error.option}, "unknown option");
            return;
        case OptionError::Kind::NoName:
            report(err, {}, "no log named: give the log to convert");
            return;
        case OptionError::Kind::EmptyName:
            // The name itself would show as nothing, so a pair of quotes stands for it.
            report(err, {"\"\""sv}, "an empty name names no file");
            return;
        case OptionError::Kind::TooManyNames:
            report(err, {error.option}, "One name too many: give a log and at most one page");
            return;
    }
}

}  // namespace korvane
