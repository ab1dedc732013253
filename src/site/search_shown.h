// The lines of a day page read back as the page shows them, for the
// search: each line's text without its line number, its markup left out
// and its character references read, where its timestamp ends, and the
// nick it is about, which the page marks on every kind of line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::site {

struct ShownLine {
    std::string text;
    // The search reads the text from here on, past the timestamp.
    std::size_t textStart = 0;
    // The nick's place in `text`; empty where the line names none.
    std::size_t nickBegin = 0;
    std::size_t nickEnd = 0;

    std::string_view nick() const {
        return std::string_view(text).substr(nickBegin, nickEnd - nickBegin);
    }
};

// Reads a page's lines one at a time into the same ShownLine, so that a
// segment of many pages allocates for its longest line only.
class ShownLines {
  public:
    explicit ShownLines(std::string_view html) : html_(html) {}
    bool next(ShownLine& line);

  private:
    std::string_view html_;
    std::size_t at_ = 0;
};

std::vector<ShownLine> pageLines(std::string_view html);

}  // namespace korvane::site
