// What the renderers share, the vx tool and the browser binding (web/): a
// chain of box texts and the messages of a render, parsed from their text.
#pragma once

#include "host/core/host_core.h"

#include <string>
#include <vector>

namespace vxtool {

struct TimedMessage {
    double time = 0;
    int box = -1; // position in the chain, 0-based; -1 for the last box
    enum Kind { float_msg, int_msg, attr_msg, named_msg } kind = float_msg;
    double value = 0;
    int inlet = 0;
    std::string name; // attribute or message name
    std::vector<vxcore::Atom> atoms;
    std::string text; // as given, for notes and errors
};

// A number written in full for an option or a message; false with a reason.
bool number_arg(const std::string& option, const std::string& value, double& out,
                std::string& error);

// Splits box text at '|': "A |2 B" gives boxes A and B, B fed at inlet 2
// (feeds[k] is the inlet of box k+1 that box k's outlet feeds).
bool split_chain(const std::string& text, std::vector<std::string>& boxes, std::vector<int>& feeds,
                 std::string& error);

// A message of a render: "float V [INLET]", "int V [INLET]", "@attr VALUE"
// or any message by name, optionally addressed "K: MESSAGE" to box K (from 1).
bool parse_message(double time, std::vector<std::string> words, TimedMessage& m,
                   std::string& error);

} // namespace vxtool
