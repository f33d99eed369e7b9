/*
 * Turns the arguments of a render command into a RenderOptions, or into a reason why they make no
 * sense. parse_render cuts the first argument into a chain of boxes, then looks up each later
 * argument in one table of options, whose handlers check a value and store it. Checks that depend
 * on several options wait until the whole line is read, since options may come in any order. The
 * same table also gives the help text and the suggestions for a mistyped name. No box is loaded at
 * this stage, so inlet numbers and messages are tested against the real classes later, in
 * build_patch.
 */
#include "tools/render_options.h"

#include "tools/output.h"
#include "tools/sources.h"
#include "tools/text.h"
#ifdef VX_HAVE_PLOT
#include "tools/plot.h"
#endif

#include <algorithm>
#include <cmath>
#include <sstream>

namespace vxtool {

namespace {

// Bounds --seconds and --fade directly, and through check_together the length that --samples
// gives.
constexpr double max_seconds = 3600.0;
constexpr double max_rate = 768000.0;
constexpr long max_vector = 16384;
// make_boxes builds the whole chain once per take, so this also bounds that work.
constexpr long max_take = 100000;

// What an option's handler sees: the options, the option's value (empty
// for a flag) and the rest of the command line, for options that take more.
struct Cursor {
    const std::vector<std::string>& args;
    // A reference to the loop index of parse_render: a handler that advances it makes the loop go
    // on after the words it took.
    size_t& i; // the last argument consumed
};
using Apply = bool (*)(RenderOptions& o, const std::string& v, Cursor& c, std::string& error);

// One row serves parsing, help and suggestions. A non-null `value` is more than help text: it
// makes parse_render take the next argument and pass it to `apply`.
struct Option {
    const char* name;
    const char* alias; // or null
    const char* value; // shown in the help; null for a flag
    const char* help;  // lines separated by '\n'
    Apply apply;
};

// Writes `out` only on success, so a caller's default survives a bad number.
bool number_arg(const std::string& option, const std::string& value, double& out,
                std::string& error) {
    const auto v = to_number(value);
    if (!v) return fail(error, option + " needs a number, not '" + value + "'");
    out = *v;
    return true;
}

bool set_seconds(RenderOptions& o, const std::string& v, Cursor&, std::string& error) {
    // Only the other option is refused; a repeated --seconds replaces the earlier one.
    if (o.samples) return fail(error, "give --seconds or --samples, not both");
    double s = 0;
    if (!number_arg("--seconds", v, s, error)) return false;
    if (s < 0 || s > max_seconds)
        return fail(error, "--seconds must be between 0 and " + std::to_string(int(max_seconds)));
    o.seconds = s;
    return true;
}

bool set_samples(RenderOptions& o, const std::string& v, Cursor&, std::string& error) {
    if (o.seconds) return fail(error, "give --seconds or --samples, not both");
    const auto n = to_integer(v);
    if (!n) return fail(error, "--samples needs a whole number, not '" + v + "'");
    if (*n < 0) return fail(error, "--samples must not be negative");
    // No upper limit here, because the longest count depends on the rate and --sr may still
    // follow; check_together tests it.
    o.samples = *n;
    return true;
}

bool set_rate(RenderOptions& o, const std::string& v, Cursor&, std::string& error) {
    if (!number_arg("--sr", v, o.rate, error)) return false;
    // The negated comparison also refuses NaN. The float test is there because build_patch hands
    // the host a float: 1e-50 is above 0 as a double but becomes 0 as a float.
    if (!(o.rate > 0) || o.rate > max_rate || !(float(o.rate) > 0))
        return fail(error, "--sr must be a rate in Hz above 0 and at most 768000, not " + v);
    return true;
}

bool set_host_rate(RenderOptions& o, const std::string& v, Cursor&, std::string& error) {
    double rate = 0;
    if (!number_arg("--host-sr", v, rate, error)) return false;
    if (!(rate > 0) || rate > max_rate || !(float(rate) > 0))
        return fail(error, "--host-sr must be a rate in Hz above 0 and at most 768000, not " + v);
    // Stays unset unless the option is given, and then build_patch leaves the host's own rate
    // alone.
    o.host_rate = rate;
    return true;
}

bool set_vs(RenderOptions& o, const std::string& v, Cursor&, std::string& error) {
    const auto n = to_integer(v);
    if (!n) return fail(error, "--vs needs a whole number, not '" + v + "'");
    // The lower bound keeps the render loop moving, since it advances by `vs` samples a turn; the
    // upper one lets the later casts to int keep the value.
    if (*n < 1 || *n > max_vector)
        return fail(error, "--vs must be between 1 and " + std::to_string(max_vector));
    o.vs = *n;
    return true;
}

bool set_out(RenderOptions& o, const std::string& v, Cursor&, std::string& error) {
    if (v.empty()) return fail(error, "--out needs a file name, or - for text");
    o.out = v;
    return true;
}

bool set_format(RenderOptions& o, const std::string& v, Cursor&, std::string& error) {
    SampleFormat f;
    if (!parse_format(v, f))
        return fail(error, "--format is float, pcm16 or pcm24, not '" + v + "'" +
                               did_you_mean(v, {"float", "pcm16", "pcm24"}));
    // Left unset without the option, so that check_together can tell a given --format from the
    // float32 that open_sinks falls back to.
    o.format = f;
    return true;
}

bool add_input(RenderOptions& o, const std::string& v, Cursor&, std::string& error) {
    // Only the first '=' separates, so the source may hold more of them: "0=file:a=b.wav" gives
    // inlet 0 and "file:a=b.wav".
    const size_t eq = v.find('=');
    if (eq == std::string::npos) return fail(error, "--in needs INLET=SOURCE, not '" + v + "'");
    const auto inlet = to_integer(v.substr(0, eq));
    // A coarse limit that keeps the later casts to int and size_t exact; whether the box has the
    // inlet is known only in attach_sources.
    if (!inlet || *inlet < 0 || *inlet > 1000)
        return fail(error, "--in: inlet must be a number, not '" + v.substr(0, eq) + "'");
    // The source text is kept as it is. attach_sources parses it once rate and length are final,
    // and refuses an inlet that is given twice.
    o.inputs.emplace_back(*inlet, v.substr(eq + 1));
    return true;
}

// --at T MESSAGE: the message is every following argument up to the next option.
bool add_message(RenderOptions& o, const std::string& v, Cursor& c, std::string& error) {
    double t = 0;
    if (!number_arg("--at", v, t, error)) return false;
    if (t < 0) return fail(error, "--at time must not be negative");
    std::vector<std::string> words;
    // Looks one argument ahead, so that the option ending the message is left for parse_render.
    // Only a double dash ends it: the -3 in "--at 1 float -3" belongs to the message.
    while (c.i + 1 < c.args.size() && c.args[c.i + 1].rfind("--", 0) != 0) {
        // Splitting each argument again makes a quoted "float 3" and the two arguments float 3 the
        // same message.
        std::istringstream ss(c.args[++c.i]);
        for (std::string w; ss >> w;)
            words.push_back(w);
    }
    TimedMessage m;
    if (!parse_message(t, words, m, error)) return false;
    o.messages.push_back(m);
    return true;
}

bool set_take(RenderOptions& o, const std::string& v, Cursor&, std::string& error) {
    const auto k = to_integer(v);
    if (!k || *k < 1 || *k > max_take)
        return fail(error, "--take needs a whole number from 1 to " + std::to_string(max_take) +
                               ", not '" + v + "'");
    o.take = *k;
    return true;
}

bool set_chain(RenderOptions& o, const std::string& v, Cursor&, std::string& error) {
    if (v != "32" && v != "64") return fail(error, "--chain is 32 or 64, not '" + v + "'");
    // build_patch calls set_chain only for a non-zero value, so without this option the host keeps
    // its default.
    o.chain = v == "32" ? 32 : 64;
    return true;
}

bool set_in_place(RenderOptions& o, const std::string&, Cursor&, std::string&) {
    o.in_place = true;
    return true;
}

bool set_host(RenderOptions& o, const std::string& v, Cursor&, std::string& error) {
    if (v != "stand-in" && v != "pd")
        return fail(error, "--host is stand-in or pd, not '" + v + "'" +
                               did_you_mean(v, {"stand-in", "pd"}));
    o.host = v;
    return true;
}

// The option keeps its row in a build without plots, so that the user gets this reason and not
// "unknown option"; render_usage finds the row by this handler to leave it out of the help.
bool set_plot(RenderOptions& o, const std::string& v, Cursor&, std::string& error) {
#ifdef VX_HAVE_PLOT
    if (v.empty()) return fail(error, "--plot needs a file name");
    o.plot = v;
    return true;
#else
    (void)o;
    return fail(error, "--plot " + v + ": this renderer does not draw (the vx tool on Linux does)");
#endif
}

bool set_seed(RenderOptions& o, const std::string& v, Cursor&, std::string& error) {
    const auto n = to_integer(v);
    if (!n) return fail(error, "--seed needs a whole number, not '" + v + "'");
    if (o.seed) return fail(error, "--seed is given twice");
    o.seed = *n;
    // Remembers how many messages came before, as later --at options add more. With one --at
    // before --seed this is 1, and add_seed_messages inserts the seeds after that message.
    o.seed_at = o.messages.size();
    return true;
}

bool set_gain(RenderOptions& o, const std::string& v, Cursor&, std::string& error) {
    double db = 0;
    if (!number_arg("--gain", v, db, error)) return false;
    // open_sinks turns this into the factor 10^(dB/20), so the range spans factors from 1e-10 to
    // 1e10.
    if (db < -200 || db > 200)
        return fail(error, "--gain must be between -200 and 200 dB, not " + v);
    // Being set is what counts: with --gain 0 the samples still go through the shaping step, with
    // factor 1.
    o.gain_db = db;
    return true;
}

bool set_fade(RenderOptions& o, const std::string& v, Cursor&, std::string& error) {
    double s = 0;
    if (!number_arg("--fade", v, s, error)) return false;
    if (s < 0 || s > max_seconds)
        return fail(error, "--fade must be between 0 and " + std::to_string(int(max_seconds)) +
                               " seconds, not " + v);
    // Kept in seconds, because --sr may come later; open_sinks converts it to samples.
    o.fade_seconds = s;
    return true;
}

bool set_quiet(RenderOptions& o, const std::string&, Cursor&, std::string&) {
    o.quiet = true;
    return true;
}

// The help lists the rows in this order. Limits such as 3600 and 16384 are plain text here, so a
// change to the max_ constants has to be made in both places.
const Option options[] = {
    {"--out", nullptr, "FILE.wav",
     "a mono WAV file (written under a temporary name, then\n"
     "renamed); a device or FIFO is written straight through\n"
     "--out - gives text: one sample per line (%.9g); one --out is required;\n"
     "never an input of the call or the --plot file",
     set_out},
    {"--seconds", nullptr, "S", "length in seconds (default 1; at most 3600)", set_seconds},
    {"--samples", nullptr, "N", "length in samples (instead of --seconds)", set_samples},
    {"--sr", nullptr, "RATE",
     "sample rate in Hz, fractional allowed (default 44100;\nabove 0, at most 768000)", set_rate},
    {"--host-sr", nullptr, "RATE",
     "the host's own rate, what sys_getsr answers, while the\n"
     "chain runs at --sr, as in a resampled subpatch (default:\n"
     "the --sr rate)",
     set_host_rate},
    {"--vs", nullptr, "SIZE", "vector size (default 64; 1 to 16384)", set_vs},
    {"--format", nullptr, "F",
     "float (default), pcm16 or pcm24 (the name stays .wav, or\nhas no extension)", set_format},
    {"--in", nullptr, "INLET=SOURCE",
     "feeds a signal inlet of the first box (0 is the left one);\n"
     "SOURCE: const:V, sine:FREQ[:AMP], saw:FREQ[:AMP],\n"
     "square:FREQ[:AMP], phasor:FREQ[:AMP], impulse[:AMP],\n"
     "noise[:AMP], line:FROM:TO, or a WAV file at the render's rate\n"
     "(file:PATH for any name)\n"
     "(AMP defaults to 1; inlets without a source are unconnected)",
     add_input},
    {"--at", nullptr, "T MESSAGE",
     "sends MESSAGE before the first vector at or after T\n"
     "seconds: float V [INLET], int V [INLET], @attr VALUE,\n"
     "seed N, or any message the class takes; to the last box,\n"
     "or to box K (from 1) as \"K: MESSAGE\"; messages due before\n"
     "one vector arrive in time order, equal times as given",
     add_message},
    {"--take", nullptr, "K",
     "the K-th instance of each box since the plug-in was\n"
     "loaded (default 1); takes differ, each is reproducible",
     set_take},
    {"--chain", nullptr, "32|64",
     "the signal chain: 64 (default) calls dsp64 where a class\nhas it, 32 always the 32-bit dsp",
     set_chain},
    {"--inplace", nullptr, nullptr, "each outlet shares its box's last signal inlet's vector",
     set_in_place},
    {"--host", nullptr, "stand-in|pd", "render in the stand-in host (default) or inside Pd",
     set_host},
    {"--plot", nullptr, "FILE.png", "also draws the waveform and the spectrum", set_plot},
    {"--seed", nullptr, "N",
     "sends seed N at time 0 to every box that takes seed (the\n"
     "generators); the same as --at 0 \"seed N\" for one box",
     set_seed},
    {"--gain", nullptr, "DB",
     "multiplies the output by DB decibels (-200 to 200) before\n"
     "it is measured, drawn and written; off by default",
     set_gain},
    {"--fade", nullptr, "SECONDS",
     "linear fades in and out, each SECONDS long, after --gain;\n"
     "off by default (pcm16 and pcm24 clip after both)",
     set_fade},
    {"--quiet", "-q", nullptr,
     "no level report and no console lines of the boxes on\n"
     "stderr; errors still show",
     set_quiet},
};

// Matches whole names only, with no abbreviations; null means unknown. The pointer is into the
// static table, so it stays valid.
const Option* find_option(const std::string& name) {
    for (const Option& o : options)
        if (name == o.name || (o.alias && name == o.alias)) return &o;
    return nullptr;
}

std::vector<std::string> option_names() {
    std::vector<std::string> names;
    for (const Option& o : options)
        names.push_back(o.name);
    // Added by hand, because parse_render handles --help itself and the table has no row for it.
    names.push_back("--help");
    return names;
}

// One option's help: its name and value, then its lines in a column.
std::string option_help(const Option& o) {
    std::string head = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
    std::string s;
    std::istringstream lines(o.help);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        std::string lead = first ? head : "";
        // Pads to column 23, where the hand-written lines of render_usage also start their text.
        // The head "  --out FILE.wav" has 16 characters and gets 7 spaces; a head of 23 or more
        // still gets one. Later lines start from an empty lead and get 23 spaces.
        lead.resize(std::max<size_t>(lead.size() + 1, 23), ' ');
        s += lead + line + "\n";
        first = false;
    }
    return s;
}

// Checks that need the whole command line.
bool check_together(RenderOptions& o, std::string& error) {
    if (o.out.empty()) return fail(error, "render needs --out FILE.wav, or --out - for text");
    // Text output has a fixed form, so a sample format would have no effect.
    if (o.out == "-" && o.format)
        return fail(error, "--format applies to WAV output, not to --out -");
    // Collects the files that the sources read, so that check_outputs can compare them with the
    // files to be written before anything is opened.
    std::vector<std::string> inputs;
    for (const auto& in : o.inputs)
        if (const std::string f = Source::file_of(in.second); !f.empty()) inputs.push_back(f);
    std::vector<NamedOutput> outputs{{NamedOutput::wav, o.out, "--out"}};
    if (!o.plot.empty()) outputs.push_back({NamedOutput::png, o.plot, "--plot"});
    if (!check_outputs(inputs, outputs, error)) return false;
    // Covers --samples, which has no limit of its own: at 44100 Hz the longest render is 158760000
    // samples.
    if (double(o.total()) > max_seconds * o.rate)
        return fail(error,
                    "render length is above " + std::to_string(int(max_seconds)) + " seconds");
    // The remaining checks refuse what run_pd does not pass on to Pd.
    if (o.host != "pd") return true;
    // run_pd sends only the first box, so the rest of a chain would be dropped.
    if (o.boxes.size() > 1) return fail(error, "--host pd renders one box, not a chain");
    if (o.take != 1) return fail(error, "--take is not available with --host pd");
    // An explicit --chain 64 passes.
    if (o.chain == 32) return fail(error, "--chain 32 is not available with --host pd");
    if (o.host_rate)
        return fail(error, "--host-sr is not available with --host pd (Pd resamples a subpatch "
                           "by whole factors, with block~)");
    if (o.in_place)
        return fail(error, "--inplace is implied with --host pd (Pd always shares vectors)");
    return true;
}

// Splits box text at '|': "A |2 B" gives boxes A and B, B fed at inlet 2.
bool split_chain(const std::string& text, RenderOptions& o, std::string& error) {
    size_t start = 0;
    // The inlet for the box read next; it starts at 0, the left one, and is set again after each
    // bar.
    int feed = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        std::string part =
            text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        // Skipped for the first box, so there is one feed fewer than boxes: feeds[k] is the inlet
        // of box k + 1, as connect_chain and perform_vector read it.
        if (!o.boxes.empty()) o.feeds.push_back(feed);
        const bool blank = part.find_first_not_of(" \t") == std::string::npos;
        // A blank text without any bar is let through as one box, because check_box_text leaves
        // that case to the host to explain.
        if (blank && (bar != std::string::npos || !o.boxes.empty()))
            return fail(error,
                        "box " + std::to_string(o.boxes.size() + 1) + " of the chain is empty");
        // Spaces around the text are kept: "A |2 B" gives "A " and " B", with feeds {2}.
        o.boxes.push_back(part);
        if (bar == std::string::npos) return true;
        start = bar + 1;
        feed = 0;
        // A number glued to the bar is the inlet: the whole word must be one.
        if (start < text.size() && (std::isdigit(static_cast<unsigned char>(text[start])) ||
                                    text[start] == '-' || text[start] == '+')) {
            // When the number ends the text, find_first_of gives npos and the minimum turns it
            // into the text's length. "A |2" then leaves an empty part, refused on the next turn.
            const size_t end = std::min(text.find_first_of(" \t|", start), text.size());
            const std::string word = text.substr(start, end - start);
            // A sign leads into this branch but fails here, so "|-1" is reported as a bad inlet
            // and does not become box text; "|2x" fails the same way.
            const bool digits_only = std::all_of(word.begin(), word.end(), [](char ch) {
                return std::isdigit(static_cast<unsigned char>(ch));
            });
            const auto n = digits_only ? to_integer(word) : std::nullopt;
            if (!n)
                return fail(error, "'|" + word +
                                       "': the inlet after '|' is a whole number from 0, not '" +
                                       word + "'");
            // Keeps the cast to int exact; connect_chain checks the number against the box's real
            // inlets.
            if (*n > 1000) return fail(error, "no inlet " + word);
            feed = int(*n);
            start = end;
        }
    }
}

} // namespace

// A sample count wins over seconds, and neither means one second. The result is rounded to the
// nearest sample: 0.5 s at 44100 Hz is 22050.
int64_t RenderOptions::total() const {
    return samples ? *samples : int64_t(std::llround((seconds ? *seconds : 1.0) * rate));
}

std::string render_usage(const std::string& program) {
    std::string s = "usage: " + program +
                    " \"BOX TEXT [| BOX TEXT]...\" --out FILE.wav|- [options]\n"
                    "\n"
                    "Renders an object box, or a chain of them, through the stand-in host.\n"
                    "\n"
                    "  BOX TEXT             what one types in an object box: class, creation\n"
                    "                       arguments, @attribute value pairs\n"
                    "  A | B                A's outlet feeds B's left signal inlet; A |N B feeds "
                    "inlet N\n";
    for (const Option& o : options) {
#ifndef VX_HAVE_PLOT
        if (o.apply == set_plot) continue; // this build does not draw
#endif
        s += option_help(o);
    }
    s += "\n"
         "After the render one line on stderr gives peak, RMS and DC in dBFS and counts\n"
         "samples beyond +-1 and NaN or infinite ones; a warning line follows when\n"
         "either count is not zero; a render of zeros only is noted as silent.\n"
         "\n"
         "example: " +
         program +
         " \"vx.lfnoise1~ 4 | vx.range~ @low 200 @high 2000 | vx.lfnoise0~\" \\\n"
         "           --seconds 5 --out steps.wav"
#ifdef VX_HAVE_PLOT
         " --plot steps.png"
#endif
         "\n";
    return s;
}

// Each false return must leave a reason in `error`: render_command starts the render when `error`
// is empty, even if parsing failed. For --help it returns true with the other options untouched,
// so `help` has to be tested before anything else is used.
bool parse_render(const std::vector<std::string>& args, RenderOptions& o, std::string& error) {
    // Searched before all parsing, so the help also shows when the rest of the line is wrong.
    if (std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end()) {
        o.help = true;
        return true;
    }
    // A leading option means that the box text was left out, as it has to come first.
    if (args.empty() || args[0].rfind("--", 0) == 0)
        return fail(
            error,
            "render needs the box text, for example: vx render \"vx.dust~ 50\" --out dust.wav");
    if (!split_chain(args[0], o, error)) return false;
    for (size_t i = 1; i < args.size(); ++i) {
        const Option* opt = find_option(args[i]);
        if (!opt)
            return fail(error, "unknown option '" + args[i] + "'" +
                                   did_you_mean(args[i], option_names()) +
                                   " (vx render --help lists the options)");
        std::string value;
        if (opt->value) {
            if (i + 1 >= args.size()) return fail(error, args[i] + " needs a value");
            // Taken whatever it looks like, so that "--gain -6" and "--out -" work.
            value = args[++i];
        }
        Cursor c{args, i};
        if (!opt->apply(o, value, c, error)) return false;
    }
    // Runs last, when values such as the rate can no longer change.
    return check_together(o, error);
}

} // namespace vxtool
