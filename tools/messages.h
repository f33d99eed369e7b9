// Timed messages of a render (`--at T MESSAGE`): the one grammar every
// renderer reads them with, and the order they are delivered in.
//
//   [K:] float V [INLET] | int V [INLET] | @attr VALUE... | NAME [ARG]...
//
// K addresses box K of a chain (from 1); NAME is any other message of the
// class, "seed N" for one, or an attribute's name alone.
#pragma once

#include "host/host.h"

#include <string>
#include <vector>

namespace vxtool {

struct TimedMessage {
    double time = 0;
    int box = -1; // position in the chain, 0-based; -1 for the last box
    enum Kind { float_msg, int_msg, attr_msg, named_msg } kind = float_msg;
    double value = 0; // float and int
    int inlet = 0;    // float and int
    std::string name; // attribute or message name
    std::vector<vxhost::Atom> atoms;
    std::string text; // as given, without the box address, for notes and errors
};

// Parses the words of one message due at `time`; false with a reason.
bool parse_message(double time, std::vector<std::string> words, TimedMessage& m,
                   std::string& error);
// Parses "MESSAGE" text the same way.
bool parse_message(double time, const std::string& text, TimedMessage& m, std::string& error);

// The order of delivery: by time, and messages of the same time in the
// order given. Every renderer delivers the messages due before a vector in
// this order.
std::vector<size_t> delivery_order(const std::vector<TimedMessage>& messages);

} // namespace vxtool
