#include "search_index.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "days.h"
#include "html.h"
#include "io/blockio.h"
#include "search_page.h"
#include "search_segment.h"
#include "search_store.h"
#include "sitedir.h"

namespace korvane::site {

namespace {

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
            // A day of a log of many is a page of its own, under its day.
            const std::string pageName = pageKey(log);
            const auto page = build.state->find(pageName);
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
            seg.signature += pageName;
            seg.signature += '\0';
            seg.signature += std::to_string(page->second.size) + " " +
                             std::to_string(page->second.mtimeNs) + " " +
                             std::to_string(page->second.sum) + '\0';
        }
    }
    for (Segment& seg : segments) {
        seg.signature = hex(fnv(fnv(kFnvStart, kSearchFormat), seg.signature));
    }
    return segments;
}

// The state of the index: a line per segment, its id, signature and
// directory entry.
std::map<std::string, std::pair<std::string, std::string>> loadSearchState(const SiteDir& site) {
    std::map<std::string, std::pair<std::string, std::string>> state;
    std::string text;
    if (readFile(site, kSearchState, text) != 0 ||
        text.compare(0, kSearchFormat.size(), kSearchFormat) != 0) {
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

void writeSearch(const SearchBuild& build) {
    const std::string top = kSearchFolder;
    if (!makeFolder(*build.site, top, build.fail)) {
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
    // Every thread builds segments and compresses and writes the files
    // that the segments being built hand over, those first, so that no
    // thread is idle while another still has a segment's files to write.
    // So that the files waiting take little memory, a segment that finds
    // enough of them waiting writes its own at once.
    const std::size_t wanted = std::min<std::size_t>(std::max(build.jobs, 1u), todo.size());
    std::mutex queueing;
    std::condition_variable queued;
    std::deque<std::pair<std::size_t, std::function<bool()>>> writes;  // by segment
    std::vector<char> writeFailed(segments.size(), 0);
    std::size_t next = 0;
    std::size_t building = 0;
    const auto runWrite = [&](std::size_t seg, const std::function<bool()>& job) {
        if (!job()) {
            std::lock_guard<std::mutex> hold(queueing);
            writeFailed[seg] = 1;
        }
    };
    const auto work = [&]() {
        std::unique_lock<std::mutex> hold(queueing);
        for (;;) {
            if (!writes.empty()) {
                auto [seg, job] = std::move(writes.front());
                writes.pop_front();
                hold.unlock();
                runWrite(seg, job);
                hold.lock();
                continue;
            }
            if (next < todo.size() && !build.stopped()) {
                const std::size_t seg = todo[next++];
                ++building;
                hold.unlock();
                const DeferWrite defer = [&, seg](std::function<bool()> job) {
                    std::unique_lock<std::mutex> waiting(queueing);
                    if (writes.size() >= 2 * wanted) {
                        waiting.unlock();
                        runWrite(seg, job);
                        return;
                    }
                    writes.emplace_back(seg, std::move(job));
                    queued.notify_one();
                };
                SegmentFiles files = buildSegment(*build.site, guarded.fail, segments[seg], defer);
                hold.lock();
                built[seg] = std::move(files);
                --building;
                queued.notify_all();
                continue;
            }
            if (building == 0) {
                return;
            }
            queued.wait(hold);
        }
    };
    std::vector<std::thread> threads;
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
    for (const std::size_t i : todo) {
        if (writeFailed[i] != 0) {
            built[i] = SegmentFiles();
        } else if (built[i].ok) {
            pruneFolder(*build.site, top + "/" + segments[i].id, built[i].files);
            built[i].files.clear();
        }
    }

    // A segment that failed is left out of the directory, whatever of its
    // files stand, and keeps its old record, marked to be built again.
    std::string state(kSearchFormat);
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
        // A folder there is the site's own pages, from logs of a folder of
        // that name, which stand there only while the search does not.
        if (SiteFault fault;
            site.remove(rel, fault) != 0 && fault.err != ENOENT && fault.err != EISDIR) {
            fail(site.shown(rel), siteReason(fault.err));
        }
    }
}

}  // namespace korvane::site
