// The plan of a run of korvane-site (plan.h): pure decisions over the
// listing and the old state, no system call.
#include "plan.h"

#include <algorithm>
#include <string_view>

#include "days.h"

namespace korvane::site {

PagePlan planPages(const std::vector<Channel>& channels, const std::vector<LogFile>& logs,
                   const SiteState& old, const std::set<std::string>& held, const std::string& look,
                   bool force, const std::function<bool(const std::string& page)>& pageStands) {
    PagePlan plan;
    SiteState& now = plan.now;
    for (const Channel& channel : channels) {
        // The days a link may lead to: all but those held with no page.
        std::vector<bool> linked(channel.logs.size());
        for (std::size_t k = 0; k < channel.logs.size(); ++k) {
            const std::string key = pageKey(logs[channel.logs[k]]);
            linked[k] = held.count(key) == 0 || old.count(key) != 0;
        }
        for (std::size_t k = 0; k < channel.logs.size(); ++k) {
            const LogFile& log = logs[channel.logs[k]];
            const std::string key = pageKey(log);
            const auto found = old.find(key);
            if (held.count(key) != 0) {
                if (found != old.end()) {
                    now[key] = found->second;
                }
                continue;
            }
            std::size_t prev = k;
            while (prev > 0 && !linked[--prev]) {
            }
            std::size_t next = k + 1;
            while (next < channel.logs.size() && !linked[next]) {
                ++next;
            }
            const LogFile* before = prev != k && linked[prev] ? &logs[channel.logs[prev]] : nullptr;
            const LogFile* after = next < channel.logs.size() ? &logs[channel.logs[next]] : nullptr;
            Built want;
            want.size = log.size;
            want.mtimeNs = log.day.empty() ? log.mtimeNs : 0;
            want.sum = log.sum;
            if (before != nullptr) {
                want.prev = relativeLink(log.folder, pageOf(*before));
            }
            if (after != nullptr) {
                want.next = relativeLink(log.folder, pageOf(*after));
            }
            want.index = channel.index;
            want.look = look;
            const bool current =
                !force && found != old.end() && found->second == want && pageStands(pageOf(log));
            if (current) {
                now[key] = found->second;
                ++plan.upToDate;
                continue;
            }
            if (found != old.end()) {
                // Until it is built again, the old page is what the site
                // has, and it is out of date.
                now[key] = found->second;
                now[key].mtimeNs = -1;
            }
            plan.jobs.push_back(
                {channel.logs[k], std::move(want), k, dayPageText(channel, log, before, after)});
        }
    }
    return plan;
}

void orderJobs(std::vector<Job>& jobs, const std::vector<LogFile>& logs) {
    // The pages of one folder are named one at a time, and workers on one
    // channel's days would wait on each other for its folder.
    std::stable_sort(jobs.begin(), jobs.end(), [&logs](const Job& a, const Job& b) {
        const std::uint64_t sizeA = logs[a.log].size;
        const std::uint64_t sizeB = logs[b.log].size;
        return sizeA != sizeB ? sizeA > sizeB : a.day < b.day;
    });
}

std::set<std::string> siteIndexes(const std::vector<Channel>& channels) {
    std::set<std::string> indexes{std::string(kTopIndex)};
    for (const Channel& channel : channels) {
        indexes.insert(channel.index);
    }
    return indexes;
}

Removals planRemovals(const SiteState& old, const std::vector<LogFile>& logs,
                      const std::vector<Channel>& channels) {
    const std::set<std::string> indexes = siteIndexes(channels);
    // Whether `rel` is a file that this run's site holds: what was made of
    // another log or of a channel before is never removed once it is that.
    std::set<std::string> present;  // the records of this run's pages
    for (const LogFile& log : logs) {
        present.insert(pageKey(log));
    }
    const auto isOutput = [&](const std::string& rel) {
        constexpr std::string_view kHtml = ".html";
        if (indexes.count(rel) != 0) {
            return true;
        }
        return rel.size() > kHtml.size() &&
               rel.compare(rel.size() - kHtml.size(), kHtml.size(), kHtml.data()) == 0 &&
               present.count(rel.substr(0, rel.size() - kHtml.size())) != 0;
    };
    Removals removals;
    std::set<std::string> oldIndexes;
    for (const auto& [rel, built] : old) {
        oldIndexes.insert(built.index);
        if (!isOutput(rel + ".html")) {
            removals.pages.push_back(rel);
        }
    }
    // An index that moved leaves its old name to whatever took it, a page
    // among them.
    for (const LogFile& log : logs) {
        oldIndexes.erase(pageOf(log));
    }
    for (const std::string& index : oldIndexes) {
        if (!index.empty() && !isOutput(index)) {
            removals.indexes.push_back(index);
        }
    }
    return removals;
}

}  // namespace korvane::site
