#include "translate.h"

#include <string_view>

namespace korvane {

namespace {

using namespace std::string_view_literals;

void toggle(int& flag, std::string_view open, std::string_view close, TextWriter& fo) {
    fo.writePlain(flag ? close : open);
    flag = !flag;
}

}  // namespace

void translateChar(StyleState& state, char c, TextWriter& fo) {
    switch (classOf(c)) {
        case ByteClass::Plain:
            fo.put(c);
            break;
        case ByteClass::Bold:
            toggle(state.Bold, "<b>"sv, "</b>"sv, fo);
            break;
        case ByteClass::Underline:
            toggle(state.Underlined, "<u>"sv, "</u>"sv, fo);
            break;
        case ByteClass::Red:
            toggle(state.Red, "<font color=#FF0000>"sv, "</font>"sv, fo);
            break;
        case ByteClass::Bell:
            // Not a <br>: in the file the marker stands on a line of its own,
            // in the browser it runs on with the text.
            fo.write("\n[*bell*]\n"sv);
            break;
        case ByteClass::Tab:
            fo.writePlain(" ^ "sv);
            break;
        case ByteClass::Less:
            fo.writePlain("&lt;"sv);
            break;
        case ByteClass::Greater:
            fo.writePlain("&gt;"sv);
            break;
        case ByteClass::LineEnd:
            // Always bold, underline, font, whatever order they opened in.
            if (state.Bold) {
                fo.writePlain("</b>"sv);
            }
            if (state.Underlined) {
                fo.writePlain("</u>"sv);
            }
            if (state.Red) {
                fo.writePlain("</font>"sv);
            }
            state = StyleState{};
            fo.write("<br>\n"sv);
            break;
    }
}

void translateRun(StyleState& state, const char* data, std::size_t size, TextWriter& fo) {
    std::size_t i = 0;
    while (i < size) {
        std::size_t j = i;
        while (j < size && classOf(data[j]) == ByteClass::Plain) {
            ++j;
        }
        fo.writePlain(std::string_view(data + i, j - i));
        if (j < size) {
            translateChar(state, data[j], fo);
            ++j;
        }
        i = j;
    }
}

}  // namespace korvane
