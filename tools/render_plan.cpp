/*
 * Turns the text of a chain and of its timed messages into boxes, inlet numbers and TimedMessage
 * fields, by syntax alone: whether the addressed box or inlet exists is not checked here. A parser
 * that fails returns false with a reason and may already have filled part of its outputs, so they
 * count only after true. Vectors are appended to, so callers start with empty ones and a fresh
 * TimedMessage.
 */
#include "tools/render_plan.h"

#include "tools/text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace vxtool {

using vxcore::Atom;

namespace {

// Returns false so that a parser can set its reason and leave in one statement.
bool fail(std::string& error, std::string why) {
    error = std::move(why);
    return false;
}

} // namespace

bool number_arg(const std::string& option, const std::string& value, double& out,
                std::string& error) {
    const auto v = to_number(value);
    if (!v) return fail(error, option + " needs a number, not '" + value + "'");
    out = *v;
    return true;
}

// Each pass takes the text up to the next bar. In "A |2 B" the first pass stores "A " and reads 2
// as the feed; the second pushes that feed and stores " B". Blanks stay in the box texts, and
// feeds ends one shorter than boxes.
bool split_chain(const std::string& text, std::vector<std::string>& boxes, std::vector<int>& feeds,
                 std::string& error) {
    size_t start = 0;
    int feed = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        std::string part =
            text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!boxes.empty()) feeds.push_back(feed);
        const bool blank = part.find_first_not_of(" \t") == std::string::npos;
        // A blank text without a bar passes as one box; next to a bar, a blank part is an error.
        if (blank && (bar != std::string::npos || !boxes.empty()))
            return fail(error,
                        "box " + std::to_string(boxes.size() + 1) + " of the chain is empty");
        boxes.push_back(part);
        if (bar == std::string::npos) return true;
        start = bar + 1;
        feed = 0;
        // The inlet number must follow the bar directly: "A | 2 B" feeds inlet 0 and leaves the 2
        // in the box text.
        size_t digits = start;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
            ++digits;
        if (digits > start) {
            const auto n = to_integer(text.substr(start, digits - start));
            if (!n || *n > 1000)
                return fail(error, "no inlet " + text.substr(start, digits - start));
            feed = int(*n);
            start = digits;
        }
    }
}

bool parse_message(double time, std::vector<std::string> words, TimedMessage& m,
                   std::string& error) {
    m.time = time;
    if (!words.empty()) {
        // "K: MESSAGE" or "K:MESSAGE" addresses box K of a chain.
        const std::string& w = words[0];
        // Only digits before the colon make an address, so ":x" and "a:1" stay ordinary message
        // words.
        const size_t colon = w.find(':');
        if (colon != std::string::npos && colon > 0 &&
            std::all_of(w.begin(), w.begin() + long(colon),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            const auto k = to_integer(w.substr(0, colon));
            if (!k || *k < 1 || *k > 1000)
                return fail(error, "no box " + w.substr(0, colon) + " (boxes count from 1)");
            m.box = int(*k - 1);
            // Copied out first because w refers to words[0], which the erase replaces.
            const std::string rest = w.substr(colon + 1);
            words.erase(words.begin());
            if (!rest.empty()) words.insert(words.begin(), rest);
        }
    }
    m.text = join(words, " ");
    if (words.empty()) return fail(error, "--at needs a message after the time");
    const std::string& head = words[0];
    if (head == "float" || head == "int") {
        if (words.size() < 2 || words.size() > 3)
            return fail(error, "message '" + m.text + "' must be '" + head + " VALUE [INLET]'");
        m.kind = head == "float" ? TimedMessage::float_msg : TimedMessage::int_msg;
        if (m.kind == TimedMessage::float_msg) {
            if (!number_arg("float", words[1], m.value, error)) return false;
        } else {
            const auto v = to_integer(words[1]);
            if (!v || *v < INT32_MIN || *v > INT32_MAX)
                return fail(error, "int needs a 32-bit integer, not '" + words[1] + "'");
            // A double holds every 32-bit integer exactly, so nothing is lost here.
            m.value = double(*v);
        }
        if (words.size() == 3) {
            const auto inlet = to_integer(words[2]);
            if (!inlet) return fail(error, "inlet must be a number, not '" + words[2] + "'");
            if (*inlet < 0 || *inlet > 1000) return fail(error, "no inlet " + words[2]);
            m.inlet = int(*inlet);
        }
        return true;
    }
    // A lone "@" has no attribute name and falls through to the named messages.
    if (head.size() > 1 && head[0] == '@') {
        m.kind = TimedMessage::attr_msg;
        m.name = head.substr(1);
        if (words.size() < 2)
            return fail(error, "attribute setting '" + m.text + "' needs a value");
        for (size_t i = 1; i < words.size(); ++i) {
            const Atom a = vxcore::parse_atom(words[i]);
            if (!a.is_number())
                return fail(error, "attribute " + m.name + ": '" + words[i] + "' is not a number");
            m.atoms.push_back(a);
        }
        return true;
    }
    // Any other message by name, for example "seed 7"; checked against the class later.
    m.kind = TimedMessage::named_msg;
    m.name = head;
    for (size_t i = 1; i < words.size(); ++i)
        m.atoms.push_back(vxcore::parse_atom(words[i]));
    return true;
}

} // namespace vxtool
