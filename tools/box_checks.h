// What the renderers check of box text and of messages against a class
// before its host sees them, so that a typo gets the nearest names: one
// wording for `vx render` and the browser binding, whose hosts differ.
#pragma once

#include "tools/messages.h"

#include <string>
#include <vector>

namespace vxtool {

// What the checks need of a class, from either host's class record.
struct ClassFacts {
    std::string name;
    std::vector<std::string> methods;    // in the order added
    std::vector<std::string> attributes; // in the order declared
};

// "no such class: 'NAME'" with the nearest of `classes`.
std::string unknown_class(const std::string& name, const std::vector<std::string>& classes);

// Every @NAME word of a box text of class `c` names an attribute of it.
bool check_attribute_words(const ClassFacts& c, const std::string& text, std::string& error);

// A message for a box of class `c` with `inlets` inlets, called `who` in
// errors ("vx.dust~", or "box 2 (vx.dust~)" in a chain).
bool check_message(const std::string& who, const ClassFacts& c, int inlets, const TimedMessage& m,
                   std::string& error);

} // namespace vxtool
