// What a page is asked to be: its kind, its code set and charset, its title
// and links. The command line fills it; the page's head and tail, the
// translators' factory and korvane-site read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "codes/codeset.h"
#include "page/formats.h"

namespace korvane {

// Which page is made: the classic one, or one for a reader of today.
enum class PageKind : std::uint8_t {
    Classic,  // byte for byte the page it always was
    Reader,   // a modern document with links, line anchors and nick colours
};

// What the options ask of a run. The one type from the command line down to
// the translators' factory, which alone tells the page kinds apart below
// the page's head and tail.
struct PageOptions {
    // The canonical lower-case name the page declares; empty for none.
    std::string_view charset;
    CodeSet codes = CodeSet::Classic;
    // Nothing on the console but failures.
    bool quiet = false;
    PageKind page = PageKind::Classic;
    // Never empty when given; empty for the page's default title.
    std::string_view title = {};
    // Links for the reader page, each an http(s) URL or a relative reference
    // that checkLink() accepts; empty for none.
    std::string_view prev = {};
    std::string_view next = {};
    std::string_view index = {};
    std::string_view stylesheet = {};
    // What the navigation calls the day before, the day after and the index,
    // in place of "previous", "next" and "index"; text, escaped as the title
    // is. korvane-site names the days.
    std::string_view prevLabel = {};
    std::string_view nextLabel = {};
    std::string_view indexLabel = {};
    // The title and the labels are UTF-8 whatever the page's charset, as
    // korvane-site's names are: on a page of another charset their other
    // characters go in as character references.
    bool textIsUtf8 = false;
    // How the reader page reads the log's lines; none to tell it from the
    // log's first lines.
    std::optional<LogFormat> format = {};
    // The reader page leaves out the user@host of events.
    bool hideHosts = false;

    // A page declared as UTF-8 gets a log that is valid UTF-8, whatever mix
    // of UTF-8 and Latin-1 its lines were written in.
    bool repairUtf8() const { return charset == "utf-8"; }
};

}  // namespace korvane
