#include "tools/render.h"

#include "tools/box_checks.h"
#include "tools/interrupt.h"
#include "tools/levels.h"
#include "tools/output.h"
#include "tools/sources.h"
#include "tools/text.h"
#ifdef VX_HAVE_PLOT
#include "tools/plot.h"
#endif
#ifdef VX_HAVE_PD
#include "tools/pd_render/pd_render.h"
#endif

#include "host/host.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

namespace vxtool {

using vxhost::Atom;

// ------------------------------------------------------------ the boxes, checked against their
// classes

namespace {

// The boxes of a render with their host. Members are destroyed in reverse
// order: the boxes before the host that made them.
struct Patch {
    std::unique_ptr<vxhost::Host> host;
    std::vector<std::unique_ptr<vxhost::Box>> boxes;
    std::vector<std::vector<bool>> connected; // per box, per signal inlet
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<int> source_inlets;
    std::vector<std::string> notes; // words of the boxes that their classes did not read
};

// Gives an empty string for blank text, since the extraction then leaves `w` as it was.
std::string first_word(const std::string& text) {
    std::istringstream in(text);
    std::string w;
    in >> w;
    return w;
}

// "vx.range~" for one box; "box 2 (vx.range~)" in a chain.
std::string label(const RenderOptions& o, size_t k, const std::string& cls) {
    if (o.boxes.size() == 1) return cls;
    // Boxes are counted from 1 for the reader, so index 0 prints as "box 1". Without a class name
    // the first word of the box text takes its place.
    return "box " + std::to_string(k + 1) + " (" + (cls.empty() ? first_word(o.boxes[k]) : cls) +
           ")";
}

// A single box needs no number to be found, so its errors stay without one.
std::string prefix(const RenderOptions& o, size_t k) {
    return o.boxes.size() == 1 ? "" : "box " + std::to_string(k + 1) + ": ";
}

ClassFacts facts_of(const vxhost::ClassInfo& c) {
    ClassFacts f{c.name, c.methods, {}};
    for (const auto& a : c.attributes)
        f.attributes.push_back(a.name);
    return f;
}

// Checks the class name and the attribute names of a box text before the
// host sees it, so that a typo gets the nearest names.
bool check_box_text(vxhost::Host& host, const std::string& text, std::string& error) {
    const std::string cls = first_word(text);
    if (cls.empty() || cls[0] == '@') return true; // the host explains these
    const auto classes = host.available_classes();
    if (std::find(classes.begin(), classes.end(), cls) == classes.end())
        return fail(error, unknown_class(cls, classes) + "; vx list shows the classes");
    const vxhost::ClassInfo* c = host.load_class(cls, &error);
    return c && check_attribute_words(facts_of(*c), text, error);
}

bool check_message(const RenderOptions& o, const Patch& p, const TimedMessage& m,
                   std::string& error) {
    const size_t k = m.box < 0 ? p.boxes.size() - 1 : size_t(m.box);
    if (k >= p.boxes.size())
        return fail(error, "message '" + m.text + "' is for box " + std::to_string(m.box + 1) +
                               ", but the chain has " + std::to_string(p.boxes.size()));
    const vxhost::Box& box = *p.boxes[k];
    const vxhost::ClassInfo& c = box.info();
    return vxtool::check_message(label(o, k, c.name), facts_of(c), box.inlets(), m, error);
}

// A line that carries no class name is shown as coming from the host.
void print_console(const vxhost::ConsoleLine& line) {
    const std::string who = line.class_name.empty() ? "host" : line.class_name;
    std::fprintf(stderr, "%s: %s%s\n", escaped(who).c_str(), line.is_error ? "error: " : "",
                 escaped(line.text).c_str());
}

std::string inlet_count(const vxhost::Box& b) {
    return b.signal_inlets() ? " (it has " + std::to_string(b.signal_inlets()) + ")"
                             : " (it has none)";
}

// Earlier takes: makes and drops the whole chain K-1 times, so that each
// box is the instance it would be in the K-th render since loading.
bool make_boxes(const RenderOptions& o, Patch& p, std::string& error) {
    vxhost::Host& host = *p.host;
    for (long t = 1; t <= o.take; ++t) {
        if (t == o.take) host.clear_console(); // only the render's own boxes speak
        std::vector<std::unique_ptr<vxhost::Box>> made;
        for (size_t k = 0; k < o.boxes.size(); ++k) {
            // A box is made in milliseconds; a thousand takes or boxes are not.
            if (interrupted()) return fail(error, interruption_text());
            auto box = host.create(o.boxes[k], &error);
            if (!box) {
                error = prefix(o, k) + error;
                return false;
            }
            made.push_back(std::move(box));
        }
        if (t == o.take) p.boxes = std::move(made);
    }
    for (size_t k = 0; k < p.boxes.size(); ++k) {
        const vxhost::ClassInfo& c = p.boxes[k]->info();
        std::vector<std::string> words, attributes;
        std::istringstream in(o.boxes[k]);
        for (std::string w; in >> w;)
            words.push_back(w);
        if (!words.empty()) words.erase(words.begin()); // the class name
        for (const auto& a : c.attributes)
            attributes.push_back(a.name);
        for (std::string& n : unread_notes(label(o, k, c.name), c.name, words,
                                           p.boxes[k]->unread_args(), attributes))
            p.notes.push_back(std::move(n));
    }
    return true;
}

// Marks the inlets that the chain feeds.
bool connect_chain(const RenderOptions& o, Patch& p, std::string& error) {
    // Every inlet of every box starts as unconnected. attach_sources relies on this sizing, so it
    // has to run later.
    p.connected.resize(p.boxes.size());
    for (size_t k = 0; k < p.boxes.size(); ++k)
        p.connected[k].assign(size_t(p.boxes[k]->signal_inlets()), false);
    // feeds[k] belongs to the joint between box k and box k + 1, so there is one fewer than there
    // are boxes. For "A |2 B" feeds[0] is 2 and connected[1][2] becomes true.
    for (size_t k = 0; k + 1 < p.boxes.size(); ++k) {
        const vxhost::Box& next = *p.boxes[k + 1];
        const int inlet = o.feeds[k];
        if (inlet >= next.signal_inlets())
            return fail(error, label(o, k + 1, next.info().name) + " has no signal inlet " +
                                   std::to_string(inlet) + " to take the outlet of box " +
                                   std::to_string(k + 1) + inlet_count(next));
        p.connected[k + 1][size_t(inlet)] = true;
    }
    return true;
}

// The sources of the first box's inlets.
bool attach_sources(const RenderOptions& o, Patch& p, std::string& error) {
    const vxhost::Box& first = *p.boxes[0];
    for (const auto& [inlet, text] : o.inputs) {
        const std::string who = label(o, 0, first.info().name);
        if (inlet >= first.signal_inlets())
            return fail(error,
                        who + " has no signal inlet " + std::to_string(inlet) + inlet_count(first));
        // The chain never feeds box 0, so a mark that is already set can only come from an earlier
        // input for the same inlet.
        if (p.connected[0][size_t(inlet)])
            return fail(error, "inlet " + std::to_string(inlet) + " is given twice");
        p.connected[0][size_t(inlet)] = true;
        auto src = Source::parse(text, o.rate, o.total(), error);
        if (!src) return false;
        // Both lists grow together and only after the source has parsed, which keeps their indices
        // aligned.
        p.sources.push_back(std::move(src));
        p.source_inlets.push_back(int(inlet));
    }
    return true;
}

// --seed N: "seed N" at time 0 to every box that takes seed, at the place
// of --seed among the messages.
bool add_seed_messages(RenderOptions& o, const Patch& p, std::string& error) {
    if (!o.seed) return true;
    std::vector<TimedMessage> seeds;
    for (size_t k = 0; k < p.boxes.size(); ++k) {
        if (!p.boxes[k]->info().has_method("seed")) continue;
        TimedMessage m;
        if (!parse_message(0, "seed " + std::to_string(*o.seed), m, error)) return false;
        m.box = o.boxes.size() == 1 ? -1 : int(k);
        seeds.push_back(m);
    }
    if (seeds.empty())
        return fail(error,
                    "--seed " + std::to_string(*o.seed) + ": " +
                        (p.boxes.size() == 1 ? p.boxes[0]->info().name + " takes no seed"
                                             : std::string("no box of the chain takes seed")) +
                        " (only the classes with a generator do; vx info shows which)");
    o.messages.insert(o.messages.begin() + long(std::min(o.seed_at, o.messages.size())),
                      seeds.begin(), seeds.end());
    o.seed.reset();
    return true;
}

// `echo`: the boxes' console lines go to stderr (not when they only check a Pd render).
bool build_patch(RenderOptions& o, const RenderSetup& setup, Patch& p, std::string& error,
                 bool echo = true) {
    p.host = setup.plugin_path.empty() ? std::make_unique<vxhost::Host>()
                                       : std::make_unique<vxhost::Host>(setup.plugin_path);
    vxhost::Host& host = *p.host;
    host.set_sample_rate(float(o.rate));
    if (o.host_rate) host.set_host_sample_rate(float(*o.host_rate));
    host.set_vector_size(int(o.vs));
    if (o.chain) host.set_chain(o.chain);
    host.set_in_place(o.in_place);
    for (size_t k = 0; k < o.boxes.size(); ++k)
        if (!check_box_text(host, o.boxes[k], error)) {
            error = prefix(o, k) + error;
            return false;
        }
    if (!make_boxes(o, p, error) || !connect_chain(o, p, error) || !attach_sources(o, p, error) ||
        !add_seed_messages(o, p, error))
        return false;
    for (const TimedMessage& m : o.messages)
        if (!check_message(o, p, m, error)) return false;
    if (!o.quiet)
        for (const std::string& n : p.notes)
            std::fprintf(stderr, "%s: note: %s\n", setup.program.c_str(), n.c_str());
    if (!echo) return true;
    // What the boxes wrote while they were made shows once the render is sure to run.
    for (const auto& line : host.console())
        if (!o.quiet || line.is_error) print_console(line); // --quiet keeps errors only
    host.clear_console();
    if (o.quiet)
        host.on_console([](const vxhost::ConsoleLine& line) {
            if (line.is_error) print_console(line);
        });
    else
        host.on_console(print_console);
    return true;
}

// ------------------------------------------------------------ the render

// Where the last box's output goes: --gain and --fade first (only when
// given, so that without them every sample is written as the box made it),
// then the level meter, the plot and the writer, which clips PCM formats.
struct Sinks {
    std::unique_ptr<SampleWriter> writer;
    LevelMeter meter;
#ifdef VX_HAVE_PLOT
    std::unique_ptr<Plot> plot;
    OutputFile png; // opened before the render, so that a bad name fails first
#endif
    bool shaping = false;
    double gain = 1; // factor of --gain
    double fade = 0; // samples of each fade; 0: none
    long total = 0;  // samples of the render
    long done = 0;   // samples put so far
    std::vector<float> shaped;
    bool put(const float* v, long n, std::string& error) {
        if (shaping) {
            shaped.resize(size_t(n));
            for (long i = 0; i < n; ++i) {
                const long at = done + i;
                // The fade's factor rises from 0 at the first sample to 1 and
                // falls back to 0 at the last; overlapping fades take the lower.
                double ramp = 1;
                if (fade > 0)
                    ramp = std::min({1.0, double(at) / fade, double(total - 1 - at) / fade});
                shaped[size_t(i)] = float(double(v[i]) * (gain * ramp));
            }
            v = shaped.data();
        }
        done += n;
        meter.add(v, n);
#ifdef VX_HAVE_PLOT
        if (plot) plot->add(v, n);
#endif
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
    s.total = o.total();
    s.shaping = o.gain_db || o.fade_seconds;
    if (o.gain_db) s.gain = std::pow(10.0, *o.gain_db / 20.0);
    if (o.fade_seconds) s.fade = std::round(*o.fade_seconds * o.rate);
#ifdef VX_HAVE_PLOT
    if (!o.plot.empty()) {
        if (!s.png.open(o.plot, error)) return false;
        s.plot = std::make_unique<Plot>(o.total(), o.rate);
    }
#endif
    return true;
}

// Sends one message by the call that fits its kind. check_message has passed it before, so a
// failure here is a refusal by the box or the host at the time of sending.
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

bool finish(const RenderOptions& o, const RenderSetup& setup, Sinks& s, const std::string& title,
            std::string& error) {
#ifdef VX_HAVE_PLOT
    // The plot is drawn before the output is completed, so a failure leaves neither.
    if (s.plot && !s.plot->draw(s.png, title, 1200, 800, error)) return false;
#else
    (void)title;
#endif
    if (!s.writer->finish(error)) return false;
#ifdef VX_HAVE_PLOT
    // Committed last, so the picture appears only once the sample file has been completed.
    if (s.plot && !s.png.commit(error)) return false;
#endif
    // The warning belongs to the report, so --quiet drops both.
    if (!o.quiet) {
        std::fprintf(stderr, "level: %s\n", s.meter.report().c_str());
        const std::string w = s.meter.warning();
        if (!w.empty()) std::fprintf(stderr, "%s: %s\n", setup.program.c_str(), w.c_str());
    }
    return true;
}

// Joins the trimmed box texts for the heading of the plot. Inlet numbers do not show, because
// split_chain has already cut them off: "A |2 B" gives "A | B".
std::string title_of(const RenderOptions& o) {
    std::string t;
    for (size_t k = 0; k < o.boxes.size(); ++k) {
        std::string b = o.boxes[k];
        b.erase(0, b.find_first_not_of(' '));
        // A text of spaces only was emptied by the erase above. The search then gives npos, npos +
        // 1 wraps to 0, and erasing from 0 is valid on an empty string.
        b.erase(b.find_last_not_of(' ') + 1);
        t += (k ? " | " : "") + b;
    }
    return t;
}

// "rendering CLASS: NN%" on a terminal, for renders that take over a second.
class Progress {
  public:
    // Descriptor 2 is stderr. When that is not a terminal, show returns at once and shown_ stays
    // false, so finish prints nothing either.
    explicit Progress(std::string what) : what_(std::move(what)), tty_(isatty(2)) {}
    void show(long done, long total) {
        if (!tty_) return;
        const auto now = std::chrono::steady_clock::now();
        // Silent for the first second, then at most one update in 200 ms, so that small vectors do
        // not cause a print each.
        if (now - start_ <= std::chrono::seconds(1) ||
            now - last_ <= std::chrono::milliseconds(200))
            return;
        // The carriage return rewrites the same terminal line; the newline comes only from finish.
        std::fprintf(stderr, "\rrendering %s: %3d%%", what_.c_str(),
                     int(100.0 * double(done) / double(total)));
        last_ = now;
        shown_ = true;
    }
    void finish() {
        if (shown_) std::fprintf(stderr, "\rrendering %s: 100%%\n", what_.c_str());
    }

  private:
    std::string what_;
    bool tty_;
    bool shown_ = false;
    // last_ is initialised from start_, so start_ has to be declared before it.
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_ = start_;
};

// One vector: the sources, then each box in chain order.
bool perform_vector(const RenderOptions& o, Patch& p, long done, std::string& error) {
    // `done` is the absolute position in the render. A whole vector is asked for even when the
    // render ends inside it; run_render cuts off the excess when it writes.
    for (size_t s = 0; s < p.sources.size(); ++s)
        if (!p.sources[s]->fill(p.boxes[0]->input(p.source_inlets[s]), done, o.vs, error))
            return false;
    for (size_t k = 0; k < p.boxes.size(); ++k) {
        vxhost::Box& box = *p.boxes[k];
        // Box k gets what box k - 1 has computed in this same pass, so the chain adds no vector of
        // delay. Going through the boxes in any other order would break that.
        if (k > 0) std::copy_n(p.boxes[k - 1]->output(), o.vs, box.input(o.feeds[k - 1]));
        if (!box.perform())
            return fail(error, label(o, k, box.info().name) + " has no perform routine");
    }
    return true;
}

bool run_pd(const RenderOptions& o, const RenderSetup& setup, std::string& error);

} // namespace

bool run_render(const RenderOptions& given, const RenderSetup& setup, std::string& error) {
    if (given.host == "pd") return run_pd(given, setup, error);
    RenderOptions o = given; // its messages complete once the boxes are known
    Patch patch;
    if (!build_patch(o, setup, patch, error)) return false;
    Sinks sinks;
    if (!open_sinks(o, sinks, error)) return false;
    if (interrupted()) return fail(error, interruption_text());

    // Each box gets one dsp call, after all connections are known and before the first message or
    // vector.
    for (size_t k = 0; k < patch.boxes.size(); ++k)
        patch.boxes[k]->dsp(patch.connected[k]);
    // Holds indices into o.messages, so that list must not change from here on.
    const std::vector<size_t> order = delivery_order(o.messages);
    // A message is due once its time in samples is not after the vector's start: one at 0.001 s is
    // at sample 44.1 at 44100 Hz, so with vectors of 64 it goes out before the vector starting at
    // 64.
    size_t next = 0; // in `order`: the first message not yet sent
    const long total = o.total();
    Progress progress(patch.boxes.back()->info().name);
    for (long done = 0; done < total; done += o.vs) {
        if (interrupted()) return fail(error, interruption_text());
        // Every message due by this vector, in time order.
        for (; next < order.size() && o.messages[order[next]].time * o.rate <= double(done); ++next)
            if (!deliver(o, patch, o.messages[order[next]], error)) return false;
        if (!perform_vector(o, patch, done, error)) return false;
        // The last vector is computed in full but written in part: with 100 samples and vectors of
        // 64, `done` is 0 and then 64, and the second write takes 36.
        if (!sinks.put(patch.boxes.back()->output(), std::min(o.vs, total - done), error))
            return false;
        progress.show(done, total);
    }
    progress.finish();
    // `next` carries on from the loop, so just the unsent messages are named. They do not make the
    // render fail.
    for (; next < order.size(); ++next) {
        const TimedMessage& m = o.messages[order[next]];
        std::fprintf(stderr, "%s: message '%s' at %g s falls after the end and was not sent\n",
                     setup.program.c_str(), escaped(m.text).c_str(), m.time);
    }
    return finish(o, setup, sinks, title_of(o), error);
}

int render_command(const std::string& usage_name, const std::vector<std::string>& args,
                   const RenderSetup& setup) {
    RenderOptions o;
    std::string error;
    // For a valid line without help the first test is false while `error` is still empty, and that
    // is what lets the second branch start the render.
    if (parse_render(args, o, error) && o.help) {
        const std::string usage = render_usage(usage_name);
        // Help counts as success only once it is written and flushed; otherwise the command ends
        // with the error below and code 2.
        if (std::fputs(usage.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
        error = "cannot write to standard output";
    } else if (error.empty() && run_render(o, setup, error)) {
        return 0;
    }
    std::fprintf(stderr, "%s: %s\n", setup.program.c_str(), escaped(error).c_str());
    return 2;
}

namespace {

bool run_pd(const RenderOptions& given, const RenderSetup& setup, std::string& error) {
#ifndef VX_HAVE_PD
    (void)given;
    (void)setup;
    // The option parser accepts "pd" in every build, so a build without the binding has to refuse
    // it here.
    return fail(error, "--host pd needs the Pd binding, which this build lacks (install "
                       "puredata-dev, then rebuild)");
#else
    // The box, its inputs and messages are checked in the stand-in host first,
    // so that errors read the same; the sources are generated here.
    RenderOptions o = given;
    Patch patch;
    // This patch serves for its checks and its sources; its boxes get no dsp or perform call on
    // this path.
    if (!build_patch(o, setup, patch, error, false)) return false;
    PdRender req;
    req.box = o.boxes[0];
    req.sr = o.rate;
    req.vs = int(o.vs);
    req.samples = o.total();
    // The sources stream into Pd piece by piece, and its output into the sinks.
    for (size_t s = 0; s < patch.sources.size(); ++s) {
        // The patch keeps ownership and outlives the pd_render call, so the plain pointer in the
        // callback stays valid.
        Source* src = patch.sources[s].get();
        req.streams.emplace_back(patch.source_inlets[s],
                                 [src](float* out, long index, long n, std::string& why) {
                                     return src->fill(out, index, n, why);
                                 });
    }
    for (size_t j : delivery_order(o.messages))
        req.messages.emplace_back(o.messages[j].time, o.messages[j].text);
    // Only the text of a line arrives here, so its "error: " prefix decides what --quiet lets
    // through.
    req.on_console = [quiet = o.quiet](const std::string& line) {
        if (!quiet || line.rfind("error: ", 0) == 0)
            std::fprintf(stderr, "%s\n", escaped(line).c_str());
    };
    Sinks sinks;
    if (!open_sinks(o, sinks, error)) return false;
    // Holds a reference to the local sinks, so it may be called only while this function is
    // running.
    req.on_output = [&sinks](const float* v, long n, std::string& why) {
        return sinks.put(v, n, why);
    };
    Progress progress(patch.boxes[0]->info().name + " in Pd");
    req.on_progress = [&progress](long done, long total) { progress.show(done, total); };
    // Null while the render may go on, otherwise the reason for stopping.
    req.stop = []() -> const char* { return interrupted() ? interruption_text() : nullptr; };
    // Nothing here reads this vector; the samples arrive through on_output.
    std::vector<float> unused;
    if (!pd_render(req, unused, error)) return false;
    progress.finish();
    return finish(o, setup, sinks, title_of(o) + " (in Pd)", error);
#endif
}

} // namespace

} // namespace vxtool
