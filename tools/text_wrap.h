// How many lines a text takes when a patch editor wraps it at spaces into
// lines of `width` characters; for the help generators' layouts.
#pragma once

#include <sstream>
#include <string>

namespace vxtool {

// Characters as the editors count them (a UTF-8 sequence as one).
inline int display_chars(const std::string& s) {
    int n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Words longer than a line are cut; with `break_after_semicolon` (Pd) a
// word ending in ';' ends its line.
inline int wrapped_lines(const std::string& text, int width, bool break_after_semicolon = false) {
    if (width < 1) width = 1;
    int lines = 1, col = 0;
    std::istringstream words(text);
    std::string w;
    while (words >> w) {
        const int n = display_chars(w);
        if (col > 0 && col + 1 + n > width) {
            ++lines;
            col = 0;
        }
        col += (col > 0 ? 1 : 0) + n;
        while (col > width) {
            ++lines;
            col -= width;
        }
        if (break_after_semicolon && w.back() == ';') {
            ++lines;
            col = 0;
        }
    }
    return lines;
}

} // namespace vxtool
