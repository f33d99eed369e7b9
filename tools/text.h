// Small text helpers of the vx tool: number parsing, escaping user text for
// error lines, nearest-name suggestions, failure reasons.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vxtool {

// A finite decimal number written in full, as box text reads one
// (vxcore::is_decimal): hexadecimal forms, "inf", "nan" and surrounding
// spaces, which strtod also takes, are not numbers.
std::optional<double> to_number(const std::string& s);
// A whole decimal number that fits a long.
std::optional<int64_t> to_integer(const std::string& s);

// The text with control characters, DEL and invalid bytes shown as \n, \t,
// \xNN, so that an error line stays one printable line.
std::string escaped(std::string_view s);

// The names among `candidates` nearest to `word` by edit distance, best
// first, at most `limit`; empty when none is near.
std::vector<std::string> nearest(const std::string& word,
                                 const std::vector<std::string>& candidates, size_t limit = 3);
// " (did you mean A or B?)", or "" when nothing is near.
std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates);

std::string join(const std::vector<std::string>& words, const std::string& sep);

// Notes on the words of a box that its class did not read, one line per run
// of neighbouring words, for example "vx.range~ does not read 'low 200' (did
// you mean @low?)". `who` names the box ("vx.range~", "box 2 (vx.range~)"),
// `cls` its class; `words` are the box text's words after the class name,
// `unread` the indices among them the class passed over, `attributes` the
// class's attribute names.
std::vector<std::string> unread_notes(const std::string& who, const std::string& cls,
                                      const std::vector<std::string>& words,
                                      const std::vector<size_t>& unread,
                                      const std::vector<std::string>& attributes);

// Sets the one-line reason of a failure and returns false.
bool fail(std::string& error, std::string why);

} // namespace vxtool
