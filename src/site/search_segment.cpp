#include "search_segment.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "html.h"
#include "search_shown.h"
#include "search_text.h"
#include "sitedir.h"

namespace korvane::site {

namespace {

// The raw sizes at which a shard of postings and a chunk of lines are cut.
// Smaller ones cost a query fewer bytes and the site more files: with these,
// the index of 1 GiB of logs in 20 channels takes some 5 500 files.
constexpr std::size_t kShardBytes = 128 * 1024;
constexpr std::size_t kChunkBytes = 256 * 1024;

// The copy of the rare words' lines: cut in small chunks, since a query
// reads one for each line it shows, and kept to a share of the segment's
// lines. Where the lines of the words in at most kInlineLines lines would
// take more, only those of rarer words are copied (down to the words of
// one line), and where even those would, none: real chat, whose every
// other line holds a word of its own, pays at most a sixteenth more.
constexpr std::size_t kRareChunkBytes = 8 * 1024;
constexpr std::size_t kRareShare = 16;

std::uint32_t load4(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The last `n` (below 8) bytes of a key as one number, each byte of them in
// it: from 4 on two words that overlap, below 4 its first, middle and last
// bytes. Keys are words, mostly of fewer than eight bytes.
std::uint64_t tailOf(const char* p, std::size_t n) {
    if (n >= 4) {
        return load4(p) | std::uint64_t{load4(p + n - 4)} << 32;
    }
    if (n > 0) {
        return static_cast<unsigned char>(p[0]) |
               std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
               std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    }
    return 0;
}

std::uint64_t hashKey(std::string_view key) {
    // Eight bytes at a time, then the rest at once.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
        h = (h ^ load8(key.data() + i)) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    h = (h ^ tailOf(key.data() + i, key.size() - i)) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

// Whether two keys whose hashes are equal are the same, compared as the
// hash reads them, rather than by a call.
bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    std::size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
        if (load8(a.data() + i) != load8(b.data() + i)) {
            return false;
        }
    }
    const std::size_t n = a.size() - i;
    if (n >= 4) {
        return load4(a.data() + i) == load4(b.data() + i) &&
               load4(a.data() + a.size() - 4) == load4(b.data() + b.size() - 4);
    }
    for (; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// Keys of words in a segment, each with the lines that hold it: a flat
// table of open addressing on a hash of the key, which a segment asks once
// for every word of every line. The keys' bytes share one buffer, and each
// key's lines are kept as its shard holds them, the distance from the line
// before as a varint: a byte or two a line rather than four.
class Postings {
  public:
    struct Entry {
        std::uint32_t keyAt;
        std::uint32_t keySize;
        std::uint32_t count;
        std::uint32_t last;  // its last line
        std::string gaps;

        std::vector<std::uint32_t> lines() const {
            std::vector<std::uint32_t> out;
            std::uint32_t line = 0;
            for (std::size_t at = 0; at < gaps.size();) {
                std::uint32_t gap = 0;
                for (int shift = 0;; shift += 7) {
                    const auto b = static_cast<unsigned char>(gaps[at++]);
                    gap |= static_cast<std::uint32_t>(b & 0x7F) << shift;
                    if (b < 0x80) {
                        break;
                    }
                }
                out.push_back(line += gap);
            }
            return out;
        }
    };

    // Returns the key's entry and its count of lines with this one.
    std::pair<std::uint32_t, std::size_t> add(std::string_view key, std::uint32_t line) {
        if (2 * (entries_.size() + 1) > slots_.size()) {
            grow();
        }
        const std::uint64_t h = hashKey(key);
        std::size_t i = h & (slots_.size() - 1);
        for (; slots_[i].entry != 0; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].hash != h) {
                continue;
            }
            const std::uint32_t e = slots_[i].entry - 1;
            Entry& entry = entries_[e];
            if (sameKey(keyOf(entry), key)) {
                if (entry.last != line) {
                    putVarint(entry.gaps, line - entry.last);
                    entry.last = line;
                    ++entry.count;
                }
                return {e, entry.count};
            }
        }
        const auto e = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back({static_cast<std::uint32_t>(keys_.size()),
                            static_cast<std::uint32_t>(key.size()), 1, line, std::string()});
        putVarint(entries_.back().gaps, line);
        keys_.append(key);
        slots_[i] = {h, e + 1};
        return {e, 1};
    }

    const std::vector<Entry>& entries() const { return entries_; }
    std::string_view keyOf(const Entry& e) const {
        return std::string_view(keys_).substr(e.keyAt, e.keySize);
    }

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
    std::string keys_;
};

// A line that held a key still rare when it was read, which may go into
// the copy of the rare words' lines: its record and those keys.
struct RareCandidate {
    std::uint32_t line;
    std::uint32_t recordAt;
    std::uint32_t recordSize;
    std::uint32_t keysAt;  // into the candidates' keys
    std::uint32_t keysSize;
};

// A line as the chunks hold it: the timestamp's length, as one character,
// then the text, then a line end (which the text never holds).
void appendRecord(std::string& out, const ShownLine& shown) {
    appendUtf8(out, static_cast<char32_t>(0x20 + shown.textStart));
    out += shown.text;
    out += '\n';
}

}  // namespace

SegmentFiles buildSegment(const SiteDir& site, const SearchFail& fail, const Segment& seg,
                          const DeferWrite& defer) {
    SegmentFiles result;
    const std::string folder = std::string(kSearchFolder) + "/" + seg.id;
    if (!makeFolder(site, folder, fail)) {
        return result;
    }
    Postings postings;
    std::set<std::string> keep;
    const auto write = [&site, &fail, folder, id = seg.id](const std::string& name,
                                                           std::string_view data) {
        bool written = false;
        const std::string path = folder + "/" + name;
        if (const int err = putFile(
                site, path, scriptFile(id + "/" + name.substr(0, name.size() - 3), data), written);
            err != 0) {
            fail(site.shown(path), siteReason(err));
            return false;
        }
        return true;
    };
    const auto put = [&](char kind, std::size_t k, std::string& data) {
        const std::string name = kind + std::to_string(k) + ".js";
        keep.insert(name);
        if (kind == 'r') {
            return write(name, data);
        }
        // The big files, compressed while the segment goes on; the next
        // one is given the room of its size at once, rather than in steps.
        const std::size_t room = data.capacity();
        defer([write, name, data = std::move(data)] { return write(name, data); });
        data = std::string();
        data.reserve(room);
        return true;
    };
    // The lines go out a chunk at a time, as each fills.
    std::string chunk;
    std::vector<std::uint32_t> chunkStarts;
    std::string candidateRecords;
    std::vector<RareCandidate> candidates;
    std::vector<std::uint32_t> candidateKeys;
    std::uint64_t lineBytes = 0;
    std::string daysJson = "[";
    std::uint32_t line = 0;
    std::string html;
    std::string nickKey;
    ShownLine shown;
    for (const PlannedDay& day : seg.days) {
        if (const int err = readFile(site, day.page, html); err != 0) {
            // Something else in a page's place was told as the page was
            // built; the segment is built again by the next run all the same.
            if (err != ELOOP && err != EEXIST && err != EISDIR) {
                fail(site.shown(day.page), std::string("not searchable: ") + siteReason(err));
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
        for (ShownLines lines(html); lines.next(shown);) {
            const std::size_t keysAt = candidateKeys.size();
            const auto add = [&](std::string_view key) {
                const auto [entry, count] = postings.add(key, line);
                if (count <= kInlineLines) {
                    candidateKeys.push_back(entry);
                }
            };
            forEachWord(std::string_view(shown.text).substr(shown.textStart),
                        [&add](const Word& w) { add(w.folded); });
            if (shown.nickEnd > shown.nickBegin) {
                nickKey.assign(1, kNickKey);
                appendFolded(nickKey, shown.nick());
                add(nickKey);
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
            const std::size_t recordAt = chunk.size();
            appendRecord(chunk, shown);
            const std::string_view record = std::string_view(chunk).substr(recordAt);
            lineBytes += record.size();
            if (candidateKeys.size() > keysAt) {
                candidates.push_back({line, static_cast<std::uint32_t>(candidateRecords.size()),
                                      static_cast<std::uint32_t>(record.size()),
                                      static_cast<std::uint32_t>(keysAt),
                                      static_cast<std::uint32_t>(candidateKeys.size() - keysAt)});
                candidateRecords.append(record);
            }
            ++line;
        }
    }
    daysJson += ']';
    if (!chunk.empty() && !put('l', chunkStarts.size() - 1, chunk)) {
        return result;
    }
    chunk = std::string();

    // The rarest of each candidate's keys decides from which share on it is
    // copied; the share is the largest that fits.
    const std::vector<Postings::Entry>& entries = postings.entries();
    std::vector<std::size_t> rarest(candidates.size());
    std::uint64_t bytesAt[kInlineLines + 1] = {};
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        std::size_t least = kInlineLines + 1;
        for (std::uint32_t k = 0; k < candidates[c].keysSize; ++k) {
            least = std::min<std::size_t>(least,
                                          entries[candidateKeys[candidates[c].keysAt + k]].count);
        }
        rarest[c] = least;
        for (std::size_t t = least; t <= kInlineLines; ++t) {
            bytesAt[t] += candidates[c].recordSize;
        }
    }
    std::size_t rareBelow = kInlineLines;
    while (rareBelow > 0 && bytesAt[rareBelow] * kRareShare > lineBytes) {
        --rareBelow;
    }
    std::vector<std::uint32_t> rareStarts;
    {
        std::string rare;
        std::uint32_t start = 0;
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            if (rarest[c] > rareBelow) {
                continue;
            }
            if (rare.size() >= kRareChunkBytes) {
                if (!put('r', rareStarts.size() - 1, rare)) {
                    return result;
                }
                rare.clear();
            }
            if (rare.empty()) {
                rareStarts.push_back(start = candidates[c].line);
            }
            // Each line's distance from the chunk's first, then its record.
            putVarint(rare, candidates[c].line - start);
            rare.append(candidateRecords, candidates[c].recordAt, candidates[c].recordSize);
        }
        if (!rare.empty() && !put('r', rareStarts.size() - 1, rare)) {
            return result;
        }
    }
    candidateRecords = std::string();

    std::vector<const Postings::Entry*> keys;
    keys.reserve(entries.size());
    for (const Postings::Entry& entry : entries) {
        keys.push_back(&entry);
    }
    std::sort(keys.begin(), keys.end(), [&postings](const auto* a, const auto* b) {
        return postings.keyOf(*a) < postings.keyOf(*b);
    });
    std::string shard;
    std::size_t shards = 0;
    std::string firstKeys = "[";
    for (const Postings::Entry* entry : keys) {
        const std::string_view key = postings.keyOf(*entry);
        if (shard.size() >= kShardBytes) {
            if (!put('w', shards++, shard)) {
                return result;
            }
            shard.clear();
        }
        if (shard.empty()) {
            if (firstKeys.size() > 1) {
                firstKeys += ',';
            }
            appendJson(firstKeys, key);
        }
        result.keys += key;
        result.keys += kField;
        result.keys += std::to_string(entry->count);
        result.keys += kField;
        if (entry->count <= kInlineLines) {
            for (const std::uint32_t l : entry->lines()) {
                result.keys += std::to_string(l);
                result.keys += ',';
            }
        }
        result.keys += ' ';
        putVarint(shard, key.size());
        shard += key;
        putVarint(shard, entry->count);
        shard += entry->gaps;
    }
    if (!shard.empty() && !put('w', shards++, shard)) {
        return result;
    }
    firstKeys += ']';
    result.files = std::move(keep);

    const auto list = [](std::string& out, const std::vector<std::uint32_t>& v) {
        out += '[';
        for (std::size_t k = 0; k < v.size(); ++k) {
            out += (k != 0 ? "," : "") + std::to_string(v[k]);
        }
        out += ']';
    };
    std::string& e = result.entry;
    e = "{\"id\":";
    appendJson(e, seg.id);
    e += ",\"c\":" + std::to_string(seg.channel) + ",\"m\":";
    appendJson(e, seg.month);
    e += ",\"n\":" + std::to_string(line) + ",\"w\":" + firstKeys + ",\"l\":";
    list(e, chunkStarts);
    e += ",\"rt\":" + std::to_string(rareStarts.empty() ? 0 : rareBelow) + ",\"r\":";
    list(e, rareStarts);
    e += ",\"d\":" + daysJson + "}";
    result.ok = true;
    return result;
}

}  // namespace korvane::site
