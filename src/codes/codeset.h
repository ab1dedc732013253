// Which formatting codes a log is read with: the one choice the code sets
// below the page need from what the options ask.
#pragma once

#include <cstdint>

namespace korvane {

// Which formatting codes the log is read with.
enum class CodeSet : std::uint8_t {
    Classic,  // bold 0x02, underline 0x16, red 0x1F
    Mirc,     // the set today's IRC clients write: colours, italics, reverse, reset
};

}  // namespace korvane
