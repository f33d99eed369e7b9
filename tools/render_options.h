// The render command line, shared by every renderer (`vx render`, vxrender):
// one table of options, from which the parser, the help text and the
// nearest-name suggestions are made. To add an option, add a row to the
// table in render_options.cpp (its name, value, help lines and what it
// sets) and a field here.
#pragma once

#include "tools/messages.h"
#include "tools/wav.h"

#include <optional>
#include <string>
#include <vector>

namespace vxtool {

struct RenderOptions {
    std::vector<std::string> boxes; // box texts of the chain, in order
    std::vector<int> feeds;         // feeds[k]: inlet of box k+1 that box k's outlet feeds
    std::optional<double> seconds;
    std::optional<int64_t> samples; // 64-bit on every target, wasm32 too
    double rate = 44100;
    std::optional<double> host_rate; // --host-sr: what sys_getsr answers; the chain runs at rate
    long vs = 64;
    std::string out;
    std::optional<SampleFormat> format;
    std::vector<std::pair<long, std::string>> inputs; // inlet of the first box, source
    std::vector<TimedMessage> messages;               // in the order given
    long take = 1;
    int chain = 0; // 32, 64, or 0 for the host's default
    bool in_place = false;
    std::string host = "stand-in";
    std::string plot;
    std::optional<long> seed; // --seed N: "seed N" at time 0 to every box that takes it
    size_t seed_at = 0;       // its place among `messages`, for messages of equal time
    bool quiet = false;
    bool help = false;
    std::optional<double> gain_db;      // --gain: a factor on the output, in dB
    std::optional<double> fade_seconds; // --fade: linear fades in and out, each this long

    int64_t total() const; // samples to render
};

// The usage text of `program` ("vx render" or "vxrender"), made from the table.
std::string render_usage(const std::string& program);

// The command line alone, no classes loaded; false with a one-line reason.
bool parse_render(const std::vector<std::string>& args, RenderOptions& o, std::string& error);

} // namespace vxtool
