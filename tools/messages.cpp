/*
 * Parses the words of a timed message into a TimedMessage and works out the order in which
 * messages are delivered. parse_message first strips an optional box address, then lets the first
 * word choose between a number, an attribute setting and a message by name. A parser that rejects
 * its input returns through fail with the error text, and the TimedMessage may then be partly
 * filled.
 */
#include "tools/messages.h"

#include "tools/text.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <sstream>

namespace vxtool {

using vxhost::Atom;

namespace {

// A word of a message, read as box text reads it: a number only when
// written as a decimal one ("0x10" is a word).
Atom word_atom(const std::string& w) {
    return vxhost::parse_atom(w);
}

bool is_digit(char c) {
    // The cast matters because std::isdigit is undefined for negative values other than EOF, which
    // a plain char can hold.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// "K: MESSAGE" or "K:MESSAGE" addresses box K of a chain.
bool take_box_address(std::vector<std::string>& words, TimedMessage& m, std::string& error) {
    // True means no error, not that an address was found; without one, words and m.box stay as
    // they were. A first word such as "a:b" has no digits-only prefix and remains part of the
    // message.
    if (words.empty()) return true;
    const std::string w = words[0];
    const size_t colon = w.find(':');
    if (colon == std::string::npos || colon == 0 ||
        !std::all_of(w.begin(), w.begin() + long(colon), is_digit))
        return true;
    const auto k = to_integer(w.substr(0, colon));
    // Any box of the chain; the chain's length is checked once the boxes exist.
    if (!k || *k < 1 || *k > INT32_MAX)
        return fail(error, "no box " + w.substr(0, colon) + " (boxes count from 1)");
    // Boxes are written from 1 and stored from 0, so "3:" gives 2; the check above keeps the cast
    // within int.
    m.box = int(*k - 1);
    const std::string rest = w.substr(colon + 1);
    words.erase(words.begin());
    // What follows the colon goes back as the first word, so "2:float 0.5" and "2: float 0.5"
    // leave the same words.
    if (!rest.empty()) words.insert(words.begin(), rest);
    return true;
}

// float V [INLET] and int V [INLET].
bool number_message(const std::vector<std::string>& words, TimedMessage& m, std::string& error) {
    const std::string& head = words[0];
    if (words.size() < 2 || words.size() > 3)
        return fail(error, "message '" + m.text + "' must be '" + head + " VALUE [INLET]'");
    m.kind = head == "float" ? TimedMessage::float_msg : TimedMessage::int_msg;
    if (m.kind == TimedMessage::float_msg) {
        const auto v = to_number(words[1]);
        if (!v) return fail(error, "float needs a number, not '" + words[1] + "'");
        m.value = *v;
    } else {
        const auto v = to_integer(words[1]);
        if (!v || *v < INT32_MIN || *v > INT32_MAX)
            return fail(error, "int needs a 32-bit integer, not '" + words[1] + "'");
        // A double holds every 32-bit integer exactly, so both kinds can share m.value.
        m.value = double(*v);
    }
    // Without a third word m.inlet keeps the value it came with.
    if (words.size() == 3) {
        const auto inlet = to_integer(words[2]);
        if (!inlet) return fail(error, "inlet must be a number, not '" + words[2] + "'");
        if (*inlet < 0 || *inlet > 1000) return fail(error, "no inlet " + words[2]);
        m.inlet = int(*inlet);
    }
    return true;
}

// @attr VALUE...
bool attribute_message(const std::vector<std::string>& words, TimedMessage& m, std::string& error) {
    m.kind = TimedMessage::attr_msg;
    m.name = words[0].substr(1);
    if (words.size() < 2) return fail(error, "attribute setting '" + m.text + "' needs a value");
    for (size_t i = 1; i < words.size(); ++i) {
        const Atom a = word_atom(words[i]);
        if (!a.is_number())
            return fail(error, "attribute " + m.name + ": '" + words[i] + "' is not a number");
        // Values are appended, so m has to arrive with no atoms; "@gain 0.5" gives the name "gain"
        // and one atom.
        m.atoms.push_back(a);
    }
    return true;
}

} // namespace

bool parse_message(double time, std::vector<std::string> words, TimedMessage& m,
                   std::string& error) {
    m.time = time;
    if (!take_box_address(words, m, error)) return false;
    // Joined after the address is gone and before the handlers run, because their error messages
    // quote m.text.
    m.text = join(words, " ");
    // Checked after the address is taken, since "2:" alone also leaves no words.
    if (words.empty()) return fail(error, "--at needs a message after the time");
    const std::string& head = words[0];
    if (head == "float" || head == "int") return number_message(words, m, error);
    if (head.size() > 1 && head[0] == '@') return attribute_message(words, m, error);
    // Any other message by name, for example "seed 7"; checked against the class later.
    m.kind = TimedMessage::named_msg;
    m.name = head;
    for (size_t i = 1; i < words.size(); ++i)
        m.atoms.push_back(word_atom(words[i]));
    return true;
}

// Splits at whitespace only; quotes do not hold words together.
bool parse_message(double time, const std::string& text, TimedMessage& m, std::string& error) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        words.push_back(w);
    return parse_message(time, words, m, error);
}

std::vector<size_t> delivery_order(const std::vector<TimedMessage>& messages) {
    std::vector<size_t> order(messages.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Sorts indices and leaves the messages in place. Stability keeps messages of equal time in
    // the order given: times 1, 0, 1 yield 1, 0, 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return messages[a].time < messages[b].time; });
    return order;
}

} // namespace vxtool
