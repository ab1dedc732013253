/*
 * Builds synthetic chat text from a seed and hands it out in large blocks. A Chat object holds one
 * random generator, a set of nicks and a running clock, and makes one record at a time from them.
 * generateLog adds the line ends, cuts the last line to fit the wanted size and passes the
 * buffered bytes to the caller's function; for long lines it first joins records in a pending
 * string and slices that. The draws share one sequence, so adding, dropping or reordering a draw,
 * or resizing a word table, changes the later bytes for the same seed.
 */
#include "loggen.h"

#include <cstdio>
#include <vector>

namespace korvane::bench {

namespace {

constexpr std::string_view kWords[] = {
    "the",     "a",       "is",    "it",    "to",         "and",    "of",      "you",
    "i",       "that",    "in",    "for",   "on",         "with",   "this",    "but",
    "just",    "not",     "what",  "have",  "was",        "so",     "can",     "if",
    "do",      "no",      "yes",   "lol",   "ok",         "thanks", "hi",      "hey",
    "anyone",  "know",    "how",   "why",   "when",       "there",  "here",    "now",
    "kernel",  "build",   "error", "works", "broken",     "patch",  "server",  "client",
    "config",  "file",    "try",   "again", "later",      "reboot", "package", "update",
    "upgrade", "mirror",  "down",  "up",    "again?",     "really", "sure",    "maybe",
    "think",   "should",  "would", "could", "never",      "always", "today",   "tomorrow",
    "night",   "morning", "brb",   "afk",   "back",       "wb",     "np",      "ty",
    "grep",    "make",    "sudo",  "root",  "/etc/fstab", "ls -la", "cd ~",    "rm -rf",
    "irc",     "channel", "topic", "op",    "kick",       "ban",    "nick",    "mode",
};

// Words that exercise what the page escapes or passes through: '<', '>',
// '&', and bytes from 0x80 up, both UTF-8 and a stray Latin-1 byte.
constexpr std::string_view kOddWords[] = {
    "<3",
    "->",
    ">_<",
    "a<b",
    "x > y",
    "<html>",
    "AT&T",
    "&amp;",
    "http://example.org/?a=1&b=2",
    "R&D",
    ":->",
    "caf\xC3\xA9",
    "na\xC3\xAFve",
    "\xC3\xBC"
    "ber",
    "Gr\xC3\xBC\xC3\x9F"
    "e",
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
    "\xF0\x9F\x99\x82",
    "\xE2\x80\x94",
    "\xC2\xA9",
    "r\xE9sum\xE9",
    "\xA3"
    "5",
    "\xFF\xFE",
    "\xB0"
    "C",
};

constexpr std::string_view kSyllables[] = {
    "ka", "zu", "mi", "ro", "ne", "tor", "lin", "ux", "da", "vek", "bo", "sha",
};

constexpr std::string_view kNickTails[] = {"", "_", "|away", "^", "[m]", "-"};

// The literals are split because a hex escape takes in all hex digits after it: joined, \x03 and 4
// would become the single byte 0x34. The words in the tables above start with no digit, so none
// can lengthen a colour number written before it.
constexpr std::string_view kColours[] = {
    "\x03"
    "4",
    "\x03"
    "12",
    "\x03"
    "4,1",
    "\x03"
    "03,12",
    "\x03"
    "7",
    "\x03",
};

constexpr char kBold = 0x02;
constexpr char kUnderline = 0x16;
constexpr char kRed = 0x1F;
constexpr char kReset = 0x0F;
constexpr char kBell = 0x07;

template <std::size_t N>
std::string_view pick(Rng& rng, const std::string_view (&words)[N]) {
    return words[rng.below(static_cast<std::uint32_t>(N))];
}

class Chat {
  public:
    // Draws the nicks before any record, so they depend on the seed alone. A nick is one to three
    // syllables, a digit one time in three, then a tail: "ka", "zu", "7" and "_" give kazu7_.
    // Duplicates are possible and harmless to the lookup by index.
    explicit Chat(std::uint64_t seed) : rng_(seed) {
        for (int i = 0; i < 40; ++i) {
            std::string nick;
            const std::uint32_t parts = 1 + rng_.below(3);
            for (std::uint32_t p = 0; p < parts; ++p) {
                nick += pick(rng_, kSyllables);
            }
            if (rng_.oneIn(3)) {
                nick += static_cast<char>('0' + rng_.below(10));
            }
            nick += pick(rng_, kNickTails);
            nicks_.push_back(nick);
        }
    }

    // One line of chat, without its line end.
    void record(std::string& line) {
        line.clear();
        seconds_ += rng_.below(20);
        // A step is at most 19 seconds, so one subtraction brings the clock back under a day:
        // 86390 + 15 = 86405 becomes 5. The day change takes the whole record, without a stamp or
        // nick.
        if (seconds_ >= 86400) {
            seconds_ -= 86400;
            ++day_;
            line += "--- Day changed, day ";
            line += std::to_string(day_);
            return;
        }
        stamp(line);
        const std::string& nick = nicks_[rng_.below(static_cast<std::uint32_t>(nicks_.size()))];
        // Shares in percent: 80 messages, 7 actions, 5 joins, 4 quits, 2 mode changes and 2
        // notices.
        const std::uint32_t kind = rng_.below(100);
        if (kind < 80) {
            line += '<';
            line += nick;
            line += "> ";
            message(line);
        } else if (kind < 87) {
            line += "* ";
            line += nick;
            line += ' ';
            message(line);
        } else if (kind < 92) {
            line += "-!- ";
            line += nick;
            line += " [~";
            line += nick;
            line += "@host-";
            line += std::to_string(rng_.below(256));
            line += ".example.net] has joined #chat";
        } else if (kind < 96) {
            line += "-!- ";
            line += nick;
            line += " has quit [Quit: ";
            message(line);
            line += ']';
        } else if (kind < 98) {
            line += "-!- mode/#chat [+o ";
            line += nick;
            line += "] by ChanServ";
        } else {
            line += '-';
            line += nick;
            line += "- ";
            message(line);
        }
    }

  private:
    void stamp(std::string& line) {
        const std::uint32_t h = seconds_ / 3600;
        const std::uint32_t m = seconds_ / 60 % 60;
        const std::uint32_t s = seconds_ % 60;
        // The stamp is 11 characters and a terminator, as record() keeps seconds_ below 86400 and
        // so the hour at two digits: 3725 gives [01:02:05].
        char text[16];
        std::snprintf(text, sizeof text, "[%02u:%02u:%02u] ", h, m, s);
        line += text;
    }

    void message(std::string& line) {
        // About 34 bytes on average, now and then a long one.
        std::size_t target = 2 + rng_.below(26) + rng_.below(26);
        if (rng_.oneIn(8)) {
            target += rng_.below(120);
        }
        const bool formatted = rng_.oneIn(4);
        bool styledAny = false;
        const bool tab = rng_.oneIn(25);
        const std::size_t start = line.size();
        // Counts only what this call appended, since the line already holds a stamp and nick. The
        // target is at least 2, so at least one word is written, and the last word may run past
        // it.
        while (line.size() - start < target) {
            if (line.size() > start) {
                line += tab && rng_.oneIn(4) ? '\t' : ' ';
            }
            const std::string_view word =
                rng_.oneIn(30) ? pick(rng_, kOddWords) : pick(rng_, kWords);
            if (formatted && rng_.oneIn(4)) {
                styled(line, word);
                styledAny = true;
            } else {
                line += word;
            }
        }
        // Chance may have styled no word; this makes sure that a message chosen as formatted
        // carries at least one code.
        if (formatted && !styledAny) {
            line += ' ';
            styled(line, pick(rng_, kWords));
        }
        if (rng_.oneIn(400)) {
            line += kBell;
        }
    }

    // A word in a style, mostly switched off again, sometimes left for the
    // line end to close.
    void styled(std::string& line, std::string_view word) {
        const std::uint32_t roll = rng_.below(100);
        std::string_view code;
        std::string_view off;
        if (roll < 40) {
            // The constant is a single char without a terminator, so the view needs its length
            // spelled out.
            code = std::string_view(&kBold, 1);
            off = code;
        } else if (roll < 70) {
            code = pick(rng_, kColours);
            off = "\x03";
        } else if (roll < 82) {
            code = std::string_view(&kUnderline, 1);
            off = code;
        } else if (roll < 92) {
            code = std::string_view(&kRed, 1);
            off = code;
        } else {
            // Leaves off empty: a reset has nothing to switch off, and the test below then skips
            // its random draw.
            code = std::string_view(&kReset, 1);
        }
        line += code;
        line += word;
        if (!off.empty() && !rng_.oneIn(3)) {
            line += off;
        }
    }

    Rng rng_;
    std::vector<std::string> nicks_;
    std::uint32_t seconds_ = 0;
    std::uint32_t day_ = 1;
};

constexpr std::size_t kPiece = 1 << 20;

}  // namespace

LogStats generateLog(const LogOptions& options, const std::function<void(std::string_view)>& out) {
    Chat chat(options.seed);
    LogStats stats;
    std::string buffer;
    // emit() appends before it checks the size, so the buffer can pass kPiece by one text; the
    // extra room covers a chat record without reallocation.
    buffer.reserve(kPiece + 4096);
    std::string record;
    std::string pending;  // long lines: chat not yet placed in a line
    const std::uint64_t size = options.size;

    auto emit = [&](std::string_view text) {
        buffer += text;
        if (buffer.size() >= kPiece) {
            // The view is valid only during the call, because the buffer is cleared and reused
            // right after it.
            out(buffer);
            buffer.clear();
        }
    };
    // Ends the log with a line end, however little room is left.
    auto lastLine = [&](std::string_view text, std::uint64_t room) {
        if (room >= 2) {
            emit(text.substr(0, static_cast<std::size_t>(room - 2)));
            emit("\r\n");
        } else if (room == 1) {
            emit("\n");
        }
        ++stats.lines;
    };

    while (stats.bytes < size) {
        const std::uint64_t room = size - stats.bytes;
        std::string_view text;
        std::size_t length;
        if (options.lineBytes == 0) {
            chat.record(record);
            text = record;
            length = record.size();
        } else {
            // Room for CR LF is taken off: 100 leaves 98 bytes of chat. Values of 1 and 2 both
            // give empty lines of two bytes.
            const std::size_t want =
                options.lineBytes > 2 ? static_cast<std::size_t>(options.lineBytes - 2) : 0;
            while (pending.size() < want) {
                chat.record(record);
                pending += record;
                pending += ' ';
            }
            text = std::string_view(pending).substr(0, want);
            length = want;
        }
        // Also true on an exact fit, where nothing is cut. With 50 bytes left and a record of 60,
        // 48 bytes and CR LF are written. If a single byte is left, the line is a lone LF.
        if (length + 2 >= room) {
            lastLine(text, room);
            stats.bytes = size;
            break;
        }
        emit(text);
        emit("\r\n");
        stats.bytes += length + 2;
        ++stats.lines;
        // Must follow emit(), as text points into pending. What remains starts the next line, so
        // no chat is lost between lines.
        if (options.lineBytes != 0) {
            pending.erase(0, length);
        }
    }
    if (!buffer.empty()) {
        out(buffer);
    }
    return stats;
}

std::string generateLogString(const LogOptions& options) {
    std::string log;
    // The log has exactly this many bytes, so the appends below need no reallocation.
    log.reserve(static_cast<std::size_t>(options.size));
    generateLog(options, [&](std::string_view piece) { log += piece; });
    return log;
}

}  // namespace korvane::bench
