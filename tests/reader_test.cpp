// What the reader page sees in a line: kinds and nicks in the phrasing of
// real clients, nick colours, and addresses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "codes/colours.h"
#include "page/formats.h"
#include "page/lines.h"
#include "page/links.h"
#include "page/nicks.h"
#include "test_util.h"

namespace korvane {
namespace {

using test::bytes;

// Lines, nicks and texts with known answers are run through the line analyzer, the nick colours
// and the address finder. analyzeLine and findLink both take a last argument that tells whether
// the text is complete; while it is not, they may answer NeedMore, and the tests check both that
// early answers agree with the final one and that the asking stops at a limit. Colours come from a
// hash of the folded nick, and NickColours lays remembered renames over that hash. kindName turns
// a kind into text for readable failures, and needs lineKindName's text to end in a null byte, as
// EXPECT_STREQ reads up to one.
const char* kindName(LineKind kind) {
    return lineKindName(kind).data();
}

// Every row is analyzed once as a complete line and then at every shorter length. Codes around a
// nick are left out of it, while codes between its bytes stay: "<b\x02o\x02b>" gives the nick with
// both codes in it.
TEST(Reader, LinesOfRealClients) {
    const struct {
        // Only a label for failures; the analyzer is never told which client wrote the line.
        const char* client;
        std::string line;
        LineKind kind;
        // Empty for events, even where the line names somebody: "* bob has left" kinds of lines
        // carry no nick, as against actions, which do.
        std::string nick;  // or the old nick of a change
        std::string newNick = "";
    } cases[] = {
        // Messages, with the timestamps and prefixes that clients write.
        {"bare", "<bob> hi there", LineKind::Message, "bob"},
        {"irssi", "12:34 <bob> hi", LineKind::Message, "bob"},
        {"irssi, mode", "12:34 <@bob> hi", LineKind::Message, "bob"},
        {"irssi, no mode", "12:34 < bob> hi", LineKind::Message, "bob"},
        {"irssi, voice", "09:05 <+alice_> x", LineKind::Message, "alice_"},
        {"mIRC", "[12:34] <bob> hi", LineKind::Message, "bob"},
        {"ZNC", "[12:34:56] <~owner> hi", LineKind::Message, "owner"},
        {"seconds unbracketed", "12:34:56 <bob> hi", LineKind::Message, "bob"},
        {"date", "2026-12-22 12:34:56 <bob> hi", LineKind::Message, "bob"},
        {"ISO stamp", "[2026-12-22T12:34:56.123+01:00] <bob> hi", LineKind::Message, "bob"},
        {"HexChat", "Dec 22 12:34:56 <bob>\thi", LineKind::Message, "bob"},
        {"HexChat, one digit", "Dec  2 12:34:56 <bob>\thi", LineKind::Message, "bob"},
        {"nothing after", "<bob>", LineKind::Message, "bob"},
        {"special nick bytes", "<[a]`b^c{d}|\\-_> x", LineKind::Message, "[a]`b^c{d}|\\-_"},
        {"UTF-8 nick", "<J\xC3\xB6rg> hallo", LineKind::Message, "J\xC3\xB6rg"},
        {"WeeChat", "2026-12-22 12:34:56\tbob\thi", LineKind::Message, "bob"},
        {"WeeChat, mode", "2026-12-22 12:34:56\t@bob\thi", LineKind::Message, "bob"},
        // A theme's codes inside the timestamp's brackets, as a mIRC script
        // writes them.
        {"bold brackets",
         "\x02[\x02"
         "09:08\x02]\x02 <\x03"
         "01bob\x0F> hi",
         LineKind::Message, "bob"},
        {"bold time",
         "[\x02"
         "09:08\x02] <bob> hi",
         LineKind::Message, "bob"},
        // Codes around and inside the brackets are no part of the nick.
        {"coloured nick",
         "<\x03"
         "03bob\x03> hi",
         LineKind::Message, "bob"},
        {"coloured with background",
         "<\x03"
         "4,12bob\x0F> hi",
         LineKind::Message, "bob"},
        {"codes outside", "\x02<bob>\x02 hi", LineKind::Message, "bob"},
        {"hex colour",
         "<\x04"
         "FF8000bob\x04> hi",
         LineKind::Message, "bob"},
        // A colour takes two digits at most, and its background two: a third
        // digit is the nick's.
        {"digit after a colour",
         "<\x03"
         "042bob\x03> hi",
         LineKind::Message, "2bob"},
        {"digit after a background",
         "<\x03"
         "4,123bob\x03> hi",
         LineKind::Message, "3bob"},
        {"hex digit after a hex colour",
         "<\x04"
         "FF8000,00FF00abc\x04> hi",
         LineKind::Message, "abc"},
        {"coloured stamp",
         "\x03"
         "14[12:34]\x03 <bob> hi",
         LineKind::Message, "bob"},
        {"code in the nick",
         "<b\x02o\x02"
         "b> hi",
         LineKind::Message,
         "b\x02o\x02"
         "b"},
        // Actions.
        {"mIRC action", "* bob waves", LineKind::Action, "bob"},
        {"irssi action", "12:34  * bob waves", LineKind::Action, "bob"},
        {"action alone", "[12:34] * bob", LineKind::Action, "bob"},
        {"WeeChat action", "2026-12-22 12:34:56\t *\tbob waves", LineKind::Action, "bob"},
        {"HexChat action", "Dec 22 12:34:56 *\tbob waves", LineKind::Action, "bob"},
        {"an action, not a quit", "* bob Quite so", LineKind::Action, "bob"},
        {"an action, not a join", "* bob has joinery skills", LineKind::Action, "bob"},
        // Events.
        {"irssi join", "12:34 -!- bob [~b@host] has joined #chan", LineKind::Event, ""},
        {"irssi quit", "12:34 -!- bob [~b@host] has quit [Ping timeout]", LineKind::Event, ""},
        {"irssi topic", "-!- bob changed the topic of #c to: hi", LineKind::Event, ""},
        {"mIRC join", "[12:34] * bob (~b@host) has joined #chan", LineKind::Event, ""},
        {"mIRC quit", "[12:34] * bob (~b@host) Quit (Leaving)", LineKind::Event, ""},
        {"mIRC part", "* bob (~b@host) has left #chan", LineKind::Event, ""},
        {"mIRC topic", "* bob changes topic to 'hi'", LineKind::Event, ""},
        {"mIRC mode", "* bob sets mode: +o alice", LineKind::Event, ""},
        {"mIRC kick", "* alice was kicked by bob (out)", LineKind::Event, ""},
        {"mIRC, old form", "* Joins: bob (~b@host)", LineKind::Event, ""},
        {"mIRC entering a channel", "[09:00] * Now talking in #korvane", LineKind::Event, ""},
        {"mIRC's topic on entering", "* Topic is 'hello'", LineKind::Event, ""},
        {"HexChat join", "Dec 22 12:34:56 *\tbob (~b@host) has joined #chan", LineKind::Event, ""},
        {"HexChat topic", "*\tbob has changed the topic to: hi", LineKind::Event, ""},
        {"ZNC join", "[12:34:56] *** Joins: bob (~b@host)", LineKind::Event, ""},
        {"ZNC part", "[12:34:56] *** Parts: bob (~b@host) ()", LineKind::Event, ""},
        {"WeeChat join", "2026-12-22 12:34:56\t-->\tbob (~b@host) has joined #c", LineKind::Event,
         ""},
        {"WeeChat quit", "2026-12-22 12:34:56\t<--\tbob (~b@host) has quit", LineKind::Event, ""},
        {"WeeChat notice", "2026-12-22 12:34:56\t--\tMode #c [+o bob] by alice", LineKind::Event,
         ""},
        {"arrows without a TAB", "12:34 --> bob has joined", LineKind::Event, ""},
        // Nick changes.
        {"irssi", "12:34 -!- bob is now known as bobby", LineKind::NickChange, "bob", "bobby"},
        {"mIRC", "[12:34] * bob is now known as bobby", LineKind::NickChange, "bob", "bobby"},
        {"HexChat", "Dec 22 12:34:56 *\tbob is now known as bobby", LineKind::NickChange, "bob",
         "bobby"},
        {"WeeChat", "2026-12-22 12:34:56\t--\tbob is now known as bobby", LineKind::NickChange,
         "bob", "bobby"},
        {"ZNC", "[12:34:56] *** bob is now known as bobby", LineKind::NickChange, "bob", "bobby"},
        {"coloured",
         "-!- \x03"
         "03bob\x03 is now known as \x03"
         "04bobby\x03",
         LineKind::NickChange, "bob", "bobby"},
        // Text.
        {"plain", "hello world", LineKind::Text, ""},
        {"empty", "", LineKind::Text, ""},
        {"unclosed", "<bob hi", LineKind::Text, ""},
        {"bracket and blank", "<bob > hi", LineKind::Text, ""},
        {"empty nick", "<> hi", LineKind::Text, ""},
        {"markup", "<b>bold</b>", LineKind::Message, "b"},
        {"a nick too long", "<" + std::string(kMaxNickLength + 1, 'x') + "> hi", LineKind::Text,
         ""},
        {"the longest nick", "<" + std::string(kMaxNickLength, 'x') + "> hi", LineKind::Message,
         std::string(kMaxNickLength, 'x')},
        {"codes that make it too long", "* a" + std::string(kMaxNickLength, '\x02') + "b waves",
         LineKind::Text, ""},
        {"a control in it", bytes("<b\x01o> hi"), LineKind::Text, ""},
        {"a time without a blank", "12:34<bob> hi", LineKind::Text, ""},
        {"a time that is no time", "1234 <bob> hi", LineKind::Text, ""},
        {"star with no blank", "*bob waves", LineKind::Text, ""},
        {"WeeChat, one column", "2026-12-22 12:34:56\tbob", LineKind::Text, ""},
        // The commonest form, "[HH:MM:SS] <nick>", and what is near it.
        {"seconds, plain nick", "[12:34:56] <bob> hi", LineKind::Message, "bob"},
        {"seconds, two blanks", "[12:34:56]  <bob> hi", LineKind::Message, "bob"},
        {"seconds, mode", "[12:34:56] <@bob> hi", LineKind::Message, "bob"},
        {"seconds, blank for a mode", "[12:34:56] < bob> hi", LineKind::Message, "bob"},
        {"seconds, code in the nick",
         "[12:34:56] <b\x02o\x02"
         "b> hi",
         LineKind::Message,
         "b\x02o\x02"
         "b"},
        {"seconds, coloured nick",
         "[12:34:56] <\x03"
         "03bob\x03> hi",
         LineKind::Message, "bob"},
        {"seconds, the longest nick", "[12:34:56] <" + std::string(kMaxNickLength, 'x') + "> hi",
         LineKind::Message, std::string(kMaxNickLength, 'x')},
        {"seconds, a nick too long", "[12:34:56] <" + std::string(kMaxNickLength + 1, 'x') + "> hi",
         LineKind::Text, ""},
        {"seconds, WeeChat's arrow", "[12:34:56] <-- bob has quit", LineKind::Event, ""},
        {"seconds, unclosed", "[12:34:56] <bob", LineKind::Text, ""},
        {"seconds, nick and blank", "[12:34:56] <bob > hi", LineKind::Text, ""},
        {"seconds, a control in it", bytes("[12:34:56] <b\x01o> hi"), LineKind::Text, ""},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.client) + ": " + c.line;
        // Complete, so the end of the line settles what is open: "[12:34] * bob" is an action, and
        // "<bob hi" is text since no bracket can close it any more.
        const LineStart line = analyzeLine(c.line, true);
        EXPECT_STREQ(kindName(line.kind), kindName(c.kind)) << label;
        // The nick is a place in the line and not a text of its own, so it has to be read out of
        // the line it was found in.
        EXPECT_EQ(line.nick.of(c.line), c.nick) << label;
        EXPECT_EQ(line.newNick.of(c.line), c.newNick) << label;
        // Cut anywhere and not complete, a line is told the same or asks
        // for more; never something else.
        for (std::size_t cut = 0; cut < c.line.size(); ++cut) {
            // An early answer must hold for whatever follows. "* bob" alone would be an action,
            // but as the start of "* bob has left #chan" it must not be called one, since the
            // whole line is an event.
            const LineStart part = analyzeLine(std::string_view(c.line).substr(0, cut), false);
            // Asking for more is accepted at every cut here, so this loop alone would let an
            // analyzer that never decides pass; the next test names heads that must be settled.
            if (part.kind != LineKind::NeedMore) {
                EXPECT_STREQ(kindName(part.kind), kindName(c.kind)) << label << " cut at " << cut;
                // Read from the whole line, though only its start was analyzed: the start is the
                // same, so the places agree, and a nick cut short would show as a difference.
                EXPECT_EQ(part.nick.of(c.line), c.nick) << label << " cut at " << cut;
                EXPECT_EQ(part.newNick.of(c.line), c.newNick) << label << " cut at " << cut;
            }
        }
    }
}

// The last argument is false throughout, so each answer depends only on whether further bytes
// could change it.
TEST(Reader, NeedMoreOnlyWhileTheHeadIsShort) {
    EXPECT_EQ(analyzeLine("12:3", false).kind, LineKind::NeedMore);
    EXPECT_EQ(analyzeLine("<bo", false).kind, LineKind::NeedMore);
    // Still open between "has joined", an event, and "has joinery skills", an action.
    EXPECT_EQ(analyzeLine("* bob has jo", false).kind, LineKind::NeedMore);
    // The new nick could go on, to "bobby" for one, so a change is not told before its end is
    // seen.
    EXPECT_EQ(analyzeLine("-!- bob is now known as bo", false).kind, LineKind::NeedMore);
    // A head that begins like none of the known forms is not called text yet either; that waits
    // for the line's end or the limit below.
    EXPECT_EQ(analyzeLine("hello", false).kind, LineKind::NeedMore);
    // A closed nick is all a message needs.
    EXPECT_EQ(analyzeLine("<bob> hi", false).kind, LineKind::Message);
    EXPECT_EQ(analyzeLine("[12:34] <bob>", false).kind, LineKind::Message);
    // A head as long as the look ahead is all there is to go on.
    const std::string blank(kLineLookahead, ' ');
    // At exactly kLineLookahead bytes the answer has to be final, which bounds what a caller must
    // hold back for one line.
    EXPECT_EQ(analyzeLine(blank, false).kind, LineKind::Text);
    const std::string longer = "<" + std::string(kLineLookahead + 100, 'x');
    // The bracket is still open here, but past the limit that is no reason to wait.
    EXPECT_EQ(analyzeLine(longer, false).kind, LineKind::Text);
}

// Folding is seen here through the colour, as nicks that fold alike must hash alike. Formatting
// codes do not count, with their digits: "\x0304,12ni\x03ck" has the colour of "nick". Equal
// colours can also come about by chance, so single bytes are checked after the table.
TEST(Reader, CaseIsFoldedAsIrcDoes) {
    const struct {
        const char* a;
        const char* b;
    } same[] = {
        {"Bob", "bob"},
        {"BOB", "bob"},
        {"[A]\\^", "{a}|~"},
        {"nick", "\x02nick\x02"},
        {"nick",
         "\x03"
         "04,12ni\x03"
         "ck"},
    };
    for (const auto& c : same) {
        EXPECT_EQ(nickHashColour(c.a), nickHashColour(c.b)) << c.a << " / " << c.b;
    }
    EXPECT_EQ(foldNickByte('Z'), 'z');
    // The bytes from 'A' (0x41) to '^' (0x5E) move up by 0x20, which takes in "[\]^" as well as
    // the letters: '^' becomes '~' (0x7E).
    EXPECT_EQ(foldNickByte('^'), '~');
    // '_' and '`' lie just above the folded range and '@' just below it, so these three catch a
    // bound that is off by one.
    EXPECT_EQ(foldNickByte('_'), '_');
    EXPECT_EQ(foldNickByte('`'), '`');
    EXPECT_EQ(foldNickByte('@'), '@');
    // Bytes beyond ASCII stay as they are; changing them would break up the UTF-8 sequences in a
    // nick.
    EXPECT_EQ(foldNickByte(0xC9), 0xC9);
}

TEST(Reader, NickColoursAreStableAndSpread) {
    // Fixed for good: pages made on other days must agree.
    const struct {
        const char* nick;
        // Any change to the folding, the hash or the number of colours shows here. Different nicks
        // may share a colour, as "bob" and "mira" do, while "[A]" and "{a}" must, being one nick
        // to IRC.
        unsigned colour;
    } pinned[] = {
        {"bob", 2},     {"alice", 5}, {"mira", 2}, {"tomas", 11}, {"carol", 10},
        {"mallory", 1}, {"[A]", 6},   {"{a}", 6},  {"Nick", 15},
    };
    for (const auto& p : pinned) {
        EXPECT_EQ(nickHashColour(p.nick), p.colour) << p.nick;
    }
    // A couple of hundred nicks take every colour of the palette, and none
    // beyond it.
    std::set<unsigned> used;
    // The names are fixed and so is the hash, so this gives the same set on every run and cannot
    // fail by chance.
    for (int k = 0; k < 200; ++k) {
        used.insert(nickHashColour("nick" + std::to_string(k)));
    }
    std::set<unsigned> palette;
    for (unsigned c = 0; c < kNickColours; ++c) {
        palette.insert(c);
    }
    // Equality checks both ways: a colour that no nick gets fails it, and so does an index of
    // kNickColours or more, which would lie outside the palette.
    EXPECT_EQ(used, palette);
}

TEST(Reader, ThePaletteIsReadable) {
    std::set<std::uint32_t> distinct;
    for (const std::uint32_t colour : kNickPalette) {
        // Every colour has to pass against both backgrounds, so an entry picked to suit the page's
        // own background can still fail on the next check.
        EXPECT_GE(contrast(colour, kPageBackground), 4.5) << std::hex << colour;
        EXPECT_GE(contrast(colour, kTargetBackground), 4.5) << std::hex << colour;
        distinct.insert(colour);
    }
    // A colour entered twice would make the set smaller, and two indices would then look the same
    // on the page.
    EXPECT_EQ(distinct.size(), kNickColours);
}

// Two nicks of different colours, whichever they are.
std::pair<std::string, std::string> twoColours() {
    // The loop has no bound of its own. It ends because "nick0" to "nick199" take every colour of
    // the palette, as checked above, so one of them differs from "nick0".
    for (int k = 1;; ++k) {
        const std::string other = "nick" + std::to_string(k);
        if (nickHashColour(other) != nickHashColour("nick0")) {
            return {"nick0", other};
        }
    }
}

// The names alice and bob are only those of the variables; the nicks behind them come from
// twoColours(), since a rename between nicks of one colour would prove nothing.
TEST(Reader, ARenamedNickKeepsItsColour) {
    const auto [alice, bob] = twoColours();
    NickColours colours;
    EXPECT_EQ(colours.colourOf(bob), nickHashColour(bob));
    // From here on the new nick shows in the old one's colour instead of that of its own hash.
    colours.renamed(alice, bob);
    EXPECT_EQ(colours.colourOf(bob), nickHashColour(alice));
    // A remembered nick is found with formatting codes around it, too.
    EXPECT_EQ(colours.colourOf("\x02" + bob + "\x02"), nickHashColour(alice));
    // On and on, and back.
    colours.renamed(bob, "away");
    // The colour handed on is the one that the old nick had at the time, itself inherited, and not
    // its hash's. The lookup folds case, so "AWAY" finds "away".
    EXPECT_EQ(colours.colourOf("AWAY"), nickHashColour(alice));
    colours.renamed("away", alice);
    // Back at the first nick the inherited colour and the hash's are the same, so the chain closes
    // without a change.
    EXPECT_EQ(colours.colourOf(alice), nickHashColour(alice));
    // Others are untouched.
    EXPECT_EQ(colours.colourOf("carol"), nickHashColour("carol"));
    // A rename to a nick of the same colour needs no entry.
    NickColours same;
    // The two fold to the same nick and so to the same colour, which leaves nothing to remember.
    same.renamed("bob", "BOB");
    EXPECT_EQ(same.remembered(), 0u);
}

// Fills the table of renames to its cap, then checks what a full table still takes and what it
// turns away.
TEST(Reader, NickChangesAreRememberedUpToTheCap) {
    const auto [from, other] = twoColours();
    // The colour that every rename from this nick hands on, as the nick itself is never renamed
    // to.
    const unsigned kept = nickHashColour(from);
    NickColours colours;
    int added = 0;
    std::string last;
    // Goes by what is remembered and not by k, because a rename to a nick that has this colour
    // anyway adds no entry; more names than the cap may be tried.
    for (int k = 0; colours.remembered() < NickColours::kMaxRenames; ++k) {
        const std::string to = "n" + std::to_string(k);
        if (nickHashColour(to) != kept) {
            // Ends as the newest nick that has an entry, which the checks on a full table need.
            last = to;
            ++added;
        }
        colours.renamed(from, to);
    }
    // The newest entry and the first name tried both still give the handed-on colour, so filling
    // the table pushes nothing out.
    EXPECT_EQ(colours.colourOf(last), kept);
    EXPECT_EQ(colours.colourOf("n0"), kept);
    // Past the cap a new nick keeps its own colour; known ones still change.
    std::string beyond;
    for (int k = 0; beyond.empty(); ++k) {
        const std::string to = "beyond" + std::to_string(k);
        // Only a nick whose own colour differs can show that the rename was not taken up; with the
        // same colour, the check below would pass either way.
        if (nickHashColour(to) != kept) {
            beyond = to;
        }
    }
    colours.renamed(from, beyond);
    EXPECT_EQ(colours.colourOf(beyond), nickHashColour(beyond));
    EXPECT_EQ(colours.remembered(), NickColours::kMaxRenames);
    colours.renamed(other, last);
    // This nick has an entry already, so its colour can change although the table is full.
    EXPECT_EQ(colours.colourOf(last), nickHashColour(other));
    // Nicks too long to be nicks are never remembered.
    const std::string huge(kMaxNickLength + 1, 'x');
    NickColours fresh;
    fresh.renamed(from, huge);
    // One byte over kMaxNickLength is enough, so the size of an entry is bounded as well as their
    // number.
    EXPECT_EQ(fresh.remembered(), 0u);
    // One entry for each rename that changed a colour: none was stored twice and none for a rename
    // that needed none.
    EXPECT_EQ(added, static_cast<int>(NickColours::kMaxRenames));
}

// The address that findLink finds in a complete text, with "+" before it where a scheme has to be
// added. Every other answer gives an empty string. wordBefore tells whether the text follows on
// from a word, which matters only for an address at its very start.
std::string linked(std::string_view text, bool wordBefore = false) {
    const LinkSpan span = findLink(text, 0, wordBefore, true);
    if (span.kind != LinkSpan::Kind::Link) {
        return "";
    }
    return std::string(span.addScheme ? "+" : "") +
           std::string(text.substr(span.begin, span.end - span.begin));
}

TEST(Reader, AddressesByTheUsualRules) {
    const struct {
        std::string text;
        std::string link;  // "+" first where "http://" is added
    } cases[] = {
        {"see http://x.org/a", "http://x.org/a"},
        {"HTTPS://X.ORG/", "HTTPS://X.ORG/"},
        {"ftp://ftp.x.org/pub", "ftp://ftp.x.org/pub"},
        {"irc://irc.x.org/#chan", "irc://irc.x.org/#chan"},
        {"ircs://irc.x.org:6697/#chan", "ircs://irc.x.org:6697/#chan"},
        {"www.x.org/a", "+www.x.org/a"},
        {"WWW.x.org", "+WWW.x.org"},
        // What stays outside.
        {"(see http://x.org/a_(b))", "http://x.org/a_(b)"},
        {"(http://x.org/a)", "http://x.org/a"},
        {"[http://x.org/]", "http://x.org/"},
        {"{http://x.org/}", "http://x.org/"},
        {"http://x.org.", "http://x.org"},
        {"http://x.org/a?!", "http://x.org/a"},
        {"http://x.org/a.b,", "http://x.org/a.b"},
        {"\"http://x.org\"", "http://x.org"},
        {"'http://x.org/'", "http://x.org/"},
        {"<http://x.org/a>", "http://x.org/a"},
        {"http://x.org/it's", "http://x.org/it's"},
        {"http://x.org/a\"onclick=b", "http://x.org/a"},
        {"http://x.org/a\tb", "http://x.org/a"},
        // A formatting code ends it.
        {"http://x.org/\x02"
         "bold",
         "http://x.org/"},
        {"\x03"
         "04http://x.org/a\x03",
         "http://x.org/a"},
        {"http://x.org/a\x1F", "http://x.org/a"},
        {"\x04"
         "FF8000,00FF00http://x.org/",
         "http://x.org/"},
        // No other scheme, and nothing that starts in a word.
        {"javascript:alert(1)", ""},
        {"javascript://x.org/%0Aalert(1)", ""},
        {"data:text/html,x", ""},
        {"xhttp://x.org", ""},
        {"wwwx.org", ""},
        {"a.www.x.org", ""},
        {"user@www.x.org", ""},
        {"/www.x.org", ""},
        {"www.", ""},
        {"www..x", ""},
        {"http://", ""},
        {"http://.", ""},
        {"http:///x", ""},
        {"http://x..org", ""},
        {"http://-x/", "http://-x/"},
        {"http://x.org:99999/", ""},
        {"http://x.org:65535/", "http://x.org:65535/"},
        {"http://x.org:65536/", ""},
        {"http://x.org:0/", "http://x.org:0/"},
        {"http://x.org:000080/", ""},
        // Hosts that a browser would parse, but that are no valid host.
        {"http://999.1.1.1/", ""},
        {"http://1.2.3.4.5/", ""},
        {"http://xn--/", ""},
        {"https://\x8D", ""},
        {"http://1.2.3.4/", "http://1.2.3.4/"},
        {"http://x.org:8080/", "http://x.org:8080/"},
        {"http://x.org:/", "http://x.org:/"},
        {"http://x.org:a/", ""},
        {"http://[::1]/", "http://[::1]/"},
        {"http://[zz]/", ""},
        {"http://a|b/", ""},
        {"http://b\xC3\xBC"
         "cher.de/",
         "http://b\xC3\xBC"
         "cher.de/"},
        // The first of several.
        {"www.a.org and http://b.org", "+www.a.org"},
        {"javascript:x http://b.org", "http://b.org"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linked(c.text), c.link) << c.text;
    }
    // The same text is an address when nothing stands before it; here it goes on from a word and
    // is none.
    EXPECT_EQ(linked("http://x.org", true), "");
    // The blank within the text ends that word, so wordBefore has no say over what comes after it.
    EXPECT_EQ(linked("x http://x.org", true), "http://x.org");
    // From a place in the text, the bytes before it tell the word start.
    const std::string_view two = "x.www.a.org (www.b.org) www.c.org";
    const LinkSpan first = findLink(two, 2, false, true);
    EXPECT_EQ(two.substr(first.begin, first.end - first.begin), "www.b.org");
    // Goes on from the end of the last address, as a caller does that takes them one by one; the
    // ")" left there is skipped.
    const LinkSpan next = findLink(two, first.end, false, true);
    EXPECT_EQ(two.substr(next.begin, next.end - next.begin), "www.c.org");
    // Starting at the very end of the text is allowed and finds nothing.
    EXPECT_EQ(findLink("ab", 2, false, true).kind, LinkSpan::Kind::None);
}

TEST(Reader, AnAddressCutShortAsksForMore) {
    const struct {
        std::string text;
        // Where the open address starts. What lies before it is settled: of "see ht" the first
        // four bytes can go out, and only "ht" has to wait.
        std::size_t begin;
    } cases[] = {
        {"see http://x.org/a", 4}, {"see ht", 4}, {"see https:/", 4}, {"w", 0}, {"(www.x", 1},
        {"and www.", 4},
    };
    for (const auto& c : cases) {
        const LinkSpan span = findLink(c.text, 0, false, false);
        EXPECT_EQ(span.kind, LinkSpan::Kind::NeedMore) << c.text;
        EXPECT_EQ(span.begin, c.begin) << c.text;
    }
    // An address that ends before the text does needs nothing more, nor
    // does text that can start none.
    EXPECT_EQ(findLink("http://x.org/ more", 0, false, false).kind, LinkSpan::Kind::Link);
    EXPECT_EQ(findLink("no address", 0, false, false).kind, LinkSpan::Kind::None);
    // This ends in "htt", but inside a word, where no address can start, so there is nothing to
    // wait for.
    EXPECT_EQ(findLink("xhtt", 0, false, false).kind, LinkSpan::Kind::None);
}

TEST(Reader, AnAddressTooLongIsNone) {
    const std::string fits = "http://x.org/" + std::string(kMaxLinkLength - 13, 'a');
    EXPECT_EQ(linked(fits), fits);
    const std::string over = fits + "a";
    // One byte more and there is no address at all, not one cut down to the limit, which would
    // lead somewhere else.
    EXPECT_EQ(linked(over), "");
    // Its rest is read as any text; cut short, it asks for nothing more.
    EXPECT_EQ(linked(over + "(www.x.org)"), "+www.x.org");
    // Further bytes could only make it longer, so waiting is pointless; this also keeps an endless
    // run of address bytes from being held back without limit.
    EXPECT_EQ(findLink(over, 0, false, false).kind, LinkSpan::Kind::None);
}

}  // namespace
}  // namespace korvane
