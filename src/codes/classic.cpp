#include "codes/classic.h"

namespace korvane {

namespace {

// Stores each piece at p, in one fixed-size copy: a piece of n bytes needs
// kDosTextRoom bytes of room.
struct Store {
    char* p;
    void add(const DosText& text) { p = store(text, p); }
};

}  // namespace

void translateChar(StyleState& state, char c, TextWriter& page) {
    Store out{page.reserve(classic::kMaxExpansion + kDosTextRoom)};
    classic::translateTo(state, c, out);
    page.commit(out.p);
}

}  // namespace korvane
