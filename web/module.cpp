// The browser binding's interface to JavaScript (web/vx.js). A module holds
// one class and the stand-in host's own code, compiled for WebAssembly: box
// text, messages, attributes and the signal chain behave exactly as in the
// stand-in host. JavaScript passes text through a buffer (vxweb_text),
// reads results from another (vxweb_result), fills and reads the vectors
// in place, and connects the boxes of a chain, one module per class.
#include "host/host.h"
#include "tools/render_plan.h"
#include "tools/sources.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#define VXWEB_EXPORT(name) extern "C" __attribute__((export_name(#name)))

extern "C" const char vxweb_class_name[];

namespace {

std::unique_ptr<vxhost::Host> host;
std::vector<std::unique_ptr<vxhost::Box>> boxes;       // by id; null once deleted
std::vector<std::unique_ptr<vxtool::Source>> sources; // by id
std::string text_in;                                   // what JavaScript wrote
std::string result;                                    // what it reads next
std::string console_lines;                             // since the last vxweb_console

vxhost::Host& the_host() {
    if (!host) {
        host = std::make_unique<vxhost::Host>(std::vector<std::string>{"/plugins"});
        host->on_console([](const vxhost::ConsoleLine& line) {
            console_lines += vxtool::console_text(line) + "\n";
        });
    }
    return *host;
}

vxhost::Box* box_of(int id) {
    return id >= 0 && size_t(id) < boxes.size() ? boxes[size_t(id)].get() : nullptr;
}

std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", unsigned(u));
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A failure with its reason in the result: -1 where an id was asked for, 0
// where success was.
int failed(const std::string& why) {
    result = why;
    return -1;
}
int refused(const std::string& why) {
    result = why;
    return 0;
}

} // namespace

// A buffer of n bytes for JavaScript to write text into.
VXWEB_EXPORT(vxweb_text) char* vxweb_text(int n) {
    text_in.assign(size_t(n < 0 ? 0 : n), '\0');
    return text_in.data();
}
VXWEB_EXPORT(vxweb_result) const char* vxweb_result() {
    return result.c_str();
}
VXWEB_EXPORT(vxweb_result_size) int vxweb_result_size() {
    return int(result.size());
}
VXWEB_EXPORT(vxweb_class) const char* vxweb_class() {
    return vxweb_class_name;
}

// The host's rate, vector size, chain (32 or 64) and in-place setting, for
// the boxes made and the dsp calls after it.
VXWEB_EXPORT(vxweb_setup) void vxweb_setup(double rate, int vector_size, int chain, int in_place) {
    vxhost::Host& h = the_host();
    h.set_sample_rate(float(rate));
    h.set_vector_size(vector_size);
    if (chain) h.set_chain(chain);
    h.set_in_place(in_place != 0);
}

// Makes a box from the box text in the buffer: its id, or -1 with the reason
// in the result.
VXWEB_EXPORT(vxweb_create) int vxweb_create() {
    std::string error;
    auto box = the_host().create(text_in, &error);
    if (!box) return failed(error);
    boxes.push_back(std::move(box));
    return int(boxes.size() - 1);
}

VXWEB_EXPORT(vxweb_delete) void vxweb_delete(int id) {
    if (box_of(id)) boxes[size_t(id)].reset();
}

VXWEB_EXPORT(vxweb_signal_inlets) int vxweb_signal_inlets(int id) {
    vxhost::Box* b = box_of(id);
    return b ? b->signal_inlets() : -1;
}

// Builds the box's part of the chain; bit k of `connected` tells whether
// signal inlet k has a connection.
VXWEB_EXPORT(vxweb_dsp) void vxweb_dsp(int id, int connected) {
    vxhost::Box* b = box_of(id);
    if (!b) return;
    std::vector<bool> c;
    for (int k = 0; k < b->signal_inlets(); ++k)
        c.push_back(k < 31 && ((connected >> k) & 1));
    b->dsp(c);
}

VXWEB_EXPORT(vxweb_input) float* vxweb_input(int id, int k) {
    vxhost::Box* b = box_of(id);
    return b && k >= 0 && k < b->signal_inlets() ? b->input(k) : nullptr;
}
VXWEB_EXPORT(vxweb_output) float* vxweb_output(int id) {
    vxhost::Box* b = box_of(id);
    return b ? b->output() : nullptr;
}
VXWEB_EXPORT(vxweb_perform) int vxweb_perform(int id) {
    vxhost::Box* b = box_of(id);
    return b && b->perform() ? 1 : 0;
}

// The box of the chain that the message in the buffer addresses: from 0,
// -1 for the last box, or -2 with the reason in the result.
VXWEB_EXPORT(vxweb_message_box) int vxweb_message_box() {
    vxtool::TimedMessage m;
    std::string error;
    if (!vxtool::parse_message(0, words_of(text_in), m, error)) {
        result = error;
        return -2;
    }
    return m.box;
}

// Sends the message in the buffer ("float 3", "seed 7", "@ampdist 2",
// "2: float 20"; the box number is the caller's to route) to a box: 1, or 0
// with the reason in the result.
VXWEB_EXPORT(vxweb_message) int vxweb_message(int id) {
    vxhost::Box* b = box_of(id);
    if (!b) return refused("no such box");
    vxtool::TimedMessage m;
    std::string error;
    if (!vxtool::parse_message(0, words_of(text_in), m, error) ||
        !vxtool::deliver_message(*b, m, error))
        return refused(error);
    return 1;
}

// The chain in the buffer as JSON, {"boxes": [...], "feeds": [...]}, in the
// result: 1, or 0 with the reason there.
VXWEB_EXPORT(vxweb_chain) int vxweb_chain() {
    std::vector<std::string> texts;
    std::vector<int> feeds;
    std::string error;
    if (!vxtool::split_chain(text_in, texts, feeds, error)) return refused(error);
    result = "{\"boxes\":[";
    for (size_t k = 0; k < texts.size(); ++k)
        result += (k ? "," : "") + json_string(texts[k]);
    result += "],\"feeds\":[";
    for (size_t k = 0; k < feeds.size(); ++k)
        result += (k ? "," : "") + std::to_string(feeds[k]);
    result += "]}";
    return 1;
}

// The console lines written since the last call, in the result; their length.
VXWEB_EXPORT(vxweb_console) int vxweb_console() {
    result.swap(console_lines);
    console_lines.clear();
    return int(result.size());
}

// A test signal from the text in the buffer ("sine:440:0.5"), as the tool's
// --in sources, for a render of `total` samples: its id, or -1 with the
// reason in the result.
VXWEB_EXPORT(vxweb_source) int vxweb_source(double rate, double total) {
    std::string error;
    auto s = vxtool::Source::parse(text_in, rate, long(total), error);
    if (!s) return failed(error);
    sources.push_back(std::move(s));
    return int(sources.size() - 1);
}

VXWEB_EXPORT(vxweb_source_fill) int vxweb_source_fill(int id, float* out, double index, int n) {
    if (id < 0 || size_t(id) >= sources.size() || !sources[size_t(id)]) return 0;
    std::string error;
    return sources[size_t(id)]->fill(out, long(index), n, error) ? 1 : 0;
}
