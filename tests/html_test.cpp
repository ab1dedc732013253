// Reader pages made of the page's parts, as a run puts them together, must
// pass the Nu Html Checker (ctest -L html). It needs Java and vnu.jar (npm
// package vnu-jar): KORVANE_VNU_JAR names the jar, or it is looked for
// where .ci/run installs it. Without them the case skips, except under CI.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "format_fixtures.h"
#include "page/lines.h"
#include "page/links.h"
#include "page/nicks.h"
#include "page/page.h"
#include "test_util.h"
#include "text/charset.h"

namespace korvane {
namespace {

using test::bytes;
using test::MemorySink;
using test::TempDir;

// Each line gets a Utf8Repair of its own, so nothing held back from one line can run into the
// next.
std::string repaired(const std::string& line) {
    Utf8Repair repair;
    // The buffer is made for the largest output first: maxOutput() for the line itself, and
    // kMaxInterrupt for what interrupt() may still add after it. Both calls write through a bare
    // pointer and return the new end, so the size must be right before they run; the resize below
    // then cuts off the unused zeros.
    std::string out(repair.maxOutput(line.size()) + Utf8Repair::kMaxInterrupt, '\0');
    char* end = repair.repair(line.data(), line.size(), out.data());
    end = repair.interrupt(end);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

// text[from, to) with its addresses linked.
void writeLinked(TextWriter& out, std::string_view text, std::size_t from, std::size_t to) {
    // Cut only at `to`, not at `from`, so that the positions findLink gives are positions in text
    // as well, and no address can run on past `to`.
    const std::string_view part = text.substr(0, to);
    while (from < to) {
        const LinkSpan span = findLink(part, from, false, true);
        escapeText(part.substr(from, span.begin - from), out, TextForm::Utf8);
        if (span.kind != LinkSpan::Kind::Link) {
            return;
        }
        const std::string_view address = part.substr(span.begin, span.end - span.begin);
        // The address is written twice: here for the link's target, with a scheme put before it if
        // addScheme asks for one, and below as the text that readers see, which stays as it was
        // typed.
        writeLinkStart(out, address, span.addScheme);
        escapeText(address, out, TextForm::Utf8);
        out.writePlain(kLinkEnd);
        from = span.end;
    }
}

// A reader page of `lines`, the formatting codes left in as bytes: they are
// controls, which the page must show as symbols.
std::string readerPage(const std::vector<std::string>& lines, const PageOptions& options) {
    // The sink is declared outside the block and read after it: the writer holds text back until
    // flush(), so the sink has the whole page only once that has run.
    MemorySink sink;
    {
        TextWriter out(sink, kMinTextBlock);
        writeHead(out, options, "#korvane <2026-12-22>.log");
        // One table for the whole page, as a nick's colour has to last from line to line: after
        // "bob is now known as bobby", the later line of bobby is written in the colour that bob
        // had.
        NickColours colours;
        std::uint64_t number = 0;
        for (const std::string& raw : lines) {
            // The line is analyzed after the repair, not before. The ranges in `line` are byte
            // positions, and a repair can change a line's length, so positions found in `raw`
            // could point at the wrong bytes of `text`.
            const std::string text = repaired(raw);
            const LineStart line = analyzeLine(text, true);
            writeLineStart(out, ++number, line.kind);
            const std::string_view view = text;
            // Told to the table before the line is written, and whatever the kind of the lines
            // that follow, so that the new nick is known by the time it first speaks.
            if (line.kind == LineKind::NickChange) {
                colours.renamed(line.nick.of(view), line.newNick.of(view));
            }
            // A message or action is written in three pieces: up to the nick, the nick in its
            // span, and the rest. Every other line, and one whose nick has codes in it, is written
            // whole with no span.
            if ((line.kind == LineKind::Message || line.kind == LineKind::Action) &&
                !line.nickHasCodes) {
                // Ends at nick.begin, so an address in front of the nick cannot reach into the
                // nick's span. The nick itself is only escaped, never searched for links.
                writeLinked(out, view, 0, line.nick.begin);
                // formatNickStart fills this buffer and returns the end of what it wrote. The
                // view's length comes from that pointer, so no closing zero is needed, and
                // kMaxNickStart must cover the longest start tag.
                char room[kMaxNickStart];
                const std::string_view nick = line.nick.of(view);
                out.writePlain(std::string_view(
                    room, static_cast<std::size_t>(formatNickStart(room, colours.colourOf(nick)) -
                                                   room)));
                escapeText(nick, out, TextForm::Utf8);
                out.writePlain(kNickEnd);
                writeLinked(out, view, line.nick.end, view.size());
            } else {
                writeLinked(out, view, 0, view.size());
            }
            out.writePlain(kLineEnd);
            out.write("\n");
        }
        writeTail(out, options);
        EXPECT_TRUE(out.flush());
    }
    return sink.text();
}

// Some literals are split after an escape, as in "\x03" "03eve": a hex escape takes every hex
// digit that follows, so in one piece the digits and the first e would become part of it. The line
// that holds \x00 goes through bytes(), as a std::string made from a plain literal would end at
// that zero.
const std::vector<std::string> kLines = {
    "[12:34] <bob> hi, see http://example.org/a_(b) (and www.example.org/x.)",
    "[12:34] <@alice> \"http://x.org/?a=1&b=2#c#d\" and <https://x.org/a|b^c`d{e}>",
    "12:35 -!- bob [~b@host] has joined #korvane",
    "12:35 -!- bob is now known as bobby",
    "12:36 <bobby> still the same colour",
    "* bobby waves ftp://ftp.example.org/pub irc://irc.example.org/#korvane",
    "2026-12-22 12:34:56\tcarol\tWeeChat\tcolumns\t\tand TABs",
    "2026-12-22 12:34:56\t-->\tdave (~d@host) has joined #korvane",
    "<\x03"
    "03eve\x03> coloured nick, \x02"
    "bold\x02 and \x1Ditalic\x1D",
    "<mallory> javascript:alert(1) <script>alert(1)</script> &amp; &lt; '\"",
    "<mallory> http://x.org/\"onmouseover=\"alert(1) http://[::1]:8080/ http://x.org/caf\xC3\xA9",
    bytes("<ctcp> \x01"
          "ACTION waves\x01 \x00\x07\x1B\x7F and C1 \xC2\x85\xC2\x9F end"),
    "<nonchar> \xEF\xB7\x90 \xEF\xBF\xBE \xF0\x9F\xBF\xBF \xF4\x8F\xBF\xBF emoji \xF0\x9F\x98\x80",
    "<latin1> caf\xE9 na\xEFve \x80 \x81 \x9F \xA0",
    "      aligned      ASCII   art   |  /\\  |",
    "",
    std::string(3000, 'x') + " " + "http://example.org/" + std::string(3000, 'y'),
    "<bob> 100% http://x.org/100%zz http://x.org:99999/ www..x http:// http://x..org",
};

// A variable that is set but empty counts as not set, and the path compiled in is used.
std::string jarPath() {
    if (const char* jar = std::getenv("KORVANE_VNU_JAR"); jar != nullptr && *jar != '\0') {
        return jar;
    }
    return KORVANE_VNU_JAR_DEFAULT;
}

// The checker's findings on `pages`, and its exit status.
int check(const std::vector<std::string>& pages, std::string& report) {
    // The jar and the pages stand in single quotes for the shell, so spaces in a path do no harm,
    // but no path may have a single quote in it.
    std::string command = "java -jar '" + jarPath() + "' --errors-only --also-check-css";
    for (const std::string& page : pages) {
        command += " '" + page + "'";
    }
    // Brings stderr into the pipe, so that `report` has the checker's messages and Java's own
    // errors alike.
    command += " 2>&1";
    // A shell that cannot be started gives -1, which fails the callers as any other status but 0
    // does. The pipe is read to its end before pclose, so the checker can write all it has to say;
    // pclose then waits for it and returns its wait status, 0 only for a normal exit with code 0.
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        report.append(buffer, got);
    }
    return ::pclose(pipe);
}

// What stops the checker from running here: "java", the jar, or nothing.
std::string checkerMissing() {
    // The shell also gives a status other than 0 when there is no java command at all, so this one
    // test covers a missing Java and one that does not start.
    if (std::system("java -version >/dev/null 2>&1") != 0) {
        return "java";
    }
    return test::exists(jarPath()) ? "" : jarPath();
}

// Skips the test where the checker cannot run, and fails it so under CI.
#define REQUIRE_CHECKER()                                                                   \
    do {                                                                                    \
        if (const std::string missing = checkerMissing(); !missing.empty()) {               \
            if (test::underCi()) {                                                          \
                FAIL() << "The Nu Html Checker cannot run: " << missing << " is missing";   \
            }                                                                               \
            GTEST_SKIP() << "The Nu Html Checker cannot run: " << missing << " is missing"; \
        }                                                                                   \
    } while (false)

TEST(Html, ReaderPagesPassTheChecker) {
    // First in the test, before any page is made: the macro's FAIL and GTEST_SKIP return from the
    // function they stand in, so it has to be used in the test body itself.
    REQUIRE_CHECKER();
    // Must live until the checker has run, as the pages are in its directory unless
    // KORVANE_HTML_OUT names another.
    TempDir temp;
    // KORVANE_HTML_OUT keeps the pages there, to look at.
    const char* keep = std::getenv("KORVANE_HTML_OUT");
    const std::string dir = keep != nullptr && *keep != '\0' ? keep : temp.path();
    PageOptions plain{"utf-8", CodeSet::Mirc};
    plain.page = PageKind::Reader;
    // Each set of options builds on the one before: `linked` adds a title and links to `plain`,
    // and `styled` adds a stylesheet to those. The title has markup, quotes, a byte that is not
    // UTF-8 and a control, and the addresses have an &, so each must come out fit for the place in
    // the page where it goes.
    PageOptions linked = plain;
    linked.title = "#korvane <b>&amp;</b> \"2026\" caf\xE9 \x01";
    linked.prev = "2026-12-21.html";
    linked.next = "https://example.org/logs/2026-12-23.html?a=1&b=2";
    linked.index = "./";
    PageOptions styled = linked;
    styled.stylesheet = "/css/log.css?v=1&dark=0";
    const struct {
        const char* name;
        PageOptions options;
        std::vector<std::string> lines;
    } pages[] = {
        {"plain.html", plain, kLines},
        {"linked.html", linked, kLines},
        {"styled.html", styled, kLines},
        {"empty.html", plain, {}},
    };
    std::vector<std::string> paths;
    for (const auto& page : pages) {
        paths.push_back(dir + "/" + page.name);
        test::writeFile(paths.back(), readerPage(page.lines, page.options));
    }
    std::string report;
    // Both are asked for: the exit status, and an empty report, so that any output fails the test
    // even with status 0.
    EXPECT_EQ(check(paths, report), 0) << report;
    EXPECT_EQ(report, "");
}

// Hosts and whether the page links them: every valid host string that the
// page takes, and hosts a browser would parse, or nearly, that are none.
struct HostCase {
    // The host as it stands in the address, byte for byte, with the brackets of an IPv6 one.
    std::string host;
    // True only if the address is to be linked as a whole; a link that stops short of its end
    // counts as none.
    bool linked;
};

// The longest label that a domain name may have. With one more letter, the host is expected to
// stay text.
const std::string kLabel63 = std::string(63, 'a');
// Three labels of 63, three dots and 61 more make 189 + 3 + 61 = 253, the longest name. A dot at
// its end is not counted, but one more b makes 254 and is refused, though its last label has only
// 62. Both strings must stay above kHosts, which copies them when it is initialized.
const std::string kName253 =
    kLabel63 + "." + kLabel63 + "." + kLabel63 + "." + std::string(61, 'b');

const HostCase kHosts[] = {
    // Domains.
    {"example.org", true},
    {"EXAMPLE.Org", true},
    {"x.org.", true},
    {"localhost", true},
    {"-x", true},
    {"a-.b", true},
    {"ab--c.org", true},
    {"1.2.3.com", true},
    {kLabel63 + ".org", true},
    {kLabel63 + "a.org", false},
    {kName253, true},
    {kName253 + ".", true},
    {kName253 + "b", false},
    {"a..b", false},
    {".a", false},
    {"a_b.org", false},
    {"%41.org", false},
    {"a|b", false},
    // IPv4: four decimal parts, or a host that ends in a number is none.
    {"1.2.3.4", true},
    {"0.0.0.0", true},
    {"255.255.255.255", true},
    {"999.1.1.1", false},
    {"256.1.1.1", false},
    {"1.2.3.4.5", false},
    {"01.2.3.4", false},
    {"1.2.3", false},
    {"1234", false},
    {"0x7f.1", false},
    {"0x7f.0.0.1", false},
    {"1.2.3.4.", false},
    {"x.1", false},
    {"x.0x10", false},
    {"x.123.", false},
    // IPv6.
    {"[::1]", true},
    {"[::]", true},
    {"[1:2:3:4:5:6:7:8]", true},
    {"[1::8]", true},
    {"[ABCD::ef01]", true},
    {"[::ffff:1.2.3.4]", true},
    {"[1:2:3:4:5:6:1.2.3.4]", true},
    {"[1::2::3]", false},
    {"[1:2:3:4:5:6:7:8:9]", false},
    {"[1::2:3:4:5:6:7:8]", false},
    {"[::1.2.3.4.5]", false},
    {"[::01.2.3.4]", false},
    {"[12345::]", false},
    {"[::1%25eth0]", false},
    {"[:1]", false},
    {"[]", false},
    // Unicode, and its ASCII form.
    {"b\xC3\xBC"
     "cher.de",
     true},
    {"B\xC3\xBC"
     "CHER.de",
     true},
    {"xn--bcher-kva.de", true},
    {"XN--BCHER-KVA.de", true},
    {"stra\xC3\x9F"
     "e.de",
     true},
    {"\xC5\xBC\xC3\xB3\xC5\x82w.pl", true},
    {"\xCE\xB5\xCE\xBB.gr", true},
    {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84", true},
    {"\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", true},
    {"\xED\x95\x9C\xEA\xB5\xAD.kr", true},
    {"xn--", false},
    {"xn--a.org", false},
    {"xn--zz", false},
    {"xn--bcher-kva-.de", false},
    {"xn--abc-", false},
    {"xn--bcher-kva\xC3\xBC.de", false},
    {"\x8D", false},
    {"caf\xE9.fr", false},
    {"a\xE2\x80\x8D"
     "b.org",
     false},
    {"a\xCC\x81.org", false},
    {"\xF0\x9F\x98\x80.la", false},
    // Valid, but left as text: a letter that maps to another, one of a
    // right-to-left script.
    {"CAF\xC3\x89.fr", false},
    {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.il", false},
};

// Hosts made of pieces that go near every rule above.
std::vector<std::string> randomHosts(std::size_t count) {
    // The dot is listed twice to be drawn twice as often, so that more of the names have several
    // labels.
    static const char* const kPieces[] = {
        "a",
        "Z",
        "q",
        "0",
        "1",
        "9",
        "25",
        "255",
        "256",
        "00",
        "0x",
        "f",
        "-",
        ".",
        ".",
        "..",
        "xn--",
        "xn--bcher-kva",
        "\xC3\xBC",
        "\xC3\x9C",
        "\xE4\xBE\x8B",
        "\xD7\xA9",
        "_",
        "%41",
        "\xE9",
        ":",
        "::",
        "ffff",
        "\xD0\xB6",
        "\xC5\x82",
        "\xE3\x81\x82",
    };
    // A fixed seed, so that a run can be repeated with the same hosts. Each draw depends on the
    // number of draws before it: one more call to next() anywhere changes all the hosts after it.
    std::uint32_t seed = 24;
    const auto next = [&seed](std::uint32_t below) {
        // The unsigned product wraps at 32 bits, as the generator needs. Its lowest bits repeat
        // after few steps, so eight are dropped before the remainder is taken. The result is 0 to
        // below - 1, and `below` must not be 0.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    std::vector<std::string> hosts;
    for (std::size_t n = 0; n < count; ++n) {
        std::string host;
        switch (n % 3) {
            case 0:  // names
                for (std::uint32_t k = 0, pieces = 1 + next(8); k < pieces; ++k) {
                    host += kPieces[next(std::size(kPieces))];
                }
                break;
            case 1:  // dotted numbers
                // Two to five parts of 0 to 299, so the count can be too small, right or too
                // large, and 44 of the 300 values are above 255. One part in eight gets an x,
                // which makes it no number.
                for (std::uint32_t k = 0, parts = 2 + next(4); k < parts; ++k) {
                    host +=
                        (k != 0 ? "." : "") + std::to_string(next(300)) + (next(8) == 0 ? "x" : "");
                }
                break;
            default: {  // IPv6
                host = "[";
                // Half of the hosts get exactly eight groups, the full length of an address, and
                // the others one to nine. The number is drawn once, in the loop's first clause,
                // not at each pass.
                for (std::uint32_t k = 0, groups = next(2) == 0 ? 8 : 1 + next(9); k < groups;
                     ++k) {
                    host += k != 0 ? (next(6) == 0 ? "::" : ":") : "";
                    // Groups that are right, too long, or not hex at all. The empty one also makes
                    // "::" out of single colons: "", "" and "1" joined by ":" give [::1].
                    static const char* const kGroups[] = {"0",     "1",       "ffff", "ABCD",
                                                          "12345", "1.2.3.4", "",     "g"};
                    host += kGroups[next(std::size(kGroups))];
                }
                host += "]";
            }
        }
        hosts.push_back(host);
    }
    return hosts;
}

// The checker judges every address that the page links; every valid host
// must still be linked.
TEST(Html, EveryLinkedHostPassesTheCheckerAndEveryValidOneIsLinked) {
    REQUIRE_CHECKER();
    std::vector<std::string> lines;
    for (const HostCase& c : kHosts) {
        const std::string address = "http://" + c.host + "/x";
        const std::string text = "<bob> see " + address + " now";
        const LinkSpan span = findLink(text, 0, false, true);
        const bool linked = span.kind == LinkSpan::Kind::Link &&
                            text.substr(span.begin, span.end - span.begin) == address;
        EXPECT_EQ(linked, c.linked) << c.host;
        // Added whether linked or not, since a host that stays text must leave the page valid too.
        lines.push_back(text);
        lines.push_back("<bob> www." + c.host + ":8080/");
    }
    std::size_t linkedRandom = 0;
    for (const std::string& host : randomHosts(3000)) {
        const std::string text = "<eve> https://" + host + ":443/?q#f";
        // No answer is known for a random host, so links are only counted here and the checker
        // judges them.
        linkedRandom += findLink(text, 0, false, true).kind == LinkSpan::Kind::Link ? 1 : 0;
        lines.push_back(text);
    }
    // Enough of them linked for the checker to judge something.
    EXPECT_GT(linkedRandom, 300u);
    TempDir temp;
    PageOptions options{"utf-8", CodeSet::Mirc};
    options.page = PageKind::Reader;
    const std::string path = temp.path() + "/hosts.html";
    test::writeFile(path, readerPage(lines, options));
    std::string report;
    EXPECT_EQ(check({path}, report), 0) << report;
    EXPECT_EQ(report, "");
}

// The pages the program itself writes: of the bundled examples, of the lines
// above as one log in pieces that cross every kind of boundary, and of every
// byte value, under both code sets.
TEST(Html, ProgramReaderPagesPassTheChecker) {
    REQUIRE_CHECKER();
    TempDir temp;
    const char* keep = std::getenv("KORVANE_HTML_OUT");
    const std::string dir = keep != nullptr && *keep != '\0' ? keep : temp.path();
    // Starts with a UTF-8 byte order mark, and each line ends in CR LF.
    std::string hostile = "\xEF\xBB\xBF";
    for (const std::string& line : kLines) {
        hostile += line + "\r\n";
    }
    std::string everyByte;
    for (int round = 0; round < 3; ++round) {
        // An int, as a counter of one byte could never reach 256. CR and LF are among the values,
        // so each round is broken into lines at places that no client would choose.
        for (int c = 0; c < 256; ++c) {
            if (c != 0x1A) {
                everyByte += static_cast<char>(c);
            }
        }
        everyByte +=
            "<a> http://x.org/\x03"
            "04,05\xC2\x85\x04"
            "FF00 \x16\x1F\x02\n";
    }
    // The log ends with no line end and in the middle of a character: E2 starts a UTF-8 sequence
    // of three bytes, and only two are there.
    everyByte += "no line end \xE2\x82";
    test::writeFile(dir + "/hostile.log", hostile);
    test::writeFile(dir + "/every-byte.log", everyByte);
    const std::string source = KORVANE_SOURCE_DIR;
    const struct {
        std::string log;
        std::vector<std::string> options;
    } runs[] = {
        {source + "/examples/chat.log", {}},
        {source + "/docs/colours.log", {}},
        {source + "/docs/reader.log", {"--prev=2026-12-21.html", "--index=./"}},
        {source + "/docs/mirc.log", {"--next=2026-12-23.html"}},
        {source + "/examples/chat.log", {"--codes=classic", "--title=chat & <friends>"}},
        {dir + "/hostile.log", {"--prev=a.html", "--next=b.html", "--index=./"}},
        {dir + "/every-byte.log", {}},
        {dir + "/every-byte.log", {"--codes=classic"}},
    };
    std::vector<std::string> paths;
    for (const auto& run : runs) {
        // The size is read before the new path is added, so the pages are page0.html, page1.html
        // and so on, in the order of the runs.
        paths.push_back(dir + "/page" + std::to_string(paths.size()) + ".html");
        std::vector<std::string> args = {"--page=reader", "-q"};
        args.insert(args.end(), run.options.begin(), run.options.end());
        args.push_back(run.log);
        args.push_back(paths.back());
        // A run that fails does not stop the loop, so one test run tells of every log that went
        // wrong.
        const test::RunResult result = test::runKorvane(args, dir);
        EXPECT_EQ(result.status, 0) << run.log << ": " << result.out << result.err;
    }
    std::string report;
    EXPECT_EQ(check(paths, report), 0) << report;
    EXPECT_EQ(report, "");
}

// The page of every client's fixture, with its hosts and without them: the
// classes of the kinds, the spans of the nicks and times.
TEST(Html, EveryClientsPagePassesTheChecker) {
    REQUIRE_CHECKER();
    TempDir temp;
    const char* keep = std::getenv("KORVANE_HTML_OUT");
    const std::string dir = keep != nullptr && *keep != '\0' ? keep : temp.path();
    std::vector<std::string> paths;
    for (const test::Fixture& fixture : test::fixtures()) {
        const std::string log = dir + "/" + fixture.name + ".log";
        test::writeFile(log, fixture.log());
        // Both the switch and the argument: the empty string is the page with its hosts, and the
        // other is passed on as it is.
        for (const char* hosts : {"", "--hide-hosts"}) {
            // The fixture's name becomes part of a file name, so names must differ from each
            // other, or one page would replace another before the checker sees it.
            paths.push_back(dir + "/" + fixture.name + (*hosts != '\0' ? "-hidden" : "") + ".html");
            std::vector<std::string> args = {"--page=reader", "-q", log, paths.back()};
            // The option is put in only when there is one, as an empty string would reach the
            // program as an argument of its own.
            if (*hosts != '\0') {
                args.insert(args.begin(), hosts);
            }
            const test::RunResult result = test::runKorvane(args, dir);
            EXPECT_EQ(result.status, 0) << log << ": " << result.out << result.err;
        }
    }
    std::string report;
    EXPECT_EQ(check(paths, report), 0) << report;
    EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace korvane
