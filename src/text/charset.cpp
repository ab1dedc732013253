/*
 * Turns a charset label into an encoding's standard name and a kind that says how it can be used,
 * and words the reason for refusing a kind. lookupCharset walks a constant table in order,
 * hasLabel cuts an entry's list at its blanks and sameLabel compares one piece; the first match
 * decides. Separately, Utf8Repair carries a UTF-8 sequence from one run of input to the next:
 * resume holds its bytes until the last arrives and writes them together, while a byte that cannot
 * follow makes interrupt give them up one by one.
 */
#include "text/charset.h"

#include <cstring>

#include "text/ascii.h"

namespace korvane {

namespace {

// The lookup searches labels and not name, so an entry's own name has to stand among its labels as
// well.
struct Encoding {
    std::string_view name;  // the standard's name, in lower case
    CharsetKind kind;
    // A list split over adjacent literals needs the blank at the end of each part but the last:
    // without it "l2 " and "latin2" would join as "l2latin2", and neither would be found.
    std::string_view labels;  // blank-separated, in lower case
};

// The encodings and labels of the WHATWG Encoding Standard, which is what
// browsers implement.
constexpr Encoding kEncodings[] = {
    {"utf-8", CharsetKind::Usable,
     "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"ibm866", CharsetKind::Usable, "866 cp866 csibm866 ibm866"},
    {"iso-8859-2", CharsetKind::Usable,
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 "
     "latin2"},
    {"iso-8859-3", CharsetKind::Usable,
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 "
     "latin3"},
    {"iso-8859-4", CharsetKind::Usable,
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 "
     "latin4"},
    {"iso-8859-5", CharsetKind::Usable,
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 "
     "iso_8859-5:1988"},
    {"iso-8859-6", CharsetKind::Usable,
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 "
     "iso-8859-6-e iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"iso-8859-7", CharsetKind::Usable,
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 "
     "iso88597 iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {"iso-8859-8", CharsetKind::Usable,
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 "
     "iso88598 iso_8859-8 iso_8859-8:1988 visual"},
    {"iso-8859-8-i", CharsetKind::Usable, "csiso88598i iso-8859-8-i logical"},
    {"iso-8859-10", CharsetKind::Usable,
     "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"iso-8859-13", CharsetKind::Usable, "iso-8859-13 iso8859-13 iso885913"},
    {"iso-8859-14", CharsetKind::Usable, "iso-8859-14 iso8859-14 iso885914"},
    {"iso-8859-15", CharsetKind::Usable,
     "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"iso-8859-16", CharsetKind::Usable, "iso-8859-16"},
    {"koi8-r", CharsetKind::Usable, "cskoi8r koi koi8 koi8-r koi8_r"},
    {"koi8-u", CharsetKind::Usable, "koi8-ru koi8-u"},
    {"macintosh", CharsetKind::Usable, "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", CharsetKind::Usable,
     "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", CharsetKind::Usable, "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", CharsetKind::Usable, "cp1251 windows-1251 x-cp1251"},
    {"windows-1252", CharsetKind::Usable,
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 "
     "iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", CharsetKind::Usable, "cp1253 windows-1253 x-cp1253"},
    {"windows-1254", CharsetKind::Usable,
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 "
     "l5 latin5 windows-1254 x-cp1254"},
    {"windows-1255", CharsetKind::Usable, "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", CharsetKind::Usable, "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", CharsetKind::Usable, "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", CharsetKind::Usable, "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", CharsetKind::Usable, "x-mac-cyrillic x-mac-ukrainian"},
    {"gbk", CharsetKind::Usable,
     "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"gb18030", CharsetKind::Usable, "gb18030"},
    {"big5", CharsetKind::Usable, "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"euc-jp", CharsetKind::Usable, "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"iso-2022-jp", CharsetKind::Usable, "csiso2022jp iso-2022-jp"},
    {"shift_jis", CharsetKind::Usable,
     "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"euc-kr", CharsetKind::Usable,
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 "
     "ksc_5601 windows-949"},
    {"replacement", CharsetKind::Replacement,
     "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"utf-16be", CharsetKind::Utf16, "unicodefffe utf-16be"},
    {"utf-16le", CharsetKind::Utf16,
     "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", CharsetKind::UserDefined, "x-user-defined"},
};

// Only `given` is lowered, so a capital in the table would never match. A blank in `given` counts
// like any other byte: " utf8" is not "utf8".
bool sameLabel(std::string_view given, std::string_view label) {
    if (given.size() != label.size()) {
        return false;
    }
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (asciiLower(given[i]) != label[i]) {
            return false;
        }
    }
    return true;
}

bool hasLabel(std::string_view labels, std::string_view given) {
    while (!labels.empty()) {
        const std::size_t blank = labels.find(' ');
        // With no blank left, the count is npos and substr takes the whole rest, the last label.
        if (sameLabel(given, labels.substr(0, blank))) {
            return true;
        }
        // The last label needs its own case: npos + 1 wraps to 0, which would give the same list
        // again and never end the loop.
        labels = blank == std::string_view::npos ? std::string_view() : labels.substr(blank + 1);
    }
    return false;
}

}  // namespace

// The answer carries the standard's name, not the label asked for: "Latin1" gives "windows-1252",
// and "CP866" passes over "866" by its length, matches "cp866" and gives "ibm866".
CharsetLookup lookupCharset(std::string_view label) {
    // Without this test an empty label would match the empty piece that a doubled blank in the
    // table makes.
    if (!label.empty()) {
        for (const Encoding& encoding : kEncodings) {
            if (hasLabel(encoding.labels, label)) {
                return {encoding.kind, encoding.name};
            }
        }
    }
    return {CharsetKind::Unknown, {}};
}

// Meant for a kind that is refused: Usable shares the closing text with Unknown, which would be
// untrue of it.
std::string_view charsetRefusalReason(CharsetKind kind) {
    switch (kind) {
        case CharsetKind::Replacement:
            return "browsers show no text in it";
        case CharsetKind::Utf16:
            return "browsers read such a page as utf-8";
        case CharsetKind::UserDefined:
            return "browsers read such a page as windows-1252";
        case CharsetKind::Shifting:
            return "not the reader page, whose lines would cut its shifts";
        case CharsetKind::Usable:
        case CharsetKind::Unknown:
            break;
    }
    return "browsers do not know it";
}

// Passes the held bytes through utf8::fallBack in the order they came and returns the new end of
// the output. With nothing held it writes nothing. The range is left as it was, since resume reads
// it only while bytes are held.
char* Utf8Repair::interrupt(char* out) {
    for (std::size_t i = 0; i < held_; ++i) {
        out = utf8::fallBack(hold_[i], out);
    }
    held_ = 0;
    needed_ = 0;
    return out;
}

// Returns the first byte it did not take, with `out` moved past what was written. If the input
// ends in mid-sequence, the bytes stay held for the next call.
const unsigned char* Utf8Repair::resume(const unsigned char* p, const unsigned char* end,
                                        char*& out) {
    while (held_ != 0 && p < end) {
        const unsigned char b = *p;
        if (b < lower_ || b > upper_) {
            // The byte that breaks it is looked at afresh.
            out = interrupt(out);
            break;
        }
        hold_[held_++] = b;
        ++p;
        // A narrower range can apply only to the byte after the lead, as when E0 must be followed
        // by A0 to BF; later bytes may be anything from 80 to BF.
        lower_ = 0x80;
        upper_ = 0xBF;
        // needed_ must be at least 1 while bytes are held; from 0 the count would miss its end and
        // held_ would run past hold_.
        if (--needed_ == 0) {
            // Output can exceed the input taken here: with E2 82 held, the single byte AC writes
            // three bytes, so `out` needs room for the held ones too.
            std::memcpy(out, hold_.data(), held_);
            out += held_;
            held_ = 0;
        }
    }
    return p;
}

}  // namespace korvane
