#include "state.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "archive.h"

namespace korvane::site {

namespace {

// Version 3 records the page options, how the lines are read among them,
// and a sum of each day's bytes; a site of an earlier version is built
// again, in the pages of today.
constexpr std::string_view kHeader = "korvane-site state 3\n";

// Names may hold any byte but NUL: '%' and the control bytes, the TAB and
// the line end among them, are written as %XX, so that a control byte in a
// record is a sign of a file that korvane-site did not write.
bool isControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

void putName(std::string& out, std::string_view name) {
    for (const char c : name) {
        if (c == '%' || isControl(c)) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const auto u = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
}

// Takes capitals only, as putName writes them.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool getName(std::string_view field, std::string& name) {
    name.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (isControl(field[i])) {
            return false;
        }
        if (field[i] != '%') {
            name += field[i];
            continue;
        }
        if (i + 2 >= field.size()) {
            return false;
        }
        const int hi = hexDigit(field[i + 1]);
        const int lo = hexDigit(field[i + 2]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        name += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// The number has to fill the whole field: from_chars skips no blanks, and an empty, overlong or
// out of range field fails.
template <typename T>
bool getNumber(std::string_view field, T& value) {
    const auto r = std::from_chars(field.data(), field.data() + field.size(), value);
    return r.ec == std::errc() && r.ptr == field.data() + field.size();
}

template <typename T>
void putNumber(std::string& out, T value) {
    // The longest 64-bit value takes 20 characters, sign included. to_chars adds no NUL, so the
    // length comes from r.ptr.
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(r.ptr - digits));
}

// The index of a channel, as the site names it: beside the channel's logs,
// "index.html" or "NAME.index.html", with "-N" before ".html" where that
// name was taken. The name may start with a dot, from a log named after its
// day and then a dotted word ("2026-12-22.x").
bool isIndexPath(std::string_view index) {
    constexpr std::string_view kIndex = "index";
    constexpr std::string_view kHtml = ".html";
    const std::size_t slash = index.rfind('/');
    std::string_view name = slash == std::string_view::npos ? index : index.substr(slash + 1);
    if ((slash != std::string_view::npos && !isLogPath(index.substr(0, slash))) ||
        name.find('\0') != std::string_view::npos || name.size() <= kHtml.size() ||
        name.substr(name.size() - kHtml.size()) != kHtml) {
        return false;
    }
    name.remove_suffix(kHtml.size());
    if (const std::size_t dash = name.rfind('-');
        dash != std::string_view::npos && dash + 1 < name.size() &&
        name.find_first_not_of("0123456789", dash + 1) == std::string_view::npos) {
        name = name.substr(0, dash);
    }
    return name.size() >= kIndex.size() && name.substr(name.size() - kIndex.size()) == kIndex;
}

}  // namespace

SiteState loadState(int fd, const std::function<void(std::size_t line)>& bad) {
    SiteState state;
    std::FILE* in = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (in == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        return state;
    }
    char* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t number = 0;
    for (ssize_t got; (got = ::getline(&buffer, &capacity, in)) >= 0;) {
        std::string_view line(buffer, static_cast<std::size_t>(got));
        ++number;
        if (number == 1) {
            if (line != kHeader) {
                break;
            }
            continue;
        }
        // Every record ends its line; one cut short is no record.
        const bool whole = !line.empty() && line.back() == '\n';
        line.remove_suffix(whole ? 1 : 0);
        std::vector<std::string_view> fields;
        for (std::size_t tab; (tab = line.find('\t')) != std::string_view::npos;) {
            fields.push_back(line.substr(0, tab));
            line.remove_prefix(tab + 1);
        }
        fields.push_back(line);
        Built built;
        std::string rel;
        // A line that does not read is a page to build again.
        if (whole && fields.size() == 9 && getNumber(fields[0], built.size) &&
            getNumber(fields[1], built.mtimeNs) && getNumber(fields[2], built.sum) &&
            getNumber(fields[3], built.lines) && getName(fields[4], built.prev) &&
            getName(fields[5], built.next) && getName(fields[6], built.index) &&
            getName(fields[7], built.look) && getName(fields[8], rel) && isLogPath(rel) &&
            isIndexPath(built.index)) {
            state[rel] = std::move(built);
        } else {
            bad(number);
        }
    }
    std::free(buffer);
    std::fclose(in);
    return state;
}

std::string formatState(const SiteState& state) {
    std::string out(kHeader);
    for (const auto& [rel, built] : state) {
        putNumber(out, built.size);
        out += '\t';
        putNumber(out, built.mtimeNs);
        out += '\t';
        putNumber(out, built.sum);
        out += '\t';
        putNumber(out, built.lines);
        for (const std::string* name :
             {&built.prev, &built.next, &built.index, &built.look, &rel}) {
            out += '\t';
            putName(out, *name);
        }
        out += '\n';
    }
    return out;
}

}  // namespace korvane::site
