// One conversion: a log file in, its HTML page out.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "blockio.h"
#include "options.h"

namespace korvane {

// Where the run's messages go: the messages themselves on `out`, the reason
// the system gave, when it gave one, on `err`.
struct Console {
    std::FILE* out;
    std::FILE* err;
};

// What "-" names on the command line, in every text that names a file.
inline constexpr const char* kStandardInput = "(standard input)";
inline constexpr const char* kStandardOutput = "(standard output)";

// Which side of the run is a standard stream rather than the named file.
// A page on standard output is the stream's only content: the console's
// texts then go to standard error.
struct StandardStreams {
    bool in = false;
    bool out = false;
};

// What the options ask of the page.
struct PageOptions {
    // Declared in the page head; empty for none. Under "utf-8" the log's
    // text is repaired into valid UTF-8.
    std::string_view charset;
    CodeSet codes = CodeSet::Classic;
};

// Returns the exit status: 0 when the page was written and both files closed
// cleanly, 1 after any failure, each failure reported on the console.
int convertLog(const char* inFN, const char* outFN, StandardStreams standard = {},
               const PageOptions& options = {});

// How the run reads and writes. The defaults are the program's; tests make
// the blocks small so that their edges fall everywhere.
struct Streams {
    std::size_t readBlock = kStreamBlock;
    std::size_t writeBlock = kStreamBlock;  // at least kMinTextBlock
    // The page written by a thread of its own, where the machine has more
    // than one processor to run it on.
    bool writerThread = true;
    // The log may come slowly (a pipe, a FIFO, a terminal): pending marks
    // are shown before every read, which may wait.
    bool mayWait = false;
};

// The run once both files are open: page head, lines, page tail, closing.
// Closes both streams whatever happens.
int convertOpened(const char* inFN, ByteSource& fr, const char* outFN, ByteSink& fo,
                  Console console, const Streams& streams = {}, const PageOptions& options = {});

}  // namespace korvane
