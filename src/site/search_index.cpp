#include "search_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "html.h"
#include "io/blockio.h"
#include "page/lines.h"
#include "search_deflate.h"
#include "search_page.h"
#include "search_text.h"
#include "sitedir.h"

namespace korvane::site {

namespace {

using namespace std::string_view_literals;

// Changes whenever what a segment's files hold changes shape, so that an
// index of an older build is made again.
constexpr std::string_view kFormat = "korvane-search 1";

// The raw sizes at which a shard of postings and a chunk of lines are cut.
// Smaller ones cost a query fewer bytes and the site more files: with these,
// the index of 1 GiB of logs in 20 channels takes some 5 500 files.
constexpr std::size_t kShardBytes = 128 * 1024;
constexpr std::size_t kChunkBytes = 256 * 1024;

// The prefix of a nick's key among the words: no word holds it.
constexpr char kNickKey = '\x01';

// Between the fields of a key's record in the state: no key holds it.
constexpr char kField = '\x1f';

// A key that this few lines of a segment hold has them in the map of keys,
// so that a rare word costs a query no shard.
constexpr std::size_t kInlineLines = 4;

std::uint64_t fnv(std::uint64_t h, std::string_view s) {
    for (const char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ull;
    }
    return h;
}
constexpr std::uint64_t kFnvStart = 0xCBF29CE484222325ull;

std::string hex(std::uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

void putVarint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// A JSON string: valid UTF-8 whatever the bytes, nothing a script would
// read as the end of its text.
void appendJson(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t pos = 0; pos < s.size();) {
        const char32_t c = decodeUtf8(s, pos);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x2028 || c == 0x2029 || c == '<') {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
            out += esc;
        } else {
            appendUtf8(out, c);
        }
    }
    out += '"';
}

// Reads the whole of `rel`, a regular file of the site; returns 0 or the
// errno of the failure.
int readFile(const SiteDir& site, const std::string& rel, std::string& out) {
    out.clear();
    SiteFault fault;
    const int fd = site.openToRead(rel, fault);
    if (fd < 0) {
        return fault.err;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        out.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[65536];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    ::close(fd);
    return err;
}

// Writes `content` to `rel` whole, as the site replaces its files, and only
// where the file does not hold it already. Returns 0 or an errno;
// `written` says whether the file changed.
int putFile(const SiteDir& site, const std::string& rel, std::string_view content, bool& written) {
    written = false;
    if (site.holds(rel, content)) {
        return 0;
    }
    SiteFault fault;
    const int err = site.replace(rel, content, fault);
    written = err == 0;
    return err;
}

// The folder `rel` of the site, made where it is missing; false, told to
// `fail`, where it cannot be.
bool makeFolder(const SearchBuild& build, const std::string& rel) {
    SiteFault fault;
    const int fd = build.site->openFolder(rel, true, fault);
    if (fd < 0) {
        build.fail(build.site->shown(fault.at), siteReason(fault.err));
        return false;
    }
    ::close(fd);
    // What a run killed outright left of its temporary files.
    build.site->removeTemporaries(rel);
    return true;
}

// The files of a segment's folder are all named so: w0.js, l12.js; and the
// key buckets beside the segments, k0.js.
bool isSegmentFile(std::string_view name, char kind) {
    if (name.size() < 5 || name[0] != kind || name.substr(name.size() - 3) != ".js"sv) {
        return false;
    }
    const std::string_view number = name.substr(1, name.size() - 4);
    return !number.empty() &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes the files of ours in folder `rel` that `keep` does not hold, and
// the folder where that empties it.
void pruneFolder(const SiteDir& site, const std::string& rel, const std::set<std::string>& keep) {
    for (const std::string& name : site.files(rel)) {
        const bool ours =
            isSegmentFile(name, 'w') || isSegmentFile(name, 'l') || isSegmentFile(name, 'k');
        if (ours && keep.count(name) == 0) {
            SiteFault fault;
            site.remove(rel + "/" + name, fault);
        }
    }
    // A segment with no lines has no files, and so no folder.
    site.removeEmptyFolders(rel);
}

// Character references as the pages write them, and the numeric ones.
void appendReference(std::string& out, std::string_view name) {
    if (name == "lt"sv) {
        out += '<';
    } else if (name == "gt"sv) {
        out += '>';
    } else if (name == "amp"sv) {
        out += '&';
    } else if (name == "quot"sv) {
        out += '"';
    } else if (name == "apos"sv) {
        out += '\'';
    } else if (name.size() > 1 && name[0] == '#') {
        const bool hexadecimal = name[1] == 'x' || name[1] == 'X';
        const std::string digits(name.substr(hexadecimal ? 2 : 1));
        const unsigned long c = std::strtoul(digits.c_str(), nullptr, hexadecimal ? 16 : 10);
        appendUtf8(out, c > 0 && c <= 0x10FFFF ? static_cast<char32_t>(c) : 0xFFFD);
    } else {
        out += '&';
        out.append(name);
        out += ';';
    }
}

// Keys of words in a segment, each with the lines that hold it, in the
// order first seen: a flat table of open addressing on a hash of the key,
// which a segment asks once for every word of every line.
class Postings {
  public:
    using Entry = std::pair<std::string, std::vector<std::uint32_t>>;

    void add(std::string_view key, std::uint32_t line) {
        if (2 * (entries_.size() + 1) > slots_.size()) {
            grow();
        }
        const std::uint64_t h = fnv(kFnvStart, key);
        std::size_t i = h & (slots_.size() - 1);
        for (; slots_[i].entry != 0; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].hash == h && entries_[slots_[i].entry - 1].first == key) {
                std::vector<std::uint32_t>& lines = entries_[slots_[i].entry - 1].second;
                if (lines.back() != line) {
                    lines.push_back(line);
                }
                return;
            }
        }
        entries_.push_back({std::string(key), {line}});
        slots_[i] = {h, static_cast<std::uint32_t>(entries_.size())};
    }

    std::vector<Entry>& entries() { return entries_; }

  private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t entry = 0;  // into entries_, plus one; 0: free
    };

    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(1024, 2 * slots_.size()));
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.entry != 0) {
                std::size_t i = slot.hash & (slots_.size() - 1);
                while (slots_[i].entry != 0) {
                    i = (i + 1) & (slots_.size() - 1);
                }
                slots_[i] = slot;
            }
        }
    }

    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
};

// A segment as planned: its days, each a page that stands.
struct PlannedDay {
    std::string day;   // YYYY-MM-DD, or "" for an undated log
    std::string page;  // from SITEDIR
};

struct Segment {
    std::string id;
    std::size_t channel = 0;
    std::string month;  // YYYY-MM, or ""
    std::vector<PlannedDay> days;
    std::uint64_t bytes = 0;
    std::string signature;
};

struct SegmentFiles {
    std::string entry;  // its part of the directory
    // Every key it holds, in order, each as KEY, kField, its count of lines,
    // kField and, where they are few, the lines, each followed by a comma;
    // a blank after each.
    std::string keys;
    bool ok = false;
};

std::string scriptFile(std::string_view name, std::string_view data) {
    std::string head = "korvaneSearch(";
    appendJson(head, name);
    const std::string packed = deflateRaw(data);
    head += "," + std::to_string(packed.size()) + ",\"";
    return utf16Script(head, packed, "\");\n");
}

SegmentFiles buildSegment(const SearchBuild& build, const Segment& seg) {
    SegmentFiles result;
    const std::string folder = std::string(kSearchFolder) + "/" + seg.id;
    Postings postings;
    if (!makeFolder(build, folder)) {
        return result;
    }
    std::set<std::string> keep;
    const auto put = [&](char kind, std::size_t k, const std::string& data) {
        const std::string name = kind + std::to_string(k) + ".js";
        keep.insert(name);
        bool written = false;
        const std::string path = folder + "/" + name;
        if (const int err =
                putFile(*build.site, path,
                        scriptFile(seg.id + "/" + name.substr(0, name.size() - 3), data), written);
            err != 0) {
            build.fail(build.site->shown(path), siteReason(err));
            return false;
        }
        return true;
    };
    // The lines go out a chunk at a time, as each fills.
    std::string chunk;
    std::vector<std::uint32_t> chunkStarts;
    std::string daysJson = "[";
    std::uint32_t line = 0;
    std::string html;
    for (const PlannedDay& day : seg.days) {
        if (const int err = readFile(*build.site, day.page, html); err != 0) {
            // Something else in a page's place was told as the page was
            // built; the segment is built again by the next run all the same.
            if (err != ELOOP && err != EEXIST && err != EISDIR) {
                build.fail(build.site->shown(day.page),
                           std::string("not searchable: ") + siteReason(err));
            }
            return result;
        }
        if (daysJson.size() > 1) {
            daysJson += ',';
        }
        daysJson += '[';
        appendJson(daysJson, day.day);
        daysJson += ',';
        appendJson(daysJson, relativeLink("", day.page));
        daysJson += ',' + std::to_string(line) + ']';
        for (ShownLine& shown : pageLines(html)) {
            const std::string_view text = std::string_view(shown.text).substr(shown.textStart);
            forEachWord(text, [&postings, line](const Word& w) { postings.add(w.folded, line); });
            const std::string_view nick = lineNick(shown.text);
            if (!nick.empty()) {
                postings.add(kNickKey + foldText(nick), line);
            }
            if (chunk.size() >= kChunkBytes) {
                if (!put('l', chunkStarts.size() - 1, chunk)) {
                    return result;
                }
                chunk.clear();
            }
            if (chunk.empty()) {
                chunkStarts.push_back(line);
            }
            // The timestamp's length, as one character before the line.
            appendUtf8(chunk, static_cast<char32_t>(0x20 + shown.textStart));
            chunk += shown.text;
            chunk += '\n';
            ++line;
        }
    }
    daysJson += ']';
    std::vector<Postings::Entry*> keys;
    keys.reserve(postings.entries().size());
    for (Postings::Entry& entry : postings.entries()) {
        keys.push_back(&entry);
    }
    std::sort(keys.begin(), keys.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    std::vector<std::string> shards;
    std::string firstKeys = "[";
    for (const auto* entry : keys) {
        if (shards.empty() || shards.back().size() >= kShardBytes) {
            shards.emplace_back();
            if (firstKeys.size() > 1) {
                firstKeys += ',';
            }
            appendJson(firstKeys, entry->first);
        }
        result.keys += entry->first;
        result.keys += kField + std::to_string(entry->second.size()) + kField;
        if (entry->second.size() <= kInlineLines) {
            for (const std::uint32_t l : entry->second) {
                result.keys += std::to_string(l) + ",";
            }
        }
        result.keys += ' ';
        std::string& shard = shards.back();
        putVarint(shard, entry->first.size());
        shard += entry->first;
        const std::vector<std::uint32_t>& lines = entry->second;
        putVarint(shard, lines.size());
        std::uint32_t last = 0;
        for (const std::uint32_t l : lines) {
            putVarint(shard, l - last);
            last = l;
        }
    }
    firstKeys += ']';

    for (std::size_t k = 0; k < shards.size(); ++k) {
        if (!put('w', k, shards[k])) {
            return result;
        }
    }
    if (!chunk.empty() && !put('l', chunkStarts.size() - 1, chunk)) {
        return result;
    }
    pruneFolder(*build.site, folder, keep);

    std::string& e = result.entry;
    e = "{\"id\":";
    appendJson(e, seg.id);
    e += ",\"c\":" + std::to_string(seg.channel) + ",\"m\":";
    appendJson(e, seg.month);
    e += ",\"n\":" + std::to_string(line) + ",\"w\":" + firstKeys + ",\"l\":[";
    for (std::size_t k = 0; k < chunkStarts.size(); ++k) {
        e += (k != 0 ? "," : "") + std::to_string(chunkStarts[k]);
    }
    e += "],\"d\":" + daysJson + "}";
    result.ok = true;
    return result;
}

// The segments the pages make, in the order of the channels and by month.
std::vector<Segment> planSegments(const SearchBuild& build) {
    std::vector<Segment> segments;
    const std::vector<Channel>& channels = *build.channels;
    const std::vector<LogFile>& logs = *build.logs;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const Channel& channel = channels[c];
        std::map<std::string, std::size_t> byMonth;  // into segments
        for (const std::size_t i : channel.logs) {
            const LogFile& log = logs[i];
            const auto page = build.state->find(log.rel);
            if (page == build.state->end()) {
                continue;  // it has no page yet
            }
            std::string month;
            std::string day;
            if (log.date.found) {
                char text[16];
                std::snprintf(text, sizeof text, "%04d-%02d-%02d", log.date.date.year,
                              log.date.date.month, log.date.date.day);
                day = text;
                month = day.substr(0, 7);
            }
            const auto [at, fresh] = byMonth.try_emplace(month, segments.size());
            if (fresh) {
                Segment seg;
                seg.channel = c;
                seg.month = month;
                std::string key(channel.folder);
                key += '\0';
                key += channel.stem;
                key += '\0';
                key += month;
                seg.id = hex(fnv(kFnvStart, key));
                segments.push_back(std::move(seg));
            }
            Segment& seg = segments[at->second];
            seg.days.push_back({day, pageOf(log)});
            seg.bytes += log.size;
            seg.signature += log.rel;
            seg.signature += '\0';
            seg.signature += std::to_string(page->second.size) + " " +
                             std::to_string(page->second.mtimeNs) + '\0';
        }
    }
    for (Segment& seg : segments) {
        seg.signature = hex(fnv(fnv(kFnvStart, kFormat), seg.signature));
    }
    return segments;
}

// The state of the index: a line per segment, its id, signature and
// directory entry.
std::map<std::string, std::pair<std::string, std::string>> loadSearchState(const SiteDir& site) {
    std::map<std::string, std::pair<std::string, std::string>> state;
    std::string text;
    if (readFile(site, kSearchState, text) != 0 || text.compare(0, kFormat.size(), kFormat) != 0) {
        return state;
    }
    std::size_t pos = text.find('\n');
    while (pos != std::string::npos && pos + 1 < text.size()) {
        const std::size_t start = pos + 1;
        pos = text.find('\n', start);
        const std::string_view l(text.data() + start,
                                 (pos == std::string::npos ? text.size() : pos) - start);
        const std::size_t a = l.find(' ');
        const std::size_t b = a == std::string_view::npos ? a : l.find(' ', a + 1);
        if (b != std::string_view::npos) {
            state[std::string(l.substr(0, a))] = {std::string(l.substr(a + 1, b - a - 1)),
                                                  std::string(l.substr(b + 1))};
        }
    }
    return state;
}

// A segment's record in the state: its directory entry, a TAB, its keys.
// The entry names its channel by its place among the channels, which moves
// when a channel before it comes or goes: that number is the current one.
void splitRecord(const std::string& record, std::size_t channel, SegmentFiles& files) {
    const std::size_t tab = record.find('\t');
    files.entry = record.substr(0, tab);
    files.keys = tab == std::string::npos ? "" : record.substr(tab + 1);
    constexpr std::string_view kChannel = ",\"c\":";
    if (const std::size_t at = files.entry.find(kChannel); at != std::string::npos) {
        const std::size_t start = at + kChannel.size();
        const std::size_t end = files.entry.find_first_not_of("0123456789", start);
        files.entry.replace(start, end - start, std::to_string(channel));
    }
}

// Which segments hold each key: kKeyBuckets files, a key in the one its
// hash picks, so that a query of whole words reads only the segments that
// hold them. The search page hashes a key alike.
constexpr std::uint32_t kKeyBuckets = 64;

std::uint32_t keyBucket(std::string_view key) {
    std::uint32_t h = 2166136261u;
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h % kKeyBuckets;
}

// Each bucket's keys in order, each with the indexes, in the directory, of
// the segments that hold it.
std::vector<std::string> keyBuckets(const std::vector<const SegmentFiles*>& listed) {
    // For each key, the segments that hold it with what its record says.
    std::vector<std::map<std::string_view, std::vector<std::pair<std::uint32_t, std::string_view>>>>
        buckets(kKeyBuckets);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::string_view keys = listed[i]->keys;
        for (std::size_t at = 0, end; (end = keys.find(' ', at)) != std::string_view::npos;
             at = end + 1) {
            const std::string_view record = keys.substr(at, end - at);
            const std::size_t field = record.find(kField);
            const std::string_view key = record.substr(0, field);
            buckets[keyBucket(key)][key].push_back(
                {static_cast<std::uint32_t>(i), record.substr(field + 1)});
        }
    }
    std::vector<std::string> out(kKeyBuckets);
    for (std::uint32_t b = 0; b < kKeyBuckets; ++b) {
        std::string& o = out[b];
        for (const auto& [key, segs] : buckets[b]) {
            putVarint(o, key.size());
            o += key;
            putVarint(o, segs.size());
            std::uint32_t last = 0;
            for (const auto& [seg, rest] : segs) {
                putVarint(o, seg - last);
                last = seg;
                // The count, then the lines where there are few enough.
                const std::size_t field = rest.find(kField);
                const unsigned long count =
                    std::strtoul(std::string(rest.substr(0, field)).c_str(), nullptr, 10);
                putVarint(o, count);
                std::uint32_t line = 0;
                for (std::size_t p = field + 1, comma;
                     count <= kInlineLines && (comma = rest.find(',', p)) != std::string_view::npos;
                     p = comma + 1) {
                    const auto l = static_cast<std::uint32_t>(
                        std::strtoul(std::string(rest.substr(p, comma - p)).c_str(), nullptr, 10));
                    putVarint(o, l - line);
                    line = l;
                }
            }
        }
    }
    return out;
}

}  // namespace

std::vector<ShownLine> pageLines(std::string_view html) {
    std::vector<ShownLine> lines;
    constexpr std::string_view kStart = "<div id=\"L";
    for (std::size_t at = html.find(kStart); at != std::string_view::npos;
         at = html.find(kStart, at)) {
        const std::size_t open = html.find('>', at);
        const std::size_t close = html.find("</div>"sv, at);
        if (open == std::string_view::npos || close == std::string_view::npos) {
            break;
        }
        std::string_view inner = html.substr(open + 1, close - open - 1);
        // The line number, a link of its own, and the blank after it.
        if (inner.compare(0, 11, "<a class=\"n"sv) == 0) {
            const std::size_t end = inner.find("</a>"sv);
            inner.remove_prefix(end == std::string_view::npos ? inner.size() : end + 4);
            if (!inner.empty() && inner[0] == ' ') {
                inner.remove_prefix(1);
            }
        }
        ShownLine line;
        // The timestamp's span, and the spans within it, which the codes
        // may open: the text is searched from its end on.
        constexpr std::string_view kTime = "<span class=\"t\">";
        std::size_t timeDepth = 0;
        std::size_t timeEnd = std::string::npos;
        for (std::size_t p = 0; p < inner.size();) {
            const char c = inner[p];
            if (c == '<') {
                const std::size_t end = inner.find('>', p);
                const std::string_view tag =
                    inner.substr(p, end == std::string_view::npos ? end : end + 1 - p);
                if (timeDepth == 0 && timeEnd == std::string::npos && tag == kTime) {
                    timeDepth = 1;
                } else if (timeDepth != 0 && tag.compare(0, 5, "<span"sv) == 0) {
                    ++timeDepth;
                } else if (timeDepth != 0 && tag == "</span>"sv && --timeDepth == 0) {
                    timeEnd = line.text.size();
                }
                p = end == std::string_view::npos ? inner.size() : end + 1;
            } else if (c == '&') {
                const std::size_t end = inner.find(';', p);
                if (end == std::string_view::npos || end - p > 10) {
                    line.text += c;
                    ++p;
                } else {
                    appendReference(line.text, inner.substr(p + 1, end - p - 1));
                    p = end + 1;
                }
            } else if (c == '\n') {
                line.text += ' ';
                ++p;
            } else {
                // The text up to the next tag, reference or line end, at once.
                std::size_t end = p + 1;
                while (end < inner.size() && inner[end] != '<' && inner[end] != '&' &&
                       inner[end] != '\n') {
                    ++end;
                }
                line.text.append(inner.substr(p, end - p));
                p = end;
            }
        }
        if (timeEnd != std::string::npos) {
            line.textStart =
                std::min(line.text.find_first_not_of(" \t", timeEnd), line.text.size());
        }
        lines.push_back(std::move(line));
        at = close + 6;
    }
    return lines;
}

std::string_view lineNick(std::string_view shown) {
    const bool complete = shown.size() <= kLineLookahead;
    const LineStart start = analyzeLine(shown.substr(0, kLineLookahead), complete);
    switch (start.kind) {
        case LineKind::Message:
        case LineKind::Action:
            return start.nick.of(shown);
        default:
            return {};
    }
}

void writeSearch(const SearchBuild& build) {
    const std::string top = kSearchFolder;
    if (!makeFolder(build, top)) {
        return;
    }
    auto old = loadSearchState(*build.site);
    std::vector<Segment> segments = planSegments(build);

    // The segments to build, the largest first, on as many threads as the
    // run has workers.
    std::vector<std::size_t> todo;
    std::vector<SegmentFiles> built(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto found = old.find(segments[i].id);
        if (!build.force && found != old.end() && found->second.first == segments[i].signature) {
            splitRecord(found->second.second, segments[i].channel, built[i]);
            built[i].ok = true;
        } else {
            todo.push_back(i);
        }
    }
    std::stable_sort(todo.begin(), todo.end(), [&segments](std::size_t a, std::size_t b) {
        return segments[a].bytes > segments[b].bytes;
    });
    std::mutex failing;
    SearchBuild guarded = build;
    guarded.fail = [&](const std::string& path, const std::string& reason) {
        std::lock_guard<std::mutex> hold(failing);
        build.fail(path, reason);
    };
    std::atomic<std::size_t> next{0};
    const auto work = [&]() {
        for (std::size_t k; !build.stopped() && (k = next++) < todo.size();) {
            built[todo[k]] = buildSegment(guarded, segments[todo[k]]);
        }
    };
    std::vector<std::thread> threads;
    const std::size_t wanted = std::min<std::size_t>(std::max(build.jobs, 1u), todo.size());
    for (std::size_t t = 1; t < wanted; ++t) {
        // Where the system starts no more (a process limit), those that
        // run do the rest.
        std::thread thread;
        if (!startThread(thread, work)) {
            break;
        }
        threads.push_back(std::move(thread));
    }
    work();
    for (std::thread& t : threads) {
        t.join();
    }

    // A segment that failed is left out of the directory, whatever of its
    // files stand, and keeps its old record, marked to be built again.
    std::string state(kFormat);
    state += '\n';
    std::set<std::string> planned;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        planned.insert(segments[i].id);
        if (built[i].ok) {
            state += segments[i].id + " " + segments[i].signature + " " + built[i].entry + "\t" +
                     built[i].keys + "\n";
        } else if (const auto found = old.find(segments[i].id); found != old.end()) {
            state += segments[i].id + " - " + found->second.second + "\n";
        }
    }
    for (const auto& [id, record] : old) {
        if (planned.count(id) == 0) {
            pruneFolder(*build.site, top + "/" + id, {});
        }
    }

    std::string dir = "korvaneSearch(\"dir\",{\"channels\":[";
    for (std::size_t c = 0; c < build.channels->size(); ++c) {
        const Channel& channel = (*build.channels)[c];
        dir += c != 0 ? ",[" : "[";
        appendJson(dir, channel.title);
        dir += ',';
        appendJson(dir, relativeLink("", channel.index));
        dir += ']';
    }
    dir += "],\"buckets\":" + std::to_string(kKeyBuckets) +
           ",\"inline\":" + std::to_string(kInlineLines) + ",\"segments\":[";
    std::vector<const SegmentFiles*> listed;
    for (const SegmentFiles& b : built) {
        if (!b.entry.empty()) {
            dir += listed.empty() ? "" : ",\n";
            dir += b.entry;
            listed.push_back(&b);
        }
    }
    dir += "]});\n";
    const auto put = [&](const std::string& path, std::string_view content) {
        bool written = false;
        if (const int err = putFile(*build.site, path, content, written); err != 0) {
            build.fail(build.site->shown(path), siteReason(err));
        }
        if (written && build.verbose) {
            std::printf("search %s\n", path.c_str());
        }
    };
    const std::vector<std::string> buckets = keyBuckets(listed);
    for (std::uint32_t b = 0; b < kKeyBuckets; ++b) {
        const std::string name = "k" + std::to_string(b);
        put(top + "/" + name + ".js", scriptFile(name, buckets[b]));
    }
    put(top + "/dir.js", dir);
    put(kSearchPage, searchPage());
    bool written = false;
    if (const int err = putFile(*build.site, kSearchState, state, written); err != 0) {
        build.fail(build.site->shown(kSearchState), siteReason(err));
    }
}

void removeSearch(const SiteDir& site,
                  const std::function<void(const std::string&, const std::string&)>& fail) {
    const std::string top = kSearchFolder;
    for (const auto& [id, record] : loadSearchState(site)) {
        pruneFolder(site, top + "/" + id, {});
    }
    pruneFolder(site, top, {});
    for (const std::string& rel :
         {top + "/dir.js", std::string(kSearchPage), std::string(kSearchState)}) {
        if (SiteFault fault; site.remove(rel, fault) != 0 && fault.err != ENOENT) {
            fail(site.shown(rel), siteReason(fault.err));
        }
    }
}

}  // namespace korvane::site
