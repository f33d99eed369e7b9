// vx: renders any object to a WAV file or to text, and describes the classes,
// through the stand-in host.
#include "core/rng/rng.h"
#include "host/host.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vxhost::Atom;

namespace {

constexpr double max_seconds = 3600.0;
constexpr double min_rate = 1.0, max_rate = 768000.0;
constexpr long max_vector = 16384;

const char* usage_text =
    "usage:\n"
    "  vx render \"BOX TEXT\" [--seconds S | --samples N] [--sr RATE] [--vs SIZE]\n"
    "            [--out FILE.wav | --out -] [--in INLET=SOURCE]... [--at SECONDS MESSAGE]...\n"
    "      SOURCE: const:V, sine:FREQ, impulse, noise, or a WAV file\n"
    "      MESSAGE: float V [INLET] | int V [INLET] | @attr VALUE\n"
    "  vx info CLASS\n"
    "  vx list\n"
    "  vx test | vx bench\n";

// Every bad input ends here: one line naming the fault, exit code 2.
[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "vx: %s\n", why.c_str());
    std::exit(2);
}

std::optional<double> to_number(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<long> to_integer(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (end != s.c_str() + s.size() || errno) return std::nullopt;
    return v;
}

double number_arg(const std::string& option, const std::string& value) {
    auto v = to_number(value);
    if (!v) die(option + " needs a number, not '" + value + "'");
    return *v;
}

// ------------------------------------------------------------ input sources

struct Source {
    enum Kind { constant, sine, impulse, noise, file } kind = constant;
    double value = 0;          // constant value or sine frequency
    std::vector<float> frames; // file contents (first channel)
    rng_state rng{};           // noise generator, fixed seed
    float next(long index, double sample_rate) {
        switch (kind) {
        case constant:
            return float(value);
        case sine:
            return float(std::sin(2.0 * M_PI * value * double(index) / sample_rate));
        case impulse:
            return index == 0 ? 1.0f : 0.0f;
        case noise:
            return rng_bipolar(rng);
        case file:
            return index < long(frames.size()) ? frames[size_t(index)] : 0.0f;
        }
        return 0;
    }
};

Source parse_source(const std::string& text) {
    Source s;
    if (text.rfind("const:", 0) == 0) {
        s.kind = Source::constant;
        s.value = number_arg("const:", text.substr(6));
    } else if (text.rfind("sine:", 0) == 0) {
        s.kind = Source::sine;
        s.value = number_arg("sine:", text.substr(5));
    } else if (text == "impulse") {
        s.kind = Source::impulse;
    } else if (text == "noise") {
        s.kind = Source::noise;
        rng_init(s.rng, 1);
    } else {
        s.kind = Source::file;
        SF_INFO info{};
        SNDFILE* f = sf_open(text.c_str(), SFM_READ, &info);
        if (!f) die("cannot read input file '" + text + "': " + sf_strerror(nullptr));
        std::vector<float> all(size_t(info.frames) * size_t(std::max(info.channels, 1)));
        const sf_count_t got = sf_readf_float(f, all.data(), info.frames);
        sf_close(f);
        s.frames.resize(size_t(got));
        for (sf_count_t i = 0; i < got; ++i)
            s.frames[size_t(i)] = all[size_t(i) * size_t(info.channels)];
    }
    return s;
}

// ------------------------------------------------------------ timed messages

struct Message {
    double time = 0;
    enum Kind { float_msg, int_msg, attr_msg } kind = float_msg;
    double value = 0;
    int inlet = 0;
    std::string attr;
    std::vector<Atom> values;
    bool sent = false;
    std::string text;
};

Message parse_message(double time, const std::vector<std::string>& words) {
    Message m;
    m.time = time;
    std::string joined;
    for (const auto& w : words)
        joined += (joined.empty() ? "" : " ") + w;
    m.text = joined;
    if (words.empty()) die("--at needs a message after the time");
    const std::string& head = words[0];
    if (head == "float" || head == "int") {
        if (words.size() < 2 || words.size() > 3)
            die("message '" + joined + "' must be '" + head + " VALUE [INLET]'");
        m.kind = head == "float" ? Message::float_msg : Message::int_msg;
        if (m.kind == Message::float_msg) {
            m.value = number_arg("float", words[1]);
        } else {
            auto v = to_integer(words[1]);
            if (!v || *v < INT32_MIN || *v > INT32_MAX)
                die("int needs a 32-bit integer, not '" + words[1] + "'");
            m.value = double(*v);
        }
        if (words.size() == 3) {
            auto inlet = to_integer(words[2]);
            if (!inlet) die("inlet must be a number, not '" + words[2] + "'");
            if (*inlet < 0 || *inlet > 1000) die("no inlet " + words[2]);
            m.inlet = int(*inlet);
        }
    } else if (head.size() > 1 && head[0] == '@') {
        m.kind = Message::attr_msg;
        m.attr = head.substr(1);
        if (words.size() < 2) die("attribute setting '" + joined + "' needs a value");
        for (size_t i = 1; i < words.size(); ++i) {
            Atom a = vxhost::parse_atom(words[i]);
            if (!a.is_number()) die("attribute " + m.attr + ": '" + words[i] + "' is not a number");
            m.values.push_back(a);
        }
    } else {
        die("unknown message '" + joined + "' (use float, int or @attr)");
    }
    return m;
}

// ------------------------------------------------------------ output

struct Output {
    std::string path; // "-" for text on stdout
    std::string temp;
    SNDFILE* file = nullptr;

    void open(int sample_rate) {
        if (path == "-") return;
        const fs::path target(path);
        if (fs::is_directory(target)) die("output path '" + path + "' is a directory");
        fs::path dir = target.parent_path();
        if (dir.empty()) dir = ".";
        std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) die("cannot write to '" + path + "': " + std::strerror(errno));
        temp = pattern;
        // mkstemp makes the file private; give it the usual permissions.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        SF_INFO info{};
        info.samplerate = sample_rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
        if (!file) {
            ::close(fd);
            discard();
            die("cannot write WAV to '" + path + "': " + sf_strerror(nullptr));
        }
        // No PEAK chunk: it carries a timestamp, and equal renders should give equal files.
        sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    }
    void write(const float* samples, long n) {
        if (n <= 0) return;
        if (path == "-") {
            for (long i = 0; i < n; ++i)
                std::printf("%.9g\n", double(samples[i]));
            return;
        }
        if (sf_write_float(file, samples, n) != n) {
            const std::string why = sf_strerror(file);
            discard();
            die("cannot write to '" + path + "': " + why);
        }
    }
    void finish() {
        if (path == "-") {
            std::fflush(stdout);
            return;
        }
        sf_close(file);
        file = nullptr;
        std::error_code ec;
        fs::rename(temp, path, ec);
        if (ec) {
            discard();
            die("cannot write '" + path + "': " + ec.message());
        }
        temp.clear();
    }
    void discard() {
        if (file) sf_close(file);
        file = nullptr;
        if (!temp.empty()) std::remove(temp.c_str());
        temp.clear();
    }
};

Output* current_output = nullptr;

[[noreturn]] void die_discarding(const std::string& why) {
    if (current_output) current_output->discard();
    die(why);
}

void print_console(const vxhost::ConsoleLine& line) {
    const std::string who = line.class_name.empty() ? "host" : line.class_name;
    std::fprintf(stderr, "%s: %s%s\n", who.c_str(), line.is_error ? "error: " : "",
                 line.text.c_str());
}

// ------------------------------------------------------------ commands

int render(const std::vector<std::string>& args) {
    if (args.empty())
        die("render needs the box text, for example: vx render \"vx.dust~ 50\" --out dust.wav");
    const std::string box_text = args[0];
    std::optional<double> seconds;
    std::optional<long> samples;
    double rate = 44100;
    long vs = 64;
    std::string out;
    std::vector<std::pair<long, std::string>> inputs;
    std::vector<Message> messages;

    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& opt = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) die(opt + " needs a value");
            return args[++i];
        };
        if (opt == "--seconds") {
            if (samples) die("give --seconds or --samples, not both");
            seconds = number_arg(opt, value());
            if (*seconds < 0 || *seconds > max_seconds)
                die("--seconds must be between 0 and " + std::to_string(int(max_seconds)));
        } else if (opt == "--samples") {
            if (seconds) die("give --seconds or --samples, not both");
            const std::string v = value();
            auto n = to_integer(v);
            if (!n) die("--samples needs a whole number, not '" + v + "'");
            if (*n < 0) die("--samples must not be negative");
            samples = *n;
        } else if (opt == "--sr") {
            rate = number_arg(opt, value());
            if (rate < min_rate || rate > max_rate || rate != std::floor(rate))
                die("--sr must be a whole number of Hz between 1 and 768000");
        } else if (opt == "--vs") {
            const std::string v = value();
            auto n = to_integer(v);
            if (!n) die("--vs needs a whole number, not '" + v + "'");
            if (*n < 1 || *n > max_vector)
                die("--vs must be between 1 and " + std::to_string(max_vector));
            vs = *n;
        } else if (opt == "--out") {
            out = value();
        } else if (opt == "--in") {
            const std::string v = value();
            const size_t eq = v.find('=');
            if (eq == std::string::npos) die("--in needs INLET=SOURCE, not '" + v + "'");
            auto inlet = to_integer(v.substr(0, eq));
            if (!inlet || *inlet < 0)
                die("--in: inlet must be a number, not '" + v.substr(0, eq) + "'");
            inputs.emplace_back(*inlet, v.substr(eq + 1));
        } else if (opt == "--at") {
            const double t = number_arg(opt, value());
            if (t < 0) die("--at time must not be negative");
            std::vector<std::string> words;
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                std::istringstream ss(args[++i]);
                std::string w;
                while (ss >> w)
                    words.push_back(w);
            }
            messages.push_back(parse_message(t, words));
        } else {
            die("unknown option '" + opt + "'");
        }
    }
    if (out.empty()) die("render needs --out FILE.wav, or --out - for text");
    const long total = samples ? *samples : long(std::llround((seconds ? *seconds : 1.0) * rate));
    if (double(total) > max_seconds * rate)
        die("render length is above " + std::to_string(int(max_seconds)) + " seconds");

    vxhost::Host host;
    host.set_sample_rate(float(rate));
    host.set_vector_size(int(vs));
    host.on_console(print_console);
    std::string error;
    auto box = host.create(box_text, &error);
    if (!box) die(error);
    const std::string& cls = box->info().name;

    // Validate every input and message before any output exists.
    std::vector<bool> connected(size_t(box->signal_inlets()), false);
    std::vector<std::pair<int, Source>> sources;
    for (auto& [inlet, text] : inputs) {
        if (inlet >= box->signal_inlets())
            die(cls + " has no signal inlet " + std::to_string(inlet) +
                (box->signal_inlets() ? " (it has " + std::to_string(box->signal_inlets()) + ")"
                                      : " (it has none)"));
        if (connected[size_t(inlet)]) die("inlet " + std::to_string(inlet) + " is given twice");
        connected[size_t(inlet)] = true;
        sources.emplace_back(int(inlet), parse_source(text));
    }
    for (const Message& m : messages) {
        if (m.kind == Message::attr_msg) {
            const auto* a = box->info().attribute(m.attr);
            if (!a) die(cls + " has no attribute " + m.attr);
            if (m.values.size() != 1) die("attribute " + m.attr + " takes one value");
        } else {
            if (m.inlet >= box->inlets()) die(cls + " has no inlet " + std::to_string(m.inlet));
            if (!box->info().has_method("float") && !box->info().has_method("int"))
                die(cls + " does not take number messages");
        }
    }

    Output output;
    output.path = out;
    current_output = &output;
    output.open(int(rate));

    box->dsp(connected);
    const auto start = std::chrono::steady_clock::now();
    const bool tty = isatty(2);
    bool progress_shown = false;
    auto last_progress = start;
    for (long done = 0; done < total; done += vs) {
        for (Message& m : messages) {
            if (m.sent || m.time * rate > double(done)) continue;
            m.sent = true;
            std::string why;
            bool ok = true;
            if (m.kind == Message::float_msg)
                ok = box->send_float(m.value, m.inlet, &why);
            else if (m.kind == Message::int_msg)
                ok = box->send_int(int32_t(m.value), m.inlet, &why);
            else
                ok = box->set_attr(m.attr, m.values, &why);
            if (!ok) die_discarding(why);
        }
        for (auto& [inlet, src] : sources)
            for (long i = 0; i < vs; ++i)
                box->input(inlet)[i] = src.next(done + i, rate);
        box->perform();
        output.write(box->output(), std::min(vs, total - done));
        if (tty) {
            const auto now = std::chrono::steady_clock::now();
            if (now - start > std::chrono::seconds(1) &&
                now - last_progress > std::chrono::milliseconds(200)) {
                std::fprintf(stderr, "\rrendering %s: %3d%%", cls.c_str(),
                             int(100.0 * double(done) / double(total)));
                last_progress = now;
                progress_shown = true;
            }
        }
    }
    if (progress_shown) std::fprintf(stderr, "\rrendering %s: 100%%\n", cls.c_str());
    for (const Message& m : messages)
        if (!m.sent)
            std::fprintf(stderr, "vx: message '%s' at %g s falls after the end and was not sent\n",
                         m.text.c_str(), m.time);
    output.finish();
    current_output = nullptr;
    box.reset();
    return 0;
}

int info(const std::vector<std::string>& args) {
    if (args.size() != 1) die("info needs one class name");
    vxhost::Host host;
    std::string error;
    const vxhost::ClassInfo* c = host.load_class(args[0], &error);
    if (!c) die(error);
    auto box = host.create(c->name, &error);
    if (!box) die(error);
    host.clear_console();
    std::printf("class %s\n", c->name.c_str());
    std::printf("  plug-in: %s\n", c->file.c_str());
    std::printf("  creation arguments: %s\n", vxhost::arg_type_name(c->arg_type));
    std::printf("  signal inlets: %d\n", box->signal_inlets());
    std::printf("  outlet: 1 signal\n");
    std::printf("  methods:");
    for (const auto& m : c->methods)
        std::printf(" %s", m.c_str());
    std::printf("\n  attributes:%s\n", c->attributes.empty() ? " none" : "");
    for (const auto& a : c->attributes) {
        std::printf("    %-10s %-8s", a.name.c_str(), a.type.c_str());
        if (a.use_min || a.use_max) {
            std::printf(" clip");
            if (a.use_min) std::printf(" min %g", a.min);
            if (a.use_max) std::printf(" max %g", a.max);
        }
        if (!a.order.empty()) std::printf(" order %s", a.order.c_str());
        if (!a.style.empty()) std::printf(" style %s", a.style.c_str());
        if (!a.label.empty()) std::printf(" label %s", a.label.c_str());
        const auto v = box->get_attr(a.name);
        if (v) std::printf(" (default %g)", *v);
        std::printf("\n");
    }
    std::printf("  assist:\n");
    for (int k = 0; k < box->inlets(); ++k)
        std::printf("    inlet %d: %s\n", k, box->assist(ASSIST_INLET, k).c_str());
    std::printf("    outlet 0: %s\n", box->assist(ASSIST_OUTLET, 0).c_str());
    return 0;
}

int list() {
    vxhost::Host host;
    for (const auto& name : host.available_classes())
        std::printf("%s\n", name.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        std::fputs(usage_text, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "render") return render(args);
    if (command == "info") return info(args);
    if (command == "list") {
        if (!args.empty()) die("list takes no arguments");
        return list();
    }
    die("unknown command '" + command + "' (vx --help lists the commands)");
}
