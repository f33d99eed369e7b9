// The parts of a render that every renderer on the stand-in host shares, the
// vx tool and the browser binding (web/): a chain of box texts, timed
// messages and their delivery to a box, and the text of a console line.
#pragma once

#include "host/host.h"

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
    std::vector<vxhost::Atom> atoms;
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

// Sends a parsed message to its box; false with the host's reason.
bool deliver_message(vxhost::Box& box, const TimedMessage& m, std::string& error);

// A console line as the renderers print it: "CLASS: [error: ]TEXT", escaped.
std::string console_text(const vxhost::ConsoleLine& line);

} // namespace vxtool
