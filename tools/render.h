// `vx render`: parse the command line, validate it against the classes,
// then run the render. Each step reports a failure as one line for the
// caller to print; nothing exits underneath a live host or box.
#pragma once

#include "tools/output.h"

#include "host/host.h"

#include <optional>
#include <string>
#include <vector>

namespace vxtool {

extern const char* const render_usage;

struct TimedMessage {
    double time = 0;
    int box = -1; // position in the chain, 0-based; -1 for the last box
    enum Kind { float_msg, int_msg, attr_msg, named_msg } kind = float_msg;
    double value = 0;
    int inlet = 0;
    std::string name; // attribute or message name
    std::vector<vxhost::Atom> atoms;
    std::string text; // as given, for notes and errors
};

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
