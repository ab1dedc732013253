// What a browser makes of the page. Each log is converted by the built
// program, the page is loaded in headless Chromium, and the document Chromium
// built (--dump-dom) is compared, character by character, with what the log's
// codes ask for: the text, the styles each character shows in, and the <br>s.
//
// Chromium comes from KORVANE_CHROMIUM or from PATH. Without one the tests are
// skipped, except under CI, where .ci/run installs it and a missing browser is
// a failure.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codes/colours.h"
#include "format_fixtures.h"
#include "site/search_text.h"
#include "test_util.h"

namespace korvane {
namespace {

using test::percentDecoded;
using test::readFile;
using test::runKorvane;
using test::TempDir;
using test::writeFile;

// ---------------------------------------------------------------------------
// Starting the browser

bool isExecutable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> onPath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return isExecutable(name) ? std::optional<std::string>(name) : std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (isExecutable(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// KORVANE_CHROMIUM names the browser (a path, or a name to look up on PATH);
// otherwise Debian's and other distributions' names for it are tried.
std::optional<std::string> findChromium() {
    if (const char* chosen = std::getenv("KORVANE_CHROMIUM"); chosen != nullptr && *chosen) {
        return onPath(chosen);
    }
    for (const char* name : {"chromium", "chromium-browser"}) {
        if (auto found = onPath(name)) {
            return found;
        }
    }
    return std::nullopt;
}

// `text` with every byte but ASCII letters, digits and those of `kept`
// percent-encoded.
std::string percentEncoded(std::string_view text, std::string_view kept) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (std::isalnum(c) || kept.find(byte) != std::string_view::npos) {
            out += byte;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string fileUrl(const std::string& path) {
    return "file://" + percentEncoded(path, "/-_.~");
}

struct Dump {
    bool ok;
    std::string dom;
    std::string log;  // what the browser said on stderr, or why it failed
};

// Loads the page (a path, or an http:// URL) in a fresh profile and returns
// the document Chromium built; `fragment` ("#L7", "?q=x") is added to its
// URL, `extra` to the browser's options.
Dump dumpDom(const std::string& chromium, const std::string& pagePath,
             const std::vector<std::string>& extra = {}, const std::string& fragment = "") {
    TempDir work;
    const std::string profile = work / "profile";
    const std::string domPath = work / "dom";
    const std::string errPath = work / "stderr";
    std::vector<std::string> args = {chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-quic",
                                     "--user-data-dir=" + profile};
    // Chromium refuses to run as root with its sandbox on.
    if (::geteuid() == 0) {
        args.push_back("--no-sandbox");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("--dump-dom");
    args.push_back((pagePath.compare(0, 7, "http://") == 0 ? pagePath : fileUrl(pagePath)) +
                   fragment);

    const pid_t pid = ::fork();
    if (pid < 0) {
        return {false, "", "fork failed"};
    }
    if (pid == 0) {
        // A group of its own, so that a browser that hangs goes with all its
        // helper processes.
        ::setpgid(0, 0);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int out = ::open(domPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::dup2(in, 0) < 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);

    constexpr int kTimeoutMs = 60000;
    int wstatus = 0;
    bool exited = false;
    for (int waited = 0; waited < kTimeoutMs; waited += 20) {
        const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) {
            exited = true;
            break;
        }
        ::usleep(20000);
    }
    // Whatever is left of the group must not outlive the profile folder.
    ::kill(-pid, SIGKILL);
    if (!exited) {
        ::waitpid(pid, &wstatus, 0);
    }
    Dump d{false, readFile(domPath), readFile(errPath)};
    if (!exited) {
        d.log = "Chromium did not finish within 60 s\n" + d.log;
    } else if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
        d.log = "Chromium failed (wait status " + std::to_string(wstatus) + ")\n" + d.log;
    } else {
        d.ok = true;
    }
    return d;
}

// ---------------------------------------------------------------------------
// What is shown: one glyph per character, plus one for each <br>

enum Style : std::uint8_t { kBold = 1, kUnderline = 2, kRed = 4 };

constexpr char32_t kBreak = 0xFFFFFFFF;

struct Glyph {
    char32_t ch;
    std::uint8_t style;
    // In what the log asks for: the log's byte when it is 0x80-0xFF, which the
    // browser decodes in whatever character set it settles on; 0 otherwise.
    unsigned char high = 0;
};

using site::appendUtf8;

// For a failure message: the text with [b] [u] [red] where styles change.
std::string render(const std::vector<Glyph>& glyphs) {
    std::string out;
    std::uint8_t style = 0;
    auto mark = [&out](std::uint8_t s) {
        out += '[';
        out += (s & kBold) ? "b" : "";
        out += (s & kUnderline) ? "u" : "";
        out += (s & kRed) ? "red" : "";
        out += ']';
    };
    for (const Glyph& g : glyphs) {
        if (g.ch == kBreak) {
            out += "<br>";
            continue;
        }
        if (g.style != style) {
            style = g.style;
            mark(style);
        }
        if (g.ch < 0x20 && g.ch != '\n') {
            out += "\\x" + std::to_string(static_cast<unsigned>(g.ch));
        } else {
            appendUtf8(out, g.ch);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// The document Chromium dumped

struct Document {
    std::string title;
    int paragraphs = 0;
    std::vector<Glyph> paragraph;  // all of the page's one <p>
    std::string strayText;         // anything but white space in the body, outside the <p>
};

bool isVoid(const std::string& name) {
    for (const char* v : {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                          "meta", "source", "track", "wbr"}) {
        if (name == v) {
            return true;
        }
    }
    return false;
}

// The serialised DOM escapes &, <, > and U+00A0 in text, and & and " in
// attribute values; nothing else.
std::string unescape(const std::string& s) {
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", "\xC2\xA0"}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == '&') {
            for (const auto& [entity, text] : kEntities) {
                if (s.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    out += text;
                    i += std::char_traits<char>::length(entity);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            out += s[i++];
        }
    }
    return out;
}

// The lines a page's probe script wrote into its <pre id="probe">, or none
// (a failure of the case) where the document holds no such element.
std::vector<std::string> probeLines(const std::string& dom) {
    std::vector<std::string> lines;
    constexpr std::string_view kStart = "<pre id=\"probe\">";
    const std::size_t from = dom.find(kStart);
    if (from == std::string::npos) {
        ADD_FAILURE() << "no probe in the document:\n" << dom;
        return lines;
    }
    const std::size_t to = dom.find("</pre>", from);
    std::istringstream text(unescape(dom.substr(from + kStart.size(), to - from - kStart.size())));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<char32_t> decodeUtf8(const std::string& s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < s.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
        }
        out.push_back(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

struct Element {
    std::string name;
    bool red;  // a <font> whose colour is #FF0000
};

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Reads a start tag from just after its '<': the name and, for <font>,
// whether it is red.
Element readStartTag(const std::string& tag) {
    std::size_t i = 0;
    while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i])) && tag[i] != '/') {
        ++i;
    }
    Element e{lower(tag.substr(0, i)), false};
    if (e.name == "font") {
        const std::size_t at = tag.find(" color=\"");
        if (at != std::string::npos) {
            const std::size_t from = at + 8;
            const std::string value = unescape(tag.substr(from, tag.find('"', from) - from));
            e.red = lower(value) == "#ff0000";
        }
    }
    return e;
}

// Chromium's serialisation closes every element it opened, so a stack is all
// the parsing it takes.
Document parseDom(const std::string& dom) {
    Document doc;
    std::vector<Element> open;
    auto inside = [&open](const char* name) {
        for (const Element& e : open) {
            if (e.name == name) {
                return true;
            }
        }
        return false;
    };
    auto style = [&open]() {
        std::uint8_t s = 0;
        for (const Element& e : open) {
            const std::uint8_t bit = e.name == "b"   ? kBold
                                     : e.name == "u" ? kUnderline
                                     : e.red         ? kRed
                                                     : 0;
            s = static_cast<std::uint8_t>(s | bit);
        }
        return s;
    };
    for (std::size_t i = 0; i < dom.size();) {
        if (dom.compare(i, 4, "<!--") == 0) {
            const std::size_t end = dom.find("-->", i);
            i = end == std::string::npos ? dom.size() : end + 3;
        } else if (dom.compare(i, 2, "</") == 0) {
            const std::size_t end = dom.find('>', i);
            const std::string name = lower(dom.substr(i + 2, end - i - 2));
            while (!open.empty()) {
                const bool match = open.back().name == name;
                open.pop_back();
                if (match) {
                    break;
                }
            }
            i = end == std::string::npos ? dom.size() : end + 1;
        } else if (dom[i] == '<' && i + 1 < dom.size() &&
                   std::isalpha(static_cast<unsigned char>(dom[i + 1]))) {
            const std::size_t end = dom.find('>', i);
            const Element e = readStartTag(dom.substr(i + 1, end - i - 1));
            if (e.name == "br" && inside("p")) {
                doc.paragraph.push_back({kBreak, 0});
            }
            if (e.name == "p") {
                ++doc.paragraphs;
            }
            if (!isVoid(e.name)) {
                open.push_back(e);
            }
            i = end == std::string::npos ? dom.size() : end + 1;
        } else {
            std::size_t end = dom.find('<', i);
            if (end == std::string::npos) {
                end = dom.size();
            }
            const std::string text = unescape(dom.substr(i, end - i));
            if (inside("p")) {
                const std::uint8_t s = style();
                for (char32_t c : decodeUtf8(text)) {
                    doc.paragraph.push_back({c, s});
                }
            } else if (inside("title")) {
                doc.title += text;
            } else if (inside("body") && text.find_first_not_of(" \t\n") != std::string::npos) {
                doc.strayText += text;
            }
            i = end;
        }
    }
    return doc;
}

// ---------------------------------------------------------------------------
// What the log asks for, read straight from its bytes

// How a Western European reader's browser, which falls back to windows-1252
// for a page that names no character set, shows 0x80-0x9F; 0xA0-0xFF are the
// same code points.
constexpr char32_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::vector<Glyph> wanted(const std::string& log) {
    std::vector<Glyph> out;
    std::uint8_t style = 0;
    auto text = [&out, &style](const char* s) {
        for (; *s; ++s) {
            out.push_back({static_cast<unsigned char>(*s), style});
        }
    };
    text("\n");  // the line end after the page's <p>
    for (char c : log) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x1A) {
            break;
        }
        switch (b) {
            case '\r':
                break;
            case 0x02:
                style ^= kBold;
                break;
            case 0x16:
                style ^= kUnderline;
                break;
            case 0x1F:
                style ^= kRed;
                break;
            case 0x07:
                text("\n[*bell*]\n");
                break;
            case '\t':
                text(" ^ ");
                break;
            case '\n':
                style = 0;
                out.push_back({kBreak, 0});
                text("\n");
                break;
            default:
                if (b >= 0x80) {
                    out.push_back({b < 0xA0 ? kWindows1252[b - 0x80] : b, style, b});
                } else {
                    out.push_back({b, style});
                }
        }
    }
    return out;
}

// Empty when the browser shows what the log asks for. The page names no
// character set and Chromium guesses one from the bytes (windows-1252 for
// French text, but windows-1250 or IBM866 for other mixes), so unless `western`
// is set a byte 0x80-0xFF may show as any one character that is not ASCII or
// U+FFFD, as long as it shows as the same one wherever it occurs and no two
// bytes share one: nothing lost, nothing merged.
std::string mismatch(const std::vector<Glyph>& shown, const std::vector<Glyph>& want,
                     bool western) {
    std::map<unsigned char, char32_t> byteShownAs;
    std::map<char32_t, unsigned char> shownFromByte;
    for (std::size_t i = 0; i < shown.size() && i < want.size(); ++i) {
        const Glyph& s = shown[i];
        const Glyph& w = want[i];
        const std::string at = "at glyph " + std::to_string(i) + ": ";
        if (s.style != w.style) {
            return at + "style differs";
        }
        if (w.high == 0 || western) {
            if (s.ch != w.ch) {
                return at + "character differs";
            }
            continue;
        }
        if (s.ch < 0x80 || s.ch == 0xFFFD || s.ch == kBreak) {
            return at + "byte " + std::to_string(w.high) + " did not survive";
        }
        auto [seen, fresh] = byteShownAs.emplace(w.high, s.ch);
        auto [from, unique] = shownFromByte.emplace(s.ch, w.high);
        if (seen->second != s.ch || from->second != w.high) {
            return at + "byte " + std::to_string(w.high) + " shows inconsistently";
        }
        static_cast<void>(fresh);
        static_cast<void>(unique);
    }
    if (shown.size() != want.size()) {
        return "lengths differ: " + std::to_string(shown.size()) + " shown, " +
               std::to_string(want.size()) + " wanted";
    }
    return "";
}

// ---------------------------------------------------------------------------
// The logs

struct Case {
    const char* name;
    std::string log;
    bool western = false;  // French text: shown as windows-1252
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

std::string everyHighByteInFrench() {
    std::string log = "Bonjour, le caf\xE9 est pr\xEAt.";
    for (int b = 0x80; b <= 0xFF; ++b) {
        log += " x";
        log += static_cast<char>(b);
        log += 'y';
    }
    return log + "\r\n";
}

std::string everyHighByte() {
    std::string log;
    for (int b = 0x80; b <= 0xFF; ++b) {
        log += static_cast<char>(b);
    }
    return log + "\r\n";
}

const Case kCases[] = {
    {"ExampleLog", readFile(KORVANE_SOURCE_DIR "/examples/chat.log"), true},
    {"StylesHoldTheTextBetweenTheirCodes",
     "plain \x02"
     "bold\x02 plain \x16under\x16 plain \x1Fred\x1F plain \x02"
     "bold again\x02 \x1Fred again\x1F\r\n"},
    {"OverlappingCodesStyleEveryCharacter",
     "\x02"
     "a\x16"
     "b\x02"
     "c\x16"
     "d\r\n\x1F"
     "r\x02"
     "s\x16t\x1Fu\x02v\x16w\r\n"},
    {"LineEndStopsEveryStyle", "\x02\x16\x1Fon\r\noff\r\n\x1F\x1F\x02\x02\x16x\r\n"},
    {"StyleOpenAtTheEndOfTheLogStaysOpen", "x\x16open to the end"},
    {"EscapedBracketsShowAsText", "<b>not bold</b> 2 > 1 & <script>x</script>\r\n"},
    {"TabShowsAsCaret", "a\tb\t\tc\r\n"},
    {"BellOnItsOwnLine", "ring\x07 done\r\n\x02loud\x07 bell\x02\r\n"},
    {"OneBreakPerLine", "one\r\ntwo\r\n\r\nfour\ntail"},
    {"CtrlZEndsTheLog", "shown\r\n\x1Anot shown\r\n"},
    {"ColourCodesPassThrough",
     "\x03"
     "4,1red\x03 \x0F"
     "done\r\n"},
    {"EveryHighByteSurvives", everyHighByte()},
    {"EveryHighByteInFrenchText", everyHighByteInFrench(), true},
};

template <class Param>
class BrowserTest : public ::testing::TestWithParam<Param> {
  protected:
    void SetUp() override {
        chromium_ = findChromium();
        if (!chromium_) {
            if (test::underCi()) {
                FAIL() << "no Chromium found under CI; .ci/run should have installed it";
            }
            const char* chosen = std::getenv("KORVANE_CHROMIUM");
            GTEST_SKIP() << (chosen != nullptr && *chosen
                                 ? "KORVANE_CHROMIUM=" + std::string(chosen) + " is no program"
                                 : std::string("no Chromium found: install chromium, or set "
                                               "KORVANE_CHROMIUM"));
        }
    }
    std::optional<std::string> chromium_;
};

class Browser : public BrowserTest<Case> {};

TEST_P(Browser, ShowsWhatTheLogAsksFor) {
    const Case& c = GetParam();
    TempDir dir;
    writeFile(dir / "chat.log", c.log);
    const auto r = runKorvane({"chat.log"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const Dump dump = dumpDom(*chromium_, dir / "chat.html");
    ASSERT_TRUE(dump.ok) << dump.log;
    const Document doc = parseDom(dump.dom);
    EXPECT_EQ(doc.title, "Untitled");
    EXPECT_EQ(doc.paragraphs, 1) << dump.dom;
    EXPECT_EQ(doc.strayText, "");
    const std::vector<Glyph> want = wanted(c.log);
    EXPECT_EQ(mismatch(doc.paragraph, want, c.western), "")
        << "shown:  " << render(doc.paragraph) << "\nwanted: " << render(want) << "\nthe DOM:\n"
        << dump.dom;
}

INSTANTIATE_TEST_SUITE_P(Logs, Browser, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& logCase) {
                             return std::string(logCase.param.name);
                         });

// ---------------------------------------------------------------------------
// With --charset: the page declares what the log holds, or is made valid
// UTF-8, and every character shows exactly.

// The log's text in another charset, as a client on such a system wrote it.
std::string encode(const std::string& utf8, const char* charset) {
    // Made when the tests are listed, before any test runs: a failure shows
    // as a log that does not match.
    iconv_t cd = ::iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return "";
    }
    std::string in = utf8;
    std::string out(in.size() * 4, '\0');
    char* from = in.data();
    std::size_t fromLeft = in.size();
    char* to = out.data();
    std::size_t toLeft = out.size();
    const bool whole = ::iconv(cd, &from, &fromLeft, &to, &toLeft) != static_cast<std::size_t>(-1);
    ::iconv_close(cd);
    out.resize(out.size() - toLeft);
    return whole ? out : "";
}

// The paragraph as UTF-8, "<br>" for each break.
std::string shownText(const std::vector<Glyph>& glyphs) {
    std::string out;
    for (const Glyph& g : glyphs) {
        if (g.ch == kBreak) {
            out += "<br>";
        } else {
            appendUtf8(out, g.ch);
        }
    }
    return out;
}

// The lines as the page shows them: a line end after <p>, then each line
// with its break.
std::string shownLines(const std::vector<std::string>& lines) {
    std::string out = "\n";
    for (const std::string& line : lines) {
        out += line + "<br>\n";
    }
    return out;
}

const std::string kUtf8Text = "He’s “quoted” — 5 € · Ελληνικά · Русский · 日本語 · 😀";
const std::string kWesternText = "Grüße aus Köln – “quoted” €5 • ½ œ Ÿ";
const std::string kCentralText = "Příliš žluťoučký kůň úpěl ďábelské ódy. Zażółć gęślą jaźń.";

// Every byte from 0x80 on, each alone between blanks: under utf-8 none is
// part of a sequence, so each is repaired as windows-1252.
std::pair<std::string, std::string> everyHighByteAlone() {
    std::string log, shown;
    for (int b = 0x80; b <= 0xFF; ++b) {
        log += ' ';
        log += static_cast<char>(b);
        shown += ' ';
        appendUtf8(shown, b < 0xA0 ? kWindows1252[b - 0x80] : static_cast<char32_t>(b));
    }
    return {log + "\r\n", shownLines({shown})};
}

struct CharsetCase {
    const char* name;
    std::string option;
    std::string log;
    std::string shown;
    std::string bold = "";  // the characters shown in bold, in order
};

// "日本語です" in ISO-2022-JP, with bold on around "語で", inside the shifted
// text and without a shift of its own, as a client may write it; then
// escaped brackets in ASCII, and a line that ends while shifted.
std::string japaneseLog() {
    // ESC $ B, two bytes a character, then ESC ( B: as an encoder writes
    // it, the return to ASCII included, which iconv leaves to a flush.
    const std::string text = "\x1b$BF|K\\8l$G$9\x1b(B";
    EXPECT_EQ(text.substr(0, 13), encode("日本語です", "ISO-2022-JP"));
    return "hi " + text.substr(0, 7) + "\x02" + text.substr(7, 4) + "\x02" + text.substr(11) +
           " <x> &\r\n" + "\x1b$B$\"\r\n";
}

std::ostream& operator<<(std::ostream& os, const CharsetCase& c) {
    return os << c.name;
}

std::vector<CharsetCase> charsetCases() {
    const auto [alone, aloneShown] = everyHighByteAlone();
    return {
        {"Utf8Log", "--charset=utf-8", kUtf8Text + "\r\n" + kWesternText + "\r\n",
         shownLines({kUtf8Text, kWesternText})},
        {"Latin1LogUnderWindows1252", "--charset=windows-1252",
         encode(kWesternText, "CP1252") + "\r\n", shownLines({kWesternText})},
        {"MixedLogUnderUtf8", "--charset=utf-8",
         kUtf8Text + "\r\n" + encode(kWesternText, "CP1252") + "\r\n" + kUtf8Text + "\r\n",
         shownLines({kUtf8Text, kWesternText, kUtf8Text})},
        {"Iso88592LogUnderIso88592", "--charset=iso-8859-2",
         encode(kCentralText, "ISO-8859-2") + "\r\n", shownLines({kCentralText})},
        {"EveryHighByteAloneUnderUtf8", "--charset=utf-8", alone, aloneShown},
        {"Iso2022JpWithCodesInShiftedText", "--charset=iso-2022-jp", japaneseLog(),
         shownLines({"hi 日本語です <x> &", "あ"}), "語で"},
    };
}

class BrowserCharset : public BrowserTest<CharsetCase> {};

TEST_P(BrowserCharset, ShowsEveryCharacterExactly) {
    const CharsetCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "chat.log", c.log);
    const auto r = runKorvane({c.option, "chat.log"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Dump dump = dumpDom(*chromium_, dir / "chat.html");
    ASSERT_TRUE(dump.ok) << dump.log;
    const Document doc = parseDom(dump.dom);
    EXPECT_EQ(doc.title, "Untitled");
    EXPECT_EQ(shownText(doc.paragraph), c.shown) << c.name << "\nthe DOM:\n" << dump.dom;
    std::string bold;
    for (const Glyph& g : doc.paragraph) {
        if ((g.style & kBold) != 0) {
            appendUtf8(bold, g.ch);
        }
    }
    EXPECT_EQ(bold, c.bold) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Logs, BrowserCharset, ::testing::ValuesIn(charsetCases()),
                         [](const ::testing::TestParamInfo<CharsetCase>& logCase) {
                             return std::string(logCase.param.name);
                         });

// ---------------------------------------------------------------------------
// Under --codes=mirc: what the browser computes for every character

// Appended to a copy of the page: writes, for each character of the
// paragraph, its code point and the style the browser computed for it, one
// line each, "br" for a break; the paragraph's own font family comes first.
constexpr const char* kStyleProbe = R"(<script>
(() => {
  const p = document.querySelector('p');
  const out = ['family|' + getComputedStyle(p).fontFamily];
  const walk = (node) => {
    for (const n of node.childNodes) {
      if (n.nodeType === Node.TEXT_NODE) {
        const cs = getComputedStyle(n.parentElement);
        for (const ch of n.data) {
          out.push([ch.codePointAt(0), cs.fontWeight, cs.fontStyle, cs.textDecorationLine,
                    cs.fontFamily, cs.color, cs.backgroundColor].join('|'));
        }
      } else if (n.nodeName === 'BR') {
        out.push('br');
      } else {
        walk(n);
      }
    }
  };
  walk(p);
  const pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = out.join('\n');
  document.body.appendChild(pre);
})();
</script>
)";

// What the codes ask for one character, in the terms the browser computes.
struct Look {
    bool bold = false, italic = false, underline = false, strike = false, mono = false;
    long fg = -1, bg = -1;  // 0xRRGGBB, -1 for the page's own
};

std::string rgb(long colour) {
    return "rgb(" + std::to_string(colour >> 16 & 0xFF) + ", " +
           std::to_string(colour >> 8 & 0xFF) + ", " + std::to_string(colour & 0xFF) + ")";
}

std::string computed(char32_t ch, const Look& look, const std::string& family) {
    const char* decoration = look.underline && look.strike ? "underline line-through"
                             : look.underline              ? "underline"
                             : look.strike                 ? "line-through"
                                                           : "none";
    return std::to_string(ch) + "|" + (look.bold ? "700" : "400") + "|" +
           (look.italic ? "italic" : "normal") + "|" + decoration + "|" +
           (look.mono ? "monospace" : family) + "|" + rgb(look.fg < 0 ? 0 : look.fg) + "|" +
           (look.bg < 0 ? "rgba(0, 0, 0, 0)" : rgb(look.bg));
}

// The colour numbers the logs below use.
long paletteColour(int n) {
    static const std::map<int, long> kUsed = {{0, 0xFFFFFF},  {1, 0x000000},  {2, 0x00007F},
                                              {3, 0x009300},  {4, 0xFF0000},  {12, 0x0000FC},
                                              {13, 0xFF00FF}, {15, 0xD2D2D2}, {16, 0x470000},
                                              {52, 0xFF0000}, {88, 0x000000}, {98, 0xFFFFFF}};
    if (n == 99) {
        return -1;
    }
    const auto found = kUsed.find(n);
    EXPECT_NE(found, kUsed.end()) << "colour " << n << " is not in the test's palette";
    return found == kUsed.end() ? -2 : found->second;
}

// The mIRC codes read the simple way, straight from the bytes: the lines the
// probe should write, the family line aside.
std::vector<std::string> wantedLooks(const std::string& raw, const std::string& family) {
    std::string log;
    for (char c : raw) {
        if (c == 0x1A) {
            break;
        }
        if (c != '\r') {
            log += c;
        }
    }
    struct Byte {
        unsigned char b;
        Look look;
    };
    std::vector<Byte> bytes;
    std::vector<std::string> out;
    Look style;
    bool reversed = false;
    auto shown = [&]() {
        Look look = style;
        if (reversed) {
            look.fg = style.bg < 0 ? 0xFFFFFF : style.bg;
            look.bg = style.fg < 0 ? 0x000000 : style.fg;
        }
        return look;
    };
    auto text = [&](const std::string& t) {
        for (const char b : t) {
            bytes.push_back({static_cast<unsigned char>(b), shown()});
        }
    };
    // The text so far as characters, so that a sequence is one.
    auto flush = [&]() {
        for (std::size_t i = 0; i < bytes.size();) {
            std::size_t n = 1;
            while (i + n < bytes.size() && (bytes[i + n].b & 0xC0) == 0x80) {
                ++n;
            }
            std::string seq;
            for (std::size_t k = 0; k < n; ++k) {
                seq += static_cast<char>(bytes[i + k].b);
            }
            out.push_back(computed(decodeUtf8(seq)[0], bytes[i].look, family));
            i += n;
        }
        bytes.clear();
    };
    auto digits = [&log](std::size_t& i, std::size_t most, bool hex) {
        std::string d;
        while (d.size() < most && i < log.size() &&
               (hex ? std::isxdigit(static_cast<unsigned char>(log[i]))
                    : std::isdigit(static_cast<unsigned char>(log[i])))) {
            d += log[i++];
        }
        return d;
    };
    text("\n");
    for (std::size_t i = 0; i < log.size();) {
        const char c = log[i++];
        switch (c) {
            case 0x02:
                style.bold = !style.bold;
                break;
            case 0x1D:
                style.italic = !style.italic;
                break;
            case 0x1F:
                style.underline = !style.underline;
                break;
            case 0x1E:
                style.strike = !style.strike;
                break;
            case 0x11:
                style.mono = !style.mono;
                break;
            case 0x16:
                reversed = !reversed;
                break;
            case 0x0F:
                style = Look{};
                reversed = false;
                break;
            case 0x03: {
                const std::string fg = digits(i, 2, false);
                if (fg.empty()) {
                    style.fg = style.bg = -1;
                    break;
                }
                style.fg = paletteColour(std::stoi(fg));
                if (i + 1 < log.size() && log[i] == ',' &&
                    std::isdigit(static_cast<unsigned char>(log[i + 1]))) {
                    ++i;
                    style.bg = paletteColour(std::stoi(digits(i, 2, false)));
                }
                break;
            }
            case 0x04: {
                std::size_t at = i;
                const std::string fg = digits(at, 6, true);
                if (fg.size() < 6) {
                    style.fg = style.bg = -1;
                    break;
                }
                i = at;
                style.fg = std::stol(fg, nullptr, 16);
                // A comma not followed by six more is text.
                if (i < log.size() && log[i] == ',') {
                    std::size_t from = i + 1;
                    const std::string bg = digits(from, 6, true);
                    if (bg.size() == 6) {
                        style.bg = std::stol(bg, nullptr, 16);
                        i = from;
                    }
                }
                break;
            }
            case 0x07:
                text("\n[*bell*]\n");
                break;
            case '\t':
                text(" ^ ");
                break;
            case '\n':
                flush();
                out.push_back("br");
                style = Look{};
                reversed = false;
                text("\n");
                break;
            default:
                text(std::string(1, c));
        }
    }
    flush();
    return out;
}

struct MircCase {
    const char* name;
    std::vector<std::string> options;
    std::string log;
};

std::ostream& operator<<(std::ostream& os, const MircCase& c) {
    return os << c.name;
}

// Written with the codes apart, since a hex escape would swallow the digits
// of a colour after it.
const std::string B = "\x02", C = "\x03", H = "\x04", I = "\x1D", U = "\x1F", S = "\x1E",
                  M = "\x11", R = "\x16", O = "\x0F";

const MircCase kMircCases[] = {
    {"EveryCodeOnAndOff",
     {"--codes=mirc"},
     B + "bold" + B + " " + I + "italic" + I + " " + U + "under" + U + " " + S + "struck" + S +
         " " + M + "mono" + M + " " + R + "reverse" + R + " plain\r\n"},
    {"ColoursAndTheirEdges",
     {"--codes=mirc"},
     C + "4red " + C + "4,12red on blue" + C + " none " + C + "123 three " + C + "13,x comma " + C +
         "52,88 far " + C + "99,99 default " + C + "15,16x" + C + "0,1y" + C + "98z\r\n" + H +
         "FF8000,000080hex" + H + " bare " + H + "ABC short " + H + "00ff00green\r\n"},
    {"OverlapsResetsAndReverse",
     {"--codes=mirc"},
     B + I + C + "4,2a" + R + "b" + U + "c" + O + "d" + S + M + "e" + R + "f\r\n" + R + "g" + C +
         "3h" + O + "i\r\n"},
    {"ALineEndInTheMiddleOfEverything",
     {"--codes=mirc"},
     B + I + U + S + M + R + C + "4,2all on\r\nnone\r\n" + C + "4" + B + "<a>\tb\x07" + "c\r\n"},
    {"ColouredUtf8UnderTheRepair",
     {"--codes=mirc", "--charset=utf-8"},
     C + "4He\xE2\x80\x99s" + C + " " + B + "caf\xC3\xA9" + B + " " + C + "12,0\xE6\x97\xA5\r\n"},
};

class BrowserMirc : public BrowserTest<MircCase> {};

TEST_P(BrowserMirc, EveryCharacterShowsInTheStyleItsCodesAsk) {
    const MircCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "chat.log", c.log);
    std::vector<std::string> args = c.options;
    args.push_back("chat.log");
    const auto r = runKorvane(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    writeFile(dir / "probe.html", readFile(dir / "chat.html") + kStyleProbe);

    const Dump dump = dumpDom(*chromium_, dir / "probe.html");
    ASSERT_TRUE(dump.ok) << dump.log;
    std::vector<std::string> shown = probeLines(dump.dom);
    ASSERT_FALSE(shown.empty());
    ASSERT_EQ(shown[0].rfind("family|", 0), 0u);
    const std::string family = shown[0].substr(7);
    shown.erase(shown.begin());
    const std::vector<std::string> want = wantedLooks(c.log, family);
    for (std::size_t i = 0; i < shown.size() && i < want.size(); ++i) {
        ASSERT_EQ(shown[i], want[i]) << "character " << i << "\nthe page:\n"
                                     << readFile(dir / "chat.html");
    }
    EXPECT_EQ(shown.size(), want.size()) << readFile(dir / "chat.html");
}

INSTANTIATE_TEST_SUITE_P(Logs, BrowserMirc, ::testing::ValuesIn(kMircCases),
                         [](const ::testing::TestParamInfo<MircCase>& logCase) {
                             return std::string(logCase.param.name);
                         });

// ---------------------------------------------------------------------------
// The reader page

// Appended to a copy of the page: one record a line, fields split by '|',
// of what the browser made of each line, link, nick and event, and of the
// page's width and the line the URL points to.
constexpr const char* kReaderProbe = R"(<script>
// After the load, when the URL's fragment has found its target.
addEventListener('load', () => {
  const out = [];
  const lines = [...document.querySelectorAll('main > div')];
  lines.forEach((div, i) => {
    out.push(['line', i + 1, div.id, div.textContent, div.classList.contains('e') ? 'e' : '-',
              getComputedStyle(div).color].join('|'));
  });
  for (const a of document.querySelectorAll('main a:not(.n)')) {
    const inner = a.querySelector('span');
    const cs = getComputedStyle(inner || a);
    out.push(['link', a.closest('div').id, a.getAttribute('href'), a.getAttribute('rel'),
              a.textContent, cs.fontWeight, cs.color].join('|'));
  }
  for (const span of document.querySelectorAll('main span[class^="c"]')) {
    out.push(['nick', span.closest('div').id, span.textContent, getComputedStyle(span).color]
                 .join('|'));
  }
  const target = document.querySelector(':target');
  if (target) {
    out.push(['target', lines.indexOf(target) + 1, target.id,
              getComputedStyle(target).backgroundColor].join('|'));
  }
  const root = document.documentElement;
  out.push(['width', root.scrollWidth, root.clientWidth, window.innerWidth].join('|'));
  const pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = out.join('\n');
  document.body.appendChild(pre);
});
</script>
)";

struct ReaderLine {
    std::string log;   // the line in the log
    std::string text;  // what the line shows after its number, where it differs
};

std::vector<ReaderLine> readerLines() {
    std::vector<ReaderLine> lines = {
        {"[12:00] <alice> see http://example.org/a_(b). and www.example.com/x?a=1&b=2!", ""},
        {"[12:01] <bob> hi alice", ""},
        {"[12:02] <alice> again", ""},
        {"-!- bob [~b@host] has joined #korvane", ""},
        {"-!- bob is now known as robert", ""},
        {"[12:03] <robert> still the same colour", ""},
        {"* alice waves", ""},
        {"<carol> \x02"
         "bold http://bold.example.org/\x02 \x03"
         "04http://red.example.org/x\x03 done",
         "<carol> bold http://bold.example.org/ http://red.example.org/x done"},
        {"<dave> " + std::string(300, 'w') + " http://example.org/" + std::string(200, 'p'), ""},
        {"<erin>   aligned\tby\t\tTABs  and   spaces  ", ""},
        {"<ctcp> &amp; <b>x</b> \x01"
         "ACTION\x01 \x7F caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 javascript:alert(1)",
         "<ctcp> &amp; <b>x</b> \xE2\x90\x81"
         "ACTION\xE2\x90\x81 \xE2\x90\xA1 caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 "
         "javascript:alert(1)"},
    };
    for (int i = static_cast<int>(lines.size()) + 1; i <= 130; ++i) {
        lines.push_back({"<nick" + std::to_string(i % 20) + "> line " + std::to_string(i), ""});
    }
    return lines;
}

struct ReaderShown {
    std::map<std::string, std::vector<std::string>> records;  // by kind, fields after it
    std::vector<std::vector<std::string>> all;
};

std::vector<std::string> fields(const std::string& record) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t bar; (bar = record.find('|', from)) != std::string::npos; from = bar + 1) {
        out.push_back(record.substr(from, bar - from));
    }
    out.push_back(record.substr(from));
    return out;
}

// The records a probe wrote into the document, its fields split.
std::vector<std::vector<std::string>> probeRecords(const Dump& dump) {
    EXPECT_TRUE(dump.ok) << dump.log;
    std::vector<std::vector<std::string>> records;
    const std::size_t from = dump.dom.find("<pre id=\"probe\">");
    EXPECT_NE(from, std::string::npos) << dump.dom;
    if (from == std::string::npos) {
        return records;
    }
    const std::size_t to = dump.dom.find("</pre>", from);
    std::istringstream text(unescape(dump.dom.substr(from + 16, to - from - 16)));
    for (std::string record; std::getline(text, record);) {
        records.push_back(fields(record));
    }
    return records;
}

// A page shown in a frame 360 px wide, the probe's records read out of it.
// `dark` asks for the dark scheme, as a system set so does. The frame is
// written into `folder` where one is given, so that the page's relative
// links lead where they would from its own place.
std::vector<std::vector<std::string>> probeAtPhoneWidth(const std::string& chromium,
                                                        const std::string& page,
                                                        const std::string& probe, bool dark,
                                                        const std::string& folder = "") {
    TempDir temp;
    const std::string dir = folder.empty() ? temp.path() : folder;
    std::string quoted;
    for (const char c : page + probe) {
        quoted += c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
    }
    const std::string frame = dir + "/.frame.html";
    writeFile(frame,
              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>frame</title></head>"
              "<body><iframe width=\"360\" height=\"800\" onload=\"const p = "
              "document.createElement('pre'); p.id = 'probe'; p.textContent = "
              "this.contentDocument.getElementById('probe').textContent; "
              "document.body.appendChild(p)\" srcdoc=\"" +
                  quoted + "\"></iframe></body></html>");
    std::vector<std::string> extra;
    if (dark) {
        // Blink's scheme 0 is the dark one.
        extra.push_back("--blink-settings=preferredColorScheme=0");
    }
    auto records = probeRecords(dumpDom(chromium, frame, extra));
    ::unlink(frame.c_str());
    return records;
}

std::vector<std::vector<std::string>> recordsOf(
    const std::vector<std::vector<std::string>>& records, const std::string& kind) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : records) {
        if (r[0] == kind) {
            out.push_back(r);
        }
    }
    return out;
}

// "rgb(1, 2, 3)" as 0x010203; an alpha of 0 ("rgba(0, 0, 0, 0)") as none.
std::optional<std::uint32_t> rgbOf(const std::string& css) {
    unsigned r = 0, g = 0, b = 0;
    double alpha = 1;
    if (std::sscanf(css.c_str(), "rgba(%u, %u, %u, %lf)", &r, &g, &b, &alpha) == 4) {
        if (alpha == 0) {
            return std::nullopt;
        }
    } else if (std::sscanf(css.c_str(), "rgb(%u, %u, %u)", &r, &g, &b) != 3) {
        ADD_FAILURE() << "no colour: " << css;
        return std::nullopt;
    }
    return r << 16 | g << 8 | b;
}

class BrowserReader : public BrowserTest<int> {
  protected:
    // The records the probe writes for the page of readerLines().
    std::vector<std::vector<std::string>> probe(const std::string& fragment) {
        TempDir dir;
        std::string log;
        for (const ReaderLine& line : readerLines()) {
            log += line.log + "\r\n";
        }
        writeFile(dir / "chat.log", log);
        const auto r = runKorvane({"--page=reader", "chat.log"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        page_ = readFile(dir / "chat.html");
        if (fragment.empty()) {
            // A headless window is never narrower than 500 px; a frame is
            // as narrow as a phone.
            return probeAtPhoneWidth(*chromium_, page_, kReaderProbe, false);
        }
        writeFile(dir / "probe.html", page_ + kReaderProbe);
        return probeRecords(dumpDom(*chromium_, dir / "probe.html", {}, fragment));
    }

    std::string page_;
};

TEST_F(BrowserReader, ShowsEveryLineLinkAndNickAsTheLogHasThem) {
    const auto records = probe("");
    const std::vector<ReaderLine> want = readerLines();

    // Every character, each line under its own number.
    const auto lines = recordsOf(records, "line");
    ASSERT_EQ(lines.size(), want.size()) << page_;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(lines[i][2], "L" + n);
        // The number and the text, with no blank between them to copy.
        EXPECT_EQ(lines[i][3], n + (want[i].text.empty() ? want[i].log : want[i].text));
    }

    // Event lines are quieter than the messages.
    for (const std::size_t event : {3u, 4u}) {
        EXPECT_EQ(lines[event][4], "e");
        EXPECT_NE(lines[event][5], lines[0][5]);
    }
    EXPECT_EQ(lines[1][4], "-");

    // The addresses, and nothing else, as links; codes inside keep their look.
    const auto links = recordsOf(records, "link");
    const std::vector<std::pair<std::string, std::string>> wantLinks = {
        {"L1", "http://example.org/a_(b)"},
        {"L1", "http://www.example.com/x?a=1&b=2"},
        {"L8", "http://bold.example.org/"},
        {"L8", "http://red.example.org/x"},
        {"L9", "http://example.org/" + std::string(200, 'p')},
    };
    ASSERT_EQ(links.size(), wantLinks.size()) << page_;
    for (std::size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(links[i][1], wantLinks[i].first);
        EXPECT_EQ(links[i][2], wantLinks[i].second);
        EXPECT_EQ(links[i][3], "nofollow noopener");
    }
    EXPECT_EQ(links[1][4], "www.example.com/x?a=1&b=2");
    EXPECT_EQ(links[2][5], "700");
    EXPECT_EQ(links[3][6], "rgb(255, 0, 0)");

    // Nick colours: the same nick alike, a renamed one as before, others apart.
    std::map<std::string, std::string> colourOf;
    std::map<std::string, std::string> lineOf;
    for (const auto& nick : recordsOf(records, "nick")) {
        const auto [it, fresh] = colourOf.emplace(nick[2], nick[3]);
        EXPECT_EQ(it->second, nick[3]) << nick[2] << " changes colour on " << nick[1];
        lineOf.emplace(nick[2], nick[1]);
    }
    // A nick with no span fails, rather than match another that has none.
    const auto colour = [&colourOf](const std::string& nick) {
        const auto found = colourOf.find(nick);
        if (found == colourOf.end()) {
            ADD_FAILURE() << "no span for the nick " << nick;
            return "(no span for " + nick + ")";
        }
        return found->second;
    };
    EXPECT_EQ(colourOf.count("carol"), 1u);
    EXPECT_EQ(colour("robert"), colour("bob"));
    EXPECT_NE(colour("alice"), "rgb(0, 0, 0)");
    std::map<std::string, int> distinct;
    for (int i = 0; i < 20; ++i) {
        ++distinct[colour("nick" + std::to_string(i))];
    }
    EXPECT_GE(distinct.size(), 8u) << "20 nicks in only " << distinct.size() << " colours";

    // Nothing scrolls sideways on a phone.
    const auto width = recordsOf(records, "width");
    ASSERT_EQ(width.size(), 1u);
    EXPECT_EQ(width[0][3], "360") << "the frame is not a phone's";
    EXPECT_LE(std::stoi(width[0][1]), std::stoi(width[0][2]));
}

TEST_F(BrowserReader, ALinesAnchorIsThatLineHighlighted) {
    const auto target = recordsOf(probe("#L123"), "target");
    ASSERT_EQ(target.size(), 1u) << page_;
    EXPECT_EQ(target[0][1], "123");
    EXPECT_EQ(target[0][2], "L123");
    EXPECT_EQ(target[0][3], "rgb(255, 243, 176)");
}

// Every client's log: each line's kind, nick and time as the document
// holds them, one record a line: its classes, the text of its nick's span
// and of its time's span.
constexpr const char* kKindsProbe = R"(<script>
addEventListener('load', () => {
  const out = [];
  for (const div of document.querySelectorAll('main > div')) {
    const nick = div.querySelector('span[class^="c"]');
    const time = div.querySelector('span.t');
    out.push([div.className, nick ? nick.textContent : '', time ? time.textContent : '']
                 .join('|'));
  }
  const pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = out.join('\n');
  document.body.appendChild(pre);
});
</script>
)";

// The classes a style sheet reads for each kind, as the README lists them.
std::string classesOf(LineKind kind) {
    static const std::map<LineKind, std::string> classes = {
        {LineKind::Text, ""},         {LineKind::Message, ""},    {LineKind::Action, "act"},
        {LineKind::Notice, "notice"}, {LineKind::Join, "e join"}, {LineKind::Part, "e part"},
        {LineKind::Quit, "e quit"},   {LineKind::Kick, "e kick"}, {LineKind::NickChange, "e nick"},
        {LineKind::Topic, "e topic"}, {LineKind::Mode, "e mode"}, {LineKind::Status, "e status"},
        {LineKind::Event, "e"},
    };
    return classes.at(kind);
}

}  // namespace

namespace test {
// The cases by their client's name.
void PrintTo(const Fixture& fixture, std::ostream* out);
void PrintTo(const Fixture& fixture, std::ostream* out) {
    *out << fixture.name;
}
}  // namespace test

namespace {

class BrowserFormats : public BrowserTest<test::Fixture> {};

TEST_P(BrowserFormats, EachLinesKindNickAndTimeAreInTheDocument) {
    const test::Fixture& fixture = GetParam();
    TempDir dir;
    writeFile(dir / "chat.log", fixture.log());
    const auto r = runKorvane({"--page=reader", "-q", "chat.log"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    writeFile(dir / "probe.html", readFile(dir / "chat.html") + kKindsProbe);
    const Dump dump = dumpDom(*chromium_, dir / "probe.html");
    ASSERT_TRUE(dump.ok) << dump.log;
    std::vector<std::vector<std::string>> shown;
    for (const std::string& record : probeLines(dump.dom)) {
        shown.push_back(fields(record));
    }
    ASSERT_EQ(shown.size(), fixture.lines.size());
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const test::FixtureLine& want = fixture.lines[k];
        ASSERT_EQ(shown[k].size(), 3u);
        EXPECT_EQ(shown[k][0], classesOf(want.kind)) << want.text;
        EXPECT_EQ(shown[k][1], want.nick) << want.text;
        EXPECT_EQ(shown[k][2], want.time) << want.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Clients, BrowserFormats, ::testing::ValuesIn(test::fixtures()),
                         [](const ::testing::TestParamInfo<test::Fixture>& param) {
                             return std::string(param.param.name);
                         });

// A site that korvane-site made, followed link by link as a reader would

// The links of a document as the browser built it: each href with its text
// and its rel.
struct Link {
    std::string href, text, rel;
};

std::vector<Link> linksOf(const std::string& dom) {
    std::vector<Link> links;
    for (std::size_t at = dom.find("<a "); at != std::string::npos; at = dom.find("<a ", at + 1)) {
        const std::size_t tagEnd = dom.find('>', at);
        const std::size_t close = dom.find("</a>", tagEnd);
        if (tagEnd == std::string::npos || close == std::string::npos) {
            break;
        }
        const std::string tag = dom.substr(at, tagEnd - at);
        auto attribute = [&tag](const std::string& name) {
            const std::size_t a = tag.find(" " + name + "=\"");
            if (a == std::string::npos) {
                return std::string();
            }
            const std::size_t from = a + name.size() + 3;
            return tag.substr(from, tag.find('"', from) - from);
        };
        links.push_back(
            {attribute("href"), dom.substr(tagEnd + 1, close - tagEnd - 1), attribute("rel")});
    }
    return links;
}

// Where a relative link from the page `page` leads, as a file: its %XX
// decoded and its ".." taken.
std::string follow(const std::string& page, const std::string& href) {
    const std::string decoded = percentDecoded(href);
    std::vector<std::string> parts;
    std::istringstream path(page.substr(0, page.rfind('/')) + "/" + decoded);
    for (std::string part; std::getline(path, part, '/');) {
        if (part == "..") {
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    std::string file;
    for (const std::string& part : parts) {
        file += "/" + part;
    }
    return file;
}

class BrowserSite : public BrowserTest<int> {};

TEST_P(BrowserSite, LinksLeadFromTheIndexToEveryDayAndBack) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "logs").c_str(), 0755), 0);
    for (const char* day : {"2026-12-21", "2026-12-22", "2026-12-23"}) {
        writeFile(dir / ("logs/#chan." + std::string(day) + ".log"),
                  std::string("<ann> on ") + day + "\r\n");
    }
    writeFile(dir / "logs/#other.2026-12-22.log", "<bob> elsewhere\r\n");
    const std::string command =
        "cd '" + dir.path() + "' && '" + KORVANE_SITE_BIN + "' -q logs site";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    auto load = [this](const std::string& page) {
        const Dump dump = dumpDom(*chromium_, page);
        EXPECT_TRUE(dump.ok) << page << ": " << dump.log;
        return dump.dom;
    };
    auto linkTo = [](const std::vector<Link>& links, const std::string& part) {
        for (const Link& link : links) {
            if (link.href.find(part) != std::string::npos ||
                link.text.find(part) != std::string::npos) {
                return link;
            }
        }
        ADD_FAILURE() << "no link to " << part;
        return Link{};
    };
    auto withRel = [](const std::vector<Link>& links, const std::string& rel) {
        for (const Link& link : links) {
            if (link.rel == rel) {
                return link;
            }
        }
        ADD_FAILURE() << "no link with rel=" << rel;
        return Link{};
    };

    const std::string top = dir / "site/index.html";
    const std::string channel = follow(top, linkTo(linksOf(load(top)), "chan").href);
    ASSERT_TRUE(test::exists(channel)) << channel;
    const std::string first = follow(channel, linkTo(linksOf(load(channel)), "21").href);
    ASSERT_TRUE(test::exists(first)) << first;
    const std::string firstDom = load(first);
    EXPECT_NE(firstDom.find("on 2026-12-21"), std::string::npos) << firstDom;
    const std::vector<Link> firstLinks = linksOf(firstDom);
    const std::string second = follow(first, withRel(firstLinks, "next").href);
    const std::string secondDom = load(second);
    EXPECT_NE(secondDom.find("on 2026-12-22"), std::string::npos) << second;
    // The day after in its own channel, never the other channel's day.
    EXPECT_EQ(secondDom.find("elsewhere"), std::string::npos);
    EXPECT_EQ(follow(second, withRel(linksOf(secondDom), "prev").href), first);
    EXPECT_EQ(follow(second, linkTo(linksOf(secondDom), "index").href), channel);
}

INSTANTIATE_TEST_SUITE_P(Site, BrowserSite, ::testing::Values(0));

// ---------------------------------------------------------------------------
// The look of the reader pages and the site, read from the styles Chromium
// computed, in the light scheme and the dark one, at a phone's width

// Every line with its classes, look and text, the code's spans with their
// colours, the nicks; the lines again once the box is ticked; what a
// selection of two lines copies; the page's width.
constexpr const char* kLookProbe = R"(<script>
addEventListener('load', () => {
  const out = [];
  const lines = [...document.querySelectorAll('main > div')];
  const look = (tag) => lines.forEach((div) => {
    const cs = getComputedStyle(div);
    out.push([tag, div.id, div.className, cs.display, cs.color, cs.fontStyle,
              div.textContent].join('|'));
  });
  look('line');
  for (const span of document.querySelectorAll('main span[style]')) {
    const cs = getComputedStyle(span);
    out.push(['code', span.closest('div').id, cs.color, cs.backgroundColor,
              span.textContent].join('|'));
  }
  for (const span of document.querySelectorAll('main span[class^="c"]')) {
    out.push(['nick', span.closest('div').id, span.textContent,
              getComputedStyle(span).color].join('|'));
  }
  out.push(['page', getComputedStyle(document.body).backgroundColor,
            getComputedStyle(document.body).color].join('|'));
  const range = document.createRange();
  range.setStartBefore(lines[0]);
  range.setEndAfter(lines[1]);
  getSelection().removeAllRanges();
  getSelection().addRange(range);
  out.push(['copied', JSON.stringify(getSelection().toString())].join('|'));
  document.getElementById('quiet').checked = true;
  look('quiet');
  const root = document.documentElement;
  out.push(['width', root.scrollWidth, root.clientWidth].join('|'));
  out.push(['scripts', document.scripts.length].join('|'));
  const pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = out.join('\n');
  document.body.appendChild(pre);
});
</script>
)";

class BrowserLook : public BrowserTest<int> {
  protected:
    // A log as a mIRC of today writes it, its theme in codes on every
    // timestamp, nick and event, and then every code colour as text and as
    // a background.
    static std::string themedLog() {
        std::string log =
            "\x03"
            "01[09:20] <\x03"
            "03alice\x0F> hi\r\n"
            "\x03"
            "01[09:21] <\x03"
            "03bob\x0F> \x03"
            "04red\x03 and plain\r\n"
            "\x03"
            "03[09:22] * carol (c@h) has joined #c\r\n"
            "\x03"
            "02[09:23] * carol (c@h) Quit (bye)\r\n"
            "\x03"
            "03[09:24] * bob is now known as rob\r\n"
            "\x03"
            "06[09:25] * alice waves\r\n";
        for (int n = 0; n < 99; ++n) {
            char code[8];
            std::snprintf(code, sizeof code, "%02d", n);
            log += std::string("<eve> \x03") + code + "colour " + code +
                   " \x03"
                   "99," +
                   code + "on " + code +
                   " \x03"
                   "00," +
                   code + "white on " + code + "\r\n";
        }
        return log;
    }

    std::vector<std::vector<std::string>> probe(bool dark) {
        TempDir dir;
        writeFile(dir / "chat.log", themedLog());
        const auto r = runKorvane({"--page=reader", "-q", "chat.log"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        page_ = readFile(dir / "chat.html");
        return probeAtPhoneWidth(*chromium_, page_, kLookProbe, dark);
    }

    std::string page_;
};

TEST_F(BrowserLook, TheThemeGivesWayAndEveryCodeColourIsReadableInEitherScheme) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const auto records = probe(dark);
        const auto page = recordsOf(records, "page");
        ASSERT_EQ(page.size(), 1u) << page_;
        const std::uint32_t background = *rgbOf(page[0][1]);
        EXPECT_EQ(background < 0x808080, dark) << page[0][1];
        EXPECT_GE(contrast(*rgbOf(page[0][2]), background), 4.5);

        // Two nicks the client painted the same green, each in its own colour.
        std::map<std::string, std::string> nicks;
        for (const auto& nick : recordsOf(records, "nick")) {
            nicks[nick[2]] = nick[3];
            EXPECT_GE(contrast(*rgbOf(nick[3]), background), 4.5) << nick[2];
        }
        EXPECT_NE(nicks["alice"], nicks["bob"]);
        EXPECT_NE(nicks["alice"], "rgb(0, 147, 0)");

        // The theme's colours are gone from the timestamps, nicks and
        // events; the message keeps the red its sender chose.
        std::map<std::string, std::vector<std::string>> codes;
        for (const auto& code : recordsOf(records, "code")) {
            codes[code[1]].push_back(code[4]);
            const auto back = rgbOf(code[3]);
            const double ratio = contrast(*rgbOf(code[2]), back ? *back : background);
            EXPECT_GE(ratio, 3.0) << code[1] << " \"" << code[4] << "\": " << code[2] << " on "
                                  << (back ? code[3] : page[0][1]);
        }
        for (const char* line : {"L1", "L3", "L4", "L5", "L6"}) {
            EXPECT_EQ(codes.count(line), 0u) << line << " shows a colour of the theme";
        }
        EXPECT_EQ(codes["L2"], std::vector<std::string>{"red"});
        // Each colour as text, as a background, and white on it.
        for (int n = 0; n < 99; ++n) {
            EXPECT_EQ(codes["L" + std::to_string(n + 7)].size(), 3u) << n;
        }

        const auto lines = recordsOf(records, "line");
        const auto quiet = recordsOf(records, "quiet");
        ASSERT_EQ(lines.size(), 105u);
        ASSERT_EQ(quiet.size(), lines.size());
        // Events quieter than talk, actions apart from messages.
        EXPECT_NE(lines[2][4], lines[0][4]);
        EXPECT_EQ(lines[5][2], "act");
        EXPECT_EQ(lines[5][5], "italic");
        EXPECT_EQ(lines[0][5], "normal");

        // The box hides the comings and goings, and nothing else.
        std::size_t hidden = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NE(lines[i][3], "none") << lines[i][1];
            std::istringstream classes(lines[i][2]);
            bool noise = false;
            for (std::string c; classes >> c;) {
                noise = noise || c == "join" || c == "part" || c == "quit" || c == "nick";
            }
            EXPECT_EQ(quiet[i][3] == "none", noise) << lines[i][1] << " " << lines[i][2];
            hidden += noise ? 1 : 0;
        }
        EXPECT_GE(hidden, 1u);
        EXPECT_EQ(quiet[0][3], "block");

        // Two lines copied: their text alone, no numbers, no blank before.
        const auto copied = recordsOf(records, "copied");
        ASSERT_EQ(copied.size(), 1u);
        EXPECT_EQ(copied[0][1], "\"[09:20] <alice> hi\\n[09:21] <bob> red and plain\\n\"")
            << copied[0][1];

        const auto width = recordsOf(records, "width");
        ASSERT_EQ(width.size(), 1u);
        EXPECT_LE(std::stoi(width[0][1]), std::stoi(width[0][2]));
        EXPECT_EQ(page_.find("<script"), std::string::npos);
    }
}

// What a page of the site shows of itself and how wide it is.
constexpr const char* kSiteProbe = R"(<script>
addEventListener('load', () => {
  const out = [];
  out.push(['title', document.title].join('|'));
  for (const h of document.querySelectorAll('h1')) {
    out.push(['h1', h.textContent, getComputedStyle(h).color].join('|'));
  }
  for (const span of document.querySelectorAll('main span[style]')) {
    const cs = getComputedStyle(span);
    out.push(['code', span.textContent, cs.color, cs.textDecorationLine].join('|'));
  }
  const nav = document.querySelector('nav');
  if (nav) {
    for (const a of nav.querySelectorAll('a')) {
      out.push(['nav', a.getAttribute('rel') || '', a.textContent].join('|'));
    }
  }
  const heads = [...document.querySelectorAll('thead th')].map((th) => th.textContent);
  heads.forEach((head, i) => {
    const cells = [...document.querySelectorAll('tbody tr')].map((tr) => tr.children[i]);
    out.push(['column', head, cells.some((td) => td && td.textContent !== '') ? 'filled' : 'empty']
                 .join('|'));
  });
  out.push(['page', getComputedStyle(document.body).backgroundColor].join('|'));
  const root = document.documentElement;
  out.push(['width', root.scrollWidth, root.clientWidth].join('|'));
  const pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = out.join('\n');
  document.body.appendChild(pre);
});
</script>
)";

TEST_F(BrowserLook, DayPagesAreDatedAndNoPageOfTheSiteScrollsSidewaysOnAPhone) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "logs").c_str(), 0755), 0);
    for (const char* day : {"2017-02-17", "2017-02-18", "2017-02-19"}) {
        writeFile(dir / ("logs/#SonsAndDoctors." + std::string(day) + ".log"),
                  "[09:00] <ann> " + std::string(200, 'x') + " on " + day + "\r\n");
    }
    // A long channel name, with a size and dates, as a real archive's top
    // index holds them.
    std::string big;
    while (big.size() < 300 * 1024) {
        big += "[09:00] <ann> a line of an ordinary day's talk\r\n";
    }
    writeFile(dir / "logs/BTC-Tech-sysopIRCD-#Madcaps_30-10-2008.log", big);
    const std::string command = "cd '" + dir.path() + "' && '" + KORVANE_SITE_BIN +
                                "' -q --title='IRC logs of the sons and the doctors' logs site";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const auto shown = [&](const std::string& page) {
            SCOPED_TRACE(page);
            const auto records =
                probeAtPhoneWidth(*chromium_, readFile(dir / ("site/" + page)), kSiteProbe, dark);
            const auto width = recordsOf(records, "width");
            EXPECT_EQ(width.size(), 1u);
            if (width.size() == 1) {
                EXPECT_LE(std::stoi(width[0][1]), std::stoi(width[0][2])) << "scrolls sideways";
            }
            for (const auto& column : recordsOf(records, "column")) {
                EXPECT_EQ(column[2], "filled") << "the column " << column[1] << " is empty";
            }
            const auto background = recordsOf(records, "page");
            EXPECT_EQ(background.size(), 1u);
            if (background.size() == 1) {
                // Transparent shows the canvas, light in the light scheme.
                const auto colour = rgbOf(background[0][1]);
                EXPECT_EQ(colour.has_value() ? *colour < 0x808080 : false, dark)
                    << background[0][1];
            }
            return records;
        };
        const auto day = shown("#SonsAndDoctors.2017-02-18.log.html");
        const std::string heading = "#SonsAndDoctors \xE2\x80\x94 Saturday, 2017-02-18";
        EXPECT_EQ(recordsOf(day, "title").at(0).at(1), heading);
        EXPECT_EQ(recordsOf(day, "h1").at(0).at(1), heading);
        const auto nav = recordsOf(day, "nav");
        ASSERT_EQ(nav.size(), 3u);
        EXPECT_EQ(nav[0][1], "prev");
        EXPECT_EQ(nav[0][2], "\xC2\xAB Friday, 2017-02-17");
        EXPECT_EQ(nav[1][2], "#SonsAndDoctors");
        EXPECT_EQ(nav[2][1], "next");
        EXPECT_EQ(nav[2][2], "Sunday, 2017-02-19 \xC2\xBB");

        shown("#SonsAndDoctors.index.html");
        shown("search.html");
        const auto top = shown("index.html");
        EXPECT_EQ(recordsOf(top, "h1").at(0).at(1), "IRC logs of the sons and the doctors");
        EXPECT_EQ(recordsOf(top, "column").size(), 5u) << "a flat archive has no folders";
    }
    // The page options reach every page: one style sheet for the site, from
    // a page in a folder too, and the classic codes, where 0x1F is red.
    ASSERT_EQ(::mkdir((dir / "logs/net").c_str(), 0755), 0);
    writeFile(dir / "logs/net/#x.2017-02-18.log", "<ann> \x1Fred\x1F\r\n");
    writeFile(dir / "site/look.css", "h1{color:rgb(1, 2, 3)}\n");
    const std::string styled = "cd '" + dir.path() + "' && '" + KORVANE_SITE_BIN +
                               "' -q --stylesheet=look.css --codes=classic logs site";
    ASSERT_EQ(std::system(styled.c_str()), 0) << styled;
    for (const char* page : {"#SonsAndDoctors.2017-02-18.log.html", "net/#x.2017-02-18.log.html"}) {
        const std::string path = dir / ("site/" + std::string(page));
        const std::string folder = path.substr(0, path.rfind('/'));
        const auto records =
            probeAtPhoneWidth(*chromium_, readFile(path), kSiteProbe, false, folder);
        EXPECT_EQ(recordsOf(records, "h1").at(0).at(2), "rgb(1, 2, 3)") << page;
    }
    const std::string red = dir / "site/net/#x.2017-02-18.log.html";
    const auto codes = recordsOf(
        probeAtPhoneWidth(*chromium_, readFile(red), kSiteProbe, false, dir / "site/net"), "code");
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0][1], "red");
    EXPECT_EQ(codes[0][2], "rgb(255, 0, 0)");
    EXPECT_EQ(codes[0][3], "none");
}

// The site's search page against a reference search, written plainly here,
// that reads the day pages: the same lines, in the same order, for every
// kind of query, from file:// and from a local web server.

namespace search {

struct Token {
    std::string folded;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool ideograph = false;
};

// Words are runs of letters and digits; an ideograph is a word of its own.
std::vector<Token> tokens(const std::string& text) {
    std::vector<Token> out;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const char32_t c = site::decodeUtf8(text, i);
        const site::CharClass cls = site::charClass(c);
        if (cls == site::CharClass::Word) {
            if (!inWord) {
                out.push_back({"", at, at, false});
                inWord = true;
            }
            site::appendUtf8(out.back().folded, site::foldChar(c));
            out.back().end = i;
            continue;
        }
        inWord = false;
        if (cls == site::CharClass::Ideograph) {
            out.push_back({"", at, i, true});
            site::appendUtf8(out.back().folded, site::foldChar(c));
        }
    }
    return out;
}

std::string folded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        site::appendUtf8(out, site::foldChar(site::decodeUtf8(text, i)));
    }
    return out;
}

struct Line {
    std::string channel;
    std::string day;
    std::string href;
    std::string nick;
    std::vector<Token> words;
};

std::string unescapeHtml(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '<') {
            i = s.find('>', i);
            continue;
        }
        bool found = false;
        for (const auto& [ref, c] : std::vector<std::pair<std::string, char>>{
                 {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}}) {
            if (s.compare(i, ref.size(), ref) == 0) {
                out += c;
                i += ref.size() - 1;
                found = true;
                break;
            }
        }
        if (!found) {
            out += s[i];
        }
    }
    return out;
}

// Every line of the day pages in `site`: "#CHANNEL.YYYY-MM-DD.log.html" of
// the dated logs, "#CHANNEL.log.YYYY-MM-DD.html" of the days of a log of many.
std::vector<Line> readPages(const std::string& site) {
    std::vector<Line> lines;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(site)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 20 && (name.compare(name.size() - 9, 9, ".log.html") == 0 ||
                                 name.find(".log.") != std::string::npos)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string html = readFile(site + "/" + name);
        const std::size_t dot = name.find('.');
        for (std::size_t at = html.find("<div id=\"L"); at != std::string::npos;
             at = html.find("<div id=\"L", at + 1)) {
            const std::size_t quote = html.find('"', at + 9);
            const std::string number = html.substr(at + 10, quote - at - 10);
            // Past the line's number.
            const std::size_t start = html.find("</a>", at) + 4;
            const std::size_t end = html.find("</div>", at);
            std::string text = unescapeHtml(html.substr(start, end - start));
            if (text.size() >= 8 && text[0] == '[' && text[3] == ':' && text[6] == ']') {
                text = text.substr(8);
            }
            Line line;
            line.channel = name.substr(1, dot - 1);
            const bool ofMany = name.compare(dot, 5, ".log.") == 0;
            line.day = name.substr(dot + (ofMany ? 5 : 1), 10);
            line.href = "%23" + name.substr(1) + "#L" + number;
            // The nick the line is about, on every kind of line: the page
            // gives it its colour, a class c0 to c15.
            const std::size_t nick = html.find("<span class=\"c", start);
            if (nick < end) {
                const std::size_t from = html.find('>', nick) + 1;
                line.nick = unescapeHtml(html.substr(from, html.find("</span>", from) - from));
            }
            line.words = tokens(text);
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

struct Key {
    std::string folded;
    bool prefix = false;
    bool joined = false;  // an ideograph right after the one before, in the query
};

struct Query {
    std::vector<std::vector<Key>> terms;
    std::vector<Key> nicks;
    std::vector<std::string> channels;
    std::string from, to;
};

void addTerm(Query& q, const std::string& text, bool prefix) {
    const std::vector<Token> ts = tokens(text);
    if (ts.empty()) {
        return;
    }
    std::vector<Key> term;
    for (std::size_t k = 0; k < ts.size(); ++k) {
        term.push_back(
            {ts[k].folded, prefix && k + 1 == ts.size(),
             k > 0 && ts[k].ideograph && ts[k - 1].ideograph && ts[k - 1].end == ts[k].begin});
    }
    q.terms.push_back(term);
}

Query parseQuery(const std::string& text) {
    Query q;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
        } else if (text[i] == '"') {
            const std::size_t end = std::min(text.find('"', i + 1), text.size());
            addTerm(q, text.substr(i + 1, end - i - 1), false);
            i = end + 1;
        } else {
            const std::size_t end = std::min(text.find(' ', i), text.size());
            std::string item = text.substr(i, end - i);
            i = end;
            const auto op = [&item](const std::string& name) {
                return item.size() > name.size() && lower(item.substr(0, name.size())) == name;
            };
            bool prefix = item.size() > 1 && item.back() == '*';
            while (!item.empty() && item.back() == '*') {
                item.pop_back();
            }
            if (op("nick:")) {
                q.nicks.push_back({"\x01" + folded(item.substr(5)), prefix, false});
            } else if (op("channel:")) {
                std::string c = folded(item.substr(8));
                q.channels.push_back(c.substr(c.find_first_not_of('#')));
            } else if (op("from:")) {
                q.from = item.substr(5);
            } else if (op("to:")) {
                q.to = item.substr(3);
            } else {
                addTerm(q, item, prefix);
            }
        }
    }
    return q;
}

bool keyMatches(const Key& k, const std::string& word) {
    return k.prefix ? word.compare(0, k.folded.size(), k.folded) == 0 : word == k.folded;
}

bool lineMatches(const Query& q, const Line& line) {
    if (!q.channels.empty() &&
        std::find(q.channels.begin(), q.channels.end(), folded(line.channel)) == q.channels.end()) {
        return false;
    }
    if ((!q.from.empty() && line.day < q.from) || (!q.to.empty() && line.day > q.to)) {
        return false;
    }
    for (const Key& nick : q.nicks) {
        if (line.nick.empty() || !keyMatches(nick, "\x01" + folded(line.nick))) {
            return false;
        }
    }
    for (const std::vector<Key>& term : q.terms) {
        bool found = false;
        for (std::size_t p = 0; !found && p + term.size() <= line.words.size(); ++p) {
            found = true;
            for (std::size_t k = 0; found && k < term.size(); ++k) {
                const Token& w = line.words[p + k];
                found = keyMatches(term[k], w.folded) &&
                        (!term[k].joined || line.words[p + k - 1].end == w.begin);
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// The lines that match, newest day first, then by channel, in line order.
std::vector<const Line*> reference(const std::vector<Line>& lines, const std::string& text) {
    const Query q = parseQuery(text);
    std::vector<const Line*> hits;
    for (const Line& line : lines) {
        if (lineMatches(q, line)) {
            hits.push_back(&line);
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Line* a, const Line* b) {
        return a->day != b->day ? a->day > b->day : a->channel < b->channel;
    });
    return hits;
}

// A generated archive with what every kind of query looks for: cases,
// accents, folding beyond ASCII, ideographs, nicks of every kind.
void writeArchive(const std::string& logs) {
    const std::vector<std::string> words = {
        "the",        "the",      "the",    "deploy", "deployed", "deployment",  "build", "failed",
        "Über",       "über",     "ÜBER",   "straße", "STRASSE",  "Ωmega",       "ωMEGA", "日本語",
        "東京タワー", "カタカナ", "한국어", "don't",  "C++",      "<b>bold</b>", "&amp;", "x²",
        "٣٤",         "naïve",    "NAÏVE",  "café",   "a",        "is"};
    const std::vector<std::string> nicks = {"mira", "Mira_", "tomas", "ΣΟΦΙΑ", "ßob", "日向"};
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    std::filesystem::create_directories(logs);
    for (const char* channel : {"alpha", "beta", "gamma"}) {
        for (const char* day :
             {"2026-11-29", "2026-11-30", "2026-12-01", "2026-12-02", "2026-12-03"}) {
            std::string log;
            for (int i = 0; i < 60; ++i) {
                char stamp[16];
                std::snprintf(stamp, sizeof stamp, "[%02d:%02d] ", i / 6, i % 60);
                log += stamp;
                const std::string& nick = nicks[next(static_cast<std::uint32_t>(nicks.size()))];
                const std::uint32_t kind = next(20);
                if (kind < 14) {
                    log += "<" + nick + "> ";
                } else if (kind < 17) {
                    log += "* " + nick + " ";
                } else if (kind < 19) {
                    log += "-!- " + nick + " has joined #" + channel + "\n";
                    continue;
                }
                const std::uint32_t n = 1 + next(6);
                for (std::uint32_t k = 0; k < n; ++k) {
                    log +=
                        (k != 0 ? " " : "") + words[next(static_cast<std::uint32_t>(words.size()))];
                }
                log += "\n";
            }
            // A word too rare to have a shard of its own: its lines stand in
            // the map of words.
            if (std::string(day) == "2026-11-30" ||
                std::string(channel) + day == "beta2026-12-02") {
                log += "[23:59] <mira> the quokka\n";
            }
            writeFile(logs + "/#" + channel + "." + day + ".log", log);
        }
    }
    // A long day where a word is too rare for the page to read the lines
    // rather than its postings.
    std::string log;
    for (int i = 0; i < 1200; ++i) {
        log +=
            "[12:00] <kai> lorem ipsum dolor" + std::string(i % 200 == 7 ? " wombat" : "") + "\n";
    }
    writeFile(logs + "/#delta.2027-01-05.log", log);
    // A log of many days, which the site makes a page of each: its lines are
    // searched under their days as any dated log's.
    std::string days;
    for (const char* day : {"Mon Nov 30", "Tue Dec 01"}) {
        days += std::string("Session Start: ") + day + " 00:00:00 2026\n";
        for (int i = 0; i < 20; ++i) {
            days += "[10:" + std::to_string(10 + i) + "] <tomas> the deploy of " + day + "\n";
        }
        days += "[23:59] <mira> the quokka\n";
    }
    writeFile(logs + "/#echo.log", days);
}

struct QueryCase {
    const char* name;
    const char* query;
    std::size_t page;
    bool none = false;  // no line holds it, so that the case tests something
};

std::ostream& operator<<(std::ostream& os, const QueryCase& c) {
    return os << c.name;
}

const QueryCase kQueries[] = {
    {"Word", "deploy", 1},
    {"CaseBeyondAscii", "ÜBER", 1},
    {"SimpleFoldingKeepsSharpS", "straße", 1},
    {"GreekFolded", "ωmega", 1},
    {"Prefix", "depl*", 1},
    {"Phrase", "\"build failed\"", 1},
    {"TwoWords", "build the", 1},
    {"WordWithApostropheIsAPhrase", "don't", 1},
    {"MarkupAsWords", "<b>bold</b>", 1},
    {"Nick", "nick:mira", 1},
    {"NickCaseAndMark", "nick:MIRA_", 1},
    {"NickPrefix", "nick:mi*", 1},
    {"NickBeyondAscii", "nick:σοφια the", 1},
    {"Channel", "channel:#beta deploy", 1},
    {"ChannelWithoutHash", "channel:gamma the", 1},
    {"From", "from:2026-12-01 build", 1},
    {"To", "to:2026-11-30 build", 1},
    {"FromTo", "from:2026-11-30 to:2026-12-01 the", 1},
    {"OnlyFilters", "channel:alpha from:2026-12-03", 1},
    {"OnlyAChannelThirdPage", "channel:alpha", 3},
    {"Ideographs", "日本", 1},
    {"IdeographsOutOfOrder", "本日", 1, true},
    {"Katakana", "タカ", 1},
    {"Hangul", "국어", 1},
    {"ArabicIndicDigits", "٣٤", 1},
    {"CommonWord", "the", 1},
    {"CommonWordSecondPage", "the", 2},
    {"CommonWordLastPage", "the", 3},
    {"NoSuchWord", "zebra", 1, true},
    {"RareWord", "quokka", 1},
    {"WordFoundByItsPostings", "wombat", 1},
    {"RareWordAndCommonOne", "the quokka", 1},
    {"RareWordInOneChannel", "quokka channel:beta", 1},
};

// A web server over `dir` on a free local port, for as long as it lives.
class WebServer {
  public:
    explicit WebServer(const std::string& dir) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 2);
            ::execlp("python3", "python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                     "--directory", dir.c_str(), "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
        std::string said;
        char buffer[256];
        ssize_t n = 0;
        while (said.find(") ...") == std::string::npos &&
               (n = ::read(out[0], buffer, sizeof buffer)) > 0) {
            said.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        const std::size_t at = said.find("(http://");
        if (at != std::string::npos) {
            url_ = said.substr(at + 1, said.find(')', at) - at - 1);
        }
    }
    ~WebServer() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;
    const std::string& url() const { return url_; }  // ends in '/'; empty where it failed

  private:
    pid_t pid_ = -1;
    std::string url_;
};

std::string encodeQuery(const std::string& q) {
    return percentEncoded(q, "-._");
}

// What the search page shows once its script is done: the count's text,
// and the link of each result.
struct Shown {
    std::string count;
    std::vector<std::string> hrefs;
    std::string dom;
};

Shown shown(const std::string& dom) {
    Shown s;
    s.dom = dom;
    const std::size_t count = dom.find("id=\"count\"");
    if (count != std::string::npos) {
        const std::size_t start = dom.find('>', count) + 1;
        s.count = dom.substr(start, dom.find('<', start) - start);
    }
    const std::size_t list = dom.find("id=\"results\"");
    const std::size_t end = dom.find("</ol>", list);
    for (std::size_t at = dom.find("href=\"", list); list != std::string::npos && at < end;
         at = dom.find("href=\"", at + 1)) {
        s.hrefs.push_back(dom.substr(at + 6, dom.find('"', at + 6) - at - 6));
    }
    return s;
}

}  // namespace search

enum class Served { File, Http };

class BrowserSearch : public BrowserTest<std::tuple<search::QueryCase, Served>> {
  protected:
    // Loads search.html?q=... from `base` (a folder or a server's URL) and
    // waits for its script.
    search::Shown load(const std::string& base, const std::string& query, std::size_t page) {
        std::string suffix = "?q=" + search::encodeQuery(query);
        if (page > 1) {
            suffix += "&page=" + std::to_string(page);
        }
        const Dump dump =
            dumpDom(*chromium_, base + "search.html", {"--virtual-time-budget=20000"}, suffix);
        EXPECT_TRUE(dump.ok) << dump.log;
        EXPECT_NE(dump.dom.find("data-done=\"1\""), std::string::npos)
            << "the script did not finish: " << dump.log;
        return search::shown(dump.dom);
    }
};

TEST_P(BrowserSearch, FindsWhatAPlainSearchOfTheDayPagesFinds) {
    const auto& [c, served] = GetParam();
    TempDir dir;
    search::writeArchive(dir / "logs");
    const std::string command =
        "cd '" + dir.path() + "' && '" + KORVANE_SITE_BIN + "' -q logs site";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<search::Line> lines = search::readPages(dir / "site");
    ASSERT_EQ(lines.size(), 3u * 5 * 60 + 4 + 1200 + 2 * 22);
    const std::vector<const search::Line*> want = search::reference(lines, c.query);
    ASSERT_EQ(want.size() <= (c.page - 1) * 100u, c.none) << want.size() << " lines hold it";

    std::optional<search::WebServer> server;
    std::string base = dir / "site/";
    if (served == Served::Http) {
        server.emplace(dir / "site");
        ASSERT_FALSE(server->url().empty()) << "python3 -m http.server did not start";
        base = server->url();
    }
    const search::Shown got = load(base, c.query, c.page);
    EXPECT_EQ(got.count, std::to_string(want.size()) + (want.size() == 1 ? " line" : " lines"));
    std::vector<std::string> wantHrefs;
    for (std::size_t i = (c.page - 1) * 100u; i < want.size() && i < c.page * 100u; ++i) {
        wantHrefs.push_back(want[i]->href);
    }
    std::vector<std::string> gotHrefs;
    for (const std::string& h : got.hrefs) {
        if (h.find("#L") != std::string::npos) {
            gotHrefs.push_back(h);
        }
    }
    EXPECT_EQ(gotHrefs, wantHrefs);
    // Every result shows its line as the day page does, the rare word's
    // too, whose lines come from their own copy.
    if (std::string(c.query) == "quokka") {
        const std::string line = ">[23:59] &lt;mira&gt; the <mark>quokka</mark></span>";
        std::size_t n = 0;
        for (std::size_t at = got.dom.find(line); at != std::string::npos;
             at = got.dom.find(line, at + 1)) {
            ++n;
        }
        EXPECT_EQ(n, wantHrefs.size()) << got.dom;
    }
    // Every result of a word shows it marked.
    if (std::string(c.query) == "ÜBER") {
        EXPECT_NE(got.dom.find("<mark>über</mark>"), std::string::npos);
        EXPECT_NE(got.dom.find("<mark>Über</mark>"), std::string::npos);
        EXPECT_EQ(got.dom.find("<mark>straße</mark>"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Queries, BrowserSearch,
    ::testing::Combine(::testing::ValuesIn(search::kQueries),
                       ::testing::Values(Served::File, Served::Http)),
    [](const ::testing::TestParamInfo<std::tuple<search::QueryCase, Served>>& p) {
        return std::string(std::get<0>(p.param).name) +
               (std::get<1>(p.param) == Served::File ? "FromFile" : "FromWebServer");
    });

class BrowserSearchPage : public BrowserTest<int> {};

// The query is text wherever the page shows it: no element of it reaches
// the document.
TEST_P(BrowserSearchPage, AQueryOfMarkupShowsAsText) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "logs").c_str(), 0755), 0);
    writeFile(dir / "logs/#chan.2026-12-21.log", "<mira> img src x onerror alert 1\n");
    const std::string command =
        "cd '" + dir.path() + "' && '" + KORVANE_SITE_BIN + "' -q logs site";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const std::string query :
         {"<img src=x onerror=alert(1)>", "\"><script>alert(1)</script>", "nick:<b>x</b>"}) {
        const Dump dump =
            dumpDom(*chromium_, dir / "site/search.html", {"--virtual-time-budget=20000"},
                    "?q=" + search::encodeQuery(query));
        ASSERT_TRUE(dump.ok) << dump.log;
        EXPECT_NE(dump.dom.find("data-done=\"1\""), std::string::npos) << dump.dom;
        EXPECT_EQ(dump.dom.find("<img"), std::string::npos) << dump.dom;
        EXPECT_EQ(dump.dom.find("<b>"), std::string::npos) << dump.dom;
        EXPECT_EQ(dump.dom.find("alert(1)</script>"), std::string::npos) << dump.dom;
        std::string escaped;
        for (const char ch : query) {
            escaped += ch == '<'   ? "&lt;"
                       : ch == '>' ? "&gt;"
                       : ch == '&' ? "&amp;"
                                   : std::string(1, ch);
        }
        EXPECT_NE(dump.dom.find(escaped), std::string::npos) << dump.dom;
    }
}

INSTANTIATE_TEST_SUITE_P(Search, BrowserSearchPage, ::testing::Values(0));

}  // namespace
}  // namespace korvane
