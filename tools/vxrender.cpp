// vxrender: a small console renderer on the stand-in host, for systems where
// the vx tool is not built (Windows). It loads the plug-ins from its own
// directory first, then from the host's default directory, and takes the
// render options of `vx render`:
//   vxrender "BOX TEXT" [--samples N | --seconds S] [--sr RATE] [--vs SIZE] [--chain 32|64]
//            [--in INLET=SOURCE]... [--at SECONDS MESSAGE]... --out - | --out FILE.wav
// MESSAGE: float V [INLET], int V [INLET], @attr VALUE, or any message by
// name with its arguments (seed N).
#include "core/rng/rng.h"
#include "host/host.h"
#include "host/platform.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "vxrender: %s\n", why.c_str());
    std::exit(2);
}

double number(const std::string& option, const std::string& s) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v))
        die(option + " needs a number, not '" + s + "'");
    return v;
}

long long integer(const std::string& option, const std::string& s, long long min, long long max) {
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || end != s.c_str() + s.size() || v < min || v > max)
        die(option + " needs a whole number from " + std::to_string(min) + " to " +
            std::to_string(max) + ", not '" + s + "'");
    return v;
}

uint32_t le(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// The first channel of a WAV file: 32-bit float, or 16-, 24- or 32-bit
// integer scaled to [-1, 1).
std::vector<float> read_wav(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) die("cannot read input file '" + path + "'");
    std::vector<unsigned char> d;
    unsigned char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        d.insert(d.end(), buf, buf + n);
    std::fclose(f);
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4))
        die("'" + path + "' is not a WAV file");
    int format = 0, channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= d.size();) {
        const size_t size = le(&d[at + 4], 4), body = at + 8;
        if (size > d.size() - body) break;
        if (!std::memcmp(&d[at], "fmt ", 4) && size >= 16) {
            format = int(le(&d[body], 2));
            channels = int(le(&d[body + 2], 2));
            bits = int(le(&d[body + 14], 2));
            if (format == 0xFFFE && size >= 26) format = int(le(&d[body + 24], 2));
        } else if (!std::memcmp(&d[at], "data", 4)) {
            const int width = bits / 8;
            const bool ok = channels > 0 && ((format == 3 && bits == 32) ||
                                             (format == 1 && (bits == 16 || bits == 24 || bits == 32)));
            if (!ok) die("'" + path + "': only 32-bit float or 16/24/32-bit integer WAV");
            std::vector<float> out;
            for (size_t p = body; p + size_t(width * channels) <= body + size; p += size_t(width * channels)) {
                const uint32_t w = le(&d[p], width);
                if (format == 3) {
                    float v;
                    std::memcpy(&v, &w, 4);
                    out.push_back(v);
                } else {
                    const int shift = 32 - bits;
                    const int32_t s = int32_t(w << shift) >> shift;
                    out.push_back(float(double(s) / double(uint32_t(1) << (bits - 1))));
                }
            }
            return out;
        }
        at = body + size + (size & 1);
    }
    die("'" + path + "' has no sample data");
}

// An input signal, as `vx render` makes it.
struct Source {
    enum Kind { constant, sine, impulse, noise, file } kind = constant;
    double value = 0;
    std::vector<float> frames;
    rng_state rng{};
    float next(long long i, double sr) {
        switch (kind) {
        case constant: return float(value);
        case sine: return float(std::sin(2.0 * 3.14159265358979323846 * value * double(i) / sr));
        case impulse: return i == 0 ? 1.0f : 0.0f;
        case noise: return rng_bipolar(rng);
        case file: return i < (long long)(frames.size()) ? frames[size_t(i)] : 0.0f;
        }
        return 0;
    }
};

Source parse_source(const std::string& t) {
    Source s;
    if (t.rfind("const:", 0) == 0) {
        s.value = number("const:", t.substr(6));
    } else if (t.rfind("sine:", 0) == 0) {
        s.kind = Source::sine;
        s.value = number("sine:", t.substr(5));
    } else if (t == "impulse") {
        s.kind = Source::impulse;
    } else if (t == "noise") {
        s.kind = Source::noise;
        rng_init(s.rng, 1);
    } else {
        s.kind = Source::file;
        s.frames = read_wav(t);
    }
    return s;
}

// A message sent before the first vector that starts at or after its time.
struct Message {
    long long at = 0; // sample index
    std::vector<std::string> words;
};

bool send(vxhost::Box& box, const std::vector<std::string>& w, std::string* why) {
    const std::string& head = w[0];
    if ((head == "float" || head == "int") && (w.size() == 2 || w.size() == 3)) {
        const int inlet = w.size() == 3 ? int(integer("inlet", w[2], 0, 1000)) : 0;
        if (head == "float") return box.send_float(number("float", w[1]), inlet, why);
        return box.send_int(int32_t(integer("int", w[1], INT32_MIN, INT32_MAX)), inlet, why);
    }
    if (head.size() > 1 && head[0] == '@' && w.size() == 2)
        return box.set_attr(head.substr(1), {vxhost::parse_atom(w[1])}, why);
    std::vector<vxhost::Atom> args;
    for (size_t i = 1; i < w.size(); ++i)
        args.push_back(vxhost::parse_atom(w[i]));
    return box.send_message(head, args, 0, why);
}

// Output: text, one sample per line, or a mono 32-bit float WAV file.
struct Output {
    FILE* f = nullptr;
    bool text = true;
    std::vector<float> samples;
    void write(const float* v, long n) {
        if (text)
            for (long i = 0; i < n; ++i)
                std::fprintf(f, "%.9g\n", double(v[i]));
        else
            samples.insert(samples.end(), v, v + n);
    }
    void finish(int rate) {
        if (!text) {
            const uint32_t bytes = uint32_t(samples.size() * 4);
            auto put = [&](uint32_t v, int n) {
                for (int i = 0; i < n; ++i)
                    std::fputc(int(v >> (8 * i) & 0xFF), f);
            };
            std::fwrite("RIFF", 1, 4, f), put(36 + bytes, 4), std::fwrite("WAVEfmt ", 1, 8, f);
            put(16, 4), put(3, 2), put(1, 2), put(uint32_t(rate), 4), put(uint32_t(rate) * 4, 4);
            put(4, 2), put(32, 2), std::fwrite("data", 1, 4, f), put(bytes, 4);
            for (float s : samples) {
                uint32_t w;
                std::memcpy(&w, &s, 4);
                put(w, 4);
            }
        }
        if (std::fflush(f) != 0 || (f != stdout && std::fclose(f) != 0)) die("cannot write the output");
    }
};

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty() || a[0].rfind("--", 0) == 0)
        die("usage: vxrender \"BOX TEXT\" [--samples N | --seconds S] [--sr RATE] [--vs SIZE]\n"
            "       [--chain 32|64] [--in INLET=SOURCE]... [--at SECONDS MESSAGE]...\n"
            "       --out - | --out FILE.wav");
    std::optional<double> seconds;
    long long samples = -1;
    long vs = 64;
    int chain = 64;
    double rate = 44100;
    std::string out;
    std::vector<std::pair<long, std::string>> inputs;
    std::vector<std::pair<double, std::vector<std::string>>> timed;
    for (size_t i = 1; i < a.size(); ++i) {
        const std::string opt = a[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= a.size()) die(opt + " needs a value");
            return a[++i];
        };
        if (opt == "--samples") samples = integer(opt, value(), 0, 768000LL * 3600);
        else if (opt == "--seconds") seconds = number(opt, value());
        else if (opt == "--sr") rate = double(integer(opt, value(), 1, 768000));
        else if (opt == "--vs") vs = long(integer(opt, value(), 1, 16384));
        else if (opt == "--out") out = value();
        else if (opt == "--chain") {
            const std::string v = value();
            if (v != "32" && v != "64") die("--chain takes 32 or 64, not '" + v + "'");
            chain = v == "32" ? 32 : 64;
        }
        else if (opt == "--in") {
            const std::string v = value();
            const size_t eq = v.find('=');
            if (eq == std::string::npos) die("--in needs INLET=SOURCE, not '" + v + "'");
            inputs.emplace_back(long(integer("--in", v.substr(0, eq), 0, 1000)), v.substr(eq + 1));
        } else if (opt == "--at") {
            const double t = number(opt, value());
            if (t < 0) die("--at time must not be negative");
            std::vector<std::string> words;
            while (i + 1 < a.size() && a[i + 1].rfind("--", 0) != 0) {
                std::istringstream ss(a[++i]);
                for (std::string w; ss >> w;)
                    words.push_back(w);
            }
            if (words.empty()) die("--at needs a message after the time");
            timed.emplace_back(t, words);
        } else die("unknown option '" + opt + "'");
    }
    if (out.empty()) die("give --out - for text or --out FILE.wav");
    if (seconds && samples >= 0) die("give --seconds or --samples, not both");
    if (seconds && (*seconds < 0 || *seconds > 3600)) die("--seconds must be between 0 and 3600");
    const long long total = samples >= 0 ? samples : std::llround((seconds ? *seconds : 1.0) * rate);

    std::vector<std::string> path{vxhost::platform::executable_directory(),
                                  vxhost::Host::default_plugin_dir()};
    if (const char* env = std::getenv("VX_PLUGIN_PATH"); env && *env) path = {env};
    vxhost::Host host(path);
    host.set_sample_rate(float(rate));
    host.set_vector_size(int(vs));
    host.set_chain(chain);
    host.on_console([](const vxhost::ConsoleLine& l) {
        std::fprintf(stderr, "%s: %s%s\n", l.class_name.empty() ? "host" : l.class_name.c_str(),
                     l.is_error ? "error: " : "", l.text.c_str());
    });
    std::string error;
    auto box = host.create(a[0], &error);
    if (!box) die(error);

    std::vector<bool> connected(size_t(box->signal_inlets()), false);
    std::vector<std::pair<int, Source>> sources;
    for (auto& [inlet, text] : inputs) {
        if (inlet >= box->signal_inlets() || connected[size_t(inlet)])
            die("no free signal inlet " + std::to_string(inlet) + " on " + box->info().name);
        connected[size_t(inlet)] = true;
        sources.emplace_back(int(inlet), parse_source(text));
    }
    std::vector<Message> messages;
    for (auto& [t, words] : timed)
        messages.push_back(Message{(long long)(std::ceil(t * rate)), words});

    Output output;
    if (out == "-") {
        vxhost::platform::set_binary_stdout();
        output.f = stdout;
    } else {
        output.text = false;
        output.f = std::fopen(out.c_str(), "wb");
        if (!output.f) die("cannot write to '" + out + "'");
    }
    box->dsp(connected);
    for (long long done = 0; done < total; done += vs) {
        for (Message& m : messages) {
            if (m.words.empty() || m.at > done) continue;
            std::string why;
            if (!send(*box, m.words, &why)) die(why);
            m.words.clear();
        }
        for (auto& [inlet, src] : sources)
            for (long i = 0; i < vs; ++i)
                box->input(inlet)[i] = src.next(done + i, rate);
        box->perform();
        output.write(box->output(), long(std::min<long long>(vs, total - done)));
    }
    output.finish(int(rate));
    return 0;
}
