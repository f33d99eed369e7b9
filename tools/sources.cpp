/*
 * Turns the text that names a signal into samples, block by block, for the inlets of a render.
 * Source::parse splits the text at ':' and looks up the first part in the table of forms: a match
 * goes to set_form, which checks and stores the numbers, and other text goes to open_file. After
 * that, fill writes each block from what was stored. Waves and ramps are computed from the
 * absolute sample index, so the block size does not matter to them, while noise and files carry
 * state from call to call and need their blocks in order.
 */
#include "tools/sources.h"

#include "tools/interrupt.h"
#include "tools/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cmath>
#include <cstring>

namespace vxtool {

namespace {
constexpr double pi = 3.14159265358979323846;
}

// Kept by hand beside the forms table: a new form has to be added to both. The extern declaration
// in the header gives this const its external linkage.
const char* const source_forms =
    "const:V, sine:FREQ[:AMP], saw:FREQ[:AMP], square:FREQ[:AMP], phasor:FREQ[:AMP], "
    "impulse[:AMP], noise[:AMP], line:FROM:TO, or a WAV file";

namespace {

// Largest frequency of a periodic source, in Hz: far above every rate, and
// low enough that the phase of the longest render stays finite and exact in
// its integer part.
constexpr double source_freq_max = 1e12;

// Keeps empty parts and returns at least one, so callers read [0] without a check: "sine::2" gives
// "sine", "" and "2".
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t p = s.find(sep, start);
        parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) return parts;
        start = p + 1;
    }
}

struct Form {
    const char* name;
    Source::Kind kind;
    int required, optional; // numbers after the name
};
// The two counts bound the numbers taken: sine 1 or 2, line exactly 2, noise 0 or 1. set_form also
// takes one required number to be a frequency for every form but const, so a new form that breaks
// this needs a change there.
constexpr Form forms[] = {
    {"const", Source::constant, 1, 0}, {"sine", Source::sine, 1, 1},
    {"saw", Source::saw, 1, 1},        {"square", Source::square, 1, 1},
    {"phasor", Source::phasor, 1, 1},  {"impulse", Source::impulse, 0, 1},
    {"noise", Source::noise, 0, 1},    {"line", Source::line, 2, 0},
};

// How a form is written, for errors.
std::string written(const Form& f) {
    if (f.kind == Source::constant) return "const:V";
    if (f.kind == Source::line) return "line:FROM:TO";
    return std::string(f.name) + (f.required == 0 ? "[:AMP]" : ":FREQ[:AMP]");
}

// Why a source that names no form and no readable file was refused.
std::string not_a_source(const std::string& text, const std::string& path, int e) {
    std::vector<std::string> names;
    for (const Form& f : forms)
        names.push_back(f.name);
    // A slash, a dot or an explicit "file:" (path then differs from text) marks a path, which gets
    // the system's reason; a bare word gets the nearest form name instead.
    const bool looks_like_path =
        path.find('/') != std::string::npos || path.find('.') != std::string::npos || text != path;
    // Tested before the path case, since the dot in "0.5" would otherwise make it look like a
    // file.
    if (to_number(text))
        return "unknown source '" + text + "' (did you mean const:" + text + "?); sources are " +
               source_forms;
    if (looks_like_path)
        return "cannot read input file '" + path + "': " + std::strerror(e) +
               (e == ENOENT ? std::string("; sources are ") + source_forms : "");
    return "unknown source '" + text + "'" + did_you_mean(split(text, ':')[0], names) +
           "; sources are " + source_forms;
}

} // namespace

// Only the part before the first ':' is compared, so "sine:x" still counts as a signal and parse
// reports its bad number. A file called "noise" is reached as "file:noise".
std::string Source::file_of(const std::string& text) {
    const std::string head = split(text, ':')[0];
    for (const Form& f : forms)
        if (head == f.name) return "";
    return text.rfind("file:", 0) == 0 ? text.substr(5) : text;
}

std::unique_ptr<Source> Source::parse(const std::string& text, double rate, int64_t total,
                                      std::string& error) {
    // Plain new, because make_unique cannot reach the private constructor.
    std::unique_ptr<Source> s(new Source);
    s->rate_ = rate;
    s->total_ = total;
    const auto parts = split(text, ':');
    for (const Form& f : forms)
        if (parts[0] == f.name) {
            if (!s->set_form(f.kind, f.required, f.optional, parts, error)) {
                // An empty error means a wrong count of numbers, so the form's spelling becomes
                // the reason. This needs error to be empty on entry.
                if (error.empty())
                    error = "source " + std::string(f.name) + " is written " + written(f) +
                            ", not '" + text + "'";
                return nullptr;
            }
            return s;
        }
    // Anything else names a file; "file:PATH" names one explicitly.
    if (!s->open_file(file_of(text), text, error)) return nullptr;
    return s;
}

// The numbers after a form's name; false with `error` empty when their
// count is wrong.
bool Source::set_form(Kind kind, int required, int optional, const std::vector<std::string>& parts,
                      std::string& error) {
    const int given = int(parts.size()) - 1;
    if (given < required || given > required + optional) return false;
    std::vector<double> v;
    for (size_t k = 1; k < parts.size(); ++k) {
        const auto n = to_number(parts[k]);
        if (!n) {
            error = "source " + parts[0] + " needs a number, not '" + parts[k] + "'";
            return false;
        }
        v.push_back(*n);
    }
    // Every sample must stay finite: levels and ends within the float range,
    // frequencies where the phase arithmetic stays finite.
    for (size_t k = 0; k < v.size(); ++k) {
        // In "sine:440:0.5" k = 0 is the frequency, held to source_freq_max, and k = 1 the
        // amplitude, held to FLT_MAX. Only the magnitude is bounded; negative values pass.
        const bool is_freq = required == 1 && kind != constant && k == 0;
        const double limit = is_freq ? source_freq_max : double(FLT_MAX);
        if (std::fabs(v[k]) > limit) {
            std::string text = parts[0];
            for (size_t j = 1; j < parts.size(); ++j)
                text += ":" + parts[j];
            // snprintf cuts a long source text to fit the buffer.
            char buf[200];
            std::snprintf(buf, sizeof buf, "source '%s': %s %s is beyond %.8g in magnitude",
                          text.c_str(),
                          is_freq            ? "frequency"
                          : kind == line     ? (k == 0 ? "start" : "end")
                          : kind == constant ? "value"
                                             : "amplitude",
                          parts[k + 1].c_str(), limit);
            error = buf;
            return false;
        }
    }
    kind_ = kind;
    // line comes first as the only form with two required numbers; impulse and noise reach the
    // last branch. An amplitude not given stays 1.
    if (kind == line) {
        value_ = v[0];
        to_ = v[1];
    } else if (required == 1) {
        value_ = v[0];
        if (v.size() > 1) amp_ = v[1];
    } else if (!v.empty()) {
        amp_ = v[0];
    }
    if (kind == noise) rng_init(rng_, 1);
    return true;
}

bool Source::open_file(const std::string& path, const std::string& text, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = not_a_source(text, path, errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "cannot read input file '" + path + "': it is a directory";
        return false;
    }
    if (!file_.open(path, error)) return false;
    // Files are not resampled, so the rates must be equal: a 48000 Hz file in a 44100 Hz render is
    // refused, and the error names the --sr that fits.
    if (double(file_.rate()) != rate_) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.10g", rate_);
        const std::string r = std::to_string(file_.rate());
        error = "input file '" + path + "' has the rate " + r + " Hz, the render " + buf +
                " Hz (give --sr " + r + " or resample the file)";
        return false;
    }
    kind_ = file;
    return true;
}

bool Source::fill(float* out, int64_t index, long n, std::string& error) {
    switch (kind_) {
    case constant:
        std::fill(out, out + n, float(value_));
        return true;
    case impulse:
        // The single impulse falls on sample 0 of the render, not of each block.
        for (long i = 0; i < n; ++i)
            out[i] = index + i == 0 ? float(amp_) : 0.0f;
        return true;
    case noise:
        for (long i = 0; i < n; ++i)
            out[i] = amp_ == 1.0 ? rng_bipolar(rng_) : float(amp_ * double(rng_bipolar(rng_)));
        return true;
    case line:
        for (long i = 0; i < n; ++i) {
            const int64_t k = index + i;
            // line:0:1 over 5 samples gives 0, 0.25, 0.5, 0.75, 1. A render of one sample stays at
            // the start instead of dividing by zero, and indices past the end hold the last level.
            const double at =
                total_ > 1 ? double(std::min(k, total_ - 1)) / double(total_ - 1) : 0.0;
            out[i] = float(value_ + (to_ - value_) * at);
        }
        return true;
    case sine:
        for (long i = 0; i < n; ++i)
            out[i] = float(amp_ * std::sin(2.0 * pi * value_ * double(index + i) / rate_));
        return true;
    case saw:
    case square:
    case phasor:
        for (long i = 0; i < n; ++i) {
            // Taken from the index rather than summed, so rounding errors do not build up. A
            // frequency of a quarter of the rate gives phases 0, 0.25, 0.5, 0.75: saw -1, -0.5, 0,
            // 0.5 and square 1, 1, -1, -1.
            const double t = value_ * double(index + i) / rate_;
            const double phase = t - std::floor(t); // [0, 1)
            const double v = kind_ == saw      ? 2.0 * phase - 1.0
                             : kind_ == square ? (phase < 0.5 ? 1.0 : -1.0)
                                               : phase;
            out[i] = float(amp_ * v);
        }
        return true;
    case file: {
        long done = 0;
        // A read may return fewer samples than asked, so it repeats until the block is full or a
        // read gives 0. The flag then keeps later blocks from reading again.
        while (done < n && !file_ended_) {
            const long got = file_.read(out + done, n - done, error);
            if (got < 0) return false;
            if (got == 0) file_ended_ = true; // then zeros
            done += got;
        }
        std::fill(out + done, out + n, 0.0f);
        return true;
    }
    }
    return true;
}

} // namespace vxtool
