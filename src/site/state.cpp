#include "state.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace korvane::site {

namespace {

constexpr std::string_view kHeader = "korvane-site state 1\n";

// Names may hold any byte but NUL: the three that the format uses are
// written as %XX.
void putName(std::string& out, std::string_view name) {
    for (const char c : name) {
        if (c == '%' || c == '\t' || c == '\n') {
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

template <typename T>
bool getNumber(std::string_view field, T& value) {
    const auto r = std::from_chars(field.data(), field.data() + field.size(), value);
    return r.ec == std::errc() && r.ptr == field.data() + field.size();
}

template <typename T>
void putNumber(std::string& out, T value) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(r.ptr - digits));
}

}  // namespace

SiteState loadState(const std::string& siteDir) {
    SiteState state;
    std::ifstream in(siteDir + "/" + kStateName, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line + "\n" != kHeader) {
        return state;
    }
    while (std::getline(in, line)) {
        std::vector<std::string_view> fields;
        std::string_view rest(line);
        for (std::size_t tab; (tab = rest.find('\t')) != std::string_view::npos;) {
            fields.push_back(rest.substr(0, tab));
            rest.remove_prefix(tab + 1);
        }
        fields.push_back(rest);
        Built built;
        std::string rel;
        // A line that does not read is a page to build again.
        if (fields.size() == 9 && getNumber(fields[0], built.size) &&
            getNumber(fields[1], built.mtimeNs) && getNumber(fields[2], built.sum) &&
            getNumber(fields[3], built.lines) && getName(fields[4], built.prev) &&
            getName(fields[5], built.next) && getName(fields[6], built.index) &&
            getName(fields[7], built.reading) && getName(fields[8], rel)) {
            state[rel] = std::move(built);
        }
    }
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
             {&built.prev, &built.next, &built.index, &built.reading, &rel}) {
            out += '\t';
            putName(out, *name);
        }
        out += '\n';
    }
    return out;
}

}  // namespace korvane::site
