// search.html: the form, the query language, and the script that reads
// the index. It is the only page of the site with a script, our own and
// without dependencies.
#pragma once

#include <string>

namespace korvane::site {

std::string searchPage();

}  // namespace korvane::site
