// What the Max package shows of each class, made from docs/classes.json:
// the help patchers, the overview, the example patchers (max_help.cpp) and
// the reference pages (max_refpage.cpp). vx-describe writes them out.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vxtool {

// A class's help patcher: a "basic" tab (the example with its controls and
// the level stage) and a "reference" tab; `classes` gives its siblings.
nlohmann::json help_patcher(const nlohmann::json& c, const nlohmann::json& classes);

// Every class by family, one column each; an object's help opens from it.
nlohmann::json overview_patcher(const nlohmann::json& classes);

// An example: a chain of box texts, each into the next one's left inlet,
// then the level stage starting at `gain`.
nlohmann::json example_patcher(const std::string& title, const std::vector<std::string>& chain,
                               double gain, const nlohmann::json& classes);

// A class's reference page (CLASS.maxref.xml).
std::string refpage(const nlohmann::json& c, const nlohmann::json& classes);

} // namespace vxtool
