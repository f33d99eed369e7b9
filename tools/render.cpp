#include "tools/render.h"

#include "tools/interrupt.h"
#include "tools/levels.h"
#include "tools/plot.h"
#include "tools/sources.h"
#include "tools/text.h"
#ifdef VX_HAVE_PD
#include "tools/pd_render.h"
#endif

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

namespace vxtool {

using vxhost::Atom;

namespace {

constexpr double max_seconds = 3600.0;
constexpr double max_rate = 768000.0;
constexpr long max_vector = 16384;
constexpr long max_take = 100000;

} // namespace

const char* const render_usage =
    "usage: vx render \"BOX TEXT [| BOX TEXT]...\" --out FILE.wav|- [options]\n"
    "\n"
    "Renders an object box, or a chain of them, through the stand-in host.\n"
    "\n"
    "  BOX TEXT             what one types in an object box: class, creation\n"
    "                       arguments, @attribute value pairs\n"
    "  A | B                A's outlet feeds B's left signal inlet; A |N B feeds inlet N\n"
    "  --out FILE.wav       a mono WAV file (written under a temporary name, then\n"
    "                       renamed); a device or FIFO is written straight through\n"
    "  --out -              text: one sample per line (%.9g); one --out is required\n"
    "  --seconds S          length in seconds (default 1; at most 3600)\n"
    "  --samples N          length in samples (instead of --seconds)\n"
    "  --sr RATE            sample rate in Hz, fractional allowed (default 44100;\n"
    "                       above 0, at most 768000)\n"
    "  --vs SIZE            vector size (default 64; 1 to 16384)\n"
    "  --format F           float (default), pcm16 or pcm24; also allows an output\n"
    "                       name without .wav\n"
    "  --in INLET=SOURCE    feeds a signal inlet of the first box (0 is the left one);\n"
    "                       SOURCE: const:V, sine:FREQ[:AMP], saw:FREQ[:AMP],\n"
    "                       square:FREQ[:AMP], phasor:FREQ[:AMP], impulse[:AMP],\n"
    "                       noise[:AMP], line:FROM:TO, or a WAV file at the render's rate\n"
    "                       (file:PATH for any name)\n"
    "                       (AMP defaults to 1; inlets without a source are unconnected)\n"
    "  --at T MESSAGE       sends MESSAGE before the first vector at or after T\n"
    "                       seconds: float V [INLET], int V [INLET], @attr VALUE,\n"
    "                       seed N, or any message the class takes; to the last box,\n"
    "                       or to box K (from 1) as \"K: MESSAGE\"\n"
    "  --take K             the K-th instance of each box since the plug-in was\n"
    "                       loaded (default 1); takes differ, each is reproducible\n"
    "  --chain 32|64        the signal chain: 64 (default) calls dsp64 where a class\n"
    "                       has it, 32 always the 32-bit dsp\n"
    "  --inplace            each outlet shares its box's last signal inlet's vector\n"
    "  --host stand-in|pd   render in the stand-in host (default) or inside Pd\n"
    "  --plot FILE.png      also draws the waveform and the spectrum\n"
    "  --quiet              no level report on stderr\n"
    "\n"
    "After the render one line on stderr gives peak, RMS and DC in dBFS and counts\n"
    "samples beyond +-1 and NaN or infinite ones; a warning line follows when\n"
    "either count is not zero.\n"
    "\n"
    "example: vx render \"vx.lfnoise1~ 4 | vx.range~ @low 200 @high 2000 | vx.lfnoise0~\" \\\n"
    "           --seconds 5 --out steps.wav --plot steps.png\n";

long RenderOptions::total() const {
    return samples ? *samples : long(std::llround((seconds ? *seconds : 1.0) * rate));
}

// ------------------------------------------------------------ step 1: parse

namespace {

bool fail(std::string& error, std::string why) {
    error = std::move(why);
    return false;
}

const std::vector<std::string> render_options = {
    "--out",  "--seconds", "--samples", "--sr",   "--vs",   "--format", "--in",   "--at",
    "--take", "--chain",   "--inplace", "--host", "--plot", "--quiet",  "--help",
};

std::string lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

bool parse_render(const std::vector<std::string>& args, RenderOptions& o, std::string& error) {
    if (std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end()) {
        o.help = true;
        return true;
    }
    if (args.empty() || args[0].rfind("--", 0) == 0)
        return fail(
            error,
            "render needs the box text, for example: vx render \"vx.dust~ 50\" --out dust.wav");
    if (!split_chain(args[0], o.boxes, o.feeds, error)) return false;

    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& opt = args[i];
        std::string v;
        auto value = [&]() {
            if (i + 1 >= args.size()) return fail(error, opt + " needs a value");
            v = args[++i];
            return true;
        };
        if (opt == "--seconds") {
            if (o.samples) return fail(error, "give --seconds or --samples, not both");
            double s = 0;
            if (!value() || !number_arg(opt, v, s, error)) return false;
            if (s < 0 || s > max_seconds)
                return fail(error,
                            "--seconds must be between 0 and " + std::to_string(int(max_seconds)));
            o.seconds = s;
        } else if (opt == "--samples") {
            if (o.seconds) return fail(error, "give --seconds or --samples, not both");
            if (!value()) return false;
            const auto n = to_integer(v);
            if (!n) return fail(error, "--samples needs a whole number, not '" + v + "'");
            if (*n < 0) return fail(error, "--samples must not be negative");
            o.samples = *n;
        } else if (opt == "--sr") {
            if (!value() || !number_arg(opt, v, o.rate, error)) return false;
            if (!(o.rate > 0) || o.rate > max_rate || !(float(o.rate) > 0))
                return fail(error,
                            "--sr must be a rate in Hz above 0 and at most 768000, not " + v);
        } else if (opt == "--vs") {
            if (!value()) return false;
            const auto n = to_integer(v);
            if (!n) return fail(error, "--vs needs a whole number, not '" + v + "'");
            if (*n < 1 || *n > max_vector)
                return fail(error, "--vs must be between 1 and " + std::to_string(max_vector));
            o.vs = *n;
        } else if (opt == "--out") {
            if (!value()) return false;
            if (v.empty()) return fail(error, "--out needs a file name, or - for text");
            o.out = v;
        } else if (opt == "--format") {
            if (!value()) return false;
            SampleFormat f;
            if (!parse_format(v, f))
                return fail(error, "--format is float, pcm16 or pcm24, not '" + v + "'" +
                                       did_you_mean(v, {"float", "pcm16", "pcm24"}));
            o.format = f;
        } else if (opt == "--in") {
            if (!value()) return false;
            const size_t eq = v.find('=');
            if (eq == std::string::npos)
                return fail(error, "--in needs INLET=SOURCE, not '" + v + "'");
            const auto inlet = to_integer(v.substr(0, eq));
            if (!inlet || *inlet < 0 || *inlet > 1000)
                return fail(error, "--in: inlet must be a number, not '" + v.substr(0, eq) + "'");
            o.inputs.emplace_back(*inlet, v.substr(eq + 1));
        } else if (opt == "--at") {
            double t = 0;
            if (!value() || !number_arg(opt, v, t, error)) return false;
            if (t < 0) return fail(error, "--at time must not be negative");
            std::vector<std::string> words;
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                std::istringstream ss(args[++i]);
                std::string w;
                while (ss >> w)
                    words.push_back(w);
            }
            TimedMessage m;
            if (!parse_message(t, words, m, error)) return false;
            o.messages.push_back(m);
        } else if (opt == "--take") {
            if (!value()) return false;
            const auto k = to_integer(v);
            if (!k || *k < 1 || *k > max_take)
                return fail(error, "--take needs a whole number from 1 to " +
                                       std::to_string(max_take) + ", not '" + v + "'");
            o.take = *k;
        } else if (opt == "--chain") {
            if (!value()) return false;
            if (v != "32" && v != "64") return fail(error, "--chain is 32 or 64, not '" + v + "'");
            o.chain = v == "32" ? 32 : 64;
        } else if (opt == "--inplace") {
            o.in_place = true;
        } else if (opt == "--host") {
            if (!value()) return false;
            if (v != "stand-in" && v != "pd")
                return fail(error, "--host is stand-in or pd, not '" + v + "'" +
                                       did_you_mean(v, {"stand-in", "pd"}));
            o.host = v;
        } else if (opt == "--plot") {
            if (!value()) return false;
            if (!check_plot_name(v, error)) return false;
            o.plot = v;
        } else if (opt == "--quiet" || opt == "-q") {
            o.quiet = true;
        } else {
            return fail(error, "unknown option '" + opt + "'" + did_you_mean(opt, render_options) +
                                   " (vx render --help lists the options)");
        }
    }
    if (o.out.empty()) return fail(error, "render needs --out FILE.wav, or --out - for text");
    if (o.out != "-" && !o.format) {
        // Only WAV is written: another extension would name a file that is not what it says.
        const size_t slash = o.out.rfind('/');
        const std::string name = slash == std::string::npos ? o.out : o.out.substr(slash + 1);
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0 && lower(name.substr(dot)) != ".wav")
            return fail(
                error,
                "vx writes WAV files, not '" + name.substr(dot) +
                    "': name the output .wav, or give --format float|pcm16|pcm24 to keep the name");
    }
    if (o.out == "-" && o.format)
        return fail(error, "--format applies to WAV output, not to --out -");
    if (double(o.total()) > max_seconds * o.rate)
        return fail(error,
                    "render length is above " + std::to_string(int(max_seconds)) + " seconds");
    if (o.host == "pd") {
        if (o.boxes.size() > 1) return fail(error, "--host pd renders one box, not a chain");
        if (o.take != 1) return fail(error, "--take is not available with --host pd");
        if (o.chain == 32) return fail(error, "--chain 32 is not available with --host pd");
        if (o.in_place)
            return fail(error, "--inplace is implied with --host pd (Pd always shares vectors)");
    }
    return true;
}

// ------------------------------------------------------------ step 2: validate

namespace {

// The boxes of a render with their host. Members are destroyed in reverse
// order: the boxes before the host that made them.
struct Patch {
    std::unique_ptr<vxhost::Host> host;
    std::vector<std::unique_ptr<vxhost::Box>> boxes;
    std::vector<std::vector<bool>> connected; // per box, per signal inlet
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<int> source_inlets;
};

std::string first_word(const std::string& text) {
    std::istringstream in(text);
    std::string w;
    in >> w;
    return w;
}

// "vx.range~" for one box; "box 2 (vx.range~)" in a chain.
std::string label(const RenderOptions& o, size_t k, const std::string& cls) {
    if (o.boxes.size() == 1) return cls;
    return "box " + std::to_string(k + 1) + " (" + (cls.empty() ? first_word(o.boxes[k]) : cls) +
           ")";
}

std::string prefix(const RenderOptions& o, size_t k) {
    return o.boxes.size() == 1 ? "" : "box " + std::to_string(k + 1) + ": ";
}

// Checks the class name and the attribute names of a box text before the
// host sees it, so that a typo gets the nearest names.
bool check_box_text(vxhost::Host& host, const std::string& text, std::string& error) {
    const std::string cls = first_word(text);
    if (cls.empty() || cls[0] == '@') return true; // the host explains these
    const auto classes = host.available_classes();
    if (std::find(classes.begin(), classes.end(), cls) == classes.end())
        return fail(error, "no such class: '" + cls + "'" + did_you_mean(cls, classes) +
                               "; vx list shows the classes");
    const vxhost::ClassInfo* c = host.load_class(cls, &error);
    if (!c) return false;
    std::vector<std::string> names;
    for (const auto& a : c->attributes)
        names.push_back(a.name);
    for (const Atom& a : vxhost::parse_atoms(text))
        if (a.kind == Atom::Symbol && a.s.size() > 1 && a.s[0] == '@' &&
            !c->attribute(a.s.substr(1)))
            return fail(error, cls + " has no attribute " + a.s.substr(1) +
                                   did_you_mean(a.s.substr(1), names));
    return true;
}

std::vector<std::string> messages_of(const vxhost::ClassInfo& c) {
    std::vector<std::string> m;
    for (const auto& name : c.methods)
        if (name != "dsp" && name != "dsp64" && name != "assist") m.push_back(name);
    if (!c.attributes.empty()) m.push_back("@ATTR VALUE");
    return m;
}

bool check_message(const RenderOptions& o, const Patch& p, const TimedMessage& m,
                   std::string& error) {
    const size_t k = m.box < 0 ? p.boxes.size() - 1 : size_t(m.box);
    if (k >= p.boxes.size())
        return fail(error, "message '" + m.text + "' is for box " + std::to_string(m.box + 1) +
                               ", but the chain has " + std::to_string(p.boxes.size()));
    const vxhost::Box& box = *p.boxes[k];
    const vxhost::ClassInfo& c = box.info();
    const std::string who = label(o, k, c.name);
    switch (m.kind) {
    case TimedMessage::attr_msg: {
        std::vector<std::string> names;
        for (const auto& a : c.attributes)
            names.push_back(a.name);
        if (!c.attribute(m.name))
            return fail(error, who + " has no attribute " + m.name + did_you_mean(m.name, names));
        if (m.atoms.size() != 1) return fail(error, "attribute " + m.name + " takes one value");
        return true;
    }
    case TimedMessage::float_msg:
    case TimedMessage::int_msg:
        if (m.inlet >= box.inlets())
            return fail(error, who + " has no inlet " + std::to_string(m.inlet));
        if (!c.has_method("float") && !c.has_method("int"))
            return fail(error, who + " does not take number messages");
        return true;
    case TimedMessage::named_msg:
        // An attribute's name alone sets it too ("high 3"), as the host allows.
        if (m.name == "dsp" || m.name == "dsp64" || m.name == "assist" ||
            (!c.has_method(m.name) && !c.attribute(m.name)))
            return fail(error, "unknown message '" + m.name + "' for " + who + " (it takes " +
                                   join(messages_of(c), ", ") + ")" +
                                   did_you_mean(m.name, messages_of(c)));
        // Every message of these classes takes numbers; seed takes one whole number.
        for (const Atom& a : m.atoms)
            if (!a.is_number())
                return fail(error, "message '" + m.text + "': '" + a.s + "' is not a number");
        if (m.name == "seed" &&
            (m.atoms.size() != 1 || m.atoms[0].number() != std::floor(m.atoms[0].number())))
            return fail(error, "seed takes one whole number, not '" + m.text + "'");
        return true;
    }
    return true;
}

void print_console(const vxhost::ConsoleLine& line) {
    const std::string who = line.class_name.empty() ? "host" : line.class_name;
    std::fprintf(stderr, "%s: %s%s\n", escaped(who).c_str(), line.is_error ? "error: " : "",
                 escaped(line.text).c_str());
}

// `echo`: the boxes' console lines go to stderr (not when they only check a Pd render).
bool build_patch(const RenderOptions& o, Patch& p, std::string& error, bool echo = true) {
    p.host = std::make_unique<vxhost::Host>();
    vxhost::Host& host = *p.host;
    host.set_sample_rate(float(o.rate));
    host.set_vector_size(int(o.vs));
    if (o.chain) host.set_chain(o.chain);
    host.set_in_place(o.in_place);
    for (size_t k = 0; k < o.boxes.size(); ++k)
        if (!check_box_text(host, o.boxes[k], error)) {
            error = prefix(o, k) + error;
            return false;
        }
    // Earlier takes: make and drop the whole chain K-1 times, so that each
    // box is the instance it would be in the K-th render since loading.
    for (long t = 1; t <= o.take; ++t) {
        if (t == o.take) host.clear_console(); // only the render's own boxes speak
        std::vector<std::unique_ptr<vxhost::Box>> made;
        for (size_t k = 0; k < o.boxes.size(); ++k) {
            auto box = host.create(o.boxes[k], &error);
            if (!box) {
                error = prefix(o, k) + error;
                return false;
            }
            made.push_back(std::move(box));
        }
        if (t == o.take) p.boxes = std::move(made);
    }
    p.connected.resize(p.boxes.size());
    for (size_t k = 0; k < p.boxes.size(); ++k)
        p.connected[k].assign(size_t(p.boxes[k]->signal_inlets()), false);
    for (size_t k = 0; k + 1 < p.boxes.size(); ++k) {
        const vxhost::Box& next = *p.boxes[k + 1];
        const int inlet = o.feeds[k];
        if (inlet >= next.signal_inlets())
            return fail(error, label(o, k + 1, next.info().name) + " has no signal inlet " +
                                   std::to_string(inlet) + " to take the outlet of box " +
                                   std::to_string(k + 1) +
                                   (next.signal_inlets()
                                        ? " (it has " + std::to_string(next.signal_inlets()) + ")"
                                        : " (it has none)"));
        p.connected[k + 1][size_t(inlet)] = true;
    }
    const vxhost::Box& first = *p.boxes[0];
    for (const auto& [inlet, text] : o.inputs) {
        const std::string who = label(o, 0, first.info().name);
        if (inlet >= first.signal_inlets())
            return fail(error, who + " has no signal inlet " + std::to_string(inlet) +
                                   (first.signal_inlets()
                                        ? " (it has " + std::to_string(first.signal_inlets()) + ")"
                                        : " (it has none)"));
        if (p.connected[0][size_t(inlet)])
            return fail(error, "inlet " + std::to_string(inlet) + " is given twice");
        p.connected[0][size_t(inlet)] = true;
        auto src = Source::parse(text, o.rate, o.total(), error);
        if (!src) return false;
        p.sources.push_back(std::move(src));
        p.source_inlets.push_back(int(inlet));
    }
    for (const TimedMessage& m : o.messages)
        if (!check_message(o, p, m, error)) return false;
    if (!echo) return true;
    // What the boxes wrote while they were made shows once the render is sure to run.
    for (const auto& line : host.console())
        print_console(line);
    host.clear_console();
    host.on_console(print_console);
    return true;
}

// ------------------------------------------------------------ step 3: run

struct Sinks {
    std::unique_ptr<SampleWriter> writer;
    LevelMeter meter;
    std::unique_ptr<Plot> plot;
    OutputFile png; // opened before the render, so that a bad name fails first
    bool put(const float* v, long n, std::string& error) {
        meter.add(v, n);
        if (plot) plot->add(v, n);
        return writer->write(v, n, error);
    }
};

bool open_sinks(const RenderOptions& o, Sinks& s, std::string& error) {
    OutputSpec spec;
    spec.path = o.out;
    spec.format = o.format.value_or(SampleFormat::float32);
    spec.header_rate = std::max(1L, long(std::llround(o.rate)));
    spec.frames = o.total();
    s.writer = open_output(spec, error);
    if (!s.writer) return false;
    if (!o.plot.empty()) {
        if (!s.png.open(o.plot, error)) return false;
        s.plot = std::make_unique<Plot>(o.total(), o.rate);
    }
    return true;
}

bool deliver(const RenderOptions& o, Patch& p, const TimedMessage& m, std::string& error) {
    const size_t k = m.box < 0 ? p.boxes.size() - 1 : size_t(m.box);
    vxhost::Box& box = *p.boxes[k];
    bool ok = true;
    switch (m.kind) {
    case TimedMessage::float_msg:
        ok = box.send_float(m.value, m.inlet, &error);
        break;
    case TimedMessage::int_msg:
        ok = box.send_int(int32_t(m.value), m.inlet, &error);
        break;
    case TimedMessage::attr_msg:
        ok = box.set_attr(m.name, m.atoms, &error);
        break;
    case TimedMessage::named_msg:
        ok = box.send_message(m.name, m.atoms, 0, &error);
        break;
    }
    if (!ok) error = prefix(o, k) + error;
    return ok;
}

bool finish(const RenderOptions& o, Sinks& s, const std::string& title, std::string& error) {
    // The plot is drawn before the output is completed, so a failure leaves neither.
    if (s.plot && !s.plot->draw(s.png, title, 1200, 800, error)) return false;
    if (!s.writer->finish(error)) return false;
    if (s.plot && !s.png.commit(error)) return false;
    if (!o.quiet) {
        std::fprintf(stderr, "level: %s\n", s.meter.report().c_str());
        const std::string w = s.meter.warning();
        if (!w.empty()) std::fprintf(stderr, "vx: %s\n", w.c_str());
    }
    return true;
}

std::string title_of(const RenderOptions& o) {
    std::string t;
    for (size_t k = 0; k < o.boxes.size(); ++k) {
        std::string b = o.boxes[k];
        b.erase(0, b.find_first_not_of(' '));
        b.erase(b.find_last_not_of(' ') + 1);
        t += (k ? " | " : "") + b;
    }
    return t;
}

bool run_pd(const RenderOptions& o, std::string& error);

} // namespace

bool run_render(const RenderOptions& o, std::string& error) {
    if (o.host == "pd") return run_pd(o, error);
    Patch patch;
    if (!build_patch(o, patch, error)) return false;

    Sinks sinks;
    if (!open_sinks(o, sinks, error)) return false;
    if (interrupted()) return fail(error, interruption_text());

    for (size_t k = 0; k < patch.boxes.size(); ++k)
        patch.boxes[k]->dsp(patch.connected[k]);
    std::vector<char> sent(o.messages.size(), 0);
    const long total = o.total(), vs = o.vs;
    const std::string last_class = patch.boxes.back()->info().name;
    const auto start = std::chrono::steady_clock::now();
    const bool tty = isatty(2);
    bool progress_shown = false;
    auto last_progress = start;
    for (long done = 0; done < total; done += vs) {
        if (interrupted()) return fail(error, interruption_text());
        for (size_t j = 0; j < o.messages.size(); ++j) {
            if (sent[j] || o.messages[j].time * o.rate > double(done)) continue;
            sent[j] = 1;
            if (!deliver(o, patch, o.messages[j], error)) return false;
        }
        for (size_t s = 0; s < patch.sources.size(); ++s)
            if (!patch.sources[s]->fill(patch.boxes[0]->input(patch.source_inlets[s]), done, vs,
                                        error))
                return false;
        for (size_t k = 0; k < patch.boxes.size(); ++k) {
            vxhost::Box& box = *patch.boxes[k];
            if (k > 0) std::copy_n(patch.boxes[k - 1]->output(), vs, box.input(o.feeds[k - 1]));
            if (!box.perform())
                return fail(error, label(o, k, box.info().name) + " has no perform routine");
        }
        if (!sinks.put(patch.boxes.back()->output(), std::min(vs, total - done), error))
            return false;
        if (tty) {
            const auto now = std::chrono::steady_clock::now();
            if (now - start > std::chrono::seconds(1) &&
                now - last_progress > std::chrono::milliseconds(200)) {
                std::fprintf(stderr, "\rrendering %s: %3d%%", last_class.c_str(),
                             int(100.0 * double(done) / double(total)));
                last_progress = now;
                progress_shown = true;
            }
        }
    }
    if (progress_shown) std::fprintf(stderr, "\rrendering %s: 100%%\n", last_class.c_str());
    for (size_t j = 0; j < o.messages.size(); ++j)
        if (!sent[j])
            std::fprintf(stderr, "vx: message '%s' at %g s falls after the end and was not sent\n",
                         escaped(o.messages[j].text).c_str(), o.messages[j].time);
    return finish(o, sinks, title_of(o), error);
}

namespace {

bool run_pd(const RenderOptions& o, std::string& error) {
#ifndef VX_HAVE_PD
    (void)o;
    return fail(error, "--host pd needs the Pd binding, which this build lacks (install "
                       "puredata-dev, then rebuild)");
#else
    // The box, its inputs and messages are checked in the stand-in host first,
    // so that errors read the same; the sources are generated here.
    Patch patch;
    if (!build_patch(o, patch, error, false)) return false;
    PdRender req;
    req.box = o.boxes[0];
    req.sr = o.rate;
    req.vs = int(o.vs);
    req.samples = o.total();
    for (size_t s = 0; s < patch.sources.size(); ++s) {
        std::vector<float> v(size_t(o.total()));
        if (!patch.sources[s]->fill(v.data(), 0, o.total(), error)) return false;
        req.inputs.emplace_back(patch.source_inlets[s], std::move(v));
    }
    for (const TimedMessage& m : o.messages)
        req.messages.emplace_back(m.time, m.text);
    req.on_console = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", escaped(line).c_str());
    };
    Sinks sinks;
    if (!open_sinks(o, sinks, error)) return false;
    std::vector<float> out;
    if (!pd_render(req, out, error)) return false;
    if (interrupted()) return fail(error, interruption_text());
    if (long(out.size()) != o.total())
        return fail(error, "Pd gave " + std::to_string(out.size()) + " samples, not " +
                               std::to_string(o.total()));
    if (!sinks.put(out.data(), long(out.size()), error)) return false;
    return finish(o, sinks, title_of(o) + " (in Pd)", error);
#endif
}

} // namespace

} // namespace vxtool
