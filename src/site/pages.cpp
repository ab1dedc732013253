#include "pages.h"

#include <cstdio>
#include <cstdlib>

namespace korvane::site {

namespace {

using namespace std::string_view_literals;

// What printOptionReason() writes, without its "korvane: " and line end.
std::string reasonOf(const OptionError& error) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    if (out == nullptr) {
        return "bad page option";
    }
    printOptionReason(out, error);
    std::fclose(out);
    std::string reason(text, size);
    std::free(text);
    constexpr std::string_view kProgram = "korvane: "sv;
    if (reason.compare(0, kProgram.size(), kProgram) == 0) {
        reason.erase(0, kProgram.size());
    }
    while (!reason.empty() && reason.back() == '\n') {
        reason.pop_back();
    }
    return reason;
}

}  // namespace

bool readPageOptions(const PageArgs& args, PageOptions& options, std::string& reason) {
    // The page kind first, so that an argument cannot ask for another; a
    // name last, which the command line needs and nothing reads.
    std::vector<const char*> argv = {"korvane", "--page=reader"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    argv.push_back("--");
    argv.push_back("page.log");
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (line.action != Action::Convert) {
        reason = reasonOf(line.error);
        return false;
    }
    options = line.options;
    return true;
}

std::string stylesheetFrom(std::string_view folder, std::string_view url) {
    // A scheme, a path from the host's root or a host of its own: the same
    // from every page.
    const std::size_t colon = url.find(':');
    const bool hasScheme =
        colon != std::string_view::npos && url.substr(0, colon).find('/') == std::string_view::npos;
    if (url.empty() || hasScheme || url[0] == '/') {
        return std::string(url);
    }
    std::string out;
    for (std::size_t at = 0; !folder.empty() && at != std::string_view::npos;
         at = folder.find('/', at + 1)) {
        out += "../"sv;
    }
    out += url;
    return out;
}

std::string joinArgs(const PageArgs& args) {
    std::string out;
    for (const std::string& arg : args) {
        out += arg;
        out += '\n';
    }
    return out;
}

PageArgs splitArgs(std::string_view joined) {
    PageArgs args;
    for (std::size_t end; (end = joined.find('\n')) != std::string_view::npos;) {
        args.emplace_back(joined.substr(0, end));
        joined.remove_prefix(end + 1);
    }
    return args;
}

}  // namespace korvane::site
