/*
 * Checks two parts of the charset code: the lookup that turns an encoding label into a name and a
 * kind, and the streaming repair that keeps valid UTF-8 and rereads other bytes as windows-1252.
 * The repair tests share three helpers: repairPieces feeds consecutive pieces to one Utf8Repair
 * and guards its output room, interrupted ends a half-read sequence, and repairLog joins the two
 * by cutting a text at line ends and at chosen offsets. A table of cases runs whole and cut at
 * each offset, and referenceRepair then judges short strings in bulk.
 */
#include "text/charset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "test_util.h"

namespace korvane {
namespace {

using test::referenceRepair;

// ---- Labels ----------------------------------------------------------------

TEST(Charset, LabelsMapToTheirEncodingInAnyCase) {
    struct Case {
        const char* label;
        const char* name;
    } cases[] = {
        {"utf-8", "utf-8"},
        {"UTF-8", "utf-8"},
        {"utf8", "utf-8"},
        {"unicode-1-1-utf-8", "utf-8"},  // first of its encoding's labels
        {"x-unicode20utf8", "utf-8"},    // last of them
        {"latin1", "windows-1252"},
        {"Latin1", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"us-ascii", "windows-1252"},
        {"ansi_x3.4-1968", "windows-1252"},
        {"x-cp1252", "windows-1252"},
        {"iso_8859-2:1987", "iso-8859-2"},
        {"latin2", "iso-8859-2"},
        {"iso-8859-8-i", "iso-8859-8-i"},
        {"iso-8859-8", "iso-8859-8"},
        {"iso-8859-9", "windows-1254"},
        {"iso-8859-11", "windows-874"},
        {"l9", "iso-8859-15"},
        {"koi", "koi8-r"},
        {"x-mac-ukrainian", "x-mac-cyrillic"},
        {"Shift_JIS", "shift_jis"},
        {"sjis", "shift_jis"},
        {"windows-31j", "shift_jis"},
        {"gb2312", "gbk"},
        {"GB18030", "gb18030"},
        {"big5-hkscs", "big5"},
        {"ks_c_5601-1987", "euc-kr"},
        {"windows-949", "euc-kr"},
    };
    for (const auto& c : cases) {
        const CharsetLookup found = lookupCharset(c.label);
        EXPECT_EQ(found.kind, CharsetKind::Usable) << c.label;
        EXPECT_EQ(found.name, c.name) << c.label;
    }
}

// Looks each name up as if it were a label and expects it back, so passing a result to
// lookupCharset again changes nothing. An encoding missing its own name, or listed under another,
// would fail here.
TEST(Charset, EveryNameIsOneOfItsOwnLabels) {
    const char* names[] = {
        "utf-8",        "ibm866",       "iso-8859-2",   "iso-8859-3",     "iso-8859-4",
        "iso-8859-5",   "iso-8859-6",   "iso-8859-7",   "iso-8859-8",     "iso-8859-8-i",
        "iso-8859-10",  "iso-8859-13",  "iso-8859-14",  "iso-8859-15",    "iso-8859-16",
        "koi8-r",       "koi8-u",       "macintosh",    "windows-874",    "windows-1250",
        "windows-1251", "windows-1252", "windows-1253", "windows-1254",   "windows-1255",
        "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "gbk",
        "gb18030",      "big5",         "euc-jp",       "iso-2022-jp",    "shift_jis",
        "euc-kr",
    };
    for (const char* name : names) {
        EXPECT_EQ(lookupCharset(name).kind, CharsetKind::Usable) << name;
        EXPECT_EQ(lookupCharset(name).name, name);
    }
}

TEST(Charset, LabelsAPageCannotDeclareAreKnownButRefused) {
    const std::string_view noText = "browsers show no text in it";
    const std::string_view asUtf8 = "browsers read such a page as utf-8";
    struct Case {
        const char* label;
        CharsetKind kind;
        std::string_view reason;
    } cases[] = {
        {"replacement", CharsetKind::Replacement, noText},
        {"iso-2022-kr", CharsetKind::Replacement, noText},
        {"HZ-GB-2312", CharsetKind::Replacement, noText},
        {"iso-2022-cn-ext", CharsetKind::Replacement, noText},
        {"utf-16", CharsetKind::Utf16, asUtf8},
        {"UTF-16BE", CharsetKind::Utf16, asUtf8},
        {"utf-16le", CharsetKind::Utf16, asUtf8},
        {"unicodefffe", CharsetKind::Utf16, asUtf8},
        {"ucs-2", CharsetKind::Utf16, asUtf8},
        {"csunicode", CharsetKind::Utf16, asUtf8},
        {"x-user-defined", CharsetKind::UserDefined, "browsers read such a page as windows-1252"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lookupCharset(c.label).kind, c.kind) << c.label;
        EXPECT_EQ(charsetRefusalReason(lookupCharset(c.label).kind), c.reason) << c.label;
    }
    EXPECT_EQ(lookupCharset("utf-16").name, "utf-16le");
}

TEST(Charset, AnythingElseIsUnknown) {
    // The element type is string_view so that the last row can carry its length: six bytes, the
    // sixth a NUL. As a C string it would end before the NUL and be the valid label utf-8.
    const std::string_view labels[] = {
        "",
        "utf",     // a prefix of labels
        "utf-8x",  // a label with more after it
        "tf-8",    // the tail of one
        " utf-8",  // no trimming: a command-line word is taken as it is
        "utf-8 ",
        "utf-8\t",
        "utf-8 utf8",           // two labels
        "windows-1252 latin1",  // two labels of one encoding, as the table holds them
        "latin-1",
        "utf_8",
        "\"><script>",
        "<",
        "utf-8\"",
        "\xE2\x84\xAAoi8-r",  // KELVIN SIGN folds to 'k', but only ASCII case counts
        std::string_view("utf-8\0", 6),
    };
    for (std::string_view label : labels) {
        const CharsetLookup found = lookupCharset(label);
        EXPECT_EQ(found.kind, CharsetKind::Unknown) << label;
        EXPECT_EQ(found.name, "") << label;
    }
}

// ---- The windows-1252 index ------------------------------------------------

TEST(Charset, Windows1252DecodesAsBrowsersDo) {
    // The rows crowd into 0x80 to 0x9F, where the result can differ from the byte: 0x80 gives
    // U+20AC. Five bytes there, 0x81, 0x8D, 0x8F, 0x90 and 0x9D, give the code point of the same
    // number instead. 0x7F and 0xA0 check the neighbours on both sides of the range.
    struct Case {
        unsigned char byte;
        char32_t cp;
    } cases[] = {
        {0x00, 0x0000}, {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A},
        {0x83, 0x0192}, {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8E, 0x017D}, {0x8F, 0x008F},
        {0x90, 0x0090}, {0x91, 0x2018}, {0x92, 0x2019}, {0x96, 0x2013}, {0x97, 0x2014},
        {0x98, 0x02DC}, {0x99, 0x2122}, {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0},
        {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows1252(c.byte), c.cp) << int{c.byte};
    }
}

// ---- The repair ------------------------------------------------------------

// Room beyond what the repair may use, filled with a mark that must survive.
constexpr std::size_t kGuard = 16;
constexpr char kMark = '\x5A';

// Runs the pieces through one repair in turn; the repair's output only.
std::string repairPieces(Utf8Repair& repair, const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& piece : pieces) {
        // The room is asked for again before each piece, because the repair may still hold bytes
        // of the piece before, which can come out together with this one.
        const std::size_t room = repair.maxOutput(piece.size());
        std::string buffer(room + kGuard, kMark);
        char* end = repair.repair(piece.data(), piece.size(), buffer.data());
        // Two separate checks: the first catches a result longer than promised, the second a write
        // past the room that the returned pointer does not admit.
        EXPECT_LE(static_cast<std::size_t>(end - buffer.data()), room);
        EXPECT_EQ(buffer.substr(room), std::string(kGuard, kMark)) << "wrote past its room";
        out.append(buffer.data(), end);
    }
    return out;
}

std::string interrupted(Utf8Repair& repair) {
    // What is held is an unfinished sequence of at most three bytes, and each can grow when
    // reread: F0 99 80 comes out as eight bytes, C3 B0, E2 84 A2 and E2 82 AC. The fixed room must
    // cover that.
    std::string buffer(Utf8Repair::kMaxInterrupt + kGuard, kMark);
    char* end = repair.interrupt(buffer.data());
    EXPECT_EQ(buffer.substr(Utf8Repair::kMaxInterrupt), std::string(kGuard, kMark));
    EXPECT_FALSE(repair.holding());
    return std::string(buffer.data(), end);
}

// What the translator does with a log: every LF ends a run, so the repair is
// interrupted before it and the LF is written apart; the end of the log
// interrupts too. Each run is cut into pieces at the offsets in `cuts`
// (counted over the whole text; a cut at an LF is none).
std::string repairLog(const std::string& text, const std::vector<std::size_t>& cuts = {}) {
    Utf8Repair repair;
    std::string out;
    std::vector<std::string> pieces;
    std::size_t from = 0;
    auto nextCut = cuts.begin();
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool lineEnd = i < text.size() && text[i] == '\n';
        // The offsets must rise strictly: the iterator moves on only when its offset equals i, so
        // a duplicate or a smaller one would block those after it. An offset past the end is never
        // reached.
        const bool cut = nextCut != cuts.end() && *nextCut == i;
        if (cut) {
            ++nextCut;
        }
        // With the text C3 A9 and a cut at 1, the turn at 1 stores C3, the turn at 2 stores A9,
        // and the run is fed as two pieces. A cut at 0, or right after an LF, stores an empty
        // piece.
        if (i == text.size() || lineEnd || cut) {
            pieces.push_back(text.substr(from, i - from));
            from = i;
        }
        if (i == text.size() || lineEnd) {
            // Held bytes belong to the line they began in, so the interrupt follows the pieces and
            // precedes the LF. The repair object lives on, so state left over from one line would
            // show in the next.
            out += repairPieces(repair, pieces);
            out += interrupted(repair);
            pieces.clear();
            if (lineEnd) {
                out += '\n';
                from = i + 1;
            }
        }
    }
    return out;
}

// `want` is filled from u8 literals, which are char arrays up to C++17; from C++20 they are of
// type char8_t and no longer convert to std::string.
struct RepairCase {
    const char* name;
    std::string in;
    std::string want;
};

// A sequence fails at the first byte that cannot continue it, and that byte gets a fresh start: in
// E2 82 E2 82 AC the first two bytes become U+00E2 and U+201A, and the other three are read whole
// as U+20AC. Range limits act alike: E0 needs a second byte from A0 up, so the bytes of E0 80 80
// are reread singly. A literal is split before a letter such as A because a hex escape swallows
// the hex digits after it.
const RepairCase kRepairCases[] = {
    {"ascii", "plain <text>, 100% ASCII~", "plain <text>, 100% ASCII~"},
    {"empty", "", ""},
    {"valid two-byte", "caf\xC3\xA9", u8"caf\u00E9"},
    {"valid three-byte", "He\xE2\x80\x99s", u8"He\u2019s"},
    {"valid four-byte", "\xF0\x9F\x98\x80!", u8"\U0001F600!"},
    {"the edges of each length", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80",
     u8"\u0080\u07FF\u0800\uFFFF\U00010000"},
    {"the last code point", "\xF4\x8F\xBF\xBF", u8"\U0010FFFF"},
    {"next to the surrogates", "\xED\x9F\xBF\xEE\x80\x80", u8"\uD7FF\uE000"},
    {"a long valid run", std::string(40, 'a') + "\xE2\x80\x9C" + std::string(40, 'b'),
     std::string(40, 'a') + u8"\u201C" + std::string(40, 'b')},
    {"latin-1 bytes", "caf\xE9 \xE0 la cr\xE8me", u8"caf\u00E9 \u00E0 la cr\u00E8me"},
    {"mixed lines", "He\xE2\x80\x99s\ncaf\xE9\n", u8"He\u2019s\ncaf\u00E9\n"},
    {"lone continuation bytes", "\x80 \xA9 \xBF", u8"\u20AC \u00A9 \u00BF"},
    {"a run of continuation bytes", "\x80\x80\x80\x80\x80", u8"\u20AC\u20AC\u20AC\u20AC\u20AC"},
    {"a lead byte and ASCII",
     "\xC3"
     "A",
     u8"\u00C3A"},
    {"a lead byte and another lead byte", "\xC3\xC3\xA9", u8"\u00C3\u00E9"},
    {"a broken sequence, then a whole one", "\xE2\x82\xE2\x82\xAC", u8"\u00E2\u201A\u20AC"},
    {"a four-byte sequence broken by ASCII", "\xF0\x9F\x98z", u8"\u00F0\u0178\u02DCz"},
    {"truncated at the end of a line", "\xE2\x80\nx", u8"\u00E2\u20AC\nx"},
    {"truncated at the end of the log", "ok\xF0\x9F\x98", u8"ok\u00F0\u0178\u02DC"},
    {"a lead byte alone at the end of the log", "\xC3", u8"\u00C3"},
    {"a line end between the halves of a sequence", "\xC3\n\xA9", u8"\u00C3\n\u00A9"},
    {"overlong two-byte", "\xC0\x80\xC1\xBF", u8"\u00C0\u20AC\u00C1\u00BF"},
    {"overlong three-byte", "\xE0\x80\x80\xE0\x9F\xBF", u8"\u00E0\u20AC\u20AC\u00E0\u0178\u00BF"},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF", u8"\u00F0\u008F\u00BF\u00BF"},
    {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", u8"\u00ED\u00A0\u20AC\u00ED\u00BF\u00BF"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u8"\u00F4\u0090\u20AC\u20AC"},
    {"F5 to FF", "\xF5\xF7\xF8\xFB\xFC\xFE\xFF", u8"\u00F5\u00F7\u00F8\u00FB\u00FC\u00FE\u00FF"},
    {"F5 with continuations", "\xF5\x80\x80\x80", u8"\u00F5\u20AC\u20AC\u20AC"},
    {"80 to 9F, where windows-1252 and Latin-1 differ",
     "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"
     "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F",
     u8"\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D"
     u8"\u017D\u008F\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A"
     u8"\u0153\u009D\u017E\u0178"},
    {"A0 to FF stand for themselves", "\xA0\xAD\xD7\xDF", u8"\u00A0\u00AD\u00D7\u00DF"},
};

TEST(Utf8Repair, ValidUtf8PassesAndOtherBytesAreReadAsWindows1252) {
    for (const auto& c : kRepairCases) {
        EXPECT_EQ(repairLog(c.in), c.want) << c.name;
    }
}

TEST(Utf8Repair, PiecesSplitAtEveryPointGiveTheSame) {
    for (const auto& c : kRepairCases) {
        // Both ends are included, so an empty piece comes first or last. For C3 A9 the cuts are 0,
        // 1 and 2, and the one at 1 makes the repair hold a byte between calls.
        for (std::size_t at = 0; at <= c.in.size(); ++at) {
            EXPECT_EQ(repairLog(c.in, {at}), c.want) << c.name << ", cut at " << at;
        }
        std::vector<std::size_t> everyByte;
        for (std::size_t at = 1; at < c.in.size(); ++at) {
            everyByte.push_back(at);
        }
        EXPECT_EQ(repairLog(c.in, everyByte), c.want) << c.name << ", byte by byte";
    }
}

TEST(Utf8Repair, InterruptWithNothingHeldWritesNothing) {
    Utf8Repair repair;
    EXPECT_EQ(interrupted(repair), "");
    // Two of three bytes are held back in silence, since E2 80 may yet become a character. Without
    // the interrupts that follow, the 99 fed last would complete U+2019; read alone it is U+2122.
    EXPECT_EQ(repairPieces(repair, {"\xE2\x80"}), "");
    EXPECT_TRUE(repair.holding());
    EXPECT_EQ(interrupted(repair), u8"\u00E2\u20AC");
    EXPECT_EQ(interrupted(repair), "");
    // Nothing of the broken sequence is left to spoil the next one.
    EXPECT_EQ(repairPieces(repair, {"\x99"}), u8"\u2122");
}

// ---- Against a reference ---------------------------------------------------

TEST(Utf8Repair, AgreesWithAReferenceOnEveryShortString) {
    // Every pair of bytes, and longer strings of the bytes where ranges begin
    // and end.
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            if (a == '\n' || b == '\n') {
                continue;
            }
            // Braces pick the list constructor; with parentheses two chars would be read as a
            // count and a fill character.
            const std::string in{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(repairLog(in), referenceRepair(in)) << std::hex << a << ' ' << b;
        }
    }
    // These 24 values sit around the limits of the UTF-8 ranges: 8F and 90 decide after F0 and F4,
    // 9F and A0 after E0 and ED. Four places give 331776 strings, and 0x0A is not among the
    // values, so no string is split into lines.
    const unsigned char edges[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                   0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
                                   0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    std::string in(4, ' ');
    for (unsigned char a : edges) {
        for (unsigned char b : edges) {
            for (unsigned char c : edges) {
                for (unsigned char d : edges) {
                    in = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                          static_cast<char>(d)};
                    const std::string want = referenceRepair(in);
                    ASSERT_EQ(repairLog(in), want)
                        << std::hex << +a << ' ' << +b << ' ' << +c << ' ' << +d;
                    ASSERT_EQ(repairLog(in, {2}), want)
                        << std::hex << +a << ' ' << +b << ' ' << +c << ' ' << +d;
                }
            }
        }
    }
}

}  // namespace
}  // namespace korvane
