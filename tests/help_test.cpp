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
#include <numeric>
#include <regex>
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
    std::vector<std::string> raw; // Pd: the words as the file has them
    Rect r;
    double lo = 0, hi = 0;  // a number box's range
    bool has_start = false; // a number box that sets its own value on opening
    double start = 0;       // (Pd: its init value; Max: its parameter's initial value)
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
    double width = 0, height = 0;               // its window
    double parent_width = 0, parent_height = 0; // the window a tab shows in, if any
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
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\\' && i + 1 < s.size())
            out += s[++i];
        else
            out += s[i];
    return out;
}

// Every canvas of a Pd file, the top one first.
std::vector<Graph> read_pd_file(const fs::path& path) {
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Records end at an unescaped semicolon.
    std::vector<std::string> records;
    std::string cur;
    for (size_t i = 0; i < all.size(); ++i) {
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
    std::vector<Graph> out;
    std::vector<size_t> open; // the canvases being read, innermost last
    for (std::string rec : records) {
        rec.erase(0, rec.find_first_not_of(' '));
        std::vector<std::string> w = words(rec);
        if (w.size() < 2) continue;
        if (w[0] == "#N" && w[1] == "canvas" && w.size() >= 7) {
            Graph g;
            g.name = path.filename().string() + (open.empty() ? "" : "/" + w[6]);
            g.width = std::stod(w[4]);
            g.height = std::stod(w[5]);
            out.push_back(g);
            open.push_back(out.size() - 1);
            continue;
        }
        if (w[0] != "#X" || open.empty()) continue;
        const std::string& type = w[1];
        if (type == "restore") {
            open.pop_back();
            if (open.empty()) continue;
        }
        Graph& g = out[open.back()];
        if (type == "connect") {
            g.cords.push_back({std::stoi(w[2]), std::stoi(w[3]), std::stoi(w[4]), std::stoi(w[5])});
            continue;
        }
        if (type != "obj" && type != "msg" && type != "text" && type != "floatatom" &&
            type != "restore")
            continue;
        Box b;
        const double x = std::stod(w[2]), y = std::stod(w[3]);
        std::string text;
        int width = 0;
        for (size_t i = 4; i < w.size(); ++i) {
            if (w[i] == "," && i + 2 < w.size() + 1 && i + 1 < w.size() && w[i + 1] == "f") {
                width = std::stoi(w[i + 2]);
                break;
            }
            // Pd shows an escaped comma or semicolon against the word before it.
            const bool glued = w[i] == "\\," || w[i] == "\\;";
            text += (text.empty() || glued ? "" : " ") + w[i];
        }
        b.text = pd_shown(text);
        b.raw = words(text);
        if (type == "floatatom") {
            b.kind = "number";
            b.lo = std::stod(w[5]);
            b.hi = std::stod(w[6]);
            b.r = {x, y, std::stod(w[4]) * 7 + 4, 21};
        } else if (type == "obj" && w.size() >= 23 && w[4] == "nbx") {
            // An IEM number box: digits, height, range, log, init, ..., value.
            b.kind = "number";
            b.lo = std::stod(w[7]);
            b.hi = std::stod(w[8]);
            b.has_start = w[10] == "1";
            b.start = std::stod(w[21]);
            const double fontsize = std::stod(w[17]);
            b.r = {x, y, std::stod(w[5]) * std::floor(fontsize * 31 / 36) + std::stod(w[6]) / 2 + 4,
                   std::stod(w[6]) + 3};
        } else if (type == "text") {
            b.kind = "comment";
            const int cpl = width ? width : 60;
            b.r = {x, y, double(cpl * 7), double(pd_lines(b.text, cpl) * 16 + 4)};
        } else {
            b.kind = type == "msg" ? "msg" : "obj";
            const int cpl = width ? width : 60;
            const int n = std::max(3, std::min(cpl, utf8_chars(b.text)));
            b.r = {x, y, n * 7.0 + 6 + (type == "msg" ? 4 : 0), pd_lines(b.text, cpl) * 16.0 + 5};
        }
        g.boxes.push_back(b);
    }
    return out;
}

Graph read_pd(const fs::path& path) {
    return read_pd_file(path).at(0);
}

// ---------------------------------------------------------------- Max files

void read_max(const json& patcher, const std::string& name, std::vector<Graph>& out,
              const Graph* parent = nullptr) {
    Graph g;
    g.name = name;
    g.width = patcher.at("rect")[2];
    g.height = patcher.at("rect")[3];
    if (parent) {
        g.parent_width = parent->width;
        g.parent_height = parent->height;
    }
    std::map<std::string, int> index;
    for (const auto& entry : patcher.at("boxes")) {
        const json& b = entry.at("box");
        if (b.contains("patcher"))
            read_max(b["patcher"], name + "/" + b.value("text", ""), out,
                     b.value("showontab", 0) ? &g : nullptr);
        Box box;
        const std::string cls = b.at("maxclass");
        box.kind = cls == "newobj"    ? "obj"
                   : cls == "message" ? "msg"
                   : cls == "flonum"  ? "number"
                   : cls == "comment" ? "comment"
                                      : "obj";
        box.text =
            cls == "newobj" || cls == "message" || cls == "comment" ? b.value("text", "") : cls;
        const auto& r = b.at("patching_rect");
        box.r = {r[0], r[1], r[2], r[3]};
        box.lo = b.value("minimum", 0.0);
        box.hi = b.value("maximum", 0.0);
        if (b.value("parameter_enable", 0) && b.contains("saved_attribute_attributes")) {
            const json& v = b["saved_attribute_attributes"].at("valueof");
            box.has_start = v.value("parameter_initial_enable", 0) == 1;
            if (box.has_start) box.start = v.at("parameter_initial").at(0);
        }
        index[b.at("id")] = int(g.boxes.size());
        g.boxes.push_back(box);
    }
    for (const auto& entry : patcher.at("lines")) {
        const json& l = entry.at("patchline");
        g.cords.push_back({index.at(l.at("source")[0]), l.at("source")[1],
                           index.at(l.at("destination")[0]), l.at("destination")[1]});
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
    if (w == "dac~" || w == "ezdac~" || w == "*~" || w == "osc~" || w == "cycle~" ||
        b.kind == "msg")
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
        const Box& b = g.boxes[size_t(box)];
        return b.kind == "obj" && b.text.find('~') != std::string::npos;
    }
    // The number a number box starts with: its own start, or from the
    // message or loadmess that feeds it when the patch opens.
    double start_value(int number) const {
        if (g.boxes[size_t(number)].has_start) return g.boxes[size_t(number)].start;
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
    // The vx box's output, with `options` for the tool (messages) added.
    Signal render(int box, const std::string& options = "") {
        const Box& b = g.boxes[size_t(box)];
        std::string cmd = std::string("'") + VX_TOOL_BIN + "' render '" + b.text + "' --samples " +
                          std::to_string(length) + " --quiet " + options;
        for (int k = 0; k < 4; ++k) {
            bool connected = false;
            const Signal in = input(box, k, &connected);
            if (!connected) continue;
            const fs::path f = dir / ("in" + std::to_string(files++) + ".wav");
            SF_INFO info{};
            info.samplerate = int(sr);
            info.channels = 1;
            info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            SNDFILE* s = sf_open(f.c_str(), SFM_WRITE, &info);
            sf_write_float(s, in.data(), length);
            sf_close(s);
            cmd += " --in " + std::to_string(k) + "=file:'" + f.string() + "'";
        }
        const fs::path out = dir / ("out" + std::to_string(files++) + ".wav");
        cmd += " --out '" + out.string() + "' 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        SF_INFO info{};
        SNDFILE* s = sf_open(out.c_str(), SFM_READ, &info);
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
        if (cls.rfind("vx.", 0) == 0) return render(box);
        bool connected = false;
        Signal x = input(box, 0, &connected);
        if (cls == "osc~" || cls == "cycle~") {
            const double f0 = w.size() > 1 ? std::stod(w[1]) : 0;
            double phase = 0;
            for (int i = 0; i < length; ++i) {
                const double f = connected ? x[size_t(i)] : f0;
                x[size_t(i)] = float(std::cos(2 * M_PI * phase));
                phase += f / sr;
                phase -= std::floor(phase);
            }
        } else if (cls == "*~") {
            bool sig = false;
            const Signal y = input(box, 1, &sig);
            const double k = scalar(box, 1, w.size() > 1 ? std::stod(w[1]) : 0);
            for (int i = 0; i < length; ++i)
                x[size_t(i)] = float(x[size_t(i)] * (sig ? y[size_t(i)] : k));
        } else if (cls == "hip~") {
            const double r = 1 - 2 * M_PI * std::stod(w.at(1)) / sr;
            double x1 = 0, y1 = 0;
            for (int i = 0; i < length; ++i) {
                const double y = x[size_t(i)] - x1 + r * y1;
                x1 = x[size_t(i)];
                y1 = y;
                x[size_t(i)] = float(y);
            }
        } else if (cls == "biquad~" && w.size() == 6) {
            // y = a0 x + a1 x[-1] + a2 x[-2] - b1 y[-1] - b2 y[-2]
            const double a0 = std::stod(w[1]), a1 = std::stod(w[2]), a2 = std::stod(w[3]),
                         b1 = std::stod(w[4]), b2 = std::stod(w[5]);
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (int i = 0; i < length; ++i) {
                const double y = a0 * x[size_t(i)] + a1 * x1 + a2 * x2 - b1 * y1 - b2 * y2;
                x2 = x1;
                x1 = x[size_t(i)];
                y2 = y1;
                y1 = y;
                x[size_t(i)] = float(y);
            }
        } else if (cls == "clip~") {
            const double lo = std::stod(w.at(1)), hi = std::stod(w.at(2));
            for (float& v : x)
                v = float(std::clamp(double(v), lo, hi));
        } else {
            ADD_FAILURE() << g.name << ": no model of '" << b.text
                          << "' on the way to the speakers";
        }
        return x;
    }
};

// What reaches the speakers' left channel at the starting settings.
void check_sound(const Graph& g) {
    int dac = -1;
    for (size_t k = 0; k < g.boxes.size(); ++k)
        if (first_word(g.boxes[k].text) == "dac~" || g.boxes[k].text == "ezdac~") dac = int(k);
    if (dac < 0) return;
    char pattern[] = "/tmp/vx-help-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    Evaluator e{g, pattern};
    for (int channel = 0; channel < 2; ++channel) {
        bool connected = false;
        const Signal x = e.input(dac, channel, &connected);
        ASSERT_TRUE(connected) << g.name << ": nothing reaches the speakers' channel " << channel;
        double peak = 0, sum = 0;
        for (float v : x) {
            peak = std::max(peak, double(std::fabs(v)));
            sum += double(v) * v;
        }
        const double rms_db = 10 * std::log10(sum / length + 1e-30),
                     peak_db = 20 * std::log10(peak + 1e-30);
        std::printf("%-32s channel %d: peak %6.1f dBFS, RMS %6.1f dBFS\n", g.name.c_str(), channel,
                    peak_db, rms_db);
        EXPECT_LE(peak, 0.5 + 1e-6) << g.name << ": beyond -6 dBFS";
        EXPECT_GT(rms_db, -50) << g.name << ": silent at the starting gain";
    }
    fs::remove_all(pattern);
}

// Every box lies inside the window, the window fits a screen of 1280 x
// 1024 beside the host's menus and title bars, and a tab fits below the row
// of tabs of the window it shows in.
void check_window(const Graph& g) {
    EXPECT_LE(g.width, 1200) << g.name;
    EXPECT_LE(g.height, 900) << g.name;
    for (const Box& b : g.boxes)
        EXPECT_TRUE(b.r.x >= 0 && b.r.y >= 0 && b.r.x + b.r.w <= g.width &&
                    b.r.y + b.r.h <= g.height)
            << g.name << ": '" << b.text << "' at (" << b.r.x << ", " << b.r.y << ", " << b.r.w
            << " x " << b.r.h << ") is outside the window of " << g.width << " x " << g.height;
    if (g.parent_width > 0) {
        EXPECT_LE(g.width, g.parent_width) << g.name;
        EXPECT_LE(g.height + 20, g.parent_height) << g.name;
    }
}

// Each number box that feeds a vx box starts at the value the box runs at:
// sending its start value at the first vector (as touching it would) leaves
// the output as it is, so the first touch goes on from the sound heard. A
// number box feeds an inlet directly or through a message "NAME $1".
void check_starts(const Graph& g) {
    char pattern[] = "/tmp/vx-help-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    Evaluator e{g, pattern};
    int checked = 0;
    for (size_t k = 0; k < g.boxes.size(); ++k) {
        const Box& target = g.boxes[k];
        if (first_word(target.text).rfind("vx.", 0) != 0) continue;
        std::vector<std::pair<int, std::string>> controls; // number box, message it sends
        for (const Cord& c : g.cords) {
            if (c.to != int(k)) continue;
            const Box& from = g.boxes[size_t(c.from)];
            if (from.kind == "number")
                controls.push_back({c.from, "float %g " + std::to_string(c.inlet)});
            if (from.kind == "msg" && words(from.text).size() == 2 && words(from.text)[1] == "$1")
                for (int n : e.sources(c.from, 0))
                    if (g.boxes[size_t(n)].kind == "number")
                        controls.push_back({n, first_word(from.text) + " %g"});
        }
        if (controls.empty()) continue;
        const Signal plain = e.render(int(k));
        for (const auto& [n, message] : controls) {
            const Box& number = g.boxes[size_t(n)];
            EXPECT_TRUE(number.has_start)
                << g.name << ": a number box into '" << target.text << "' shows 0 until touched";
            EXPECT_TRUE(number.start >= number.lo && number.start <= number.hi)
                << g.name << ": " << number.start;
            char text[128];
            std::snprintf(text, sizeof text, message.c_str(), number.start);
            const Signal touched = e.render(int(k), std::string("--at 0 '") + text + "'");
            EXPECT_TRUE(touched == plain)
                << g.name << ": '" << text << "' (the number box's start) changes what '"
                << target.text << "' plays";
            ++checked;
        }
    }
    fs::remove_all(pattern);
    (void)checked;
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
    const fs::path out = fs::temp_directory_path() / ("vx-help-test-" + std::to_string(getpid()));
    fs::create_directories(out);
    const std::string cmd = std::string("'") + VX_DESCRIBE_BIN + "' package '" + VX_SOURCE_DIR +
                            "/docs/classes.json' '" + out.string() + "' --license '" +
                            VX_SOURCE_DIR + "/LICENSE' 2>/dev/null";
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

TEST(MaxHelp, EveryPatcherFitsItsWindow) {
    for (const fs::path& f : max_files())
        for (const Graph& g : read_max_file(f))
            check_window(g);
}

TEST(MaxHelp, NumberBoxesStartAtTheExamplesValues) {
    for (const auto& n : class_names())
        for (const Graph& g : read_max_file(max_package() / "help" / (n + ".maxhelp")))
            check_starts(g);
}

TEST(MaxHelp, EveryExampleSoundsAndStaysWithinMinus6dBFS) {
    int sounding = 0;
    for (const fs::path& f : max_files())
        for (const Graph& g : read_max_file(f)) {
            check_sound(g);
            for (const Box& b : g.boxes)
                sounding += b.text == "ezdac~";
        }
    EXPECT_GE(sounding, int(class_names().size()) + 3); // every help and at least three examples
}

// ---------------------------------------------------------------- claims

// A render by the tool: the box text with the tool's options.
Signal render_box(const std::string& box, const std::string& options, double rate, int samples) {
    char pattern[] = "/tmp/vx-help-test-XXXXXX";
    if (!mkdtemp(pattern)) return {};
    const fs::path out = fs::path(pattern) / "out.wav";
    char length[64];
    std::snprintf(length, sizeof length, " --sr %g --samples %d", rate, samples);
    const std::string cmd = std::string("'") + VX_TOOL_BIN + "' render '" + box + "'" + length +
                            " --quiet " + options + " --out '" + out.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    SF_INFO info{};
    Signal x(size_t(samples), 0.0f);
    if (SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info)) {
        sf_read_float(f, x.data(), samples);
        sf_close(f);
    }
    fs::remove_all(pattern);
    return x;
}

double rms_db(const Signal& x) {
    double sum = 0;
    for (float v : x)
        sum += double(v) * v;
    return 10 * std::log10(sum / double(x.size()) + 1e-30);
}

double peak(const Signal& x) {
    double p = 0;
    for (float v : x)
        p = std::max(p, double(std::fabs(v)));
    return p;
}

double mean(const Signal& x) {
    double sum = 0;
    for (float v : x)
        sum += v;
    return sum / double(x.size());
}

// Power near `f` in dB: Hann-windowed frames of 4096 samples, five bins
// around f's, averaged over the frames (by Goertzel's recurrence).
double level_at(const Signal& x, double f, double rate) {
    const int n = 4096, centre = int(std::lround(f * n / rate));
    double power = 0;
    int count = 0;
    for (size_t start = 0; start + n <= x.size(); start += n)
        for (int k = centre - 2; k <= centre + 2; ++k) {
            const double w = 2 * M_PI * k / n, coeff = 2 * std::cos(w);
            double s1 = 0, s2 = 0;
            for (int i = 0; i < n; ++i) {
                const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
                const double s0 = hann * x[start + size_t(i)] + coeff * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            power += s1 * s1 + s2 * s2 - coeff * s1 * s2;
            ++count;
        }
    return 10 * std::log10(power / count + 1e-30);
}

// Runs of |x| beyond `threshold`, each after at least `gap` samples within it.
int bursts(const Signal& x, double threshold, int gap) {
    int count = 0, since = gap;
    for (float v : x) {
        if (std::fabs(v) > threshold) {
            if (since >= gap) ++count;
            since = 0;
        } else {
            ++since;
        }
    }
    return count;
}

// The longest stretch of equal samples after the first `skip`.
int longest_hold(const Signal& x, size_t skip) {
    int best = 0, run = 1;
    for (size_t i = skip + 1; i < x.size(); ++i) {
        run = x[i] == x[i - 1] ? run + 1 : 1;
        best = std::max(best, run);
    }
    return best;
}

// The frequency of the strongest period between 50 and 2000 Hz in the
// first second: the lag of the autocorrelation's peak (DC removed).
double pitch(const Signal& x, double rate) {
    const size_t n = std::min(x.size(), size_t(rate));
    const double m = std::accumulate(x.begin(), x.begin() + long(n), 0.0) / double(n);
    double best = -1e300;
    int best_lag = 1;
    for (int lag = int(rate / 2000); lag <= int(rate / 50); ++lag) {
        double c = 0;
        for (size_t i = 0; i + size_t(lag) < n; ++i)
            c += (x[i] - m) * (x[i + size_t(lag)] - m);
        if (c > best) {
            best = c;
            best_lag = lag;
        }
    }
    return rate / best_lag;
}

double largest_step(const Signal& x, size_t skip) {
    double d = 0;
    for (size_t i = skip + 1; i < x.size(); ++i)
        d = std::max(d, double(std::fabs(x[i] - x[i - 1])));
    return d;
}

// What the descriptions in docs/classes.json promise of a sound, measured
// in a render of the box they describe. Each case names the claim.
TEST(Descriptions, MeasurableClaimsHoldInARender) {
    struct Claim {
        const char* claim;
        const char* box;
        const char* options;
        double rate;
        double seconds;
        std::function<void(const Signal&, double rate)> check;
    };
    // At 100 Hz a period of 1000 seconds is 100000 samples.
    const auto holds_1000_seconds = [](const Signal& x, double) {
        EXPECT_GE(longest_hold(x, 8), 99990);
    };
    const auto ramps_over_1000_seconds = [](const Signal& x, double) {
        // A ramp across [-1, 1] over 100000 samples moves 2e-5 a sample; at
        // 1 Hz it would move a thousand times as far.
        EXPECT_LT(largest_step(x, 8), 1e-4);
    };
    const auto impulses_per_second = [](double lo, double hi, bool negative) {
        return [=](const Signal& x, double rate) {
            int count = 0;
            bool below = false;
            for (float v : x) {
                count += v != 0;
                below = below || v < 0;
            }
            const double per_second = count * rate / double(x.size());
            EXPECT_GE(per_second, lo);
            EXPECT_LE(per_second, hi);
            EXPECT_EQ(below, negative);
        };
    };
    const std::vector<Claim> claims = {
        {"gray noise: even up to about 300 Hz, falling by 6 dB per octave above", "vx.graynoise~",
         "", 44100, 10,
         [](const Signal& x, double rate) {
             EXPECT_NEAR(level_at(x, 100, rate), level_at(x, 200, rate), 2.0);
             for (double f = 1600; f < 12800; f *= 2) {
                 const double fall = level_at(x, f, rate) - level_at(x, 2 * f, rate);
                 EXPECT_GT(fall, 4.5) << f << " Hz";
                 EXPECT_LT(fall, 7.5) << f << " Hz";
             }
         }},
        {"weaklynonlinear's example: sharp full-scale spikes, about 47 a second, about -17 dBFS "
         "RMS",
         "vx.weaklynonlinear~ @freq 300 @alpha 0.2 @xexponent 2", "--in 0=sine:300:0.004", 44100, 4,
         [](const Signal& x, double rate) {
             EXPECT_GT(peak(x), 0.99);
             const double per_second = bursts(x, 0.9, 200) * rate / double(x.size());
             EXPECT_GT(per_second, 42.0);
             EXPECT_LT(per_second, 52.0);
             EXPECT_NEAR(rms_db(x), -17, 1.0);
         }},
        {"dust: 50 impulses per second at the chain's rate (22050 Hz), all positive", "vx.dust~ 50",
         "", 22050, 20, impulses_per_second(45, 55, false)},
        {"dust: 50 impulses per second at the chain's rate (96000 Hz)", "vx.dust~ 50", "", 96000,
         20, impulses_per_second(45, 55, false)},
        {"dust2: 50 impulses per second at the chain's rate (22050 Hz), of either sign",
         "vx.dust2~ 50", "", 22050, 20, impulses_per_second(45, 55, true)},
        {"dust2: 50 impulses per second at the chain's rate (96000 Hz)", "vx.dust2~ 50", "", 96000,
         20, impulses_per_second(45, 55, true)},
        {"lfnoise0: a frequency of 0 counts as 0.001 Hz: a value held for 1000 s", "vx.lfnoise0~",
         "--at 0 'float 0'", 100, 1100, holds_1000_seconds},
        {"lfclipnoise: the same floor", "vx.lfclipnoise~", "--at 0 'float 0'", 100, 1100,
         holds_1000_seconds},
        {"lfnoise1: the same floor (a ramp of 1000 s)", "vx.lfnoise1~", "--at 0 'float -3'", 100,
         1100, ramps_over_1000_seconds},
        {"lfnoise2: the same floor (a curve of 1000 s)", "vx.lfnoise2~", "--at 0 'float 0'", 100,
         1100, ramps_over_1000_seconds},
        {"gendy1's example: a tone between 200 and 400 Hz",
         "vx.gendy1~ 12 @ampdist 1 @adparam 0.5 @minfreq 200 @maxfreq 400", "", 44100, 2,
         [](const Signal& x, double rate) {
             EXPECT_GE(pitch(x, rate), 200);
             EXPECT_LE(pitch(x, rate), 400);
         }},
        {"gendy2's example: a tone around 440 to 660 Hz", "vx.gendy2~ 10 @ampdist 2 @a 1.3 @c 0.2",
         "", 44100, 2,
         [](const Signal& x, double rate) {
             EXPECT_GE(pitch(x, rate), 440);
             EXPECT_LE(pitch(x, rate), 660);
         }},
        {"gendy3's example: a steady 220 Hz pitch",
         "vx.gendy3~ 12 @freq 220 @ampdist 1 @adparam 0.3", "", 44100, 2,
         [](const Signal& x, double rate) { EXPECT_NEAR(pitch(x, rate), 220, 5); }},
        {"lfclipnoise's example: a new sign 200 times a second (220 samples), about 100 flips a "
         "second",
         "vx.lfclipnoise~ 200", "", 44100, 4,
         [](const Signal& x, double rate) {
             int flips = 0, run = 1;
             for (size_t i = 1; i < x.size(); ++i) {
                 if (x[i] == x[i - 1]) {
                     ++run;
                     continue;
                 }
                 EXPECT_EQ(run % 220, 0) << "a run of " << run << " samples";
                 ++flips;
                 run = 1;
             }
             EXPECT_NEAR(flips * rate / double(x.size()), 100, 12);
         }},
        {"pinknoise: mostly in [-1, 1), centred near 1/16, at most 1.25", "vx.pinknoise~", "",
         44100, 20,
         [](const Signal& x, double) {
             EXPECT_GT(mean(x), 0.02);
             EXPECT_LT(mean(x), 0.1);
             EXPECT_LE(peak(x), 1.25);
             const auto beyond =
                 std::count_if(x.begin(), x.end(), [](float v) { return v < -1 || v >= 1; });
             EXPECT_LT(double(beyond), 0.001 * double(x.size()));
         }},
        {"logistic's example: a DC of about +0.67", "vx.logistic~ 3.7 2000", "", 44100, 4,
         [](const Signal& x, double) { EXPECT_NEAR(mean(x), 0.67, 0.02); }},
        {"crackle at the default p = 0: past 11000 after ten seconds", "vx.crackle~", "", 44100, 10,
         [](const Signal& x, double) { EXPECT_GT(peak(x), 11000); }},
        {"gendy3 at its defaults: single-sample spikes of about +-11", "vx.gendy3~", "", 44100, 10,
         [](const Signal& x, double) {
             EXPECT_GT(peak(x), 8);
             EXPECT_LT(peak(x), 15);
         }},
    };
    for (const Claim& c : claims) {
        SCOPED_TRACE(c.claim);
        c.check(render_box(c.box, c.options, c.rate, int(c.rate * c.seconds)), c.rate);
    }
}

#ifdef VX_PD_DIR
// The help patches and the example patches.
std::vector<fs::path> pd_files() {
    std::vector<fs::path> out;
    for (const auto& n : class_names())
        out.push_back(fs::path(VX_PD_DIR) / (n + "-help.pd"));
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/docs/classes.json");
    const json docs = json::parse(in); // kept: the loop below reads into it
    for (const auto& e : docs.at("examples"))
        out.push_back(fs::path(VX_PD_DIR) / "examples" / (e.at("name").get<std::string>() + ".pd"));
    return out;
}

TEST(PdHelp, NoBoxOverlapsAnotherAndNoCordCrossesABox) {
    for (const fs::path& f : pd_files())
        for (const Graph& g : read_pd_file(f))
            check_layout(g);
}

TEST(PdHelp, EveryCanvasFitsItsWindow) {
    for (const fs::path& f : pd_files())
        for (const Graph& g : read_pd_file(f))
            check_window(g);
}

TEST(PdHelp, NumberBoxesStartAtTheExamplesValues) {
    for (const auto& n : class_names())
        check_starts(read_pd(fs::path(VX_PD_DIR) / (n + "-help.pd")));
}

TEST(PdHelp, EveryExampleSoundsAndStaysWithinMinus6dBFS) {
    for (const fs::path& f : pd_files())
        check_sound(read_pd(f));
}

// Pd reads a word as a number where it can and shows the number as it
// formats it ("0." as "0", "1e3" as "1000"); an escaped character keeps a
// word a word.
bool pd_changes_number(const std::string& w) {
    static const std::regex number("-?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?");
    if (w.find('\\') != std::string::npos || !std::regex_match(w, number)) return false;
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", std::stod(w));
    return w != shown;
}

// A text without spacing and without the marks a Pd comment cannot show as
// written (semicolons and the dash that may stand for one, backticks): what
// must reach the reader whole, every word and full stop of it.
std::string words_of(const std::string& s) {
    const std::string dash = "\xe2\x80\x93";
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, dash.size(), dash) == 0) {
            i += dash.size() - 1;
            continue;
        }
        if (s[i] != ';' && s[i] != '`' && s[i] != ' ') out += s[i];
    }
    return out;
}

// Every comment shows what it was written with: no word that Pd turns
// into another number (a full stop lost after "0."), no semicolon (a line
// break in the middle of a sentence), no backtick; and the summary, the
// description and what the example plays are shown whole.
TEST(PdHelp, CommentsShowTheirTextWhole) {
    for (const fs::path& f : pd_files())
        for (const Graph& g : read_pd_file(f))
            for (const Box& b : g.boxes) {
                if (b.kind != "comment") continue;
                for (const std::string& w : b.raw) {
                    EXPECT_FALSE(pd_changes_number(w))
                        << g.name << ": Pd shows '" << w << "' otherwise in: " << b.text;
                    EXPECT_NE(w, "\\;") << g.name << ": a semicolon breaks the line in: " << b.text;
                }
                EXPECT_EQ(b.text.find('`'), std::string::npos) << g.name << ": " << b.text;
            }
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/docs/classes.json");
    const json docs = json::parse(in); // kept: the loop below reads into it
    for (const auto& c : docs.at("classes")) {
        const std::string name = c.at("name");
        std::vector<std::string> texts;
        for (const Box& b : read_pd(fs::path(VX_PD_DIR) / (name + "-help.pd")).boxes)
            if (b.kind == "comment") texts.push_back(words_of(b.text));
        std::vector<std::string> wanted = {words_of(name + c.at("summary").get<std::string>()),
                                           words_of(c.at("description"))};
        if (c.contains("help") && c["help"].contains("plays"))
            wanted.push_back(words_of("Example: " + c["help"]["plays"].get<std::string>() + "."));
        for (const std::string& w : wanted)
            EXPECT_NE(std::find(texts.begin(), texts.end(), w), texts.end())
                << name << ": not shown whole: " << w;
    }
}

// Pd shows a backslash that is glued to a word ("a\,"); spaced escapes it
// takes as the comma or semicolon they stand for. Within a word an escape
// keeps a number-like word as written ("0\." shows "0.").
TEST(PdHelp, EscapesAreSpacedAsPdWritesThem) {
    for (const auto& n : class_names()) {
        std::ifstream in(fs::path(VX_PD_DIR) / (n + "-help.pd"));
        std::string line;
        while (std::getline(in, line))
            for (size_t i = line.find('\\'); i != std::string::npos; i = line.find('\\', i + 1)) {
                const char next = i + 1 < line.size() ? line[i + 1] : ' ';
                if (next != ',' && next != ';') continue;
                EXPECT_TRUE(i > 0 && line[i - 1] == ' ' &&
                            (i + 2 >= line.size() || line[i + 2] == ' '))
                    << n << ": " << line;
            }
    }
}
#endif

} // namespace
