// The options of korvane that korvane-site passes to every page, read by
// korvane's own command line, so that a page of the site is the page
// korvane would make with them.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace korvane::site {

// The options taken through to the pages, each with its value. Any option of
// korvane's that changes how a log is read or how its page looks belongs
// here, and only here; --hide-hosts, which takes none, goes with them.
inline constexpr std::array<std::string_view, 4> kPageOptions = {
    "--codes",
    "--charset",
    "--format",
    "--stylesheet",
};

// The page options as the workers get them: "--name=value" each, in the
// order given.
using PageArgs = std::vector<std::string>;

// Reads `args` into `options` as korvane reads its command line, for a
// reader page. `options` refers into `args`, which must outlive it. On a
// fault, false, and `reason` says which option and why.
bool readPageOptions(const PageArgs& args, PageOptions& options, std::string& reason);

// The stylesheet of a page in `folder` (from SITEDIR, "" at the top): a
// relative URL is taken from the top of the site, as every page shares
// it, and reached from the folder with "../".
std::string stylesheetFrom(std::string_view folder, std::string_view url);

// One string for the arguments, and back, for the messages to the workers
// and the state of the site: arguments that readPageOptions() takes hold no
// line end.
std::string joinArgs(const PageArgs& args);
PageArgs splitArgs(std::string_view joined);

}  // namespace korvane::site
