// `vx render`: parse the command line, validate it against the classes,
// then run the render. Each step reports a failure as one line for the
// caller to print; nothing exits underneath a live host or box.
#pragma once

#include "tools/output.h"
#include "tools/render_plan.h"

#include "host/host.h"

#include <optional>
#include <string>
#include <vector>

namespace vxtool {

extern const char* const render_usage;


struct RenderOptions {
    std::vector<std::string> boxes; // box texts of the chain, in order
    std::vector<int> feeds;         // feeds[k]: inlet of box k+1 that box k's outlet feeds
    std::optional<double> seconds;
    std::optional<long> samples;
    double rate = 44100;
    long vs = 64;
    std::string out;
    std::optional<SampleFormat> format;
    std::vector<std::pair<long, std::string>> inputs; // inlet of the first box, source
    std::vector<TimedMessage> messages;
    long take = 1;
    int chain = 0; // 32, 64, or 0 for the host's default
    bool in_place = false;
    std::string host = "stand-in";
    std::string plot;
    bool quiet = false;
    bool help = false;

    long total() const; // samples to render
};

// Step 1: the command line alone, no classes loaded.
bool parse_render(const std::vector<std::string>& args, RenderOptions& o, std::string& error);
// Steps 2 and 3: loads and checks the boxes, then renders; false with a reason.
bool run_render(const RenderOptions& o, std::string& error);

} // namespace vxtool
