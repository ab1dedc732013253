// The names of the log and the page, as the command line gives them.
#pragma once

#include <climits>
#include <cstddef>

namespace korvane {

// As long a path as Linux takes; a longer name could only be cut, and a cut
// name could be some other file.
inline constexpr std::size_t kNameSize = PATH_MAX;

// What "-" names on the command line, in every text that names a file.
inline constexpr const char* kStandardInput = "(standard input)";
inline constexpr const char* kStandardOutput = "(standard output)";

// Which side of the run is a standard stream rather than a named file, and
// whether that stream was closed when the program started: a closed stream
// was given /dev/null, which must not pass for an empty log or a page that
// went somewhere.
struct StandardStreams {
    bool in = false;
    bool out = false;
    bool inClosed = false;
    bool outClosed = false;
};

struct NameFault {
    enum class Kind {
        None,
        TooLong,     // name, then extension, would not fit
        NoPageName,  // the log has no name that a page could be named after
    };
    Kind kind = Kind::None;
    const char* name = "";
    const char* extension = "";
};

// Fills `log` and `page` (each kNameSize) from the log's name and, when
// pageName is not null, the page's:
// - "-" is standard input as the log, standard output as the page, or as
//   the page of a log read from standard input when no page is named;
// - a name that exists and is neither a regular file nor a folder (a FIFO,
//   a device) or that is a descriptor link such as /dev/stdin, is used as
//   given;
// - otherwise a log name whose own name has no '.' gets ".log", a page name
//   ".html"; a leading '.' belongs to the name (".hidden" is no extension);
// - a page name that is a folder, or ends in '/', means the page's usual name
//   in that folder, as cp takes a folder;
// - the usual name of the page is the log's, cut at the first '.' of its own
//   name, with ".html".
// Names are refused rather than cut.
NameFault deriveFileNames(const char* logName, const char* pageName, StandardStreams& standard,
                          char* log, char* page);

// True for a name that ends in ".log", in any case.
bool hasLogExtension(const char* name);

}  // namespace korvane
