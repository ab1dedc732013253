// ISO-2022-JP, the one charset a page may declare that keeps a state across
// bytes. After ESC $ B the bytes 0x21 to 0x7E are halves of JIS X 0208
// characters and after ESC ( I katakana, until ESC ( B or ESC ( J return to
// ASCII or JIS Roman. The page's own tags, markers and line ends are ASCII:
// written while the log's text is shifted, they would be read as kanji, and
// so would the rest of the page.
//
// So each piece of the page's own text is written with the page switched to
// ASCII first, and the log's next text with the page switched back to the
// state the log's own escapes set. A browser takes two escapes with nothing
// between them as an error, so the switch back waits for the log's next text,
// and the log's own escape makes it needless. While the log is shifted, '<'
// and '>' are halves of characters and go to the page as they are.
//
// Colour digits after 0x03 are read as the code set reads them, shifted or
// not: a client writes a colour with its digits in ASCII.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codes/common.h"

namespace korvane {

namespace iso2022 {

enum class Shift : std::uint8_t { Ascii, Roman, Katakana, Double };

inline constexpr char kEscape = 0x1B;

// The escape that switches to each state, as the encoder writes it.
inline constexpr DosText kSwitchTo[] = {dosText("\x1b(B"), dosText("\x1b(J"), dosText("\x1b(I"),
                                        dosText("\x1b$B")};
inline constexpr std::size_t kSwitchSize = 3;

// Where the page's own text reads as it is meant to: JIS Roman differs from
// ASCII only in '\' and '~', which none of it holds.
constexpr bool readsAsAscii(Shift s) {
    return s == Shift::Ascii || s == Shift::Roman;
}

}  // namespace iso2022

template <class Inner>
class Iso2022Codes {
  public:
    // Every run of text is looked at: it may finish an escape, and it may
    // need the page switched back to the log's state.
    static constexpr bool kReadsText = true;
    static constexpr std::size_t kMaxStep = Inner::kMaxStep + 2 * iso2022::kSwitchSize;
    static constexpr std::size_t kStoreSlop = Inner::kStoreSlop + kDosTextRoom;

    char* text(const char*& p, const char* end, char* out) {
        if (escapeRead_ > 0) {
            // The run goes on from the log's ESC: nothing may come between the
            // two, and the code set has opened its look for the ESC already.
            for (const char* q = p; q < end && escapeRead_ > 0; ++q) {
                readEscape(*q);
            }
            return out;
        }
        if (Inner::kReadsText) {
            out = asPageText([&](char* o) { return inner_.text(p, end, o); }, out);
        }
        return p != end ? toLogState(out) : out;
    }

    char* special(char c, char* out) {
        using iso2022::kEscape;
        // Whatever escape was begun, a code or a marker cuts it short.
        escapeRead_ = 0;
        if (c == kEscape) {
            // The log's own escape: the code set writes it as text, perhaps
            // after a tag, which needs the page in ASCII; the ESC alone does not.
            const iso2022::Shift before = page_;
            char* const start = out;
            out = asPageText([&](char* o) { return inner_.special(c, o); }, out);
            if (page_ != before && out == start + iso2022::kSwitchSize + 1) {
                *start = kEscape;
                out = start + 1;
                page_ = before;
            }
            escapeRead_ = 1;
            return out;
        }
        if (!iso2022::readsAsAscii(log_) && (c == '<' || c == '>')) {
            // A half of a character: in the look of the text around it.
            if (Inner::kReadsText) {
                const char* p = &c;
                out = asPageText([&](char* o) { return inner_.text(p, &c + 1, o); }, out);
            }
            out = toLogState(out);
            *out++ = c;
            return out;
        }
        return asPageText([&](char* o) { return inner_.special(c, o); }, out);
    }

    // The page tail that follows is ASCII.
    char* finish(char* out) {
        out = asPageText([&](char* o) { return inner_.finish(o); }, out);
        if (page_ != iso2022::Shift::Ascii) {
            out = store(iso2022::kSwitchTo[0], out);
            page_ = iso2022::Shift::Ascii;
        }
        return out;
    }

    const Inner& inner() const { return inner_; }

  private:
    // Writes what f writes, with the page switched to ASCII first where it
    // writes anything and the page is shifted.
    template <class F>
    char* asPageText(F f, char* out) {
        if (iso2022::readsAsAscii(page_)) {
            return f(out);
        }
        char* const after = store(iso2022::kSwitchTo[0], out);
        char* const end = f(after);
        if (end == after) {
            return out;
        }
        page_ = iso2022::Shift::Ascii;
        return end;
    }

    char* toLogState(char* out) {
        if (page_ == log_) {
            return out;
        }
        page_ = log_;
        return store(iso2022::kSwitchTo[static_cast<std::size_t>(log_)], out);
    }

    // One more byte of the escape the log began; a byte that makes no
    // escape this encoding knows leaves both states as they were, as a
    // browser's decoder does.
    void readEscape(char c) {
        using iso2022::Shift;
        if (escapeRead_ == 1) {
            escapeKind_ = c;
            escapeRead_ = c == '(' || c == '$' ? 2 : 0;
            return;
        }
        escapeRead_ = 0;
        Shift to;
        if (escapeKind_ == '(' && c == 'B') {
            to = Shift::Ascii;
        } else if (escapeKind_ == '(' && c == 'J') {
            to = Shift::Roman;
        } else if (escapeKind_ == '(' && c == 'I') {
            to = Shift::Katakana;
        } else if (escapeKind_ == '$' && (c == 'B' || c == '@')) {
            to = Shift::Double;
        } else {
            return;
        }
        log_ = page_ = to;
    }

    Inner inner_;
    iso2022::Shift log_ = iso2022::Shift::Ascii;   // as the log's escapes set it
    iso2022::Shift page_ = iso2022::Shift::Ascii;  // as a browser reads the page so far
    int escapeRead_ = 0;                           // bytes of the log's escape read, ESC included
    char escapeKind_ = 0;
};

}  // namespace korvane
