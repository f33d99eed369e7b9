// The help patches (Pd) and help patchers, overview and examples (Max) as a
// user meets them: the sound that reaches the speakers at the starting gain
// is neither beyond -6 dBFS nor silent, no two boxes overlap and no cord
// runs across a box. Boxes come from the files: Max's patching_rect, Pd's
// positions with the text's width in Pd's font; the signal is computed
// from the boxes on the way to the speakers, the vx ones rendered by the
// tool and the host's own (oscillator, gain, high-pass, clip) worked out
// here.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Rate used for the WAV headers, the oscillator's phase step and the high-pass coefficient alike,
// so the host models and the rendered boxes share one time base.
constexpr double sr = 44100;
// Every Signal holds exactly this many mono samples. The sums and products below index their
// inputs up to it without checking sizes.
constexpr int length = 88200; // two seconds

// In pixels, with x, y the top left corner and y growing downwards: a cord leaves at y + h of one
// box and arrives at y of another.
struct Rect {
    double x, y, w, h;
};

struct Box {
    std::string kind; // "obj", "msg", "number", "comment" (either host)
    std::string text;
    Rect r;
    double lo = 0, hi = 0; // a number box's range
};

// from and to are positions in Graph::boxes. Pd's files number boxes by their order, so read_pd
// uses those numbers directly, while read_max translates Max's ids.
struct Cord {
    int from, outlet, to, inlet;
};

struct Graph {
    std::string name;
    std::vector<Box> boxes;
    std::vector<Cord> cords;
};

// Without a space, find gives npos and substr returns the whole string, so "dac~" and "dac~ 1 2"
// both give "dac~".
std::string first_word(const std::string& s) {
    return s.substr(0, s.find(' '));
}

// Runs of whitespace count as one separator and no word is ever empty, which pd_lines relies on
// when it calls back() on a word.
std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// ---------------------------------------------------------------- Pd files

int utf8_chars(const std::string& s) {
    int n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Lines Pd shows for `text` wrapped at `width` characters (a semicolon ends
// a line).
int pd_lines(const std::string& text, int width) {
    int lines = 1, col = 0;
    for (const std::string& w : words(text)) {
        const int n = utf8_chars(w);
        // The 1 is the space before the word. At width 10, "hello world" needs 5 + 1 + 5 = 11
        // characters, so "world" moves to a second line.
        if (col > 0 && col + 1 + n > width) {
            ++lines;
            col = 0;
        }
        col += (col > 0 ? 1 : 0) + n;
        // A word longer than the box is broken inside: 25 characters at width 10 fill two lines
        // and leave 5 on a third.
        while (col > width) {
            ++lines;
            col -= width;
        }
        if (w.back() == ';') {
            ++lines;
            col = 0;
        }
    }
    return lines;
}

// Pd's escapes undone as Pd shows them: "\," as ",", "\;" as ";", "\$" as "$".
std::string pd_shown(std::string s) {
    std::string out;
    // The character after a backslash is taken as it is and passed over, so a doubled backslash
    // gives one. A lone backslash at the very end is kept.
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\\' && i + 1 < s.size()) out += s[++i];
        else out += s[i];
    return out;
}

// Works in two passes: the text is cut into records, then the records of the top canvas become
// boxes and cords. Boxes must be pushed in file order, because the connect records refer to them
// by number.
Graph read_pd(const fs::path& path) {
    Graph g;
    g.name = path.filename().string();
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Records end at an unescaped semicolon.
    std::vector<std::string> records;
    std::string cur;
    for (size_t i = 0; i < all.size(); ++i) {
        // The pair is copied whole, so an escaped semicolon does not end the record and an escaped
        // comma is not mistaken for a separator. The backslash stays for pd_shown to remove.
        if (all[i] == '\\' && i + 1 < all.size()) {
            cur += all[i];
            cur += all[++i];
        } else if (all[i] == ';') {
            records.push_back(cur);
            cur.clear();
        } else if (all[i] == ',') {
            cur += " , "; // an unescaped comma is an atom of its own, glued or not
        } else {
            cur += all[i] == '\n' ? ' ' : all[i];
        }
    }
    // The file's own canvas brings the depth to 1 and a subpatch to 2. Only depth 1 is read, since
    // box numbers start again from 0 inside each subpatch.
    int depth = 0;
    for (std::string rec : records) {
        rec.erase(0, rec.find_first_not_of(' '));
        std::vector<std::string> w = words(rec);
        if (w.size() < 2) continue;
        if (w[0] == "#N" && w[1] == "canvas") {
            ++depth;
            continue;
        }
        if (w[0] != "#X") continue;
        const std::string& type = w[1];
        // A restore closes a subpatch and is also its box in the parent. The depth therefore drops
        // first, and the record is kept if that leads back to the top canvas.
        if (type == "restore") {
            --depth;
            if (depth != 1) continue;
        } else if (depth != 1) {
            continue;
        }
        if (type == "connect") {
            g.cords.push_back({std::stoi(w[2]), std::stoi(w[3]), std::stoi(w[4]), std::stoi(w[5])});
            continue;
        }
        // A record type that Pd numbers as a box has to be in this list, or the cords after it
        // would point at the wrong boxes.
        if (type != "obj" && type != "msg" && type != "text" && type != "floatatom" &&
            type != "restore")
            continue;
        Box b;
        const double x = std::stod(w[2]), y = std::stod(w[3]);
        std::string text;
        int width = 0;
        for (size_t i = 4; i < w.size(); ++i) {
            // A record can end in ", f 40", which sets the box's width to 40 characters. It is not
            // part of the text, so the loop stops here.
            if (w[i] == "," && i + 2 < w.size() + 1 && i + 1 < w.size() && w[i + 1] == "f") {
                width = std::stoi(w[i + 2]);
                break;
            }
            // Pd shows an escaped comma or semicolon against the word before it.
            const bool glued = w[i] == "\\," || w[i] == "\\;";
            // The words a, "\,", b become "a\, b", which pd_shown then turns into "a, b".
            text += (text.empty() || glued ? "" : " ") + w[i];
        }
        b.text = pd_shown(text);
        // The words from the fourth on are the width in characters, the lower and the upper limit.
        // A width of 5 gives 5 * 7 + 4 = 39 pixels.
        if (type == "floatatom") {
            b.kind = "number";
            b.lo = std::stod(w[5]);
            b.hi = std::stod(w[6]);
            b.r = {x, y, std::stod(w[4]) * 7 + 4, 21};
        } else if (type == "text") {
            b.kind = "comment";
            // A comment takes its full wrapping width even when the text is shorter; with no width
            // given, that is 60 * 7 = 420 pixels.
            const int cpl = width ? width : 60;
            b.r = {x, y, double(cpl * 7), double(pd_lines(b.text, cpl) * 16 + 4)};
        } else {
            b.kind = type == "msg" ? "msg" : "obj";
            const int cpl = width ? width : 60;
            // Objects and messages shrink to their text but not below three characters. "osc~ 440"
            // has 8, so the object is 8 * 7 + 6 = 62 pixels wide and 21 high, and a message of
            // that length 66 wide.
            const int n = std::max(3, std::min(cpl, utf8_chars(b.text)));
            b.r = {x, y, n * 7.0 + 6 + (type == "msg" ? 4 : 0), pd_lines(b.text, cpl) * 16.0 + 5};
        }
        g.boxes.push_back(b);
    }
    return g;
}

// ---------------------------------------------------------------- Max files

void read_max(const json& patcher, const std::string& name, std::vector<Graph>& out) {
    Graph g;
    g.name = name;
    std::map<std::string, int> index;
    for (const auto& entry : patcher.at("boxes")) {
        const json& b = entry.at("box");
        if (b.contains("patcher")) read_max(b["patcher"], name + "/" + b.value("text", ""), out);
        Box box;
        const std::string cls = b.at("maxclass");
        box.kind = cls == "newobj" ? "obj" : cls == "message" ? "msg" : cls == "flonum" ? "number"
                                                              : cls == "comment" ? "comment" : "obj";
        // Interface objects carry no text of their own here, so their class name stands in for it.
        // That is how check_sound finds "ezdac~" and how is_signal sees the tilde.
        box.text = cls == "newobj" || cls == "message" || cls == "comment" ? b.value("text", "") : cls;
        const auto& r = b.at("patching_rect");
        box.r = {r[0], r[1], r[2], r[3]};
        box.lo = b.value("minimum", 0.0);
        box.hi = b.value("maximum", 0.0);
        index[b.at("id")] = int(g.boxes.size());
        g.boxes.push_back(box);
    }
    for (const auto& entry : patcher.at("lines")) {
        const json& l = entry.at("patchline");
        // Each end is a pair of box id and outlet or inlet number. An id that is not among this
        // patcher's boxes makes at() throw.
        g.cords.push_back({index.at(l.at("source")[0]), l.at("source")[1], index.at(l.at("destination")[0]),
                           l.at("destination")[1]});
    }
    out.push_back(g);
}

std::vector<Graph> read_max_file(const fs::path& path) {
    std::ifstream in(path);
    std::vector<Graph> out;
    read_max(json::parse(in).at("patcher"), path.filename().string(), out);
    return out;
}

// ---------------------------------------------------------------- layout

// Inlets of the host's objects with more than one, where a cord's end
// depends on it; other boxes get as many as the highest one used.
int inlet_count(const Box& b, int used) {
    const std::string w = first_word(b.text);
    int n = used + 1;
    if (w == "clip~") n = 3;
    if (w == "dac~" || w == "ezdac~" || w == "*~" || w == "osc~" || w == "cycle~" || b.kind == "msg")
        n = std::max(n, 2);
    return n;
}

// The comparisons are strict, so boxes that only share an edge do not overlap.
bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

Rect shrunk(const Rect& r, double by) {
    return {r.x + by, r.y + by, r.w - 2 * by, r.h - 2 * by};
}

void check_layout(const Graph& g) {
    // Each pair is tested once. Both boxes lose a pixel on every side, so an overlap of up to two
    // pixels is tolerated.
    for (size_t i = 0; i < g.boxes.size(); ++i)
        for (size_t j = i + 1; j < g.boxes.size(); ++j)
            EXPECT_FALSE(overlaps(shrunk(g.boxes[i].r, 1), shrunk(g.boxes[j].r, 1)))
                << g.name << ": '" << g.boxes[i].text << "' overlaps '" << g.boxes[j].text << "'";
    // Gathered over all cords before any is drawn, because an inlet's position depends on how many
    // inlets the box has.
    std::map<int, int> highest_inlet;
    for (const Cord& c : g.cords)
        highest_inlet[c.to] = std::max(highest_inlet[c.to], c.inlet);
    for (const Cord& c : g.cords) {
        const Rect& a = g.boxes[size_t(c.from)].r;
        const Box& to = g.boxes[size_t(c.to)];
        const int n = inlet_count(to, highest_inlet[c.to]);
        const double x1 = a.x + 3, y1 = a.y + a.h;
        // Inlets are spread evenly over the top edge, 3 pixels in from the left. A clip~ 69 pixels
        // wide has them at 3, 33 and 63. With one inlet the division by n - 1 would be by zero,
        // hence the test.
        const double x2 = to.r.x + 3 + (n > 1 ? c.inlet * (to.r.w - 9) / (n - 1) : 0), y2 = to.r.y;
        for (size_t k = 0; k < g.boxes.size(); ++k) {
            // The cord touches the boxes at its two ends by design, so they are left out.
            if (int(k) == c.from || int(k) == c.to) continue;
            const Rect r = shrunk(g.boxes[k].r, 2);
            bool hit = false;
            // The straight cord is probed at 401 evenly spaced points; one 800 pixels long is
            // looked at every 2 pixels.
            for (int s = 0; s <= 400 && !hit; ++s) {
                const double t = s / 400.0, x = x1 + t * (x2 - x1), y = y1 + t * (y2 - y1);
                hit = x > r.x && x < r.x + r.w && y > r.y && y < r.y + r.h;
            }
            EXPECT_FALSE(hit) << g.name << ": the cord from '" << g.boxes[size_t(c.from)].text
                              << "' to '" << to.text << "' crosses '" << g.boxes[k].text << "'";
        }
    }
}

// ---------------------------------------------------------------- sound

using Signal = std::vector<float>;

// Computes signals backwards from the speakers: input sums what arrives at an inlet, eval computes
// the box behind each cord, and that asks input again. Nothing is cached, so a box feeding two
// inlets is computed twice, and a loop of signal cords would never end. The graph is held by
// reference and must outlive this.
struct Evaluator {
    const Graph& g;
    fs::path dir;
    // Numbers the WAV files, so that renders nested inside one another do not overwrite each
    // other's files in dir.
    int files = 0;

    std::vector<int> sources(int box, int inlet) const {
        std::vector<int> out;
        for (const Cord& c : g.cords)
            if (c.to == box && c.inlet == inlet) out.push_back(c.from);
        return out;
    }
    bool is_signal(int box) const {
        // Messages and comments may mention a tilde name in their text, so the kind is checked as
        // well.
        const Box& b = g.boxes[size_t(box)];
        return b.kind == "obj" && b.text.find('~') != std::string::npos;
    }
    // The number a number box starts with: from the message or loadmess
    // that feeds it when the patch opens.
    double start_value(int number) const {
        // The first usable source wins. "loadmess 0.3" gives 0.3 and a message "0.3" does too; a
        // message of several words is passed over, and without any source the box starts at 0.
        for (int s : sources(number, 0)) {
            const Box& b = g.boxes[size_t(s)];
            std::vector<std::string> w = words(b.text);
            if (b.kind == "msg" && w.size() == 1) return std::stod(w[0]);
            if (first_word(b.text) == "loadmess" && w.size() == 2) return std::stod(w[1]);
        }
        return 0;
    }
    // The signal into an inlet (the sum of the signal cords), or nothing.
    Signal input(int box, int inlet, bool* connected = nullptr) {
        // An unconnected inlet and a silent one both give zeros. The connected flag is what tells
        // them apart, so that a caller can fall back to the box's argument.
        Signal sum(length, 0.0f);
        bool any = false;
        for (int s : sources(box, inlet))
            if (is_signal(s)) {
                const Signal x = eval(s);
                for (int i = 0; i < length; ++i)
                    sum[size_t(i)] += x[size_t(i)];
                any = true;
            }
        if (connected) *connected = any;
        return sum;
    }
    // A scalar into an inlet: a number box's start, else `fallback`.
    double scalar(int box, int inlet, double fallback) const {
        for (int s : sources(box, inlet))
            if (g.boxes[size_t(s)].kind == "number") return start_value(s);
        return fallback;
    }
    Signal render(int box) {
        const Box& b = g.boxes[size_t(box)];
        std::string cmd = std::string("'") + VX_TOOL_BIN + "' render '" + b.text + "' --samples " +
                          std::to_string(length) + " --quiet";
        // Connected inlets are computed first and handed over as files. An inlet without a signal
        // cord gets no --in option at all.
        for (int k = 0; k < 4; ++k) {
            bool connected = false;
            const Signal in = input(box, k, &connected);
            if (!connected) continue;
            const fs::path f = dir / ("in" + std::to_string(files++) + ".wav");
            SF_INFO info{};
            info.samplerate = int(sr);
            info.channels = 1;
            // Float samples keep values beyond full scale, so a box receives what the one before
            // it produced and not a clipped copy.
            info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            SNDFILE* s = sf_open(f.c_str(), SFM_WRITE, &info);
            sf_write_float(s, in.data(), length);
            sf_close(s);
            cmd += " --in " + std::to_string(k) + "=file:'" + f.string() + "'";
        }
        const fs::path out = dir / ("out" + std::to_string(files++) + ".wav");
        cmd += " --out '" + out.string() + "' 2>/dev/null";
        // An EXPECT, since googletest's ASSERT macros return nothing and cannot stand in a
        // function with a result. The test goes on with whatever file is there.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        SF_INFO info{};
        SNDFILE* s = sf_open(out.c_str(), SFM_READ, &info);
        // Starts as zeros at full length, so a missing or short file still gives a signal of the
        // size the callers index.
        Signal x(length, 0.0f);
        if (s) {
            sf_read_float(s, x.data(), length);
            sf_close(s);
        }
        return x;
    }
    Signal eval(int box) {
        const Box& b = g.boxes[size_t(box)];
        const std::vector<std::string> w = words(b.text);
        const std::string cls = w.empty() ? "" : w[0];
        // Decided before any input is computed, because render collects all its inputs itself.
        if (cls.rfind("vx.", 0) == 0) return render(box);
        bool connected = false;
        Signal x = input(box, 0, &connected);
        if (cls == "osc~" || cls == "cycle~") {
            const double f0 = w.size() > 1 ? std::stod(w[1]) : 0;
            double phase = 0;
            for (int i = 0; i < length; ++i) {
                // A signal in the left inlet replaces the frequency argument.
                const double f = connected ? x[size_t(i)] : f0;
                x[size_t(i)] = float(std::cos(2 * M_PI * phase));
                phase += f / sr;
                // Keeps the phase in 0 to 1 for negative frequencies too, so precision does not
                // fade over the run.
                phase -= std::floor(phase);
            }
        } else if (cls == "*~") {
            bool sig = false;
            const Signal y = input(box, 1, &sig);
            // The factor comes from a signal cord if there is one, then from a number box's
            // starting value, then from the argument, and is otherwise 0.
            const double k = scalar(box, 1, w.size() > 1 ? std::stod(w[1]) : 0);
            for (int i = 0; i < length; ++i)
                x[size_t(i)] = float(x[size_t(i)] * (sig ? y[size_t(i)] : k));
        } else if (cls == "hip~" || cls == "dcblock~") {
            // Both are the filter y = x - x1 + r * y1, in which a constant input dies away. For
            // "hip~ 5", r is 1 - 2 * pi * 5 / 44100, about 0.99929.
            const double r = cls == "hip~" ? 1 - 2 * M_PI * std::stod(w.at(1)) / sr : 0.9997;
            double x1 = 0, y1 = 0;
            for (int i = 0; i < length; ++i) {
                const double y = x[size_t(i)] - x1 + r * y1;
                // The input has to be saved before the output is written over it in the same
                // vector.
                x1 = x[size_t(i)];
                y1 = y;
                x[size_t(i)] = float(y);
            }
        } else if (cls == "clip~") {
            const double lo = std::stod(w.at(1)), hi = std::stod(w.at(2));
            for (float& v : x)
                v = float(std::clamp(double(v), lo, hi));
        } else {
            // A host object newly used between a sound source and the speakers needs a branch
            // above; until then the test fails here instead of measuring a wrong level.
            ADD_FAILURE() << g.name << ": no model of '" << b.text << "' on the way to the speakers";
        }
        return x;
    }
};

// What reaches the speakers' left channel at the starting settings.
void check_sound(const Graph& g) {
    int dac = -1;
    for (size_t k = 0; k < g.boxes.size(); ++k)
        if (first_word(g.boxes[k].text) == "dac~" || g.boxes[k].text == "ezdac~") dac = int(k);
    // Subpatchers without speakers pass without a check. The Max test counts the speaker boxes, so
    // that a help patcher lacking one does not go unnoticed.
    if (dac < 0) return;
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/vx-help-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    Evaluator e{g, pattern};
    // The speaker box's two inlets are measured separately, each over the full two seconds.
    for (int channel = 0; channel < 2; ++channel) {
        bool connected = false;
        const Signal x = e.input(dac, channel, &connected);
        ASSERT_TRUE(connected) << g.name << ": nothing reaches the speakers' channel " << channel;
        double peak = 0, sum = 0;
        for (float v : x) {
            peak = std::max(peak, double(std::fabs(v)));
            sum += double(v) * v;
        }
        // The tiny addend keeps the logarithm finite: total silence gives an RMS of -300 dB, which
        // then fails the limit below.
        const double rms_db = 10 * std::log10(sum / length + 1e-30), peak_db = 20 * std::log10(peak + 1e-30);
        std::printf("%-32s channel %d: peak %6.1f dBFS, RMS %6.1f dBFS\n", g.name.c_str(), channel,
                    peak_db, rms_db);
        // An amplitude of 0.5 is 20 * log10(0.5) = -6.02 dBFS; the small margin is for rounding.
        EXPECT_LE(peak, 0.5 + 1e-6) << g.name << ": beyond -6 dBFS";
        EXPECT_GT(rms_db, -50) << g.name << ": silent at the starting gain";
    }
    fs::remove_all(pattern);
}

// This list drives the tests: a class added to the JSON file is at once expected to have a help
// file in each host's format.
std::vector<std::string> class_names() {
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/docs/classes.json");
    const json doc = json::parse(in);
    std::vector<std::string> out;
    for (const auto& c : doc.at("classes"))
        out.push_back(c.at("name"));
    return out;
}

// The Max package, made once for the suite.
fs::path max_package() {
    static fs::path root;
    if (!root.empty()) return root;
    // The process id keeps test programs that run at the same time out of each other's packages.
    const fs::path out = fs::temp_directory_path() / ("vx-help-test-" + std::to_string(getpid()));
    fs::create_directories(out);
    const std::string cmd = std::string("'") + VX_DESCRIBE_BIN + "' package '" + VX_SOURCE_DIR +
                            "/docs/classes.json' '" + out.string() + "' --license '" + VX_SOURCE_DIR +
                            "/LICENSE' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    root = out / "vx";
    return root;
}

// The overview and help files are named explicitly, so a missing one makes the JSON parser throw.
// Examples are whatever the directory holds.
std::vector<fs::path> max_files() {
    const fs::path root = max_package();
    std::vector<fs::path> out = {root / "extras" / "vx-overview.maxpat"};
    for (const auto& n : class_names())
        out.push_back(root / "help" / (n + ".maxhelp"));
    for (const auto& e : fs::directory_iterator(root / "examples"))
        out.push_back(e.path());
    return out;
}

TEST(MaxHelp, NoBoxOverlapsAnotherAndNoCordCrossesABox) {
    for (const fs::path& f : max_files())
        for (const Graph& g : read_max_file(f))
            check_layout(g);
}

TEST(MaxHelp, EveryExampleSoundsAndStaysWithinMinus6dBFS) {
    int sounding = 0;
    for (const fs::path& f : max_files())
        for (const Graph& g : read_max_file(f)) {
            check_sound(g);
            // The comparison adds 1 for each speaker box, nested patchers included.
            for (const Box& b : g.boxes)
                sounding += b.text == "ezdac~";
        }
    EXPECT_GE(sounding, int(class_names().size()) + 3); // every help and at least three examples
}

#ifdef VX_PD_DIR
TEST(PdHelp, NoBoxOverlapsAnotherAndNoCordCrossesABox) {
    for (const auto& n : class_names())
        check_layout(read_pd(fs::path(VX_PD_DIR) / (n + "-help.pd")));
}

TEST(PdHelp, EveryExampleSoundsAndStaysWithinMinus6dBFS) {
    // Only the top canvas of each patch is measured, as read_pd leaves out what is inside
    // subpatches.
    for (const auto& n : class_names())
        check_sound(read_pd(fs::path(VX_PD_DIR) / (n + "-help.pd")));
}

// Pd shows a backslash that is glued to a word ("a\,"); spaced escapes it
// takes as the comma or semicolon they stand for.
TEST(PdHelp, EscapesAreSpacedAsPdWritesThem) {
    for (const auto& n : class_names()) {
        std::ifstream in(fs::path(VX_PD_DIR) / (n + "-help.pd"));
        std::string line;
        while (std::getline(in, line))
            for (size_t i = line.find('\\'); i != std::string::npos; i = line.find('\\', i + 1)) {
                const char next = i + 1 < line.size() ? line[i + 1] : ' ';
                // Dollar escapes are exempt, since they stand glued to the rest of their word.
                if (next == '$') continue;
                // "a \, b" passes and "a\, b" fails. The end of the line counts as a space after
                // the escape, but the start of a line does not count as one before it.
                EXPECT_TRUE(i > 0 && line[i - 1] == ' ' && (i + 2 >= line.size() || line[i + 2] == ' '))
                    << n << ": " << line;
            }
    }
}
#endif

} // namespace
