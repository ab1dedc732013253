/*
 * Reads the options at the front of the command line and words what went wrong with them.
 * parseOptions offers each argument to matchOption, once per known option, and that call moves the
 * shared index past whatever it took. The first bad option ends the parsing and is kept in the
 * result's error, from which the two print functions later build their texts: a sentence for the
 * console, and a single "korvane:" line.
 */
#include "options.h"

namespace korvane {

namespace {

using namespace std::string_view_literals;

// Missing is a name that came as the last argument, with no value after it. On No, neither the
// index nor the value has been touched, so the next option can be tried on the same argument.
enum class Match { No, Value, Missing };

// Whether argv[i] is the option `name`, and its value: the rest after '=',
// or else the next argument. Moves `i` past what the option took.
Match matchOption(std::string_view name, int argc, const char* const* argv, int& i,
                  std::string_view& value) {
    const std::string_view arg = argv[i];
    if (arg == name) {
        // The next argument is the value whatever it looks like: in `--charset --codes mirc` the
        // charset's name is "--codes".
        if (i + 1 >= argc) {
            ++i;
            return Match::Missing;
        }
        value = argv[i + 1];
        i += 2;
        return Match::Value;
    }
    // The longer size keeps the look at the byte after the name in range. "--charsets" fails on
    // that byte, while "--charset=" matches with an empty value.
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        ++i;
        return Match::Value;
    }
    return Match::No;
}

// `charset` matters only to RefusedCharset, where the printers look up the reason by it.
OptionError failure(OptionError::Kind kind, std::string_view option, std::string_view value,
                    CharsetKind charset = CharsetKind::Unknown) {
    return {kind, option, value, charset};
}

}  // namespace

// Each pass moves `i` or leaves the loop. For `korvane --codes=mirc -- -x.log` it goes 1, 2, 3, so
// firstFile is 3. An option given twice keeps its last value.
Options parseOptions(int argc, const char* const* argv) {
    Options options;
    int i = 1;
    while (i < argc) {
        if (argv[i] == "--"sv) {
            ++i;
            break;
        }
        std::string_view value;
        Match match = matchOption("--charset", argc, argv, i, value);
        if (match == Match::Missing) {
            options.error = failure(OptionError::Kind::MissingValue, "--charset", {});
            break;
        }
        if (match == Match::Value) {
            const CharsetLookup found = lookupCharset(value);
            if (found.kind == CharsetKind::Unknown) {
                options.error = failure(OptionError::Kind::UnknownCharset, "--charset", value);
                break;
            }
            if (found.kind != CharsetKind::Usable) {
                options.error =
                    failure(OptionError::Kind::RefusedCharset, "--charset", value, found.kind);
                break;
            }
            // The lookup's name is kept, not the user's spelling.
            options.charset = found.name;
            continue;
        }
        match = matchOption("--codes", argc, argv, i, value);
        if (match == Match::Missing) {
            options.error = failure(OptionError::Kind::MissingValue, "--codes", {});
            break;
        }
        if (match == Match::Value) {
            if (value == "classic") {
                options.codes = CodeSet::Classic;
            } else if (value == "mirc") {
                options.codes = CodeSet::Mirc;
            } else {
                options.error = failure(OptionError::Kind::UnknownCodes, "--codes", value);
                break;
            }
            continue;
        }
        // Neither option matched: the argument stays unread and becomes firstFile, with no error
        // set, even if it starts with '-'.
        break;
    }
    options.firstFile = i;
    return options;
}

void printOptionError(std::FILE* out, const OptionError& error) {
    // printf takes a precision as an int, and needs one here because a view need not end in a NUL.
    const int size = static_cast<int>(error.value.size());
    const char* value = error.value.data();
    switch (error.kind) {
        case OptionError::Kind::None:
            return;
        case OptionError::Kind::MissingValue:
            if (error.option == "--codes") {
                std::fputs("Option --codes needs classic or mirc .\n", out);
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
    }
    // Only the charset errors break out of the switch to get this hint; those about --codes return
    // first.
    std::fwrite(kCharsetHint.data(), 1, kCharsetHint.size(), out);
}

// One line per error and no hint. The option's name comes from the error, so one format serves
// both options.
void printOptionReason(std::FILE* err, const OptionError& error) {
    const int optionSize = static_cast<int>(error.option.size());
    const char* option = error.option.data();
    const int size = static_cast<int>(error.value.size());
    const char* value = error.value.data();
    switch (error.kind) {
        case OptionError::Kind::None:
            return;
        case OptionError::Kind::MissingValue:
            std::fprintf(err, "korvane: %.*s: no value given\n", optionSize, option);
            return;
        case OptionError::Kind::UnknownCharset:
            std::fprintf(err, "korvane: %.*s=%.*s: unknown encoding label\n", optionSize, option,
                         size, value);
            return;
        case OptionError::Kind::RefusedCharset: {
            const std::string_view reason = charsetRefusalReason(error.charset);
            std::fprintf(err, "korvane: %.*s=%.*s: %.*s\n", optionSize, option, size, value,
                         static_cast<int>(reason.size()), reason.data());
            return;
        }
        case OptionError::Kind::UnknownCodes:
            std::fprintf(err, "korvane: %.*s=%.*s: unknown code set\n", optionSize, option, size,
                         value);
            return;
    }
}

}  // namespace korvane
