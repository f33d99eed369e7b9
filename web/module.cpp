// The browser binding: the back-end of the host core for a WebAssembly
// module that holds one class, and the interface that JavaScript (web/vx.js)
// drives. Box text, messages, attributes and the dsp calls go through the
// host core, as in the stand-in host; this file keeps what belongs to this
// host: loading the linked class by name, the boxes' vectors, the console
// lines and the test signals. The tools' render core reads a render's
// options and messages as `vx render` does. Text crosses through a buffer
// (vxweb_text) and comes back through another (vxweb_result); JavaScript
// fills and reads the vectors in place and connects the boxes of a chain,
// one module per class.
#include "host/core/host_core.h"
#include "tools/box_checks.h"
#include "tools/levels.h"
#include "tools/messages.h"
#include "tools/render_options.h"
#include "tools/sources.h"
#include "tools/text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#define VXWEB_EXPORT(name) extern "C" __attribute__((export_name(#name)))

extern "C" const char vxweb_class_name[]; // "vx.NAME~", from web/entry.cpp.in
extern "C" void vxweb_ext_main(void*);    // the class's ext_main, renamed (web/class_main.h)

namespace {

// One object box and its part of the signal chain, in either chain: the
// caller fills and reads 32-bit vectors; the 64-bit chain gets them widened
// on entry and narrowed on return.
struct Box {
    void* record = nullptr;
    int signal_inlets = 0;
    int vector_size = 0;
    int chain = 32;
    bool in_place = false;
    std::vector<bool> connected;
    std::vector<std::vector<float>> inputs;
    std::vector<float> output;
    float* output_view = nullptr; // output, or the last input in place
    std::vector<std::vector<double>> inputs64;
    std::vector<double> output64;
    double* output64_view = nullptr;
    std::vector<double*> ins64, outs64;
    std::vector<t_signal> signals;
    std::vector<t_int> words;            // routine, then its words (32-bit chain)
    t_perfroutine64 routine64 = nullptr; // registered with dsp_add64
    long flags64 = 0;
    void* userparam64 = nullptr;
};

class WebBackend : public vxcore::Backend {
  public:
    t_class* the_class = nullptr; // once its ext_main has run
    float rate = 44100;           // the chain's
    float host_rate = 44100;      // the host's own, what sys_getsr answers
    int vector_size = 64;
    int chain = 64; // 64: dsp64 where the class has it
    bool in_place = false;
    std::string console; // lines since JavaScript last read them

    void class_registered(t_class* c) override {
        if (c->name == vxweb_class_name) the_class = c;
    }
    // As the vx tool prints a console line.
    void post(const vxcore::Object* source, bool is_error, const char* text) override {
        const std::string who = source && source->cls ? source->cls->name : "host";
        console += vxtool::escaped(who) + ": " + (is_error ? "error: " : "") +
                   vxtool::escaped(text ? text : "") + "\n";
    }
    float sample_rate() override { return host_rate; }
    void perform_routine(vxcore::Object& o, const t_int* words, int count) override {
        if (auto* b = static_cast<Box*>(o.box)) b->words.assign(words, words + count);
    }
    void perform_routine64(vxcore::Object& o, t_perfroutine64 f, long flags,
                           void* userparam) override {
        if (auto* b = static_cast<Box*>(o.box)) {
            b->routine64 = f;
            b->flags64 = flags;
            b->userparam64 = userparam;
        }
    }
    void leave_chain(vxcore::Object& o) override {
        if (auto* b = static_cast<Box*>(o.box)) {
            b->words.clear();
            b->routine64 = nullptr;
        }
    }
};

WebBackend backend;
std::unique_ptr<vxcore::Core> core;
std::vector<std::unique_ptr<Box>> boxes;              // by id; null once deleted
std::vector<std::unique_ptr<vxtool::Source>> sources; // by id
vxtool::LevelMeter meter;                             // the tool's level report
std::string text_in;                                  // what JavaScript wrote
std::string result;                                   // what it reads next

vxcore::Core& the_core() {
    if (!core) core = std::make_unique<vxcore::Core>(backend);
    return *core;
}

// Loads a class by name: the linked class registers itself the first time.
t_class* load_class(const std::string& name, std::string& error) {
    the_core();
    if (name != vxweb_class_name) {
        error = "no such class: '" + name + "'";
        return nullptr;
    }
    if (!backend.the_class) vxweb_ext_main(nullptr);
    if (!backend.the_class) error = "the module does not register the class " + name;
    return backend.the_class;
}

Box* box_of(int id) {
    return id >= 0 && size_t(id) < boxes.size() ? boxes[size_t(id)].get() : nullptr;
}

int failed(const std::string& why) { // where an id was asked for
    result = vxcore::escape_controls(why);
    return -1;
}
int refused(const std::string& why) { // where success was
    result = vxcore::escape_controls(why);
    return 0;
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

// A double sample as a float; beyond the float range an infinity of its
// sign, as the stand-in host narrows the 64-bit chain's outputs.
float narrow_sample(double v) {
    if (std::fabs(v) > double(std::numeric_limits<float>::max()) && std::isfinite(v))
        return v > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
    return float(v);
}

void build_chain(Box& b, int connected) {
    const int n = std::max(0, backend.vector_size), ins = b.signal_inlets;
    const t_class* c = static_cast<t_class*>(static_cast<t_pxobject*>(b.record)->z_ob.o_messlist);
    b.vector_size = n;
    b.chain = backend.chain == 64 && vxcore::Core::has_dsp64(c) ? 64 : 32;
    b.in_place = backend.in_place && ins > 0;
    b.connected.assign(size_t(ins), false);
    std::vector<short> counts;
    for (int k = 0; k < ins; ++k) {
        b.connected[size_t(k)] = k < 31 && ((connected >> k) & 1);
        counts.push_back(b.connected[size_t(k)] ? 1 : 0);
    }
    counts.push_back(1);
    b.inputs.assign(size_t(ins), std::vector<float>(size_t(n), 0.0f));
    b.output.assign(size_t(n), 0.0f);
    b.output_view = b.in_place ? b.inputs.back().data() : b.output.data();
    b.inputs64.clear();
    b.output64.clear();
    b.ins64.clear();
    b.outs64.clear();
    b.signals.clear();
    b.words.clear();
    b.routine64 = nullptr;
    if (b.chain == 64) {
        b.inputs64.assign(size_t(ins), std::vector<double>(size_t(n), 0.0));
        b.output64.assign(size_t(n), 0.0);
        b.output64_view = b.in_place ? b.inputs64.back().data() : b.output64.data();
        for (auto& v : b.inputs64)
            b.ins64.push_back(v.data());
        b.outs64.push_back(b.output64_view);
        the_core().dsp64(b.record, counts.data(), double(backend.rate), long(n));
        return;
    }
    // The records as the host allocates them; the objects read the first three fields.
    const auto record = [&](t_sample* vec) {
        t_signal s{};
        s.s_n = n;
        s.s_vec = vec;
        s.s_sr = backend.rate;
        return s;
    };
    for (int k = 0; k < ins; ++k)
        b.signals.push_back(record(b.inputs[size_t(k)].data()));
    b.signals.push_back(record(b.output_view));
    std::vector<t_signal*> records;
    for (t_signal& s : b.signals)
        records.push_back(&s);
    the_core().dsp(b.record, records.data(), counts.data());
}

bool perform(Box& b) {
    // In place, an unconnected last inlet gets its zero vector back.
    if (b.in_place && !b.connected.back())
        std::fill(b.inputs.back().begin(), b.inputs.back().end(), 0.0f);
    if (b.chain == 32) {
        if (b.words.empty()) return false;
        auto routine = reinterpret_cast<t_perfroutine>(b.words[0]);
        return routine(b.words.data()) == b.words.data() + b.words.size();
    }
    if (!b.routine64) return false;
    // An output sample the routine leaves alone keeps its value.
    const size_t n = size_t(b.vector_size);
    for (size_t k = 0; k < b.inputs.size(); ++k)
        std::copy(b.inputs[k].begin(), b.inputs[k].end(), b.inputs64[k].begin());
    if (!b.in_place) std::copy(b.output_view, b.output_view + n, b.output64_view);
    b.routine64(static_cast<t_object*>(b.record), the_core().chain_object(), b.ins64.data(),
                long(b.ins64.size()), b.outs64.data(), long(b.outs64.size()), long(n), b.flags64,
                b.userparam64);
    for (size_t i = 0; i < n; ++i)
        b.output_view[i] = narrow_sample(b.output64_view[i]);
    return true;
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

// The chain's rate, vector size, chain (32, or 64: dsp64 where a class has
// it), in-place setting and the host's own rate (what sys_getsr answers; 0:
// the chain's), for the boxes made and the dsp calls after it.
VXWEB_EXPORT(vxweb_setup)
void vxweb_setup(double rate, int vector_size, int chain, int in_place, double host_rate) {
    backend.rate = float(rate);
    backend.host_rate = host_rate > 0 ? float(host_rate) : float(rate);
    backend.vector_size = vector_size;
    backend.chain = chain == 32 ? 32 : 64;
    backend.in_place = in_place != 0;
}

// Makes a box from the box text in the buffer: its id, or -1 with the reason
// in the result.
VXWEB_EXPORT(vxweb_create) int vxweb_create() {
    const std::vector<vxcore::Atom> words = vxcore::parse_atoms(text_in);
    if (words.empty()) return failed("empty box text");
    if (words[0].kind != vxcore::Atom::Symbol || vxcore::is_attr_name(words[0]))
        return failed("box text must start with a class name: '" + text_in + "'");
    std::string error;
    t_class* c = load_class(words[0].s, error);
    if (!c) return failed(error);
    auto box = std::make_unique<Box>();
    box->record = the_core().create(c, std::vector<vxcore::Atom>(words.begin() + 1, words.end()),
                                    box.get(), &error);
    if (!box->record) return failed(error);
    const vxcore::Object* o = the_core().object(box->record);
    box->signal_inlets = o ? int(o->signal_inlets) : 0;
    boxes.push_back(std::move(box));
    return int(boxes.size() - 1);
}

VXWEB_EXPORT(vxweb_delete) void vxweb_delete(int id) {
    if (Box* b = box_of(id)) {
        the_core().destroy(b->record);
        boxes[size_t(id)].reset();
    }
}

VXWEB_EXPORT(vxweb_signal_inlets) int vxweb_signal_inlets(int id) {
    Box* b = box_of(id);
    return b ? b->signal_inlets : -1;
}

// Builds the box's part of the chain; bit k of `connected` tells whether
// signal inlet k has a connection. Input vectors start zeroed.
VXWEB_EXPORT(vxweb_dsp) void vxweb_dsp(int id, int connected) {
    if (Box* b = box_of(id)) build_chain(*b, connected);
}

VXWEB_EXPORT(vxweb_input) float* vxweb_input(int id, int k) {
    Box* b = box_of(id);
    return b && k >= 0 && k < int(b->inputs.size()) ? b->inputs[size_t(k)].data() : nullptr;
}
VXWEB_EXPORT(vxweb_output) float* vxweb_output(int id) {
    Box* b = box_of(id);
    return b ? b->output_view : nullptr;
}
// Runs the box's perform routine once: 1, or 0 when it has none.
VXWEB_EXPORT(vxweb_perform) int vxweb_perform(int id) {
    Box* b = box_of(id);
    return b && perform(*b) ? 1 : 0;
}

// Runs the box's routine `times` times on its own vectors, without the
// 64-bit chain's conversions, for the benchmark (bench/web_bench.mjs).
VXWEB_EXPORT(vxweb_run) int vxweb_run(int id, int times) {
    Box* b = box_of(id);
    if (!b) return 0;
    if (b->chain == 32) {
        if (b->words.empty()) return 0;
        auto routine = reinterpret_cast<t_perfroutine>(b->words[0]);
        for (int i = 0; i < times; ++i)
            routine(b->words.data());
        return 1;
    }
    if (!b->routine64) return 0;
    for (int i = 0; i < times; ++i)
        b->routine64(static_cast<t_object*>(b->record), the_core().chain_object(), b->ins64.data(),
                     long(b->ins64.size()), b->outs64.data(), long(b->outs64.size()),
                     long(b->vector_size), b->flags64, b->userparam64);
    return 1;
}

namespace {

// The tool's checks before a box is made or a message sent, in its words.
vxtool::ClassFacts facts_of(const t_class& c) {
    vxtool::ClassFacts f{c.name, c.method_names, {}};
    for (const vxcore::Attribute* a : c.attrs)
        f.attributes.push_back(a->name);
    return f;
}

} // namespace

// The buffer holds a class name, then every class there is, a line each:
// 1 when the name is among them, or 0 with "no such class" and the nearest
// names in the result.
VXWEB_EXPORT(vxweb_check_class) int vxweb_check_class() {
    std::vector<std::string> lines;
    std::istringstream in(text_in);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    if (lines.empty()) return refused("no class name");
    const std::vector<std::string> classes(lines.begin() + 1, lines.end());
    if (std::find(classes.begin(), classes.end(), lines[0]) != classes.end()) return 1;
    return refused(vxtool::unknown_class(lines[0], classes));
}

// The attribute words of the box text in the buffer, against this module's
// class: 1, or 0 with the reason in the result.
VXWEB_EXPORT(vxweb_check_box) int vxweb_check_box() {
    std::string error;
    t_class* c = load_class(vxweb_class_name, error);
    if (!c) return refused(error);
    return vxtool::check_attribute_words(facts_of(*c), text_in, error) ? 1 : refused(error);
}

// The buffer holds the box's name for errors ("vx.dust~", "box 2
// (vx.dust~)"), a line break and a message: 1 when the box takes it, or 0
// with the reason in the result.
VXWEB_EXPORT(vxweb_check_message) int vxweb_check_message(int id) {
    Box* b = box_of(id);
    if (!b) return refused("no such box");
    const size_t nl = text_in.find('\n');
    if (nl == std::string::npos) return refused("no box name");
    vxtool::TimedMessage m;
    std::string error;
    if (!vxtool::parse_message(0, text_in.substr(nl + 1), m, error)) return refused(error);
    const vxcore::Object* o = the_core().object(b->record);
    if (!o) return refused("no such box");
    return vxtool::check_message(text_in.substr(0, nl), facts_of(*o->cls),
                                 std::max(1, b->signal_inlets), m, error)
               ? 1
               : refused(error);
}

// The buffer holds the box's name ("vx.range~", "box 2 (vx.range~)"), a
// line break and its box text: the tool's notes on the words its class did
// not read, a line each, in the result; their number.
VXWEB_EXPORT(vxweb_notes) int vxweb_notes(int id) {
    Box* b = box_of(id);
    const vxcore::Object* o = b ? the_core().object(b->record) : nullptr;
    const size_t nl = text_in.find('\n');
    if (!o || nl == std::string::npos) return 0;
    std::vector<std::string> words;
    std::istringstream in(text_in.substr(nl + 1));
    for (std::string w; in >> w;)
        words.push_back(w);
    if (!words.empty()) words.erase(words.begin()); // the class name
    const std::vector<std::string> notes = vxtool::unread_notes(
        text_in.substr(0, nl), o->cls->name, words, o->unread_args, facts_of(*o->cls).attributes);
    result = vxtool::join(notes, "\n");
    return int(notes.size());
}

// The box of the chain that the message in the buffer addresses ("2: float
// 20"): from 0, -1 for the last box, or -2 with the reason in the result.
VXWEB_EXPORT(vxweb_message_box) int vxweb_message_box() {
    vxtool::TimedMessage m;
    std::string error;
    if (!vxtool::parse_message(0, text_in, m, error)) {
        result = error;
        return -2;
    }
    return m.box;
}

// Sends the message in the buffer ("float 3 1", "int 2", "seed 7",
// "@ampdist 2", "ampdist 2"; a box number in front is the caller's to route)
// to a box: 1, or 0 with the reason in the result.
VXWEB_EXPORT(vxweb_message) int vxweb_message(int id) {
    Box* b = box_of(id);
    if (!b) return refused("no such box");
    vxtool::TimedMessage m;
    std::string error;
    if (!vxtool::parse_message(0, text_in, m, error)) return refused(error);
    vxcore::Core& c = the_core();
    bool ok = false;
    switch (m.kind) {
    case vxtool::TimedMessage::float_msg:
        ok = c.send_number(b->record, m.inlet, m.value, false, &error) == vxcore::Delivery::done;
        break;
    case vxtool::TimedMessage::int_msg:
        ok = c.send_number(b->record, m.inlet, double(int32_t(m.value)), true, &error) ==
             vxcore::Delivery::done;
        break;
    case vxtool::TimedMessage::attr_msg:
        ok = c.set_attr(b->record, m.name, m.atoms, &error);
        break;
    case vxtool::TimedMessage::named_msg:
        ok = c.send_message(b->record, m.name, m.atoms, 0, &error) == vxcore::Delivery::done;
        break;
    }
    return ok ? 1 : refused(error);
}

// A render's command line in the buffer, one argument a line, as `vx render`
// takes it (the box text first); what it asks for as JSON in the result:
// {"boxes", "feeds", "total", "rate", "hostRate", "vs", "chain", "take", "inPlace",
// "inputs": [[inlet, source]], "messages": [{"time", "box", "text"}] in the
// order of delivery}: 1, or 0 with the reason there.
VXWEB_EXPORT(vxweb_plan) int vxweb_plan() {
    std::vector<std::string> args;
    std::istringstream in(text_in);
    for (std::string line; std::getline(in, line);)
        args.push_back(line);
    vxtool::RenderOptions o;
    std::string error;
    if (!vxtool::parse_render(args, o, error)) return refused(error);
    // The browser's renderer writes the boxes' output as it is.
    if (o.gain_db || o.fade_seconds)
        return refused("--gain and --fade are not applied in the browser");
    result = "{\"boxes\":[";
    for (size_t k = 0; k < o.boxes.size(); ++k)
        result += (k ? "," : "") + json_string(o.boxes[k]);
    result += "],\"feeds\":[";
    for (size_t k = 0; k < o.feeds.size(); ++k)
        result += (k ? "," : "") + std::to_string(o.feeds[k]);
    char numbers[256];
    std::snprintf(numbers, sizeof numbers,
                  "],\"total\":%.17g,\"rate\":%.17g,\"hostRate\":%.17g,\"vs\":%ld,"
                  "\"chain\":%d,\"take\":%ld,\"inPlace\":%s,\"inputs\":[",
                  double(o.total()), o.rate, o.host_rate.value_or(o.rate), o.vs, o.chain, o.take,
                  o.in_place ? "true" : "false");
    result += numbers;
    for (size_t k = 0; k < o.inputs.size(); ++k)
        result += (k ? ",[" : "[") + std::to_string(o.inputs[k].first) + "," +
                  json_string(o.inputs[k].second) + "]";
    result += "],\"messages\":[";
    bool first = true;
    for (size_t j : vxtool::delivery_order(o.messages)) {
        const vxtool::TimedMessage& m = o.messages[j];
        std::snprintf(numbers, sizeof numbers, "{\"time\":%.17g,\"box\":%d,\"text\":", m.time,
                      m.box);
        result += (first ? "" : ",") + std::string(numbers) + json_string(m.text) + "}";
        first = false;
    }
    result += "]}";
    return 1;
}

// The console lines written since the last call, in the result; their length.
VXWEB_EXPORT(vxweb_console) int vxweb_console() {
    result.swap(backend.console);
    backend.console.clear();
    return int(result.size());
}

// A test signal from the text in the buffer ("sine:440:0.5"), as the tool's
// --in sources, for a render of `total` samples (a whole number, as a
// double: JavaScript's numbers count to 2^53): its id, or -1 with the reason
// in the result.
VXWEB_EXPORT(vxweb_source) int vxweb_source(double rate, double total) {
    std::string error;
    auto s = vxtool::Source::parse(text_in, rate, int64_t(total), error);
    if (!s) return failed(error);
    sources.push_back(std::move(s));
    return int(sources.size() - 1);
}

// Fills n samples of a test signal from sample `index` (a whole number) on: 1, or 0.
VXWEB_EXPORT(vxweb_source_fill) int vxweb_source_fill(int id, float* out, double index, int n) {
    if (id < 0 || size_t(id) >= sources.size() || !sources[size_t(id)]) return 0;
    std::string error;
    return sources[size_t(id)]->fill(out, int64_t(index), n, error) ? 1 : 0;
}

// The tool's level report over the samples given since the last reset:
// vxweb_meter_add(vector, n) for each piece; the report, and the warning
// line after a line break when there is one, in the result; its length.
VXWEB_EXPORT(vxweb_meter_reset) void vxweb_meter_reset() {
    meter = vxtool::LevelMeter();
}
VXWEB_EXPORT(vxweb_meter_add) void vxweb_meter_add(const float* v, int n) {
    meter.add(v, n);
}
VXWEB_EXPORT(vxweb_meter_report) int vxweb_meter_report() {
    result = meter.report();
    if (const std::string w = meter.warning(); !w.empty()) result += "\n" + w;
    return int(result.size());
}
// Peak (0), RMS (1) and DC (2) as numbers; samples beyond full scale (3) and NaN or infinite (4).
VXWEB_EXPORT(vxweb_meter_value) double vxweb_meter_value(int k) {
    switch (k) {
    case 0:
        return meter.peak();
    case 1:
        return meter.rms();
    case 2:
        return meter.dc();
    case 3:
        return double(meter.beyond_full_scale());
    default:
        return double(meter.non_finite());
    }
}
