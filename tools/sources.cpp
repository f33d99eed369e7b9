#include "tools/sources.h"

#include "tools/text.h"

#ifndef VX_NO_SOUND_FILES
#include "tools/interrupt.h"

#include <sndfile.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace vxtool {

const char* const source_forms =
    "const:V, sine:FREQ[:AMP], saw:FREQ[:AMP], square:FREQ[:AMP], phasor:FREQ[:AMP], "
    "impulse[:AMP], noise[:AMP], line:FROM:TO, or a WAV file";

#ifdef VX_NO_SOUND_FILES
static void sf_close(sf_private_tag*) {}
#endif

Source::~Source() {
    if (file_) sf_close(file_);
}
Source::Source(Source&& o) noexcept {
    *this = std::move(o);
}
Source& Source::operator=(Source&& o) noexcept {
    if (this != &o) {
        if (file_) sf_close(file_);
        kind_ = o.kind_;
        value_ = o.value_;
        amp_ = o.amp_;
        to_ = o.to_;
        rate_ = o.rate_;
        total_ = o.total_;
        rng_ = o.rng_;
        file_ = o.file_;
        o.file_ = nullptr;
        path_ = std::move(o.path_);
        channels_ = o.channels_;
        file_ended_ = o.file_ended_;
        frames_ = std::move(o.frames_);
    }
    return *this;
}

namespace {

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
constexpr Form forms[] = {
    {"const", Source::constant, 1, 0}, {"sine", Source::sine, 1, 1},
    {"saw", Source::saw, 1, 1},        {"square", Source::square, 1, 1},
    {"phasor", Source::phasor, 1, 1},  {"impulse", Source::impulse, 0, 1},
    {"noise", Source::noise, 0, 1},    {"line", Source::line, 2, 0},
};

} // namespace

std::unique_ptr<Source> Source::parse(const std::string& text, double rate, long total,
                                      std::string& error) {
    std::unique_ptr<Source> s(new Source);
    s->rate_ = rate;
    s->total_ = total;
    const auto parts = split(text, ':');
    for (const Form& f : forms) {
        if (parts[0] != f.name) continue;
        const int given = int(parts.size()) - 1;
        if (given < f.required || given > f.required + f.optional) {
            error = std::string("source ") + f.name + " is written " +
                    (f.kind == constant ? "const:V"
                     : f.kind == line   ? "line:FROM:TO"
                     : f.required == 0  ? std::string(f.name) + "[:AMP]"
                                        : std::string(f.name) + ":FREQ[:AMP]") +
                    ", not '" + text + "'";
            return nullptr;
        }
        std::vector<double> v;
        for (int k = 1; k < int(parts.size()); ++k) {
            const auto n = to_number(parts[size_t(k)]);
            if (!n) {
                error = std::string("source ") + f.name + " needs a number, not '" +
                        parts[size_t(k)] + "'";
                return nullptr;
            }
            v.push_back(*n);
        }
        s->kind_ = f.kind;
        if (f.kind == line) {
            s->value_ = v[0];
            s->to_ = v[1];
        } else if (f.required == 1) {
            s->value_ = v[0];
            if (v.size() > 1) s->amp_ = v[1];
        } else if (!v.empty()) {
            s->amp_ = v[0];
        }
        if (f.kind == noise) rng_init(s->rng_, 1);
        return s;
    }
    // Anything else names a file; "file:PATH" names one explicitly.
    std::string path = text.rfind("file:", 0) == 0 ? text.substr(5) : text;
#ifdef VX_NO_SOUND_FILES
    error = "unknown source '" + text + "' (no files here); sources are " + source_forms;
    return nullptr;
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int e = errno;
        std::vector<std::string> names;
        for (const Form& f : forms)
            names.push_back(f.name);
        const bool looks_like_path = path.find('/') != std::string::npos ||
                                     path.find('.') != std::string::npos || text != path;
        if (to_number(text))
            error = "unknown source '" + text + "' (did you mean const:" + text +
                    "?); sources are " + source_forms;
        else if (looks_like_path)
            error = "cannot read input file '" + path + "': " + std::strerror(e) +
                    (e == ENOENT ? std::string("; sources are ") + source_forms : "");
        else
            error = "unknown source '" + text + "'" + did_you_mean(parts[0], names) +
                    "; sources are " + source_forms;
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "cannot read input file '" + path + "': it is a directory";
        return nullptr;
    }
    SF_INFO info{};
    s->file_ = sf_open(path.c_str(), SFM_READ, &info);
    if (!s->file_) {
        error = "cannot read input file '" + path + "': " + sf_strerror(nullptr);
        return nullptr;
    }
    if (double(info.samplerate) != rate) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.10g", rate);
        error = "input file '" + path + "' has the rate " + std::to_string(info.samplerate) +
                " Hz, the render " + buf + " Hz (give --sr " + std::to_string(info.samplerate) +
                " or resample the file)";
        return nullptr;
    }
    if (info.channels < 1 || info.channels > 4096) {
        error = "input file '" + path + "' has " + std::to_string(info.channels) + " channels";
        return nullptr;
    }
    s->kind_ = file;
    s->path_ = path;
    s->channels_ = info.channels;
    return s;
#endif
}

bool Source::fill(float* out, long index, long n, std::string& error) {
    switch (kind_) {
    case constant:
        std::fill(out, out + n, float(value_));
        return true;
    case impulse:
        for (long i = 0; i < n; ++i)
            out[i] = index + i == 0 ? float(amp_) : 0.0f;
        return true;
    case noise:
        for (long i = 0; i < n; ++i)
            out[i] = amp_ == 1.0 ? rng_bipolar(rng_) : float(amp_ * double(rng_bipolar(rng_)));
        return true;
    case line:
        for (long i = 0; i < n; ++i) {
            const long k = index + i;
            const double at =
                total_ > 1 ? double(std::min(k, total_ - 1)) / double(total_ - 1) : 0.0;
            out[i] = float(value_ + (to_ - value_) * at);
        }
        return true;
    case sine:
        for (long i = 0; i < n; ++i)
            out[i] = float(amp_ * std::sin(2.0 * M_PI * value_ * double(index + i) / rate_));
        return true;
    case saw:
    case square:
    case phasor:
        for (long i = 0; i < n; ++i) {
            const double t = value_ * double(index + i) / rate_;
            const double phase = t - std::floor(t); // [0, 1)
            const double v = kind_ == saw      ? 2.0 * phase - 1.0
                             : kind_ == square ? (phase < 0.5 ? 1.0 : -1.0)
                                               : phase;
            out[i] = float(amp_ * v);
        }
        return true;
    case file: {
#ifdef VX_NO_SOUND_FILES
        (void)error;
#else
        long done = 0;
        frames_.resize(size_t(n) * size_t(channels_));
        while (done < n && !file_ended_) {
            const sf_count_t got = sf_readf_float(file_, frames_.data(), n - done);
            if (got <= 0) {
                if (interrupted()) {
                    error = interruption_text();
                    return false;
                }
                file_ended_ = true; // then zeros
                break;
            }
            for (sf_count_t i = 0; i < got; ++i)
                out[done + i] = frames_[size_t(i) * size_t(channels_)];
            done += long(got);
        }
        std::fill(out + done, out + n, 0.0f);
#endif
        return true;
    }
    }
    return true;
}

} // namespace vxtool
