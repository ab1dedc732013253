// One conversion: a log file in, its HTML page out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "io/blockio.h"
#include "io/console.h"
#include "page/pageoptions.h"
#include "run/names.h"

namespace korvane {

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
    // Threads that translate whole lines beside the run's own: -1 for as
    // many as the log's size and the processors make worth it.
    int translators = -1;
    // Of a regular file, 0 when unknown.
    std::uint64_t logSize = 0;
    // Where set, the page is the file `pageName` in this open folder, for a
    // program that writes its own files there: nothing in its place is
    // followed or written through (PageFile::openAt). The page's name given
    // to the run then only names it in messages.
    int pageFolder = -1;
    const char* pageName = nullptr;
    // The page's blocks are allocated ahead of its writes.
    bool pageAllocatedAhead = false;
    // The part of a regular log that is read, where not all of it is: the
    // bytes from partFrom on, partSize of them at most.
    std::uint64_t partFrom = 0;
    std::uint64_t partSize = UINT64_MAX;
};

// How a run ended.
enum class Outcome {
    Converted,  // the page written, both files closed cleanly
    Refused,    // nothing converted: the names or the files given are unfit for it
    Failed,     // a file could not be opened, read, written or closed, or memory ran out
};

// A failure as the console told it: the file it names and the reason, empty
// where the system gave none.
struct Failure {
    std::string file;
    std::string reason;
};

// What a run did. Every failure it met is in `failures`, in the order told,
// as far as memory allowed to keep them: the console has told them all.
struct RunResult {
    Outcome outcome = Outcome::Failed;
    // The lines that the console tells, even under `quiet`; -1 when the run
    // ended before it counted them.
    std::int64_t lines = -1;
    std::vector<Failure> failures;
};

// Converts the log `log` into the page `page`. The run tells its marks, its
// count and its failures on `console`; a console with no streams hears
// nothing. Memory that runs out is a failure too, and leaves the old page.
RunResult convertLog(const char* log, const char* page, Console console,
                     StandardStreams standard = {}, const PageOptions& options = {},
                     const Streams& streams = {});

// The run once both files are open: page head, lines, page tail, closing.
// Closes both streams whatever happens.
RunResult convertOpened(const char* log, ByteSource& logSource, const char* page,
                        ByteSink& pageSink, Console console, const Streams& streams = {},
                        const PageOptions& options = {});

}  // namespace korvane
