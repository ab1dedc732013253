// One conversion: a log file in, its HTML page out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "blockio.h"
#include "console.h"
#include "names.h"
#include "options.h"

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
    // followed or written through (PageFile::openAt). `outFN` then only
    // names it in messages.
    int pageFolder = -1;
    const char* pageName = nullptr;
    // The page's blocks are allocated ahead of its writes.
    bool pageAllocatedAhead = false;
    // The part of a regular log that is read, where not all of it is: the
    // bytes from partFrom on, partSize of them at most.
    std::uint64_t partFrom = 0;
    std::uint64_t partSize = UINT64_MAX;
};

// Returns the exit status: 0 when the page was written and both files closed
// cleanly, 1 after any failure, each failure reported on the console. Memory
// that runs out is such a failure too, and leaves the old page. Where
// `counted` is given, it gets the count of lines that the console tells, even
// under `quiet`, or -1 when the run ended before it.
int convertLog(const char* inFN, const char* outFN, StandardStreams standard = {},
               const PageOptions& options = {}, const Streams& streams = {},
               std::int64_t* counted = nullptr);

// The run once both files are open: page head, lines, page tail, closing.
// Closes both streams whatever happens.
int convertOpened(const char* inFN, ByteSource& fr, const char* outFN, ByteSink& fo,
                  Console console, const Streams& streams = {}, const PageOptions& options = {},
                  std::int64_t* counted = nullptr);

}  // namespace korvane
