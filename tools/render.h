// Rendering through the stand-in host, for every renderer (`vx render` and
// vxrender): the command line (tools/render_options.h), then the boxes
// loaded and checked against their classes, then the render. Each step
// reports a failure as one line for the caller to print; nothing exits
// underneath a live host or box.
#pragma once

#include "tools/render_options.h"

#include <string>
#include <vector>

namespace vxtool {

struct RenderSetup {
    std::string program = "vx";           // names the tool in its own lines on stderr
    std::vector<std::string> plugin_path; // empty: the host's default directory
};

// Loads and checks the boxes, then renders; false with a reason.
bool run_render(const RenderOptions& o, const RenderSetup& setup, std::string& error);

// The whole command: parses `args`, prints the usage (headed
// `usage_name`, "vx render" or "vxrender") for --help, renders, and prints
// a failure as one line "PROGRAM: reason"; the exit code (0, or 2 on any
// failure).
int render_command(const std::string& usage_name, const std::vector<std::string>& args,
                   const RenderSetup& setup);

} // namespace vxtool
