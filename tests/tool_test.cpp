// The vx tool end to end: renders, info, list, and its answers to bad input.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int code;
    std::string out, err;
};

class ToolTest : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override {
        char pattern[] = "/tmp/vx-tool-test-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Runs the tool with its arguments given as shell words.
    ToolRun vx(const std::string& args) {
        const fs::path out = dir / "stdout", err = dir / "stderr";
        const std::string cmd = std::string("cd '") + dir.string() + "' && '" + VX_TOOL_BIN + "' " +
                                args + " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    }

    std::vector<float> samples_of(const ToolRun& r) {
        std::vector<float> v;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line))
            v.push_back(std::strtof(line.c_str(), nullptr));
        return v;
    }

    // Files the tool left in the working directory, besides the captures.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string n = e.path().filename().string();
            if (n != "stdout" && n != "stderr") names.push_back(n);
        }
        return names;
    }
};

TEST_F(ToolTest, RendersAWavFile) {
    const ToolRun r = vx("render 'vx.whitenoise~' --samples 1000 --sr 48000 --out noise.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    SF_INFO info{};
    SNDFILE* f = sf_open((dir / "noise.wav").c_str(), SFM_READ, &info);
    ASSERT_TRUE(f);
    EXPECT_EQ(info.frames, 1000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::vector<float> v(1000);
    EXPECT_EQ(sf_readf_float(f, v.data(), 1000), 1000);
    sf_close(f);
    EXPECT_EQ(v[0], 0.7340817451477051f);
    EXPECT_EQ(v[1], 0.7943000793457031f);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"noise.wav"}); // no temporary left behind
    // The same render gives the same file, byte for byte.
    ASSERT_EQ(vx("render 'vx.whitenoise~' --samples 1000 --sr 48000 --out again.wav").code, 0);
    EXPECT_EQ(slurp(dir / "noise.wav"), slurp(dir / "again.wav"));
}

TEST_F(ToolTest, TextOutputRoundTripsEverySample) {
    const ToolRun r = vx("render 'vx.whitenoise~' --samples 130 --vs 64 --out -");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto v = samples_of(r);
    ASSERT_EQ(v.size(), 130u); // the last partial vector is cut to length
    EXPECT_EQ(v[0], 0.7340817451477051f);
    EXPECT_EQ(v[2], -0.2178211212158203f);
}

TEST_F(ToolTest, LengthFromSecondsAndRate) {
    const ToolRun r = vx("render 'vx.whitenoise~' --seconds 0.01 --sr 22050 --out -");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(samples_of(r).size(), 221u);
    EXPECT_EQ(samples_of(vx("render 'vx.whitenoise~' --out -")).size(), 44100u);
}

TEST_F(ToolTest, TimedMessageArrivesBeforeTheFirstVectorAtOrAfterItsTime) {
    // Silent until the density reaches the sample rate; then every sample is
    // an impulse. 0.01 s is sample 441, so the first vector after it starts at 448.
    const ToolRun r = vx("render 'vx.dust~ 0' --samples 1024 --at 0.01 float 44100 --out -");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto v = samples_of(r);
    ASSERT_EQ(v.size(), 1024u);
    for (int i = 0; i < 448; ++i)
        ASSERT_EQ(v[size_t(i)], 0.0f) << i;
    int impulses = 0;
    for (int i = 448; i < 1024; ++i)
        impulses += v[size_t(i)] != 0.0f;
    EXPECT_GT(impulses, 560);
}

TEST_F(ToolTest, AttributeMessageAndQuotedMessage) {
    const ToolRun a = vx("render 'vx.range~' --samples 4 --in 0=const:1 --at 0 @high 10 --out -");
    ASSERT_EQ(a.code, 0) << a.err;
    EXPECT_EQ(samples_of(a), (std::vector<float>{10, 10, 10, 10}));
    const ToolRun b = vx("render 'vx.range~' --samples 4 --in 0=const:1 --at 0 '@high 10' --out -");
    EXPECT_EQ(samples_of(b), samples_of(a));
}

TEST_F(ToolTest, InputSources) {
    struct Case {
        const char* source;
        std::vector<float> first; // vx.range~ in mode 1 with low 0 high 1 passes its input
    } cases[] = {
        {"const:0.5", {0.5f, 0.5f, 0.5f}},
        {"impulse", {1.0f, 0.0f, 0.0f}},
        {"sine:11025", {0.0f, 1.0f, float(std::sin(2.0 * M_PI * 2 * 11025 / 44100.0))}},
    };
    for (const Case& c : cases) {
        const ToolRun r = vx(std::string("render 'vx.range~ @mode 1' --samples 3 --in 0=") +
                             c.source + " --out -");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(samples_of(r), c.first) << c.source;
    }
    const ToolRun noise = vx("render 'vx.range~ @mode 1' --samples 100 --in 0=noise --out -");
    ASSERT_EQ(noise.code, 0) << noise.err;
    for (float v : samples_of(noise))
        EXPECT_TRUE(v >= -1.0f && v < 1.0f);
    // A WAV file as a source: render one, then feed it back.
    ASSERT_EQ(vx("render 'vx.whitenoise~' --samples 50 --out w.wav").code, 0);
    const ToolRun file = vx("render 'vx.range~ @mode 1' --samples 60 --in 0=w.wav --out -");
    ASSERT_EQ(file.code, 0) << file.err;
    const auto v = samples_of(file);
    EXPECT_EQ(v[0], 0.7340817451477051f);
    EXPECT_EQ(v[55], 0.0f); // past the end of the file
}

TEST_F(ToolTest, ConsoleLinesGoToStderrWithTheClassName) {
    const ToolRun r = vx("render 'vx.gendy1~ 0' --samples 10 --out -");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("vx.gendy1~: error: number of cps too small, setting to default (12)"),
              std::string::npos)
        << r.err;
}

TEST_F(ToolTest, InfoAndList) {
    const ToolRun info = vx("info vx.range~");
    ASSERT_EQ(info.code, 0) << info.err;
    for (const char* part :
         {"creation arguments: list", "signal inlets: 1", "mode", "char", "style onoff",
          "label mode", "(signal) something to scale", "(signal) scaled signal"})
        EXPECT_NE(info.out.find(part), std::string::npos) << part << "\n" << info.out;
    const ToolRun gendy = vx("info vx.gendy1~");
    EXPECT_NE(gendy.out.find("clip min 0 max 6 order 1"), std::string::npos) << gendy.out;
    const ToolRun list = vx("list");
    ASSERT_EQ(list.code, 0);
    EXPECT_NE(list.out.find("vx.whitenoise~\n"), std::string::npos);
}

TEST_F(ToolTest, BadInputGetsOneLineAndExitCode2) {
    struct Case {
        const char* args;
        const char* reason;
    } cases[] = {
        {"", "usage"},
        {"frobnicate", "unknown command"},
        {"render", "needs the box text"},
        {"render 'vx.nosuch~' --out x.wav", "no such class"},
        {"render '' --out x.wav", "empty box text"},
        {"render '@low 1' --out x.wav", "class name"},
        {"render 'vx.range~ @nope 1' --out x.wav", "no attribute nope"},
        {"render 'vx.range~ @low abc' --out x.wav", "not a number"},
        {"render 'vx.dust~ abc' --out x.wav", "not a number"},
        {"render 'vx.dust~' --frobnicate --out x.wav", "unknown option"},
        {"render 'vx.dust~'", "needs --out"},
        {"render 'vx.dust~' --seconds", "needs a value"},
        {"render 'vx.dust~' --seconds abc --out x.wav", "needs a number"},
        {"render 'vx.dust~' --seconds -1 --out x.wav", "--seconds"},
        {"render 'vx.dust~' --seconds 1e9 --out x.wav", "--seconds"},
        {"render 'vx.dust~' --samples -5 --out x.wav", "negative"},
        {"render 'vx.dust~' --samples 1.5 --out x.wav", "whole number"},
        {"render 'vx.dust~' --samples 99999999999 --out x.wav", "length"},
        {"render 'vx.dust~' --seconds 1 --samples 5 --out x.wav", "not both"},
        {"render 'vx.dust~' --sr 0 --out x.wav", "--sr"},
        {"render 'vx.dust~' --sr -44100 --out x.wav", "--sr"},
        {"render 'vx.dust~' --sr 1e9 --out x.wav", "--sr"},
        {"render 'vx.dust~' --sr abc --out x.wav", "needs a number"},
        {"render 'vx.dust~' --vs 0 --out x.wav", "--vs"},
        {"render 'vx.dust~' --vs 100000 --out x.wav", "--vs"},
        {"render 'vx.dust~' --in 1=const:1 --out x.wav", "no signal inlet 1"},
        {"render 'vx.whitenoise~' --in 0=const:1 --out x.wav", "no signal inlet 0"},
        {"render 'vx.dust~' --in const:1 --out x.wav", "INLET=SOURCE"},
        {"render 'vx.dust~' --in 0=const:abc --out x.wav", "needs a number"},
        {"render 'vx.dust~' --in 0=/nonexistent/in.wav --out x.wav", "cannot read input file"},
        {"render 'vx.dust~' --at 0 float 1 3 --out x.wav", "no inlet 3"},
        {"render 'vx.dust~' --at 0 float abc --out x.wav", "needs a number"},
        {"render 'vx.dust~' --at 0 int 1.5 --out x.wav", "32-bit integer"},
        {"render 'vx.dust~' --at 0 bang --out x.wav", "unknown message"},
        {"render 'vx.dust~' --at 0 @nope 1 --out x.wav", "no attribute nope"},
        {"render 'vx.range~' --at 0 @low --out x.wav", "needs a value"},
        {"render 'vx.range~' --at 0 @low abc --out x.wav", "not a number"},
        {"render 'vx.range~' --at -1 @low 1 --out x.wav", "negative"},
        {"render 'vx.whitenoise~' --at 0 float 1 --out x.wav", "does not take number messages"},
        {"render 'vx.dust~' --out /nonexistent-dir/x.wav", "cannot write"},
        {"render 'vx.dust~' --out .", "directory"},
        {"info", "one class name"},
        {"info vx.nosuch~", "no such class"},
        {"list extra", "no arguments"},
    };
    for (const Case& c : cases) {
        const ToolRun r = vx(c.args);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << " -> " << r.err;
        if (std::string(c.args) != "") { // with no arguments at all the usage is shown
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << " -> " << r.err;
        }
        EXPECT_TRUE(r.out.empty()) << c.args;
        EXPECT_TRUE(leftovers().empty()) << c.args; // no partial output file
    }
}

} // namespace
