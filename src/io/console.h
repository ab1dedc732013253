// The console's side of a run: texts that must not stop the conversion when
// nobody reads them any more, and the one shape of every reason given.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace korvane {

// Where the run's messages go: the messages themselves on `out`, the reason
// the system gave, when it gave one, on `err`.
struct Console {
    std::FILE* out;
    std::FILE* err;
};

// A stream onto descriptor `fd` for the console's texts. At its first failed
// write (a pipe whose reader has gone, a full disk) it stops writing and from
// then on takes everything silently: the page matters more than the marks.
// Where no such stream can be made, file() is `fallback`.
class ConsoleStream {
  public:
    ConsoleStream(int fd, std::FILE* fallback);
    ~ConsoleStream();
    ConsoleStream(const ConsoleStream&) = delete;
    ConsoleStream& operator=(const ConsoleStream&) = delete;

    std::FILE* file() const { return file_ != nullptr ? file_ : fallback_; }

  private:
    static ssize_t write(void* cookie, const char* data, std::size_t size);

    int fd_;
    bool gone_ = false;
    std::FILE* fallback_;
    std::FILE* file_ = nullptr;
};

// A file name as the console shows it. A name of printable UTF-8 stands as
// it is. One that holds a control byte (C0, DEL, or C1 in UTF-8) or a byte
// of no valid UTF-8 sequence would have the terminal act on those bytes
// (retitle itself, move the cursor, take a line end for the end of the
// message), so it is quoted as GNU ls's shell-escape style quotes it: the
// printable runs in '...', the others in $'...' as \n, \t, \a and the like,
// or \NNN in octal. Pasted into a shell, the quoted form is the name again.
std::string shownName(std::string_view name);

// Writes the texts one after another.
void putTexts(std::FILE* out, std::initializer_list<std::string_view> texts);

// Every reason given on the error stream has this one shape:
// "korvane: NAME: reason", NAME made of the given pieces and shown as
// shownName() shows it, or "korvane: reason" where there is no name.
void report(std::FILE* err, std::initializer_list<std::string_view> name, std::string_view reason);

// The line report() writes, its line end included.
std::string reportLine(std::initializer_list<std::string_view> name, std::string_view reason);

// The same after what `out` holds, so that the two read in order where they
// share a terminal; `out` may be null.
void tellReason(std::FILE* out, std::FILE* err, std::string_view name, std::string_view reason);

}  // namespace korvane
