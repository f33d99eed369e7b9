// Rendering inside Pure Data: one patch per render, run in batch mode.
//
// The patch holds a subpatch with [block~ VS]; in it, one cell subpatch per
// box with the box, a [vxplay~] per input, a [vxrecord~] on its outlet and a
// [delay] per message time. Messages go out 32 samples after their 64-sample
// boundary, so that Pd's logical-time rounding cannot move them to another
// DSP tick; Pd delivers a message before the tick it falls into, which is
// the stand-in host's rule for messages on vector boundaries.
#include "tools/pd_render/pd_render.h"

#include "tools/messages.h"
#include "tools/text.h"

#include "host/host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#ifndef VX_PD_EXECUTABLE
#define VX_PD_EXECUTABLE "pd"
#endif
#ifndef VX_PD_DIR
#define VX_PD_DIR "build/pd"
#endif
#ifndef VX_PD_RENDER_DIR
#define VX_PD_RENDER_DIR "build/pd-render"
#endif

namespace fs = std::filesystem;
using vxtool::fail;

namespace {

const char* env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Pd's own number syntax: an optional minus, digits with at most one point,
// an optional exponent. Everything else ("+5", "0x10", "inf") is a symbol.
bool pd_number_syntax(const std::string& w) {
    static const std::regex number(R"(-?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?)");
    return std::regex_match(w, number);
}

// A word of box text or of a message, checked to mean in Pd what it means
// to the stand-in host. `positional`: a creation argument before any
// attribute name, where the stand-in host tells 5 from 5.0 and Pd cannot.
bool check_word(const std::string& w, bool positional, std::string& error) {
    static const char* special = ";,$\\{}";
    if (w.find_first_of(special) != std::string::npos) {
        error = "Pd cannot take the word '" + w + "' (it holds one of ; , $ \\ { })";
        return false;
    }
    const vxhost::Atom a = vxhost::parse_atom(w);
    const bool pd_number = pd_number_syntax(w);
    if (a.is_number() != pd_number) {
        error = "Pd reads '" + w + "' as " + (pd_number ? "a number" : "a symbol") +
                ", the stand-in host does not";
        return false;
    }
    if (!pd_number) return true;
    // The word's own value: the stand-in host limits it to the float range.
    const double v = a.kind == vxhost::Atom::Long ? a.number() : std::strtod(w.c_str(), nullptr);
    const double mag = std::fabs(v);
    if (!(mag <= double(std::numeric_limits<float>::max()))) {
        error = "'" + w + "' lies beyond Pd's 32-bit float range";
        return false;
    }
    if (v != 0 && mag < double(std::numeric_limits<float>::min())) {
        error = "'" + w + "' lies below Pd's normal 32-bit floats (Pd reads it as 0)";
        return false;
    }
    if (a.kind == vxhost::Atom::Long && double(float(v)) != v) {
        error = "Pd holds numbers as 32-bit floats: " + w + " is not one";
        return false;
    }
    if (positional && a.kind == vxhost::Atom::Float && std::floor(v) == v) {
        char whole[64];
        std::snprintf(whole, sizeof whole, "%.0f", double(float(v)));
        error = "Pd reads '" + w + "' as the integer " + whole + "; write it so in both hosts";
        return false;
    }
    return true;
}

bool is_whole_float(const std::string& w) {
    const vxhost::Atom a = vxhost::parse_atom(w);
    return a.kind == vxhost::Atom::Long && double(float(a.number())) == a.number();
}

// One message as Pd gets it: the inlet and the message box text.
struct PdMessage {
    long at = 0; // samples
    int inlet = 0;
    std::string text;
};

// Pd delivers messages between its 64-sample ticks.
bool check_time(double time, double sr, const std::string& message, PdMessage& m,
                std::string& error) {
    const double at = time * sr;
    if (!(time >= 0) || at != std::floor(at) || std::fmod(at, 64.0) != 0) {
        char when[96];
        std::snprintf(when, sizeof when, "%.17g s is sample %.17g", time, at);
        return fail(error, "Pd delivers messages on 64-sample boundaries only: '" + message +
                               "' at " + when);
    }
    if (at > 9e15) return fail(error, "message '" + message + "' comes too late");
    m.at = long(at);
    return true;
}

// float V [INLET] and int V [INLET]: a secondary inlet takes plain numbers
// in Pd; the left one "float V" and "int V".
bool number_text(const vxtool::TimedMessage& t, const std::vector<std::string>& w, PdMessage& m,
                 std::string& error) {
    const std::string& head = w[0];
    if (t.kind == vxtool::TimedMessage::int_msg && double(float(t.value)) != t.value)
        return fail(error, "int needs an integer that a 32-bit float holds, not '" + w[1] + "'");
    if (t.inlet > 63) return fail(error, "no inlet " + std::to_string(t.inlet));
    m.inlet = t.inlet;
    m.text = m.inlet == 0 ? head + " " + w[1] : w[1];
    return true;
}

// "seed N", or an attribute setting "NAME V..." (also "@NAME V...").
bool named_text(const std::vector<std::string>& w, const std::string& message, PdMessage& m,
                std::string& error) {
    if (w[0] == "seed") {
        if (w.size() != 2 || !is_whole_float(w[1]))
            return fail(error,
                        "seed needs one integer that a 32-bit float holds, not '" + message + "'");
        m.text = "seed " + w[1];
        return true;
    }
    const std::string name = w[0][0] == '@' ? w[0].substr(1) : w[0];
    static const std::regex word(R"([A-Za-z_][A-Za-z0-9_]*)");
    if (!std::regex_match(name, word) || w.size() < 2)
        return fail(error,
                    "unknown message '" + message + "' (use float, int, seed or an attribute)");
    m.text = name;
    for (size_t i = 1; i < w.size(); ++i)
        m.text += " " + w[i];
    return true;
}

// A message in the renderers' grammar (tools/messages.h), as Pd gets it.
bool parse_message(double time, double sr, const std::string& message, PdMessage& m,
                   std::string& error) {
    if (!check_time(time, sr, message, m, error)) return false;
    vxtool::TimedMessage t;
    if (!vxtool::parse_message(time, message, t, error)) return false;
    const std::vector<std::string> w = words_of(t.text);
    for (size_t i = 1; i < w.size(); ++i)
        if (!check_word(w[i], false, error)) return false;
    if (t.kind == vxtool::TimedMessage::float_msg || t.kind == vxtool::TimedMessage::int_msg)
        return number_text(t, w, m, error);
    return named_text(w, message, m, error);
}

// A patch file under construction: objects are numbered per canvas.
struct Canvas {
    std::vector<std::string> lines;
    int count = 0;
    int add(const std::string& kind, const std::string& text) {
        lines.push_back("#X " + kind + " 10 " + std::to_string(10 + 20 * count) + " " + text + ";");
        return count++;
    }
    int obj(const std::string& text) { return add("obj", text); }
    int msg(const std::string& text) { return add("msg", text); }
    void connect(int from, int outlet, int to, int inlet) {
        lines.push_back("#X connect " + std::to_string(from) + " " + std::to_string(outlet) + " " +
                        std::to_string(to) + " " + std::to_string(inlet) + ";");
    }
    // Places `inner` as a subpatch named `name`; returns its object number.
    int sub(const std::string& name, const Canvas& inner) {
        lines.push_back("#N canvas 0 0 450 300 " + name + " 0;");
        lines.insert(lines.end(), inner.lines.begin(), inner.lines.end());
        lines.push_back("#X restore 200 " + std::to_string(10 + 20 * count) + " pd " + name + ";");
        return count++;
    }
};

// Errors the binding reports for settings it could not apply.
bool binding_error(const std::string& line) {
    static const char* marks[] = {
        ": no attribute ",   ": attribute ",         ": has no attributes",
        ": no method for ",  ": list needs numbers", ": Pd cannot call this method",
        "' is not a number", " takes a symbol",      " argument"};
    for (const char* m : marks)
        if (line.find(m) != std::string::npos) return true;
    return false;
}

// Reads Pd's console: the first line that shows a failure, if any; object
// lines go to `on_console`.
bool check_console(const std::string& log,
                   const std::function<void(const std::string&)>& on_console, std::string& error) {
    std::ifstream f(log);
    std::string line, previous;
    while (std::getline(f, line)) {
        if (line.find("couldn't create") != std::string::npos) {
            error = "Pd could not create '" + previous + "'";
            return false;
        }
        if (line.find("connection failed") != std::string::npos) {
            error = "Pd could not connect: " + line;
            return false;
        }
        const bool is_error = line.rfind("error: ", 0) == 0;
        const std::string text = is_error ? line.substr(7) : line;
        if (text.rfind("vx.", 0) == 0) {
            if (is_error && binding_error(text)) {
                error = text;
                return false;
            }
            if (on_console) on_console(line);
        } else if (is_error) {
            error = "Pd: " + text;
            return false;
        }
        if (line.rfind("verbose(", 0) != 0) previous = line;
    }
    return true;
}

// ------------------------------------------------------------ streaming

constexpr long piece = 4096; // samples per write to an input FIFO

// An input FIFO and what feeds it.
struct Feed {
    std::string path;
    PdFill fill;
    int fd = -1;
    long index = 0; // samples written
    std::vector<char> pending;
    size_t sent = 0; // bytes of `pending` written
    bool done = false;
};

// An output FIFO, read as Pd writes it.
struct Drain {
    std::string path;
    int fd = -1;
    long got = 0;              // samples passed on
    std::vector<char> partial; // bytes of an incomplete sample
    bool ended = false;
};

std::string input_path(const std::string& dir, size_t box, size_t k) {
    return dir + "/in" + std::to_string(box) + "_" + std::to_string(k) + ".f32";
}

// Writes what it can of an input without blocking; opens the FIFO once Pd
// has opened its end. False with a reason on a failed fill.
bool pump_feed(Feed& f, long total, std::string& error) {
    if (f.done) return true;
    if (f.fd < 0) {
        f.fd = ::open(f.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (f.fd < 0) return true; // ENXIO: Pd has not opened it yet
    }
    for (;;) {
        if (f.sent == f.pending.size()) {
            if (f.index >= total) {
                ::close(f.fd);
                f.fd = -1;
                f.done = true; // Pd plays zeros from here
                return true;
            }
            const long n = std::min(piece, total - f.index);
            f.pending.resize(size_t(n) * sizeof(float));
            if (!f.fill(reinterpret_cast<float*>(f.pending.data()), f.index, n, error))
                return false;
            f.index += n;
            f.sent = 0;
        }
        const ssize_t w = ::write(f.fd, f.pending.data() + f.sent, f.pending.size() - f.sent);
        if (w < 0) {
            if (errno == EAGAIN || errno == EINTR) return true;
            // Pd closed its end (the box went): nothing more to give.
            ::close(f.fd);
            f.fd = -1;
            f.done = true;
            return true;
        }
        f.sent += size_t(w);
    }
}

// Passes on what Pd wrote of an output, up to `total` samples.
template <class Sink>
bool pump_drain(Drain& d, size_t b, long total, Sink& sink, std::string& error) {
    if (d.ended) return true;
    char buf[1 << 16];
    for (;;) {
        const ssize_t r = ::read(d.fd, buf, sizeof buf);
        if (r < 0)
            return errno == EAGAIN || errno == EINTR ? true : fail(error, std::strerror(errno));
        if (r == 0) {
            d.ended = true; // the recorder is done, or its box went: zeros from here
            return true;
        }
        d.partial.insert(d.partial.end(), buf, buf + r);
        const long n = std::min(long(d.partial.size() / sizeof(float)), total - d.got);
        if (n > 0) {
            std::vector<float> v(static_cast<size_t>(n));
            std::memcpy(v.data(), d.partial.data(), size_t(n) * sizeof(float));
            if (!sink(b, v.data(), n, error)) return false;
            d.got += n;
        }
        d.partial.erase(d.partial.begin(), d.partial.begin() + long(size_t(n) * sizeof(float)));
    }
}

// Ends Pd: SIGTERM, then SIGKILL if it lingers; reaps it.
void end_pd(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

pid_t start_pd(const std::vector<std::string>& args, int log_fd) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Pd takes the default dispositions: the renderer forwards signals.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            signal(sig, SIG_DFL);
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    return pid;
}

// Every 100 ms of a render: a failure on Pd's console ends it at once;
// otherwise the progress (the samples of the slowest output) is shown.
bool look_at_console(const std::string& log, const PdPatch& p, const std::vector<Drain>& drains,
                     std::string& error) {
    std::string why;
    if (!check_console(log, nullptr, why)) return fail(error, why);
    if (p.on_progress) {
        long least = p.samples;
        for (const Drain& d : drains)
            least = std::min(least, d.got);
        p.on_progress(least, p.samples);
    }
    return true;
}

// Pumps the FIFOs until Pd quits (its wait status in `status`); ends Pd
// when a stream, the console or `p.stop` fails the render.
template <class Sink>
bool stream_until_exit(pid_t pid, const std::string& log, const PdPatch& p,
                       std::vector<Feed>& feeds, std::vector<Drain>& drains, Sink& sink,
                       int& status, std::string& error) {
    const long total = p.samples;
    auto last_look = std::chrono::steady_clock::now();
    for (;;) {
        if (p.stop)
            if (const char* why = p.stop()) {
                end_pd(pid);
                return fail(error, why);
            }
        // The outputs first, so that fds[b] is output b's.
        std::vector<pollfd> fds;
        for (const Drain& d : drains)
            fds.push_back({d.fd, short(d.ended ? 0 : POLLIN), 0});
        for (const Feed& f : feeds)
            if (f.fd >= 0 && !f.done) fds.push_back({f.fd, POLLOUT, 0});
        // Short waits while an input FIFO is still to be opened.
        const bool opening = std::any_of(feeds.begin(), feeds.end(),
                                         [](const Feed& f) { return f.fd < 0 && !f.done; });
        ::poll(fds.data(), fds.size(), opening ? 5 : 50);
        for (Feed& f : feeds)
            if (!pump_feed(f, total, error)) {
                end_pd(pid);
                return false;
            }
        // Read only what poll shows: before Pd opens an output, a read
        // would give 0 as at its end.
        for (size_t b = 0; b < drains.size(); ++b)
            if ((fds[b].revents & (POLLIN | POLLHUP)) &&
                !pump_drain(drains[b], b, total, sink, error)) {
                end_pd(pid);
                return false;
            }
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_look >= std::chrono::milliseconds(100)) {
            last_look = now;
            if (!look_at_console(log, p, drains, error)) {
                end_pd(pid);
                return false;
            }
        }
    }
}

// After Pd quit: what it wrote last, its exit status, and zeros for the
// rest of an output whose box was deleted early, as Pd recorded it.
template <class Sink>
bool finish_streams(const std::vector<std::string>& args, const std::string& log, const PdPatch& p,
                    std::vector<Drain>& drains, Sink& sink, int status, std::string& error) {
    const long total = p.samples;
    for (size_t b = 0; b < drains.size(); ++b)
        if (!pump_drain(drains[b], b, total, sink, error)) return false;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return fail(error, "cannot run " + args[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string why;
        check_console(log, nullptr, why);
        return fail(error,
                    "Pd failed (" +
                        (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                             : "exit " + std::to_string(WEXITSTATUS(status))) +
                        ")" + (why.empty() ? "" : ": " + why));
    }
    std::vector<float> zeros(size_t(piece), 0.0f);
    for (size_t b = 0; b < drains.size(); ++b) {
        Drain& d = drains[b];
        if (d.got < total && p.boxes[b].deleted_at < 0)
            return fail(error, "Pd gave " + std::to_string(d.got) + " samples, not " +
                                   std::to_string(total));
        while (d.got < total) {
            const long n = std::min(piece, total - d.got);
            if (!sink(b, zeros.data(), n, error)) return false;
            d.got += n;
        }
    }
    return true;
}

// Runs Pd on the patch and streams its inputs and outputs until every
// output has its samples and Pd has quit, Pd fails, its console shows a
// failure, or `p.stop` asks to stop. No time bound: a long render runs as
// long as it needs.
template <class Sink>
bool run_streams(const std::vector<std::string>& args, const std::string& log, const PdPatch& p,
                 std::vector<Feed>& feeds, std::vector<Drain>& drains, Sink& sink,
                 std::string& error) {
    // The outputs are opened first, so that Pd's recorders never wait.
    for (Drain& d : drains) {
        d.fd = ::open(d.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (d.fd < 0)
            return fail(error, "cannot open a FIFO for Pd: " + std::string(std::strerror(errno)));
    }
    struct Closer {
        std::vector<Feed>& f;
        std::vector<Drain>& d;
        ~Closer() {
            for (Feed& x : f)
                if (x.fd >= 0) ::close(x.fd);
            for (Drain& x : d)
                if (x.fd >= 0) ::close(x.fd);
        }
    } closer{feeds, drains};
    // A FIFO whose reader went gives EPIPE here, not a signal.
    struct IgnorePipe {
        void (*old)(int) = signal(SIGPIPE, SIG_IGN);
        ~IgnorePipe() { signal(SIGPIPE, old); }
    } ignore_pipe;
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return fail(error, "cannot write " + log + ": " + std::strerror(errno));
    const pid_t pid = start_pd(args, out);
    ::close(out);
    if (pid < 0) return fail(error, std::string("cannot start Pd: ") + std::strerror(errno));
    int status = 0;
    return stream_until_exit(pid, log, p, feeds, drains, sink, status, error) &&
           finish_streams(args, log, p, drains, sink, status, error);
}

bool is_power_of_two(long n) {
    return n > 0 && (n & (n - 1)) == 0;
}

// A temporary directory that goes away with its contents.
struct TempDir {
    std::string path;
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

} // namespace

namespace {

// The rate, vector size and up-sampling that Pd can run.
bool check_settings(const PdPatch& p, std::string& error) {
    if (!(p.sr >= 1 && p.sr <= 768000 && p.sr == std::floor(p.sr)))
        return fail(error, "Pd needs a whole sample rate from 1 to 768000 Hz");
    if (!is_power_of_two(p.vs) || p.vs > 16384)
        return fail(error, "Pd's [block~] takes a power of two up to 16384 as vector size, not " +
                               std::to_string(p.vs));
    if (!is_power_of_two(p.upsample) || p.upsample > 64)
        return fail(error,
                    "Pd up-samples by a power of two up to 64, not " + std::to_string(p.upsample));
    if (p.samples < 0) return fail(error, "negative sample count");
    if (p.boxes.empty()) return fail(error, "no box to render");
    return true;
}

// One box: its text, inputs, messages and deletion, checked before Pd starts.
bool check_box(const PdPatch& p, const PdPatchBox& box, std::vector<PdMessage>& messages,
               std::string& error) {
    const std::vector<std::string> w = words_of(box.box);
    if (w.empty()) return fail(error, "empty box text");
    bool positional = true;
    for (size_t i = 0; i < w.size(); ++i) {
        if (!w[i].empty() && w[i][0] == '@') positional = false;
        if (!check_word(w[i], positional && i > 0, error)) return false;
    }
    for (const auto& [inlet, samples] : box.inputs)
        if (inlet < 0 || inlet > 63) return fail(error, "no signal inlet " + std::to_string(inlet));
    for (const auto& [time, text] : box.messages) {
        PdMessage m;
        if (!parse_message(time, p.sr, text, m, error)) return false;
        messages.push_back(m);
    }
    if (p.upsample != 1 && (!box.messages.empty() || box.deleted_at >= 0))
        return fail(error, "messages and deletions need a subpatch at Pd's own rate");
    if (box.deleted_at >= 0) {
        const double at = box.deleted_at * p.sr;
        if (at != std::floor(at) || std::fmod(at, 64.0) != 0)
            return fail(error, "Pd deletes boxes on 64-sample boundaries only");
    }
    return true;
}

// A delay of `samples` from a bang of `from`, as a chain of delays that
// Pd's 32-bit floats each hold exactly; returns the last one.
int delay_chain(Canvas& c, int from, long samples) {
    constexpr long piece = 1L << 23;
    int last = from;
    for (; samples > piece; samples -= piece) {
        const int d = c.obj("delay " + std::to_string(piece) + " 1 samp");
        c.connect(last, 0, d, 0);
        last = d;
    }
    const int d = c.obj("delay " + std::to_string(samples) + " 1 samp");
    c.connect(last, 0, d, 0);
    return d;
}

// One delay per message time; a trigger keeps the given order.
void add_messages(Canvas& cell, int object, const std::vector<PdMessage>& messages, long padded) {
    std::map<long, std::vector<const PdMessage*>> by_time;
    for (const PdMessage& m : messages)
        if (m.at < padded) by_time[m.at].push_back(&m);
    if (by_time.empty()) return;
    const int bang = cell.obj("loadbang");
    for (const auto& [at, list] : by_time) {
        const int delay = delay_chain(cell, bang, at + 32);
        std::string t = "t";
        for (size_t i = 0; i < list.size(); ++i)
            t += " b";
        const int trigger = cell.obj(t);
        cell.connect(delay, 0, trigger, 0);
        for (size_t i = 0; i < list.size(); ++i) {
            const int msg = cell.msg(list[i]->text);
            cell.connect(trigger, int(list.size() - 1 - i), msg, 0);
            cell.connect(msg, 0, object, list[i]->inlet);
        }
    }
}

// A FIFO in the render's directory, between the renderer and Pd.
bool make_fifo(const std::string& path, std::string& error) {
    if (::mkfifo(path.c_str(), 0600) == 0) return true;
    return fail(error, "cannot make a FIFO for Pd: " + std::string(std::strerror(errno)));
}

// A box's cell subpatch: the box, a player per input, its recorder and its
// messages. Players and recorder stream through FIFOs in `dir`.
bool make_cell(const PdPatchBox& box, size_t b, const std::vector<PdMessage>& messages, long padded,
               long recorded, const std::string& dir, Canvas& cell, std::string& error) {
    const std::string tag = std::to_string(b);
    const int object = cell.obj(box.box);
    const std::string out = dir + "/out" + tag + ".f32";
    if (!make_fifo(out, error)) return false;
    // The count in two parts that a 32-bit float each holds exactly.
    const int recorder = cell.obj("vxrecord~ " + out + " " + std::to_string(recorded >> 24) + " " +
                                  std::to_string(recorded & 0xffffff));
    cell.connect(object, 0, recorder, 0);
    const size_t inputs = box.inputs.size() + box.streams.size();
    for (size_t k = 0; k < inputs; ++k) {
        const int inlet =
            k < box.inputs.size() ? box.inputs[k].first : box.streams[k - box.inputs.size()].first;
        const std::string path = dir + "/in" + tag + "_" + std::to_string(k) + ".f32";
        if (!make_fifo(path, error)) return false;
        const int player = cell.obj("vxplay~ " + path);
        cell.connect(player, 0, object, inlet);
    }
    add_messages(cell, object, messages, padded);
    return true;
}

// The patch: DSP on at load, the cells in a [block~] subpatch, deletions,
// and the end: recorders written, DSP off, quit.
bool write_patch(const PdPatch& p, const std::vector<std::vector<PdMessage>>& messages,
                 const std::string& dir, const std::string& patch, std::string& error) {
    const long vs = p.vs;
    const long padded = (p.samples + vs - 1) / vs * vs; // whole vectors
    Canvas main, render;
    const int loadbang = main.obj("loadbang");
    const int dsp_on = main.msg("\\; pd dsp 1");
    main.connect(loadbang, 0, dsp_on, 0);
    render.obj("block~ " + std::to_string(vs) + " 1 " + std::to_string(p.upsample));
    for (size_t b = 0; b < p.boxes.size(); ++b) {
        Canvas cell;
        if (!make_cell(p.boxes[b], b, messages[b], padded, std::max<long>(p.samples, 1), dir, cell,
                       error))
            return false;
        const std::string name = "vxcell" + std::to_string(b);
        render.sub(name, cell);
        if (p.boxes[b].deleted_at >= 0) {
            const long at = std::lround(p.boxes[b].deleted_at * p.sr);
            const int delay = delay_chain(main, loadbang, at + 32);
            const int clear = main.msg("\\; pd-" + name + " clear");
            main.connect(delay, 0, clear, 0);
        }
    }
    main.sub("vxrender", render); // Pd quits once every recorder has its samples
    std::ofstream f(patch);
    f << "#N canvas 0 0 450 300 12;\n";
    for (const std::string& line : main.lines)
        f << line << "\n";
    if (!f) return fail(error, "cannot write " + patch);
    return true;
}

std::vector<std::string> pd_command(const PdPatch& p, const std::string& patch) {
    return {env_or("VX_PD", VX_PD_EXECUTABLE),
            "-nogui",
            "-batch",
            "-noprefs",
            "-noaudio",
            "-nomidi",
            "-r",
            std::to_string(long(p.sr)),
            "-stderr",
            "-path",
            env_or("VX_PD_PATH", VX_PD_DIR),
            "-path",
            env_or("VX_PD_RENDER_PATH", VX_PD_RENDER_DIR),
            "-lib",
            "vxrender",
            "-open",
            patch};
}

} // namespace

bool pd_render_patch(const PdPatch& p, std::vector<std::vector<float>>& outs, std::string& error) {
    outs.clear();
    if (!check_settings(p, error)) return false;
    // Everything is checked before Pd starts.
    std::vector<std::vector<PdMessage>> messages(p.boxes.size());
    for (size_t b = 0; b < p.boxes.size(); ++b)
        if (!check_box(p, p.boxes[b], messages[b], error)) return false;

    char pattern[] = "/tmp/vx-pd-XXXXXX";
    TempDir dir;
    if (!mkdtemp(pattern))
        return fail(error,
                    std::string("cannot make a temporary directory: ") + std::strerror(errno));
    dir.path = pattern;
    const std::string patch = dir.path + "/render.pd";
    if (!write_patch(p, messages, dir.path, patch, error)) return false;

    // Every input as a fill: given samples, then zeros (Pd plays zeros
    // once an input ends, so it ends with its samples).
    std::vector<Feed> feeds;
    std::vector<Drain> drains(p.boxes.size());
    for (size_t b = 0; b < p.boxes.size(); ++b) {
        const PdPatchBox& box = p.boxes[b];
        size_t k = 0;
        for (const auto& [inlet, v] : box.inputs) {
            const std::vector<float>* samples = &v;
            Feed f;
            f.path = input_path(dir.path, b, k++);
            f.fill = [samples](float* out, long index, long n, std::string&) {
                for (long i = 0; i < n; ++i)
                    out[i] =
                        size_t(index + i) < samples->size() ? (*samples)[size_t(index + i)] : 0.0f;
                return true;
            };
            feeds.push_back(std::move(f));
        }
        for (const auto& [inlet, fill] : box.streams) {
            Feed f;
            f.path = input_path(dir.path, b, k++);
            f.fill = fill;
            feeds.push_back(std::move(f));
        }
        drains[b].path = dir.path + "/out" + std::to_string(b) + ".f32";
    }
    if (!p.on_output) outs.assign(p.boxes.size(), {});
    const auto sink = [&](size_t b, const float* v, long n, std::string& why) {
        if (p.on_output) return p.on_output(b, v, n, why);
        outs[b].insert(outs[b].end(), v, v + n);
        return true;
    };
    const std::string log = dir.path + "/pd.log";
    return run_streams(pd_command(p, patch), log, p, feeds, drains, sink, error) &&
           check_console(log, p.on_console, error);
}

bool pd_render(const PdRender& r, std::vector<float>& out, std::string& error) {
    PdPatch p;
    p.boxes.push_back(PdPatchBox{r.box, r.inputs, r.messages, -1, r.streams});
    p.sr = r.sr;
    p.vs = r.vs;
    p.samples = r.samples;
    p.on_console = r.on_console;
    p.on_progress = r.on_progress;
    p.stop = r.stop;
    if (r.on_output)
        p.on_output = [&](size_t, const float* v, long n, std::string& why) {
            return r.on_output(v, n, why);
        };
    std::vector<std::vector<float>> outs;
    if (!pd_render_patch(p, outs, error)) return false;
    if (!r.on_output) out = std::move(outs[0]);
    return true;
}
