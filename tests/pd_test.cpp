// The classes inside real Pd (batch mode), held bit for bit to the stand-in
// host's render of the same boxes, inputs and messages; the renderer's
// refusals; and the help patches, opened in Pd without a console error.
#include "host/host.h"

#include <gtest/gtest.h>

#ifndef VX_HAVE_PD

TEST(Pd, NotBuilt) {
    GTEST_SKIP() << "Pd headers were not found: no Pd externals in this build";
}

#else

#include "core/rng/rng.h"
#include "tools/pd_render/pd_render.h"
#include "tests/box_texts.h"
#include "vx_built_classes.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Inputs = std::vector<std::pair<int, std::vector<float>>>;
using Messages = std::vector<std::pair<double, std::string>>;

std::vector<std::string> pd_classes() {
    std::vector<std::string> out;
    std::stringstream ss(VX_PD_CLASSES);
    std::string c;
    while (std::getline(ss, c, ','))
        if (!c.empty()) out.push_back(c);
    return out;
}

bool have_pd() {
    const char* pd = std::getenv("VX_PD");
    const std::string exe = pd && *pd ? pd : VX_PD_EXECUTABLE;
    if (exe.find('/') != std::string::npos) return access(exe.c_str(), X_OK) == 0;
    return std::system(("command -v " + exe + " >/dev/null 2>&1").c_str()) == 0;
}

#define REQUIRE_PD()                                                                               \
    do {                                                                                           \
        if (!have_pd()) GTEST_SKIP() << "no pd executable";                                        \
    } while (0)

// Input signals, the same in both hosts.
std::vector<float> ramp(long n, float from, float to) {
    std::vector<float> v(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        v[size_t(i)] = float(from + (to - from) * double(i) / double(n));
    return v;
}
std::vector<float> noise(long n, uint32_t seed) {
    rng_state r;
    rng_init(r, seed);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v)
        x = rng_bipolar(r);
    return v;
}
std::vector<float> constant(long n, float c) {
    return std::vector<float>(size_t(n), c);
}

// One box's part in a stand-in render.
struct StandInBox {
    std::unique_ptr<vxhost::Box> box;
    Inputs inputs;
    Messages messages;
    std::vector<bool> sent;
    std::vector<float> out;
    long delete_at = -1; // samples
};

// Delivers one message in the stand-in host, in the renderer's syntax.
void deliver(vxhost::Box& b, const std::string& text) {
    std::vector<std::string> w;
    std::istringstream in(text);
    for (std::string s; in >> s;)
        w.push_back(s);
    ASSERT_FALSE(w.empty());
    std::string err;
    if (w[0] == "float" || w[0] == "int") {
        const int inlet = w.size() > 2 ? std::stoi(w[2]) : 0;
        const bool ok = w[0] == "float"
                            ? b.send_float(std::strtod(w[1].c_str(), nullptr), inlet, &err)
                            : b.send_int(int32_t(std::stol(w[1])), inlet, &err);
        ASSERT_TRUE(ok) << text << ": " << err;
    } else {
        const std::string name = w[0][0] == '@' ? w[0].substr(1) : w[0];
        std::vector<vxhost::Atom> values;
        for (size_t i = 1; i < w.size(); ++i)
            values.push_back(vxhost::parse_atom(w[i]));
        ASSERT_TRUE(b.send_message(name, values, 0, &err)) << text << ": " << err;
    }
}

// Renders boxes together in one stand-in host, created in order, as the Pd
// patch holds them.
std::vector<std::vector<float>> stand_in(const PdPatch& p) {
    // The breakpoint oscillators seed from the C library's rand, which a
    // fresh process (the tool, or Pd) starts at its default seed.
    std::srand(1);
    vxhost::Host host;
    host.set_sample_rate(float(p.sr));
    host.set_vector_size(p.vs);
    std::vector<StandInBox> boxes;
    for (const PdPatchBox& pb : p.boxes) {
        std::string err;
        StandInBox s;
        s.box = host.create(pb.box, &err);
        EXPECT_TRUE(s.box) << pb.box << ": " << err;
        if (!s.box) return {};
        s.inputs = pb.inputs;
        s.messages = pb.messages;
        s.sent.assign(pb.messages.size(), false);
        if (pb.deleted_at >= 0) s.delete_at = std::lround(pb.deleted_at * p.sr);
        boxes.push_back(std::move(s));
    }
    for (StandInBox& s : boxes) {
        std::vector<bool> connected(size_t(s.box->signal_inlets()), false);
        for (const auto& [inlet, v] : s.inputs)
            connected.at(size_t(inlet)) = true;
        s.box->dsp(connected);
    }
    for (long done = 0; done < p.samples; done += p.vs) {
        for (StandInBox& s : boxes) {
            if (!s.box) continue;
            if (s.delete_at >= 0 && done >= s.delete_at) {
                s.box.reset();
                continue;
            }
            for (size_t m = 0; m < s.messages.size(); ++m) {
                if (s.sent[m] || s.messages[m].first * p.sr > double(done)) continue;
                s.sent[m] = true;
                deliver(*s.box, s.messages[m].second);
            }
            for (const auto& [inlet, v] : s.inputs)
                for (long i = 0; i < p.vs; ++i)
                    s.box->input(inlet)[i] = done + i < long(v.size()) ? v[size_t(done + i)] : 0.0f;
            EXPECT_TRUE(s.box->perform());
            const long k = std::min<long>(p.vs, p.samples - done);
            s.out.insert(s.out.end(), s.box->output(), s.box->output() + k);
        }
    }
    std::vector<std::vector<float>> outs;
    for (StandInBox& s : boxes) {
        s.out.resize(size_t(p.samples), 0.0f); // zero after a deletion, as recorded in Pd
        outs.push_back(std::move(s.out));
    }
    return outs;
}

std::string first_difference(const std::vector<float>& pd, const std::vector<float>& ref) {
    if (pd.size() != ref.size())
        return "lengths " + std::to_string(pd.size()) + " and " + std::to_string(ref.size());
    for (size_t i = 0; i < pd.size(); ++i) {
        uint32_t a, b;
        std::memcpy(&a, &pd[i], 4);
        std::memcpy(&b, &ref[i], 4);
        if (a != b) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "sample %zu: Pd %.9g (0x%08x), stand-in %.9g (0x%08x)",
                          i, double(pd[i]), a, double(ref[i]), b);
            return buf;
        }
    }
    return "";
}

// Renders in both hosts and compares every box's output bit for bit.
void expect_same(const PdPatch& p) {
    std::vector<std::vector<float>> pd;
    std::string err;
    ASSERT_TRUE(pd_render_patch(p, pd, err)) << err;
    const auto ref = stand_in(p);
    ASSERT_EQ(pd.size(), ref.size());
    for (size_t b = 0; b < pd.size(); ++b)
        EXPECT_EQ(first_difference(pd[b], ref[b]), "") << "box " << b << ": " << p.boxes[b].box;
}

PdPatch one(const std::string& box, long samples = 2048, Inputs inputs = {}, Messages messages = {},
            int vs = 64, double sr = 44100) {
    PdPatch p;
    p.boxes.push_back(PdPatchBox{box, std::move(inputs), std::move(messages), -1});
    p.samples = samples;
    p.vs = vs;
    p.sr = sr;
    return p;
}

// ------------------------------------------------------------ every class

struct ClassCase {
    std::string box;
    Inputs inputs;
};

std::vector<ClassCase> class_cases(long n) {
    return {
        {"vx.gendy1~", {}},
        {"vx.gendy1~ 5 @ampdist 2 @durdist 3 @minfreq 100 @maxfreq 2000", {}},
        {"vx.gendy2~ 7 @ampdist 1 @a 1.5 @c 0.3", {}},
        {"vx.gendy3~ 9 @freq 300 @ampscale 0.7", {}},
        {"vx.gendy3~ @ampdist 99 @durdist -4 @freq 1e30", {}}, // through the clip filters
        {"vx.lfnoise0~ 1000", {}},
        {"vx.lfclipnoise~ 3000", {}},
        {"vx.lfnoise1~ 2500", {{0, ramp(n, 100, 8000)}}},
        {"vx.lfnoise2~ 900", {}},
        {"vx.dust~ 2000", {}},
        {"vx.dust2~ 500", {{0, ramp(n, 10, 5000)}}},
        {"vx.whitenoise~", {}},
        {"vx.clipnoise~", {}},
        {"vx.brownnoise~", {}},
        {"vx.pinknoise~", {}},
        {"vx.graynoise~", {}},
        {"vx.logistic~ 3.7 3000", {}},
        {"vx.logistic~ 3.9 5000", {{0, ramp(n, 3.5f, 3.99f)}}},
        {"vx.crackle~ 1.9", {}},
        {"vx.crackle~", {{0, ramp(n, 1.0f, 2.0f)}}},
        {"vx.weaklynonlinear~ @alpha 0.3 @beta -0.2", {{0, noise(n, 7)}}},
        {"vx.weaklynonlinear~ @alpha 0.5 @xexponent -1", {}}, // restarts after a non-finite state
        {"vx.mantissamask~ 3", {{0, noise(n, 9)}}},
        {"vx.range~ @low -3 @high 7", {{0, noise(n, 11)}}},
        {"vx.range~ @low 0 @high 1e-30 @mode 1", {{0, ramp(n, 0, 1e-9f)}}},   // denormal outputs
        {"vx.range~ @low -1e30 @high 1e30", {{0, ramp(n, -2e-38f, 2e-38f)}}}, // denormal inputs
        // Classes that run under Pd's own float modes: subnormal inputs
        // pass a bit mask, and a subnormal frequency counts as the lowest.
        {"vx.mantissamask~ 20", {{0, ramp(n, -1e-38f, 1e-38f)}}},
        {"vx.lfnoise0~", {{0, constant(n, 1e-40f)}}},
    };
}

// As expect_same for a patch of one box, with Pd's own [*~ 1] beside it fed
// a subnormal: it gives 0 only while Pd's flush-to-zero (or denormals-are-
// zero) mode is on, which the comparison needs to mean anything.
void expect_same_with_flush_to_zero(PdPatch p) {
    ASSERT_EQ(p.boxes.size(), 1u);
    const auto ref = stand_in(p);
    p.boxes.push_back(PdPatchBox{"*~ 1", {{0, constant(p.samples, 1e-39f)}}, {}, -1});
    std::vector<std::vector<float>> pd;
    std::string err;
    ASSERT_TRUE(pd_render_patch(p, pd, err)) << err;
    ASSERT_EQ(pd.size(), 2u);
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_EQ(first_difference(pd[1], constant(p.samples, 0.0f)), "")
        << "Pd's flush-to-zero is off: [*~ 1] passed a subnormal";
    EXPECT_EQ(first_difference(pd[0], ref[0]), "") << p.boxes[0].box;
}

// Pd runs with denormals flushed to zero and read as zero; the stand-in host
// does not. The binding keeps the default modes only for the classes whose
// outputs could differ, so a mismatch here also catches a class that runs
// under Pd's modes and should not.
TEST(PdRender, EveryClassMatchesTheStandInHost) {
    REQUIRE_PD();
    const long n = 3000;
    // The cases above, then every built class's example box.
    std::vector<ClassCase> cases = class_cases(n);
    for (const vx_class_example& e : vx_class_examples)
        cases.push_back({e.box, {}});
    const std::vector<std::string> built = pd_classes();
    std::set<std::string> covered;
    // All cases in one patch would share a process but also the seed
    // streams of classes that appear twice; one patch per case.
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.box);
        const std::string cls = c.box.substr(0, c.box.find(' '));
        ASSERT_NE(std::find(built.begin(), built.end(), cls), built.end()) << "not a built class";
        expect_same_with_flush_to_zero(one(c.box, n, c.inputs));
        covered.insert(cls);
    }
    for (const std::string& c : built)
        EXPECT_TRUE(covered.count(c)) << c << " has no case";
}

TEST(PdRender, VectorSizesAndRatesFromBlock) {
    REQUIRE_PD();
    for (int vs : {1, 16, 256, 1024}) {
        SCOPED_TRACE(vs);
        expect_same(one("vx.lfnoise1~ 700", 3000, {}, {}, vs));
        expect_same(one("vx.gendy1~ 6", 3000, {}, {}, vs));
    }
    expect_same(one("vx.dust~ 800", 4000, {}, {}, 64, 96000));
    expect_same(one("vx.weaklynonlinear~", 4000, {{0, noise(4000, 3)}}, {}, 128, 22050));
}

// In an up-sampled subpatch every class that reads a rate takes the chain's
// rate, so its output is the stand-in host's at twice Pd's rate, sample for
// sample; the classes that read no rate render alike at either.
TEST(PdRender, UpsampledSubpatch) {
    REQUIRE_PD();
    const struct {
        const char* box;
        double stand_in_rate;
    } cases[] = {
        {"vx.lfnoise0~ 3000", 88200},
        {"vx.lfnoise1~ 3000", 88200},
        {"vx.lfnoise2~ 3000", 88200},
        {"vx.lfclipnoise~ 3000", 88200},
        {"vx.logistic~ 3.7 3000", 88200},
        {"vx.dust~ 3000", 88200},
        {"vx.dust2~ 3000", 88200},
        {"vx.gendy1~", 88200},
        {"vx.gendy2~", 88200},
        {"vx.gendy3~", 88200},
        {"vx.weaklynonlinear~ @freq 2000 @initx 0.5", 88200},
        {"vx.whitenoise~", 44100},
        {"vx.crackle~ 1.97", 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        PdPatch p = one(c.box, 2048);
        p.upsample = 2;
        std::vector<std::vector<float>> pd;
        std::string err;
        ASSERT_TRUE(pd_render_patch(p, pd, err)) << err;
        PdPatch ref = one(c.box, 2048, {}, {}, 64, c.stand_in_rate);
        EXPECT_EQ(first_difference(pd[0], stand_in(ref)[0]), "");
    }
}

// ------------------------------------------------------------ messages

TEST(PdRender, MessagesOnVectorBoundaries) {
    REQUIRE_PD();
    const double t = 64.0 / 44100;
    const struct {
        std::string box;
        Messages messages;
        int vs;
    } cases[] = {
        {"vx.dust~ 100", {{0, "float 3000"}, {5 * t, "float 50"}, {9 * t, "int 7000"}}, 64},
        {"vx.lfnoise0~", {{0, "float 200"}, {3 * t, "float 9000"}}, 64},
        {"vx.crackle~", {{2 * t, "float 1.95"}, {4 * t, "int 2"}}, 64},
        {"vx.logistic~ 3.6 2000",
         {{t, "float 3.95"}, {6 * t, "float 700 1"}, {8 * t, "int 3 0"}},
         64},
        {"vx.mantissamask~ 20", {{0, "float 2 1"}, {4 * t, "int 12 1"}}, 64},
        {"vx.gendy1~", {{2 * t, "ampdist 3"}, {2 * t, "@maxfreq 3000"}, {7 * t, "knum 4"}}, 64},
        {"vx.gendy2~", {{t, "durdist 5"}, {3 * t, "a 2.5"}, {5 * t, "ampdist 40"}}, 256},
        {"vx.gendy3~", {{t, "freq 1200"}, {10 * t, "ampscale 0.1"}}, 16},
        {"vx.range~", {{3 * t, "low -2"}, {3 * t, "high 2"}, {5 * t, "mode 1"}}, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        Inputs in;
        if (c.box.rfind("vx.mantissamask~", 0) == 0 || c.box.rfind("vx.range~", 0) == 0)
            in = {{0, noise(2048, 5)}};
        expect_same(one(c.box, 2048, in, c.messages, c.vs));
    }
}

// `seed N` in Pd, for every class that takes it, against the stand-in host.
TEST(PdRender, SeedMessages) {
    REQUIRE_PD();
    std::vector<std::string> seeded;
    {
        vxhost::Host host; // gone before the renders: one host at a time
        for (const std::string& c : pd_classes()) {
            const vxhost::ClassInfo* info = host.load_class(c);
            ASSERT_TRUE(info) << c;
            if (info->has_method("seed")) seeded.push_back(c);
        }
    }
    const double t = 64.0 / 44100;
    for (const std::string& c : seeded) {
        SCOPED_TRACE(c);
        expect_same(
            one(c, 1024, {}, {{0, "seed 5"}, {3 * t, "seed -1"}, {7 * t, "seed 16777216"}}));
    }
}

// A number at a secondary signal inlet reaches the float method with
// proxy_getinlet answering that inlet, the first 0 included.
TEST(PdRender, NumbersAtASecondarySignalInlet) {
    REQUIRE_PD();
    const double t = 64.0 / 44100;
    expect_same(one("vx.logistic~ 3.8 2000", 2048, {},
                    {{0, "float 0 1"}, {4 * t, "float 900 1"}, {8 * t, "float 0 1"}}));
    expect_same(one("vx.mantissamask~ 23", 1024, {{0, noise(1024, 2)}}, {{2 * t, "float 0 1"}}));
}

// Pd hands an outlet the vector of a signal inlet; the output must not
// depend on it. (vx.logistic~ read its right inlet after writing its
// output until its perform routine was mended.)
TEST(PdRender, SignalsAtEveryInletWithVectorsShared) {
    REQUIRE_PD();
    const long n = 2048;
    expect_same(one("vx.logistic~ 3.7 1000", n, {{1, ramp(n, 500, 9000)}}));
    expect_same(one("vx.logistic~", n, {{0, ramp(n, 3.6f, 3.9f)}, {1, ramp(n, 9000, 300)}}));
    expect_same(one("vx.mantissamask~ 8", n, {{0, noise(n, 4)}, {1, constant(n, 3)}}));
}

// ------------------------------------------------------------ patches

TEST(PdPatch, TwoInstancesTakeSuccessiveSeeds) {
    REQUIRE_PD();
    for (const char* cls : {"vx.whitenoise~", "vx.dust~ 3000", "vx.lfnoise2~ 4000", "vx.gendy1~"}) {
        SCOPED_TRACE(cls);
        PdPatch p = one(cls, 1024);
        p.boxes.push_back(p.boxes[0]);
        expect_same(p);
    }
}

TEST(PdPatch, SeveralClassesInOnePatch) {
    REQUIRE_PD();
    const long n = 1500;
    PdPatch p;
    p.samples = n;
    p.boxes = {
        {"vx.gendy2~ 4", {}, {}, -1},
        {"vx.pinknoise~", {}, {}, -1},
        {"vx.gendy3~", {}, {}, -1},
        {"vx.logistic~ 3.99 4000", {{0, ramp(n, 3.7f, 3.9f)}}, {}, -1},
        {"vx.range~ @low 5 @high 6", {{0, noise(n, 1)}}, {}, -1},
        {"vx.gendy1~ 3", {}, {}, -1},
    };
    expect_same(p);
}

TEST(PdPatch, BoxDeletedWhileDspRuns) {
    REQUIRE_PD();
    const double t = 64.0 / 44100;
    PdPatch p;
    p.samples = 2048;
    p.boxes = {
        {"vx.gendy1~ 20", {}, {}, 10 * t},
        {"vx.whitenoise~", {}, {}, 3 * t},
        {"vx.gendy1~ 8", {}, {{12 * t, "ampdist 4"}}, -1},
        {"vx.lfnoise1~ 3000", {}, {}, -1},
    };
    expect_same(p);
}

// ------------------------------------------------------------ refusals

TEST(PdRender, RefusesWhatPdCannotDoAlike) {
    REQUIRE_PD();
    const double t = 64.0 / 44100;
    const struct {
        PdPatch patch;
        const char* why;
    } cases[] = {
        {one("vx.whitenoise~", 64, {}, {}, 100), "power of two"},
        {one("vx.dust~ 10", 640, {}, {{10.0 / 44100, "float 3"}}), "64-sample"},
        {one("vx.dust~ 10", 640, {}, {{t / 2, "float 3"}}), "64-sample"},
        {one("vx.dust~ +5", 64), "as a symbol"},
        {one("vx.dust~ 0x10", 64), "'0x10' is not a number"}, // a word in both hosts
        {one("vx.dust~ 1e39", 64), "float range"},
        {one("vx.range~ @high 1e-40", 64), "normal 32-bit"},
        {one("vx.gendy1~ 16777217", 64), "32-bit floats"},
        {one("vx.gendy1~ 5.0", 64), "integer 5"},
        {one("vx.dust~ 10", 64, {}, {{0, "int 2.5"}}), "int needs"},
        {one("vx.dust~ 10", 64, {}, {{0, "bang"}}), "unknown message"},
        {one("vx.dust~ 10;", 64), "cannot take"},
        {one("vx.nosuchclass~", 64), "could not create"},
        {one("vx.gendy1~ @nosuch 3", 64), "no attribute nosuch"},
        {one("vx.gendy1~", 64, {}, {{0, "nosuch 3"}}), "no method for 'nosuch'"},
        {one("vx.whitenoise~ @low 3", 64), "has no attributes"},
        {one("vx.whitenoise~", 64, {{1, constant(64, 1)}}), "connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch.boxes[0].box);
        std::vector<std::vector<float>> out;
        std::string err;
        EXPECT_FALSE(pd_render_patch(c.patch, out, err));
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << err;
    }
}

// The table the stand-in host runs too (host_test.cpp): Pd makes the box and
// renders it with no console error, or refuses it with the same reason.
TEST(PdRender, BoxTextsAreMadeOrRefusedAsInEveryHost) {
    REQUIRE_PD();
    for (const BoxTextCase& c : box_text_cases) {
        SCOPED_TRACE(c.text);
        PdPatch p = one(c.text, 64);
        std::vector<std::string> errors;
        p.on_console = [&](const std::string& l) {
            if (l.rfind("error: ", 0) == 0) errors.push_back(l);
        };
        std::vector<std::vector<float>> out;
        std::string err;
        const bool made = pd_render_patch(p, out, err);
        if (c.refusal) {
            EXPECT_FALSE(made);
            EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
        } else {
            EXPECT_TRUE(made) << err;
            EXPECT_EQ(errors, std::vector<std::string>{});
        }
    }
}

// The classes' own console lines come through, as Pd printed them.
TEST(PdRender, ConsoleLinesOfTheObjects) {
    REQUIRE_PD();
    PdRender r;
    r.box = "vx.gendy1~ 0";
    r.samples = 64;
    std::vector<std::string> lines;
    r.on_console = [&](const std::string& l) { lines.push_back(l); };
    std::vector<float> out;
    std::string err;
    ASSERT_TRUE(pd_render(r, out, err)) << err;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "error: vx.gendy1~: number of cps too small, setting to default (12)");
    EXPECT_EQ(out.size(), 64u);
}

// ------------------------------------------------------------ help patches

// The console lines of one Pd run that opens `patches` (full paths), runs
// DSP a moment and quits.
std::vector<std::string> console_of(const std::vector<fs::path>& patches) {
    char pattern[] = "/tmp/vx-pd-help-XXXXXX";
    if (!mkdtemp(pattern)) return {"cannot make a folder"};
    const std::string dir = pattern;
    std::string open_args;
    for (const fs::path& p : patches)
        open_args += " -open '" + p.string() + "'";
    {
        std::ofstream quit(dir + "/quit.pd");
        quit << "#N canvas 0 0 450 300 12;\n#X obj 10 10 loadbang;\n"
                "#X obj 10 40 delay 300;\n#X msg 10 70 \\; pd dsp 0 \\; pd quit;\n"
                "#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n";
    }
    const std::string log = dir + "/pd.log";
    const std::string cmd =
        std::string("timeout 60 ") + VX_PD_EXECUTABLE +
        " -nogui -batch -noprefs -noaudio -nomidi -stderr -path '" VX_PD_DIR "'" + open_args +
        " -open '" + dir + "/quit.pd' -send 'pd dsp 1' >'" + log + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);)
        lines.push_back(line);
    fs::remove_all(dir);
    return lines;
}

// The help patches and the example patches (in a folder of their own,
// which finds the externals through [declare]).
std::vector<fs::path> pd_help_and_examples() {
    std::vector<fs::path> out;
    for (const std::string& c : pd_classes())
        out.push_back(fs::path(VX_PD_DIR) / (c + "-help.pd"));
    for (const auto& e : fs::directory_iterator(fs::path(VX_PD_DIR) / "examples"))
        out.push_back(e.path());
    return out;
}

TEST(PdHelp, EveryHelpAndExamplePatchOpensWithoutAConsoleError) {
    REQUIRE_PD();
    const std::vector<fs::path> patches = pd_help_and_examples();
    ASSERT_GT(patches.size(), pd_classes().size()); // some examples too
    for (const fs::path& p : patches)
        ASSERT_TRUE(fs::exists(p)) << p;
    std::string all;
    int errors = 0;
    for (const std::string& line : console_of(patches)) {
        all += line + "\n";
        if (line.find("error") != std::string::npos ||
            line.find("couldn't create") != std::string::npos ||
            line.find("failed") != std::string::npos || line.find("warning") != std::string::npos)
            ++errors;
    }
    EXPECT_EQ(errors, 0) << all;
}

// A help patch says nothing of its own: what it prints on opening is what
// its vx boxes print when they stand alone (a box named only for "see
// also" would add lines of its own, such as a complaint about a missing
// argument).
TEST(PdHelp, HelpPatchesPrintOnlyWhatTheirExamplesPrint) {
    REQUIRE_PD();
    char pattern[] = "/tmp/vx-pd-help-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const fs::path alone = fs::path(pattern) / "alone.pd";
    std::vector<fs::path> helps;
    {
        std::ofstream out(alone);
        out << "#N canvas 0 0 450 300 12;\n";
        int y = 10;
        for (const std::string& c : pd_classes()) {
            helps.push_back(fs::path(VX_PD_DIR) / (c + "-help.pd"));
            std::ifstream in(helps.back());
            // The top canvas's boxes (a subpatch counts as one, where it is
            // restored) and the boxes with a cord: the example's.
            std::vector<std::string> boxes;
            std::set<size_t> joined;
            int depth = 0;
            for (std::string rec; std::getline(in, rec, ';');) {
                std::istringstream r(rec);
                std::string head, type, x, y, w, text;
                r >> head >> type;
                if (head == "#N" && type == "canvas") ++depth;
                if (head != "#X") continue;
                if (type == "restore") --depth;
                if (depth != 1) continue;
                if (type == "connect") {
                    size_t from, outlet, to;
                    r >> from >> outlet >> to;
                    joined.insert(from);
                    joined.insert(to);
                    continue;
                }
                r >> x >> y;
                while (r >> w)
                    text += (text.empty() ? "" : " ") + w;
                boxes.push_back(type == "obj" ? text : "");
            }
            for (size_t k = 0; k < boxes.size(); ++k)
                if (joined.count(k) && boxes[k].rfind("vx.", 0) == 0)
                    out << "#X obj 10 " << (y += 30) << " " << boxes[k] << ";\n";
        }
    }
    std::vector<std::string> from_helps = console_of(helps), from_boxes = console_of({alone});
    std::sort(from_helps.begin(), from_helps.end());
    std::sort(from_boxes.begin(), from_boxes.end());
    EXPECT_EQ(from_helps, from_boxes);
    fs::remove_all(pattern);
}

// The generator takes whatever fields the class description has.
TEST(PdHelp, TextsComeFromTheClassDescription) {
    REQUIRE_PD();
    char pattern[] = "/tmp/vx-pd-help-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string dir = pattern;
    {
        std::ofstream j(dir + "/classes.json");
        j << R"({"classes": [
              {"name": "vx.dust~", "summary": "random impulses, uniform amplitudes",
               "description": "Impulses at random times; density in impulses per second.",
               "arguments": [{"name": "density", "type": "float", "optional": true, "default": 0,
                              "unit": "impulses/s", "description": "impulses per second"}],
               "inlets": [{"signal": true, "takes": ["signal", "float"], "description": "the density"}],
               "messages": [{"name": "float", "inlet": 0, "args": "number", "description": "sets the density"}],
               "example": "vx.dust~ 50"},
              {"name": "vx.range~", "summary": "maps a signal onto [low, high]",
               "attributes": [{"name": "low", "type": "float32", "description": "bottom, for -1 or 0"}]}
            ]})";
    }
    const std::string cmd = std::string("'") + VX_PD_HELP_TOOL + "' --json '" + dir +
                            "/classes.json' --plugins '" VX_PLUGIN_DIR "' --out '" + dir +
                            "' vx.dust~ vx.range~ vx.whitenoise~";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto read = [&](const std::string& c) {
        std::ifstream f(dir + "/" + c + "-help.pd");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    const std::string dust = read("vx.dust~"), range = read("vx.range~"),
                      white = read("vx.whitenoise~");
    // Commas as Pd writes them: an escaped word of their own.
    EXPECT_NE(dust.find("vx.dust~ \xe2\x80\x93 random impulses \\, uniform amplitudes"),
              std::string::npos)
        << dust;
    // An argument as every generator shows it, with its unit.
    EXPECT_NE(dust.find("density (float \\, default 0 impulses/s): impulses per second"),
              std::string::npos)
        << dust;
    EXPECT_NE(dust.find("the density"), std::string::npos);
    EXPECT_NE(dust.find("float number (inlet 0): sets the density"), std::string::npos);
    EXPECT_NE(dust.find(" vx.dust~ 50;"), std::string::npos) << dust;
    EXPECT_NE(range.find("low (float32 \\, default 0): bottom \\, for -1 or 0"), std::string::npos)
        << range;
    EXPECT_NE(range.find(" mode 1;"), std::string::npos) << range; // a value other than the default
    EXPECT_NE(range.find("osc~ 220"), std::string::npos);          // a signal to scale
    EXPECT_NE(range.find("clip~ -0.5 0.5"), std::string::npos);    // the level stage
    // A class the description does not name still gets a patch.
    EXPECT_NE(white.find(" vx.whitenoise~;"), std::string::npos) << white;
    EXPECT_NE(white.find("pd reference;"), std::string::npos) << white;
    fs::remove_all(dir);
}

} // namespace

#endif // VX_HAVE_PD
