// The vx tool end to end: renders, info, list, and its answers to bad input.
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/rng/rng.h"
#include "host/host.h"
#include "tools/docs/class_docs.h"
#include "tools/plot_axes.h"
#include "vx_built_classes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What one shell call left behind. The code is the exit status, or -1 when the shell did not exit
// normally, which matches none of the statuses the tests ask for. The two strings are copies of
// the capture files, so a result stays valid after the next run overwrites those files.
struct ToolRun {
    int code;
    std::string out, err;
};

// Gives each test an empty directory of its own, in which the tool runs and relative paths are
// resolved. Both runners capture into the files stdout and stderr there, which is why leftovers()
// skips these two names. Tests that compare leftovers() with an exact list must first remove the
// files they made themselves.
class ToolTest : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vx-tool-test-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A file that is missing or cannot be opened gives an empty string, the same as an empty file.
    // ScriptTest::builds() relies on this to count zero builds before the log exists.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Runs a shell command in the test's directory, with $T the tool.
    ToolRun sh(const std::string& command) {
        const fs::path out = dir / "stdout", err = dir / "stderr";
        // The braces make the redirections cover the whole command, including background jobs and
        // each stage of a pipeline. The closing "; }" is added here, so a command must not end in
        // "&" or ";" itself. An "exit" inside ends the shell and so becomes the code returned.
        const std::string cmd = std::string("cd '") + dir.string() + "' && T='" + VX_TOOL_BIN +
                                "' && { " + command + "; } >'" + out.string() + "' 2>'" +
                                err.string() + "'";
        const int status = std::system(cmd.c_str());
        // A command ended by a signal can reach this point either as a signal status, turned into
        // -1 here, or as the shell's own exit code above 128. Neither equals 0 or 2, the codes the
        // tests expect.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    }

    // Runs the tool with its arguments given as shell words.
    ToolRun vx(const std::string& args) {
        const fs::path out = dir / "stdout", err = dir / "stderr";
        // No braces here: the redirections belong to the one tool call. The arguments still pass
        // through the shell, so a box text with spaces, a bar or other special characters needs
        // its own quotes.
        const std::string cmd = std::string("cd '") + dir.string() + "' && '" + VX_TOOL_BIN + "' " +
                                args + " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    }

    // Reads the text output, one sample per line. A line that is not a number turns into 0 and
    // empty output into an empty vector, so a caller has to check the exit code or the size before
    // it trusts the values.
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
        // The order of a directory iteration is unspecified. Sorting lets a test compare the
        // result with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Counts newline characters, so a last line without one is not counted. The checks for "one
    // line" therefore also require that the message ends in a newline.
    static int lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }
};

TEST_F(ToolTest, RendersAWavFile) {
    const ToolRun r = vx("render 'vx.whitenoise~' --samples 1000 --sr 48000 --out noise.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    // libsndfile wants the structure zeroed before a file is opened for reading; it then fills in
    // what the header says.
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
    // 130 samples in vectors of 64 take three vectors, 192 samples in all, so the last 62 must not
    // reach the output.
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
    // 0.01 s at 22050 Hz is 220.5 samples, which has to come out as 221. The next line gives
    // neither length nor rate and so checks the defaults: one second at 44100 Hz.
    EXPECT_EQ(samples_of(r).size(), 221u);
    EXPECT_EQ(samples_of(vx("render 'vx.whitenoise~' --out -")).size(), 44100u);
}

// In a resampled subpatch the host's own rate (what sys_getsr answers) is not
// the chain's: every class that reads a rate takes the chain's, in both
// chains, and renders as in a chain that runs at that rate.
TEST_F(ToolTest, ClassesThatReadARateTakeTheChainsInAResampledSubpatch) {
    const char* boxes[] = {"vx.gendy1~",
                           "vx.gendy2~",
                           "vx.gendy3~ @freq 3000",
                           "vx.weaklynonlinear~ @freq 2000 @initx 0.5",
                           "vx.dust~ 3000",
                           "vx.dust2~ 3000",
                           "vx.logistic~ 3.7 3000",
                           "vx.lfnoise0~ 3000",
                           "vx.lfclipnoise~ 3000",
                           "vx.lfnoise1~ 3000",
                           "vx.lfnoise2~ 3000"};
    for (const char* box : boxes)
        for (const char* chain : {"32", "64"}) {
            SCOPED_TRACE(testing::Message() << box << " --chain " << chain);
            const std::string common =
                std::string("render '") + box + "' --samples 3000 --chain " + chain + " --out -";
            const ToolRun resampled = vx(common + " --sr 88200 --host-sr 44100");
            const ToolRun plain = vx(common + " --sr 88200");
            const ToolRun host_rate = vx(common + " --sr 44100");
            ASSERT_EQ(resampled.code, 0) << resampled.err;
            EXPECT_EQ(resampled.out, plain.out);
            EXPECT_NE(resampled.out, host_rate.out); // the rate matters to this class
        }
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
    // 576 samples follow the message. More than 560 of them must be nonzero, which leaves room for
    // at most 15 zeros.
    EXPECT_GT(impulses, 560);
}

// Messages due before one vector arrive in time order, equal times in the
// order given, whatever the vector size. vx.range~ in mode 1 with a zero
// input puts out its low setting.
TEST_F(ToolTest, MessagesDueTogetherArriveInTimeOrder) {
    const std::string range = "render 'vx.range~ @mode 1' --in 0=const:0 --samples 128 ";
    // Samples 40 (@low 5) and 10 (@low 3), given late one first.
    const std::string late_first = "--at 0.000907029 @low 5 --at 0.000226757 @low 3 --out -";
    // The vector size decides when each message is applied but must not change their order. With
    // 64, both are served at sample 64. With 1, they come at 10 and 40. With 17, sample 10 is
    // served by the vector at 17 and sample 40 by the one at 51. In each case @low 5 is the last
    // to arrive.
    for (const char* vs : {"64", "1", "17"}) {
        const ToolRun r = vx(range + "--vs " + vs + " " + late_first);
        ASSERT_EQ(r.code, 0) << r.err;
        const auto v = samples_of(r);
        ASSERT_EQ(v.size(), 128u) << vs;
        EXPECT_EQ(v[127], 5.0f) << "--vs " << vs; // the later message is the last one applied
    }
    // With one vector of 64 both come before sample 64; with vectors of 1 each at its time.
    const auto one = samples_of(vx(range + "--vs 1 " + late_first));
    // Sample 5 comes before both messages and shows the default low of 0, sample 20 lies between
    // them and shows 3, and sample 64 is past both and shows 5.
    EXPECT_EQ(one[5], 0.0f);
    EXPECT_EQ(one[20], 3.0f);
    EXPECT_EQ(one[64], 5.0f);
    EXPECT_EQ(samples_of(vx(range + "--vs 64 " + late_first))[64], 5.0f);
    // Equal times: the order given.
    const ToolRun tie = vx(range + "--at 0 @low 7 --at 0 @low 8 --out -");
    EXPECT_EQ(samples_of(tie)[0], 8.0f) << tie.err;
    // Box addresses of a chain keep their own messages in the same order.
    const ToolRun chain = vx("render 'vx.range~ @mode 1 | vx.range~ @mode 1' --in 0=const:0 "
                             "--samples 128 --at 0.001 '1: @low 0.5' --at 0.0005 '1: @low 0.25' "
                             "--out -");
    ASSERT_EQ(chain.code, 0) << chain.err;
    // 0.0005 s and 0.001 s are about samples 22 and 44, both before the vector at 64. The later
    // time wins although it was given first, and the second box, in mode 1 with its default range,
    // passes the 0.5 on.
    EXPECT_EQ(samples_of(chain)[127], 0.5f);
    // Inside Pd (where it is built) the same: samples 128 (@low 5) and 64 (@low 3)
    // both before the vector at 128.
    const std::string both =
        "render 'vx.range~ @mode 1' --in 0=const:0 --samples 256 --vs 128 "
        "--at 0.0029024943310657597 @low 5 --at 0.0014512471655328798 @low 3 --quiet --out -";
    const ToolRun here = vx(both), pd = vx(both + " --host pd");
    EXPECT_EQ(samples_of(here)[128], 5.0f) << here.err;
    // The Pd run is compared only where it works. A build without Pd gives another exit code here
    // and the comparison is left out, without marking the test as skipped.
    if (pd.code == 0) {
        EXPECT_EQ(pd.out, here.out);
    }
}

TEST_F(ToolTest, AttributeMessageAndQuotedMessage) {
    const ToolRun a = vx("render 'vx.range~' --samples 4 --in 0=const:1 --at 0 @high 10 --out -");
    ASSERT_EQ(a.code, 0) << a.err;
    // In the default mode an input of 1 lands on the high setting, so the output shows directly
    // that @high 10 arrived before the first sample. The second call gives the same message as one
    // shell word instead of two.
    EXPECT_EQ(samples_of(a), (std::vector<float>{10, 10, 10, 10}));
    const ToolRun b = vx("render 'vx.range~' --samples 4 --in 0=const:1 --at 0 '@high 10' --out -");
    EXPECT_EQ(samples_of(b), samples_of(a));
}

TEST_F(ToolTest, InputSources) {
    // At 44100 Hz a sine of 11025 Hz moves a quarter period per sample. Its third sample is
    // sin(pi), which in double arithmetic is tiny but not 0. The comparison is exact, so the
    // expected value is computed the same way and not written as 0.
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
    // Asks for 60 samples from a file of 50, so that the last ten show what follows the end of the
    // file.
    const ToolRun file = vx("render 'vx.range~ @mode 1' --samples 60 --in 0=w.wav --out -");
    ASSERT_EQ(file.code, 0) << file.err;
    const auto v = samples_of(file);
    EXPECT_EQ(v[0], 0.7340817451477051f);
    EXPECT_EQ(v[55], 0.0f); // past the end of the file
}

// Input files in the encodings a WAV or AU file may have are read as
// libsndfile reads them (its float samples are the reference), first
// channel only, then zeros.
TEST_F(ToolTest, InputFilesOfEveryEncodingReadAsLibsndfileReadsThem) {
    const std::vector<float> written = {0.5f, -0.25f, 0.123456789f, -1.0f, 0.999f, 1e-5f, 0.0f};
    const struct {
        const char* name;
        int format;
    } cases[] = {
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
        {"ext16.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
        {"rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
        {"s16.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {"s8.au", SF_FORMAT_AU | SF_FORMAT_PCM_S8},
        {"f32.au", SF_FORMAT_AU | SF_FORMAT_FLOAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two channels: the second must not leak into the first.
        std::vector<float> frames;
        for (float v : written) {
            frames.push_back(v);
            frames.push_back(-0.75f);
        }
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = c.format;
        SNDFILE* f = sf_open((dir / c.name).c_str(), SFM_WRITE, &info);
        ASSERT_TRUE(f) << sf_strerror(nullptr);
        ASSERT_EQ(sf_writef_float(f, frames.data(), sf_count_t(written.size())),
                  sf_count_t(written.size()));
        sf_close(f);
        SF_INFO back{};
        f = sf_open((dir / c.name).c_str(), SFM_READ, &back);
        ASSERT_TRUE(f);
        std::vector<float> expected(frames.size());
        sf_readf_float(f, expected.data(), sf_count_t(written.size()));
        sf_close(f);
        const ToolRun r =
            vx(std::string("render 'vx.range~ @mode 1' --samples 9 --in 0=") + c.name + " --out -");
        ASSERT_EQ(r.code, 0) << r.err;
        const auto v = samples_of(r);
        ASSERT_EQ(v.size(), 9u);
        for (size_t i = 0; i < written.size(); ++i)
            EXPECT_EQ(v[i], expected[2 * i]) << i;
        EXPECT_EQ(v[7], 0.0f);
        EXPECT_EQ(v[8], 0.0f);
    }
    // Not a sound file: one line.
    std::ofstream(dir / "text.wav") << "just some text, long enough to be read";
    const ToolRun bad = vx("render 'vx.range~' --samples 9 --in 0=text.wav --out -");
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("cannot read input file 'text.wav': not a WAV or AU file"),
              std::string::npos)
        << bad.err;
    EXPECT_EQ(lines(bad.err), 1) << bad.err;
}

TEST_F(ToolTest, ConsoleLinesGoToStderrWithTheClassName) {
    const ToolRun r = vx("render 'vx.gendy1~ 0' --samples 10 --out -");
    // An error printed by a box on its console does not make the render fail: the box goes on with
    // its default, and the exit code stays 0.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("vx.gendy1~: error: number of cps too small, setting to default (12)"),
              std::string::npos)
        << r.err;
}

// Words of a box that its class passes over get a note naming them, with
// the attribute a word without its '@' was meant to set; words the class
// reads get none. The render itself goes on as before.
TEST_F(ToolTest, BoxWordsTheClassDoesNotReadGetANote) {
    struct Case {
        const char* chain;
        const char* notes; // the lines "vx: note: ..." on stderr, in order
    } cases[] = {
        {"vx.range~ low 200", "vx.range~ does not read 'low 200' (did you mean @low?)\n"},
        {"vx.gendy1~ ampdist 1", "vx.gendy1~ does not read 'ampdist 1' (did you mean @ampdist?)\n"},
        {"vx.weaklynonlinear~ alpha 0.2 @freq 300",
         "vx.weaklynonlinear~ does not read 'alpha 0.2' (did you mean @alpha?)\n"},
        // A near name, and two runs of words around one that is read.
        {"vx.range~ lo 200 @high 800", "vx.range~ does not read 'lo 200' (did you mean @low?)\n"},
        {"vx.gendy1~ 5.5 @ampdist 1",
         "vx.gendy1~ does not read '5.5' (vx info vx.gendy1~ shows what it reads)\n"},
        {"vx.whitenoise~ 3",
         "vx.whitenoise~ does not read '3' (vx info vx.whitenoise~ shows what it reads)\n"},
        {"vx.brownnoise~ 1 2 x",
         "vx.brownnoise~ does not read '1 2 x' (vx info vx.brownnoise~ shows what it reads)\n"},
        {"vx.dust~ 50 60", "vx.dust~ does not read '60' (vx info vx.dust~ shows what it reads)\n"},
        {"vx.logistic~ 3.7 2000 5",
         "vx.logistic~ does not read '5' (vx info vx.logistic~ shows what it reads)\n"},
        {"vx.lfnoise1~ 4 9 | vx.range~ high 800",
         "box 1 (vx.lfnoise1~) does not read '9' (vx info vx.lfnoise1~ shows what it reads)\n"
         "box 2 (vx.range~) does not read 'high 800' (did you mean @high?)\n"},
        // Everything read: no note.
        {"vx.range~ @low 200 @high 800", ""},
        {"vx.gendy1~ 12 @ampdist 1", ""},
        {"vx.logistic~ 0 2000", ""},
        {"vx.dust~ 50", ""},
        {"vx.whitenoise~", ""},
        {"vx.mantissamask~ 4", ""},
    };
    for (const Case& c : cases) {
        const ToolRun r = vx(std::string("render '") + c.chain + "' --samples 64 --out /dev/null");
        ASSERT_EQ(r.code, 0) << c.chain << ": " << r.err;
        std::string notes;
        std::istringstream lines_of(r.err);
        for (std::string line; std::getline(lines_of, line);)
            if (line.rfind("vx: note: ", 0) == 0) notes += line.substr(10) + "\n";
        EXPECT_EQ(notes, c.notes) << c.chain;
    }
    // The words are passed over, as before: the same samples as without them.
    EXPECT_EQ(samples_of(vx("render 'vx.range~ low 200' --in 0=sine:100 --samples 100 --out - -q")),
              samples_of(vx("render vx.range~ --in 0=sine:100 --samples 100 --out - -q")));
    // --quiet leaves the notes out; a render inside Pd, where there is one, notes the same.
    EXPECT_EQ(vx("render 'vx.range~ low 200' --samples 64 --out /dev/null -q").err, "");
    const ToolRun pd = vx("render 'vx.range~ low 200' --host pd --samples 64 --out /dev/null");
    if (pd.code == 0) {
        EXPECT_NE(pd.err.find("vx: note: vx.range~ does not read 'low 200' (did you mean @low?)\n"),
                  std::string::npos)
            << pd.err;
    }
}

// --gain and --fade shape the last box's output before it is measured and
// written: a constant 0.5 shows the factors, worked out by hand.
TEST_F(ToolTest, GainAndFadeShapeTheOutputBeforeItIsWritten) {
    const std::string half = "render 'vx.range~ @low 0.5 @high 0.5' --sr 4 --out - -q ";
    const auto expect_samples = [&](const std::string& options, const std::vector<float>& want) {
        const ToolRun r = vx(half + options);
        ASSERT_EQ(r.code, 0) << options << ": " << r.err;
        const std::vector<float> got = samples_of(r);
        ASSERT_EQ(got.size(), want.size()) << options;
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_FLOAT_EQ(got[i], want[i]) << options << " sample " << i;
    };
    expect_samples("--samples 3 --gain -20", {0.05f, 0.05f, 0.05f});
    expect_samples("--samples 2 --gain 6.020599913279624", {1.0f, 1.0f});
    // One second at 4 Hz: four samples of fade at each end, from 0 to 0.
    expect_samples("--samples 10 --fade 1",
                   {0, 0.125f, 0.25f, 0.375f, 0.5f, 0.5f, 0.375f, 0.25f, 0.125f, 0});
    // Fades longer than half the render overlap: the lower factor holds.
    expect_samples("--samples 6 --fade 1", {0, 0.125f, 0.25f, 0.25f, 0.125f, 0});
    expect_samples("--samples 5 --fade 1 --gain 6.020599913279624", {0, 0.25f, 0.5f, 0.25f, 0});
    // A fade of 0 and a gain of 0 dB leave every sample as it was.
    EXPECT_EQ(vx("render vx.whitenoise~ --samples 300 --out - --gain 0 --fade 0 -q").out,
              vx("render vx.whitenoise~ --samples 300 --out - -q").out);

    // The level line and its warning measure what is written; PCM clips after the gain.
    const ToolRun loud = vx("render 'vx.range~ @low 0.5 @high 0.5' --samples 100 --gain 12 "
                            "--format pcm16 --out loud.wav");
    ASSERT_EQ(loud.code, 0) << loud.err;
    EXPECT_NE(loud.err.find("100 beyond +-1"), std::string::npos) << loud.err;
    EXPECT_NE(loud.err.find("vx: warning:"), std::string::npos) << loud.err;
    SF_INFO info{};
    SNDFILE* f = sf_open((dir / "loud.wav").c_str(), SFM_READ, &info);
    ASSERT_TRUE(f);
    std::vector<short> pcm(100);
    EXPECT_EQ(sf_read_short(f, pcm.data(), 100), 100);
    sf_close(f);
    EXPECT_EQ(pcm[0], 32767);
    EXPECT_EQ(pcm[99], 32767);

    for (const char* bad :
         {"--gain loud", "--gain 201", "--gain -inf", "--fade -1", "--fade 3601", "--fade"}) {
        const ToolRun r = vx(std::string("render vx.whitenoise~ --out x.wav ") + bad);
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_EQ(lines(r.err), 1) << bad << ": " << r.err;
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{"loud.wav"});
}

TEST_F(ToolTest, InfoAndList) {
    const ToolRun info = vx("info vx.range~");
    ASSERT_EQ(info.code, 0) << info.err;
    for (const char* part :
         {"creation arguments: list", "signal inlets: 1", "mode", "char", "style onoff",
          "label mode", "(signal) something to scale", "(signal) scaled signal"})
        EXPECT_NE(info.out.find(part), std::string::npos) << part << "\n" << info.out;
    const ToolRun gendy = vx("info vx.gendy1~");
    EXPECT_NE(gendy.out.find("ampdist    long     clip min 0 max 6 order 1"), std::string::npos)
        << gendy.out;
    // Names, ranges, defaults, units and meanings, as docs/classes.md gives them.
    for (const char* part :
         {"    minfreq (float32, at least 1, default 440 Hz)\n"
          "                      segment frequency for duration 0\n",
          "    ampscale (float32, 0 to 1, default 0.5)\n",
          "cps (long, default 12 points)\n                      number of control points"})
        EXPECT_NE(gendy.out.find(part), std::string::npos) << part << "\n" << gendy.out;
    const ToolRun dust = vx("info vx.dust~");
    EXPECT_NE(
        dust.out.find("density (float, default 0 impulses/s)\n                      mean number of "
                      "impulses per second;"),
        std::string::npos)
        << dust.out;
    // Number messages say what they do, at each inlet where there are two.
    EXPECT_NE(dust.out.find("\n    float V           set the density\n"), std::string::npos)
        << dust.out;
    const ToolRun logistic = vx("info vx.logistic~");
    for (const char* part : {"\n    float V 0         set the chaos param r\n",
                             "\n    float V 1         set the frequency\n"})
        EXPECT_NE(logistic.out.find(part), std::string::npos) << part << "\n" << logistic.out;
    const ToolRun list = vx("list");
    ASSERT_EQ(list.code, 0);
    EXPECT_EQ(list.out.rfind("vx.brownnoise~ ", 0), 0u) << list.out;
    EXPECT_NE(list.out.find("\nvx.whitenoise~ "), std::string::npos);
}

// vx info speaks to someone who wants to play the class: what it is, its
// example, how that sounds and a command that renders it, before the
// arguments, messages and attributes, with the internals last; every line
// but the commands fits 78 columns, and the commands work as printed.
TEST_F(ToolTest, InfoLeadsWithTheExampleAndARenderThatWorks) {
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/docs/classes.json");
    const nlohmann::json doc = nlohmann::json::parse(in);
    for (const auto& c : doc["classes"]) {
        const std::string name = c["name"], example = c["example"];
        const ToolRun r = vx("info '" + name + "'");
        ASSERT_EQ(r.code, 0) << name << ": " << r.err;
        const std::string& out = r.out;
        EXPECT_EQ(out.rfind(name + ": ", 0), 0u) << out;
        const size_t ex = out.find("\nexample: " + example + "\n"),
                     sounds = out.find("\n  sounds like: "),
                     args = out.find("\ncreation arguments:"), attrs = out.find("\nattributes"),
                     internals = out.find("\ninternals:\n"), plugin = out.find("\n  plug-in: ");
        ASSERT_NE(ex, std::string::npos) << out;
        EXPECT_LT(ex, sounds) << out;
        EXPECT_LT(sounds, args) << out;
        EXPECT_LT(args, attrs) << out;
        EXPECT_LT(attrs, internals) << out;
        EXPECT_LT(internals, plugin) << out;
        std::istringstream lines_in(out);
        std::string command;
        for (std::string line; std::getline(lines_in, line);) {
            if (line.rfind("  try it:      ./vx render ", 0) == 0)
                command = line.substr(15);
            else if (line.find("./vx ") == std::string::npos) {
                EXPECT_LE(line.size(), 78u) << name << ": " << line;
            }
            // No message without what it does.
            EXPECT_NE(line, "    float V") << name;
            EXPECT_NE(line, "    int V") << name;
        }
        ASSERT_FALSE(command.empty()) << out;
        EXPECT_NE(command.find(example + "\""), std::string::npos) << command;
        const ToolRun made = sh("\"$T\"" + command.substr(4));
        EXPECT_EQ(made.code, 0) << command << ": " << made.err;
        EXPECT_EQ(made.err.find("silent"), std::string::npos) << command << ": " << made.err;
    }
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
        {"render 'vx.dust~' --host-sr 0 --out x.wav", "--host-sr must be a rate"},
        {"render 'vx.dust~' --host-sr 44100 --host pd --out x.wav", "--host-sr is not available"},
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
        {"render 'vx.dust~' --out x.wav --plot x.jpg", "PNG"},
        {"render 'vx.dust~' --out x.wav --plot nodir/x.png", "cannot write to 'nodir/x.png'"},
        {"render 'vx.dust~' --out x.wav --format pcm8", "--format"},
        {"render 'vx.dust~' --out - --format pcm16", "WAV output"},
        {"render 'vx.dust~' --out x.wav --take 0", "--take"},
        {"render 'vx.dust~' --out x.wav --chain 16", "--chain"},
        {"render 'vx.dust~' --out x.wav --host max", "--host"},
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

// ------------------------------------------------------------ output targets

TEST_F(ToolTest, DevicesAndFifosAreWrittenStraightThrough) {
    // /dev/null is a sink and stays the device it is.
    const ToolRun null = vx("render 'vx.whitenoise~' --samples 1000 --out /dev/null");
    EXPECT_EQ(null.code, 0) << null.err;
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // A device node under another name is opened, not replaced.
    if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        // Reached only where mknod succeeded, which on Linux takes the privilege to make device
        // nodes. For an ordinary user the block is passed over.
        EXPECT_EQ(vx("render 'vx.whitenoise~' --samples 100 --out null").code, 0);
        ASSERT_EQ(stat((dir / "null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        fs::remove(dir / "null");
    }
    // A FIFO gets the same bytes a regular file gets, and stays a FIFO.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
    // Opening a FIFO for writing blocks until there is a reader, so cat has to be started first,
    // in the background. The tool's exit code is saved before "wait", which would replace it, and
    // "wait" lets cat finish copying before from-fifo is read.
    const ToolRun fifo =
        sh("cat fifo >from-fifo & $T render 'vx.whitenoise~' --samples 999 --format pcm24 "
           "--out fifo; code=$?; wait; exit $code");
    ASSERT_EQ(fifo.code, 0) << fifo.err;
    ASSERT_EQ(vx("render 'vx.whitenoise~' --samples 999 --format pcm24 --out file.wav").code, 0);
    EXPECT_EQ(slurp(dir / "from-fifo"), slurp(dir / "file.wav"));
    // 999 samples of 3 bytes are 2997 bytes. A larger file shows that a header was written too, so
    // the comparison above was not one of two empty or headerless files.
    EXPECT_GT(slurp(dir / "file.wav").size(), 2997u);
    // lstat looks at the entry itself and does not follow a link, so this shows the FIFO was not
    // replaced by something else under its name.
    ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Standard output as a pipe: the WAV comes through it.
    const ToolRun pipe =
        sh("$T render 'vx.whitenoise~' --samples 999 --format pcm24 --out /dev/stdout | cat");
    // The shell reports the status of the last command in a pipeline, here cat, so the code would
    // say nothing about the tool. The bytes are what is checked.
    EXPECT_EQ(pipe.out, slurp(dir / "file.wav"));
}

TEST_F(ToolTest, SymlinksAreFollowedAndRegularFilesReplacedWhole) {
    std::ofstream(dir / "target.wav") << "old";
    fs::create_symlink("target.wav", dir / "link.wav");
    ASSERT_EQ(vx("render 'vx.whitenoise~' --samples 10 --out link.wav").code, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    // Ten float samples are 40 bytes. The other 58 are the 44 bytes of a plain WAV header, 2 for
    // the size field that ends a longer format chunk and 12 for the fact chunk, 98 in all. The
    // size is taken from the target, so it also shows that the data went there and not into the
    // link.
    EXPECT_EQ(fs::file_size(dir / "target.wav"), 44u + 2 + 12 + 40);
    // A link to a file that does not exist yet makes that file.
    fs::create_directory(dir / "sub");
    fs::create_symlink("sub/new.wav", dir / "dangling.wav");
    ASSERT_EQ(vx("render 'vx.whitenoise~' --samples 10 --out dangling.wav").code, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.wav"));
    // The link's text is relative and resolves against the directory of the link, so the new file
    // belongs in sub.
    EXPECT_TRUE(fs::is_regular_file(dir / "sub/new.wav"));
    // A file keeps its mode when it is replaced.
    fs::permissions(dir / "target.wav", fs::perms(0640));
    ASSERT_EQ(vx("render 'vx.whitenoise~' --samples 10 --out target.wav").code, 0);
    // A file that takes the place of another starts with a mode of its own, so the old one has to
    // be carried over. 0640 differs from the usual 0644 and would show the loss.
    EXPECT_EQ(fs::status(dir / "target.wav").permissions() & fs::perms::all, fs::perms(0640));
    fs::remove_all(dir / "sub");
    for (const char* n : {"link.wav", "dangling.wav", "target.wav"})
        fs::remove(dir / n);
}

TEST_F(ToolTest, OutputPathAndWriteErrorsExit2WithOneLine) {
    // The two links point at each other, so following either of them has no end and the system
    // gives up with an error.
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    std::ofstream(dir / "old.wav") << "old";
    struct Case {
        std::string command, reason;
    } cases[] = {
        {"$T render 'vx.dust~' --out " + std::string(300, 'x') + ".wav", "too long"},
        {"$T render 'vx.dust~' --out loop-a", "symbolic links"},
        {"$T render 'vx.dust~' --out loop-a/x.wav", "symbolic links"},
        {"$T render 'vx.dust~' --out /dev/full", "No space left on device"},
        {"$T render 'vx.dust~' --out - >/dev/full", "No space left on device"},
        {"$T render 'vx.dust~' --out - >&-", "standard output"},
        {"$T render 'vx.whitenoise~' --seconds 10 --out - | head -c 10 >/dev/null; exit "
         "\\${PIPESTATUS[0]}",
         "Broken pipe"},
        {"$T render 'vx.dust~' --out old.wav/x.wav", "Not a directory"},
    };
    for (const Case& c : cases) {
        // bash is needed for PIPESTATUS, which gives the tool's status where "head" would
        // otherwise decide the result. The command stands in double quotes, so the outer shell
        // already fills in $T, and a dollar sign meant for bash has to be escaped in the table. In
        // the case with "head" the tool must outlive the closed pipe to report it: ended by
        // SIGPIPE, it would give neither code 2 nor a message.
        const ToolRun r = sh("bash -c " + std::string("\"") + c.command + "\"");
        EXPECT_EQ(r.code, 2) << c.command << " -> " << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.command << " -> " << r.err;
        EXPECT_EQ(lines(r.err), 1) << c.command << " -> " << r.err;
    }
    if (geteuid() != 0) { // root searches any directory
        fs::create_directory(dir / "locked");
        fs::permissions(dir / "locked", fs::perms::none);
        const ToolRun r = vx("render 'vx.dust~' --out locked/x.wav");
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
        fs::permissions(dir / "locked", fs::perms::owner_all);
        fs::remove(dir / "locked");
    }
    // A path that goes through old.wav as if it were a directory is refused, and the file keeps
    // its content.
    EXPECT_EQ(slurp(dir / "old.wav"), "old");
    for (const char* n : {"loop-a", "loop-b", "old.wav"})
        fs::remove(dir / n);
    EXPECT_TRUE(leftovers().empty());
}

// A file size limit (ulimit -f: SIGXFSZ, then EFBIG) is a write error like
// a full disk: one line, exit code 2, nothing half written left anywhere.
TEST_F(ToolTest, AFileSizeLimitIsOneLineAndLeavesNothing) {
    ASSERT_EQ(vx("render 'vx.whitenoise~' --samples 20000 --out in.wav --quiet").code, 0);
    std::ofstream(dir / "old.wav") << "old";
    std::ofstream(dir / "old.png") << "old";
    // Limits in KiB (bash): 100 stops the 10 s renders, 50 the 170 KB plots.
    const char* cases[] = {
        "ulimit -f 100; $T render 'vx.whitenoise~' --seconds 10 --out old.wav",
        "ulimit -f 100; $T render 'vx.whitenoise~' --seconds 10 --format pcm16 --out new.wav",
        "ulimit -f 100; $T render 'vx.whitenoise~' --seconds 10 --host pd --out new.wav",
        "ulimit -f 100; $T render 'vx.whitenoise~' --seconds 10 --out - >out.txt",
        "ulimit -f 50; $T render 'vx.whitenoise~' --samples 20000 --out new.wav --plot old.png",
        "ulimit -f 50; $T plot in.wav --out old.png",
        "ulimit -f 50; $T plot in.wav --out new.png",
    };
    for (const char* c : cases) {
        const ToolRun r = sh(std::string("bash -c \"") + c + "\"");
        EXPECT_EQ(r.code, 2) << c << " -> " << r.err;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << c << " -> " << r.err;
        EXPECT_EQ(lines(r.err), 1) << c << " -> " << r.err;
        fs::remove(dir / "out.txt");
        EXPECT_EQ(leftovers(), (std::vector<std::string>{"in.wav", "old.png", "old.wav"})) << c;
    }
    EXPECT_EQ(slurp(dir / "old.wav"), "old");
    EXPECT_EQ(slurp(dir / "old.png"), "old");
    for (const char* n : {"in.wav", "old.png", "old.wav"})
        fs::remove(dir / n);
}

TEST_F(ToolTest, OutputsBeyond4GiBAreRF64) {
    // 1500 s at 768 kHz is 4.6 GB of float data: the header says so in a
    // ds64 chunk. Only the header is read; the render then stops on the closed pipe.
    const ToolRun r = sh("$T render 'vx.clipnoise~' --sr 768000 --seconds 1500 --out /dev/stdout "
                         "--quiet | head -c 80");
    // 1500 s at 768000 Hz are 1152000000 frames, at 4 bytes each 4608000000 bytes. That is more
    // than the 4294967295 a 32-bit size field can hold.
    ASSERT_GE(r.out.size(), 80u) << r.err;
    EXPECT_EQ(r.out.substr(0, 4), "RF64");
    EXPECT_EQ(r.out.substr(12, 4), "ds64");
    uint64_t data = 0, frames = 0;
    // The ds64 chunk starts at byte 12. After its name and size come three 64-bit numbers: the
    // RIFF size at 20, the data size at 28 and the frame count at 36. They are little-endian and
    // are copied as they are, which suits a little-endian machine, and memcpy avoids reading
    // through a pointer that may not be aligned.
    std::memcpy(&data, r.out.data() + 28, 8);
    std::memcpy(&frames, r.out.data() + 36, 8);
    EXPECT_EQ(frames, 1152000000u);
    EXPECT_EQ(data, 4608000000u);
    // Below the limit the file is plain RIFF.
    const ToolRun small = sh("$T render 'vx.clipnoise~' --samples 10 --out /dev/stdout --quiet");
    EXPECT_EQ(small.out.substr(0, 4), "RIFF");
}

// ------------------------------------------------------------ inputs

TEST_F(ToolTest, InputLengthsAreBoundedByTheRender) {
    // An AU stream on a pipe claiming an unknown (all ones) length: two samples, then the end.
    std::ofstream(dir / "au", std::ios::binary) << std::string(
        ".snd\0\0\0\x18\xff\xff\xff\xff\0\0\0\x03\0\0\xac\x44\0\0\0\x01\x10\0\x10\0", 28);
    // The stream is 24 bytes of header and two big-endian samples of 0x1000, and 4096 / 32768 =
    // 0.125. The length in its header has all bits set and cannot be used as a size, so the end of
    // the pipe has to end the input and the rest of the render is zeros.
    const ToolRun au = sh("cat au | $T render 'vx.range~ @mode 1' --in 0=/dev/stdin --samples 4 "
                          "--out -; code=$?; rm au; exit $code");
    ASSERT_EQ(au.code, 0) << au.err;
    EXPECT_EQ(samples_of(au), (std::vector<float>{0.125f, 0.125f, 0.0f, 0.0f}));
    // A 60-byte WAV claiming 4 GiB of data.
    std::string wav = std::string(
        "RIFF\x34\0\0\0WAVEfmt "
        "\x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data\xff\xff\xff\xff",
        44);
    // 16 bytes of 0x01 are eight 16-bit samples of 0x0101, that is 257 / 32768 each, whatever the
    // byte order.
    wav += std::string(16, '\x01');
    std::ofstream(dir / "huge.wav", std::ios::binary) << wav;
    // Three ways to the same bytes: a named file, standard input that is a regular file, and
    // standard input that is a pipe and cannot be sought or measured. The last form, "< <(...)",
    // is bash syntax, which is why the command below goes through bash.
    for (const char* how : {"--in 0=huge.wav", "--in 0=/dev/stdin <huge.wav",
                            "--in 0=/dev/stdin < <(cat huge.wav)"}) {
        // Under a 2 GB address-space limit, unless the tool is built with
        // AddressSanitizer, whose shadow memory needs more.
        const ToolRun r = sh(std::string("bash -c \"ldd $T | grep -q asan || ulimit -v 2000000; "
                                         "$T render 'vx.range~ @mode 1' ") +
                             how + " --samples 100 --out -\"");
        EXPECT_EQ(r.code, 0) << how << " -> " << r.err;
        // The largest child so far stayed small (the header asks for 4 GiB).
        struct rusage use;
        getrusage(RUSAGE_CHILDREN, &use);
        // On Linux ru_maxrss is in kilobytes, and for children it is the largest value of any
        // child waited for so far. It only grows, so an earlier large child in the same test
        // process would count here as well.
        EXPECT_LT(use.ru_maxrss, 1000000L) << how << ": " << use.ru_maxrss << " kB";
        const auto v = samples_of(r);
        ASSERT_EQ(v.size(), 100u) << how;
        EXPECT_EQ(v[0], float(0x0101) / 32768.0f) << how;
        EXPECT_EQ(v[8], 0.0f) << how; // after the 8 samples that are there
    }
    fs::remove(dir / "huge.wav");
}

// ------------------------------------------------------------ signals and errors

TEST_F(ToolTest, SignalsRemoveTheTemporaryFile) {
    // Both signals have to end the same way: the tool exits with 2 after one line, its temporary
    // file is gone, and the file it was about to replace still has its old content.
    for (int sig : {SIGTERM, SIGINT}) {
        std::ofstream(dir / "keep.wav") << "old";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves with _exit on failure. A normal exit would run the test program's
            // own exit handlers and flush its copied buffers a second time.
            if (chdir(dir.c_str()) != 0) _exit(127);
            // The child is already in the test's directory, so this writes to the file stderr
            // there, which leftovers() ignores and slurp() reads below.
            freopen("stderr", "w", stderr);
            // Started directly and not through a shell, so that pid is the tool itself and the
            // signal and the wait status belong to it. An hour of audio makes sure the render is
            // still going when the signal comes.
            execl(VX_TOOL_BIN, "vx-tool", "render", "vx.whitenoise~", "--seconds", "3600", "--out",
                  "keep.wav", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Wait until the temporary file exists and is growing.
        bool started = false;
        // Looks every 10 ms, 500 times at most, so about five seconds. More than 100000 bytes in a
        // file other than keep.wav show that the render is under way and not just starting.
        for (int i = 0; i < 500 && !started; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const auto& n : leftovers())
                started = started || (n != "keep.wav" && fs::file_size(dir / n) > 100000);
        }
        // An expectation and not an assertion: if the render did not start in time, the child must
        // still be signalled and waited for below.
        EXPECT_TRUE(started);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        // The tool has to catch the signal and exit by itself. Ended by the signal, it would have
        // had no chance to remove its file.
        ASSERT_TRUE(WIFEXITED(status)) << sig;
        EXPECT_EQ(WEXITSTATUS(status), 2);
        const std::string err = slurp(dir / "stderr");
        EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
        EXPECT_EQ(lines(err), 1) << err;
        EXPECT_EQ(leftovers(), std::vector<std::string>{"keep.wav"});
        EXPECT_EQ(slurp(dir / "keep.wav"), "old");
    }
    // Waiting for a reader of a FIFO is interruptible too.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
    const ToolRun r =
        sh("$T render 'vx.dust~' --out fifo & pid=$!; sleep 0.3; kill -INT $pid; wait $pid");
    // With no reader the tool is still waiting to open the FIFO when the signal comes, so that
    // wait has to end too. A shell without job control starts background commands with SIGINT
    // ignored, so the test also needs the tool to set up its own handling and not keep what it
    // inherited. "wait $pid" passes on the tool's exit code.
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("interrupted by SIGINT"), std::string::npos) << r.err;
}

TEST_F(ToolTest, ErrorLinesEscapeControlCharacters) {
    // The shell's printf turns the octal escapes into the real bytes 0x01 and 0x1b, so the tool
    // gets raw control characters in the class name. The error line must show them as text, or
    // they would act on the reader's terminal.
    const ToolRun r = sh("$T render \"$(printf 'vx.no\\001such\\033[2J~')\" --out x.wav");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("'vx.no\\x01such\\x1b[2J~'"), std::string::npos) << r.err;
    // The "--" ends printf's own options, since the format starts with dashes. The option holds a
    // real tab and a real newline; printed raw, the newline would split the message into two
    // lines.
    const ToolRun opt = sh("$T render 'vx.dust~' \"$(printf -- '--b\\tad\\nline')\" --out x.wav");
    EXPECT_EQ(lines(opt.err), 1) << opt.err;
    EXPECT_NE(opt.err.find("'--b\\tad\\nline'"), std::string::npos) << opt.err;
}

// ------------------------------------------------------------ the benchmarks

// The benchmark program tells failures as failures (one line of ours, exit
// code 2), writes its --benchmark_out file whole or not at all, and colours
// only a terminal.
TEST_F(ToolTest, BenchFailuresExit2WithOneLineAndFilesGetNoColours) {
    const std::string bench =
        (fs::path(VX_TOOL_BIN).parent_path().parent_path() / "bench/vx_bench").string();
    const std::string one = "'" + bench +
                            "' '--benchmark_filter=run_floor/floor_lcg/16$' "
                            "--benchmark_repetitions=1 --benchmark_min_time=0.001 ";
    struct Case {
        std::string command, reason;
    } cases[] = {
        {"'" + bench + "' '--benchmark_filter=['", "'[' is not a regular expression"},
        {"'" + bench + "' --benchmark_filter=nomatch",
         "no benchmark matches --benchmark_filter 'nomatch'"},
        {one + "--benchmark_out=/dev/full", "cannot write to '/dev/full': No space left on device"},
        {one + "--benchmark_out=nosuch/x.json", "No such file or directory"},
        {one + "--benchmark_out=x.json --benchmark_out_format=xml", "json, csv or console"},
        {one + ">/dev/full", "cannot write to standard output: No space left on device"},
        {"ulimit -f 1; " + one + "--benchmark_out=big.json", "File too large"},
    };
    for (const Case& c : cases) {
        const ToolRun r = sh("bash -c \"" + c.command +
                             "\" 2>&1 >/dev/null | grep '^vx bench: '; "
                             "exit ${PIPESTATUS[0]}");
        // The reason alone on stderr where nothing ran; after the run's header where it ran.
        EXPECT_EQ(r.code, 2) << c.command << " -> " << r.out;
        EXPECT_EQ(lines(r.out), 1) << c.command << " -> " << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.command << " -> " << r.out;
        EXPECT_TRUE(leftovers().empty()) << c.command;
    }
    // The benchmark inside Pd, where this build has it.
    const std::string pd_bench =
        (fs::path(VX_TOOL_BIN).parent_path().parent_path() / "bench/vx_pd_bench").string();
    if (fs::exists(pd_bench)) {
        const ToolRun r = sh("'" + pd_bench +
                             "' --box 'vx.whitenoise~' --instances 2 --processes 1 "
                             "--rounds 1 --ms 1 >/dev/full");
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.err, "vx bench: cannot write to standard output: No space left on device\n");
    }
    for (const char* nothing_ran : {"'--benchmark_filter=['", "--benchmark_filter=nomatch"}) {
        const ToolRun r = sh("'" + bench + "' " + nothing_ran);
        EXPECT_EQ(lines(r.err), 1) << r.err;
    }
    // Into files: no colour codes, the JSON whole.
    const ToolRun ok = sh(one + "--benchmark_out=run.json >out.txt");
    ASSERT_EQ(ok.code, 0) << ok.err;
    const std::string table = slurp(dir / "out.txt");
    EXPECT_NE(table.find("run_floor/floor_lcg/16"), std::string::npos) << table;
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
    const auto json = nlohmann::json::parse(slurp(dir / "run.json"));
    EXPECT_EQ(json["benchmarks"][0]["name"], "run_floor/floor_lcg/16");
    EXPECT_EQ(leftovers(), (std::vector<std::string>{"out.txt", "run.json"}));
    // Colours where asked.
    EXPECT_NE(sh(one + "--benchmark_color=true").out.find('\x1b'), std::string::npos);
}

// ------------------------------------------------------------ the vx script

// A stand-in project for the script: its "build" writes the tool slowly and
// logs each build, so a race shows as two builds or a half-written tool.
class ScriptTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        fs::copy_file(VX_TOOL, dir / "vx");
        // What the script sources: the build folders' rules, the package
        // lists and the jobs.
        fs::create_directories(dir / "tools");
        for (const char* f : {"tools/build_folder.sh", "tools/env.sh"})
            fs::copy_file(fs::path(VX_SOURCE_DIR) / f, dir / f);
        std::ofstream(dir / "CMakeLists.txt") << R"(cmake_minimum_required(VERSION 3.20)
project(fake NONE)
# Each configure, by folder; a slow one on request.
file(APPEND ${CMAKE_SOURCE_DIR}/configures.log "${CMAKE_BINARY_DIR}\n")
if(DEFINED ENV{FAKE_CONFIGURE_SECONDS})
  execute_process(COMMAND sleep $ENV{FAKE_CONFIGURE_SECONDS})
endif()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tools/vx-tool
  COMMAND sh ${CMAKE_SOURCE_DIR}/make-tool.sh ${CMAKE_BINARY_DIR}/tools/vx-tool
  DEPENDS ${CMAKE_SOURCE_DIR}/src/tool.cpp)
add_custom_target(vx ALL DEPENDS ${CMAKE_BINARY_DIR}/tools/vx-tool)
# What only a full build makes (tests, Pd externals, help in the real project).
add_custom_target(extra ALL COMMAND sh -c "echo extra >>${CMAKE_BINARY_DIR}/extra.log")
# Every build: its make flags, and two builds of one folder at once.
add_custom_target(turn ALL COMMAND sh ${CMAKE_SOURCE_DIR}/turn.sh ${CMAKE_BINARY_DIR})
# The cross builds, steps of the build as in the real project: each
# configures and builds its folder through build_folder.sh.
if(NOT CMAKE_TOOLCHAIN_FILE)
  foreach(step win64:win64:mingw-x86_64 win32:win32:mingw-i686 macos:macos:macos
               web:web-build:wasm32-wasi)
    string(REPLACE ":" ";" step ${step})
    list(GET step 0 name)
    list(GET step 1 folder)
    list(GET step 2 toolchain)
    add_custom_target(vx_cross_${name}
      COMMAND bash ${CMAKE_SOURCE_DIR}/tools/build_folder.sh step ${CMAKE_SOURCE_DIR}
              ${CMAKE_BINARY_DIR}/${folder} ${CMAKE_BINARY_DIR}/${folder}.configure.log
              -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchains/${toolchain}.cmake
              -- $(MAKE))
  endforeach()
endif()
)";
        std::ofstream(dir / "turn.sh")
            << "echo \"$MAKEFLAGS\" >>\"$1/makeflags.log\"\n"
               "mkdir \"$1/busy\" 2>/dev/null || echo \"$1\" >>\"$1/overlaps.log\"\n"
               "sleep 0.3\nrmdir \"$1/busy\"\n";
        // The cross builds' toolchains, compilers and packages, as stand-ins.
        fs::create_directories(dir / "cmake/toolchains");
        for (const char* t : {"wasm32-wasi", "macos", "mingw-x86_64", "mingw-i686"})
            std::ofstream(dir / "cmake/toolchains" / (std::string(t) + ".cmake")) << "\n";
        fs::create_directories(dir / "bin");
        std::ofstream(dir / "bin/dpkg-query") << "#!/bin/sh\necho 'install ok installed'\n";
        std::ofstream(dir / "bin/x86_64-w64-mingw32-g++-posix") << "#!/bin/sh\n";
        for (const char* b : {"dpkg-query", "x86_64-w64-mingw32-g++-posix"})
            fs::permissions(dir / "bin" / b, fs::perms::owner_all, fs::perm_options::add);
        std::ofstream(dir / "make-tool.sh")
            << "echo build >>\"$(dirname \"$0\")/builds.log\"\n"
               "mkdir -p \"$(dirname \"$1\")\"\n"
               "printf '#!/bin/sh\\n' >\"$1\"\nchmod +x \"$1\"\nsleep 1\n"
               "echo 'echo ok' >>\"$1\"\n";
        fs::create_directory(dir / "src");
        std::ofstream(dir / "src/tool.cpp") << "1\n";
    }
    int builds() { return lines(slurp(dir / "builds.log")); }
};

TEST_F(ScriptTest, ParallelCallsBuildOnceAndAllSucceed) {
    ToolRun first = sh("./vx");
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out, "ok\n");
    // It says what it builds, with the figures measured for a first build,
    // shows progress and the time it took.
    EXPECT_NE(first.err.find("vx: building the tool and the plug-ins in build/ (a first build: "
                             "31 to 36 s on 2 cores, measured from a fresh clone) ..."),
              std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find("vx: [100%] vx"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("vx: built in "), std::string::npos) << first.err;
    EXPECT_EQ(builds(), 1);
    // A render builds only what it needs.
    EXPECT_FALSE(fs::exists(dir / "build/extra.log"));
    // Nothing changed: no build, nothing on stderr.
    const ToolRun again = sh("./vx");
    EXPECT_EQ(again.out, "ok\n");
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(builds(), 1);
    // A source changes; six calls at once build it once, and each runs the finished tool.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // a newer mtime than the stamp
    std::ofstream(dir / "src/tool.cpp") << "2\n";
    const ToolRun six =
        sh("for i in 1 2 3 4 5 6; do ./vx >out.$i 2>/dev/null & done; wait; cat out.*; rm out.*");
    EXPECT_EQ(six.out, "ok\nok\nok\nok\nok\nok\n");
    EXPECT_EQ(builds(), 2);
    EXPECT_FALSE(fs::exists(dir / "build/extra.log"));
    // A build makes everything; the tool is then current.
    const ToolRun all = sh("./vx build");
    ASSERT_EQ(all.code, 0) << all.err;
    EXPECT_NE(all.err.find("vx: building everything in build/ ..."), std::string::npos) << all.err;
    EXPECT_TRUE(fs::exists(dir / "build/extra.log"));
    EXPECT_EQ(sh("./vx").err, "");
    // A rebuild names what changed and gives a time only for the same work
    // measured before: here the rebuild of the six calls above, after a
    // change to the same file; a new file is work not measured yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::ofstream(dir / "src/tool.cpp") << "3\n";
    const ToolRun same = sh("./vx");
    EXPECT_NE(
        same.err.find("vx: building the tool and the plug-ins in build/ (changed: src/tool.cpp), "
                      "about "),
        std::string::npos)
        << same.err;
    EXPECT_NE(same.err.find(" s as the last time these changed ..."), std::string::npos)
        << same.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::ofstream(dir / "src/other.cpp") << "1\n";
    const ToolRun other = sh("./vx");
    EXPECT_NE(other.err.find("(changed: src, src/other.cpp) ..."), std::string::npos) << other.err;
    // The class descriptions make the help: an edit rebuilds on build, not on a render.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    fs::create_directory(dir / "docs");
    std::ofstream(dir / "docs/classes.json") << "{}\n";
    EXPECT_EQ(sh("./vx").err, "");
    EXPECT_NE(sh("./vx build").err.find("vx: building everything"), std::string::npos);
    EXPECT_EQ(sh("./vx build").err, "");
}

// A configure cut short (Ctrl-C in its generate step leaves a cache with no
// build file) is done again by the next run, in every build folder.
TEST_F(ScriptTest, AnInterruptedConfigureIsDoneAgain) {
    const std::string path = "PATH=\"$PWD/bin:$PATH\" ";
    struct Case {
        const char* command;
        const char* folder;
    };
    for (const Case c : {Case{"./vx", "build"}, Case{"./vx build --target web", "build/web-build"},
                         Case{"./vx build --target macos", "build/macos"},
                         Case{"./vx build --target win64", "build/win64"}}) {
        const ToolRun first = sh(path + c.command);
        ASSERT_EQ(first.code, 0) << c.command << first.err;
        // The build that configured was cut short: no stamp, no build file.
        for (const char* stamp : {"build/.vx-built", "build/.vx-built-tool"})
            fs::remove(dir / stamp);
        fs::remove(dir / c.folder / "Makefile");
        const ToolRun again = sh(path + c.command);
        EXPECT_EQ(again.code, 0) << c.command << again.err;
        EXPECT_TRUE(fs::exists(dir / c.folder / "Makefile")) << c.command;
    }
    // A configure over the cache that did not finish (its mark left): the
    // next run starts from nothing, so nothing of that cache stays.
    const std::string web = path + "./vx build --target web";
    ASSERT_EQ(sh("cmake -S . -B build/web-build -DFAKE_HALF_DONE=1 >/dev/null && : "
                 ">build/web-build/.vx-configuring")
                  .code,
              0);
    EXPECT_EQ(sh(web).code, 0);
    EXPECT_EQ(slurp(dir / "build/web-build/CMakeCache.txt").find("FAKE_HALF_DONE"),
              std::string::npos);
    // A folder configured by hand (or before these marks) keeps its cache.
    fs::remove_all(dir / "build/win64");
    ASSERT_EQ(sh("cmake -S . -B build/win64 -DFAKE_BY_HAND=1 >/dev/null").code, 0);
    EXPECT_EQ(sh(path + "./vx build --target win64").code, 0);
    EXPECT_NE(slurp(dir / "build/win64/CMakeCache.txt").find("FAKE_BY_HAND"), std::string::npos);
    // The first configure of a folder ended while it runs (SIGTERM to its
    // process group: a background job here ignores SIGINT); the next run
    // configures it.
    fs::remove_all(dir / "build/web-build");
    const ToolRun cut =
        sh(path + "FAKE_CONFIGURE_SECONDS=30 setsid ./vx build --target web & "
                  "for i in $(seq 100); do [ -d build/web-build/CMakeFiles ] && break; "
                  "sleep 0.1; done; sleep 0.5; kill -TERM -$!; wait $!");
    EXPECT_NE(cut.code, 0);
    const ToolRun after = sh(path + "./vx build --target web");
    EXPECT_EQ(after.code, 0) << after.err;
}

// The package and its zip are made under other names and moved into place
// whole: a package cut short (here by a file size limit, or a failure while
// its files are written) leaves the last good one.
TEST_F(ScriptTest, APackageCutShortLeavesTheLastGoodOne) {
    const std::string path = "PATH=\"$PWD/bin:$PATH\" ";
    std::ofstream(dir / "bin/i686-w64-mingw32-g++-posix") << "#!/bin/sh\n";
    fs::permissions(dir / "bin/i686-w64-mingw32-g++-posix", fs::perms::owner_all,
                    fs::perm_options::add);
    ASSERT_EQ(sh(path + "./vx build").code, 0);
    // The package's contents: 300 kB that do not compress, in files of 60 kB;
    // with FAKE_DESCRIBE_FAILS, a failure after the first two.
    std::ofstream(dir / "build/tools/vx-describe")
        << "#!/bin/sh\nmkdir -p \"$3/vx\"\n"
           "for i in 1 2 3 4 5; do head -c 60000 /dev/urandom >\"$3/vx/$i.bin\"\n"
           "[ $i = 2 ] && [ -n \"$FAKE_DESCRIBE_FAILS\" ] && exit 1; done; exit 0\n";
    fs::permissions(dir / "build/tools/vx-describe", fs::perms::owner_all, fs::perm_options::add);
    const ToolRun whole = sh(path + "./vx package");
    ASSERT_EQ(whole.code, 0) << whole.err;
    const std::string good = slurp(dir / "dist/vx.zip");
    EXPECT_GT(good.size(), 300000u);
    EXPECT_EQ(good.substr(0, 2), "PK");
    const std::string first = slurp(dir / "dist/vx/5.bin");
    struct Case {
        const char* command;
        const char* says;
    };
    for (const Case c :
         {Case{"bash -c 'ulimit -f 200; ./vx package'", "vx: cannot write dist/vx.zip"},
          Case{"FAKE_DESCRIBE_FAILS=1 ./vx package", "vx: cannot write dist/vx/"}}) {
        const ToolRun cut = sh(path + c.command);
        EXPECT_EQ(cut.code, 2) << c.command << cut.err;
        EXPECT_EQ(lines(cut.err), 1) << c.command << cut.err;
        EXPECT_NE(cut.err.find(c.says), std::string::npos) << c.command << cut.err;
        EXPECT_EQ(slurp(dir / "dist/vx.zip"), good) << c.command;
        EXPECT_EQ(slurp(dir / "dist/vx/5.bin"), first) << c.command;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "dist"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"vx", "vx.zip"})) << c.command;
    }
    // A package made again replaces both.
    ASSERT_EQ(sh(path + "./vx package").code, 0);
    EXPECT_NE(slurp(dir / "dist/vx/5.bin"), first);
    EXPECT_NE(slurp(dir / "dist/vx.zip"), good);
}

// Builds of one folder started together take turns: one configure, no two
// builds in the folder at once; VX_JOBS sets every build's jobs.
TEST_F(ScriptTest, BuildsOfOneFolderTakeTurnsWithTheJobsAsked) {
    const std::string path = "PATH=\"$PWD/bin:$PATH\" VX_JOBS=3 ";
    struct Case {
        const char* target;
        const char* folder;
    };
    for (const Case c : {Case{"web", "build/web-build"}, Case{"macos", "build/macos"},
                         Case{"win64", "build/win64"}}) {
        const std::string build =
            path + "FAKE_CONFIGURE_SECONDS=0.5 ./vx build --target " + c.target;
        const ToolRun three = sh("for i in 1 2 3; do " + build +
                                 " >/dev/null 2>err.$i & done; wait; cat err.*; rm err.*");
        EXPECT_EQ(three.out, "") << c.target;
        const std::string configures = slurp(dir / "configures.log");
        size_t n = 0;
        for (size_t at = configures.find(c.folder); at != std::string::npos;
             at = configures.find(c.folder, at + 1))
            ++n;
        EXPECT_EQ(n, 1u) << c.target << ":\n" << configures;
        EXPECT_FALSE(fs::exists(dir / c.folder / "overlaps.log")) << c.target;
        const std::string flags = slurp(dir / c.folder / "makeflags.log");
        EXPECT_EQ(lines(flags), 3) << c.target << flags;
        std::istringstream in(flags);
        for (std::string line; std::getline(in, line);)
            EXPECT_NE(line.find("j3"), std::string::npos) << c.target << ": " << line;
    }
}

// What serve cannot take is refused in one line, before any build.
TEST_F(ScriptTest, ServeRefusesAMissingOrBadValueInOneLine) {
    for (const char* args : {"--port", "--host", "--port 8022 --host", "--port=", "--port 65536",
                             "--port 80x", "--host=", "--bogus"}) {
        const ToolRun r = sh(std::string("timeout 20 ./vx serve ") + args);
        EXPECT_EQ(r.code, 2) << args << r.err;
        EXPECT_EQ(lines(r.err), 1) << args << r.err;
        EXPECT_EQ(r.err.rfind("vx: ", 0), 0u) << args << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "build"));
}

TEST_F(ToolTest, ListAndInfoStartAtOnce) {
    // The real script on this build; the first call may build, later ones must not.
    const std::string build = fs::path(VX_TOOL_BIN).parent_path().parent_path().string();
    const std::string run = "VX_BUILD_DIR='" + build + "' '" + VX_TOOL + "' ";
    ASSERT_EQ(sh(run + "list").code, 0);
    for (const char* command : {"list", "info vx.gendy1~"}) {
        // The fastest of three runs counts. Other load on the machine can only make a run slower,
        // so the minimum comes closest to what the command itself takes.
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const ToolRun r = sh(run + command);
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.err, "") << command; // no build, no package check
            best = std::min(best, s);
        }
        std::printf("vx %s: %.3f s\n", command, best);
        EXPECT_LT(best, 0.5) << command; // under 0.1 s on an idle machine
    }
}

// ------------------------------------------------------------ help

TEST_F(ToolTest, HelpForEveryCommand) {
    const ToolRun overview = vx("help");
    ASSERT_EQ(overview.code, 0);
    // The two spaces in front of the name match the indentation of the command list, so that a
    // word such as "list" or "test" in running text does not count.
    for (const char* c :
         {"render", "plot", "info", "list", "build", "serve", "package", "test", "bench", "help"})
        EXPECT_NE(overview.out.find(std::string("  ") + c), std::string::npos) << c;
    for (const char* c : {"render", "plot", "info", "list"}) {
        // Both spellings must succeed and print the same text, and that text must begin with the
        // usage line of this very command, not with the general overview.
        const ToolRun a = vx(std::string("help ") + c), b = vx(std::string(c) + " --help");
        EXPECT_EQ(a.code, 0) << c;
        EXPECT_EQ(b.code, 0) << c << b.err;
        EXPECT_EQ(a.out.rfind(std::string("usage: vx ") + c, 0), 0u) << c << a.out;
        EXPECT_EQ(a.out, b.out) << c;
    }
    // The script answers for the commands it runs itself.
    const std::string build = fs::path(VX_TOOL_BIN).parent_path().parent_path().string();
    // Goes through the script and not the program, with the build directory given so that the
    // script finds the existing build.
    const ToolRun test = sh("VX_BUILD_DIR='" + build + "' '" + VX_TOOL + "' test --help");
    EXPECT_EQ(test.out.rfind("usage: vx test", 0), 0u) << test.out << test.err;
    for (const char* c : {"build", "package", "serve"}) {
        const ToolRun r = sh("VX_BUILD_DIR='" + build + "' '" + VX_TOOL + "' " + c + " --help");
        EXPECT_EQ(r.out.rfind(std::string("usage: vx ") + c, 0), 0u) << r.out << r.err;
    }
    // The usage states every default.
    const std::string usage = vx("help render").out;
    for (const char* d :
         {"(default 1;", "(default 44100", "(default 64;", "float (default)", "(default 1);",
          "64 (default)", "stand-in host (default)", "AMP defaults to 1"})
        EXPECT_NE(usage.find(d), std::string::npos) << d;
    EXPECT_NE(vx("plot --help").out.find("default size 1200x800"), std::string::npos);
}

// Every example of vx test --help chooses some tests of this build and not
// all of them (but the one that leaves out the cross checks, which may be
// all there are where their tools are missing).
TEST_F(ToolTest, TestHelpExamplesChooseTests) {
    const auto count = [&](const std::string& choice) {
        const ToolRun r = sh("ctest --test-dir '" + std::string(VX_BUILD_DIR) + "' -N " + choice);
        const size_t at = r.out.find("Total Tests: ");
        return at == std::string::npos ? -1L : std::strtol(r.out.c_str() + at + 13, nullptr, 10);
    };
    const long all = count("");
    ASSERT_GT(all, 0);
    std::istringstream usage(vx("help test").out);
    int examples = 0;
    for (std::string line; std::getline(usage, line);) {
        if (line.rfind("  vx test ", 0) != 0) continue;
        const std::string choice = line.substr(10, line.find("  ", 10) - 10);
        const long n = count(choice);
        EXPECT_GT(n, 0) << line;
        if (choice.find("-LE") == std::string::npos) {
            EXPECT_LT(n, all) << line;
        }
        ++examples;
    }
    EXPECT_GE(examples, 3);
    EXPECT_EQ(count("-L tool_test"),
              count("-R '^(ToolTest|ScriptTest|PlotAxes|NaturalOrder|PdRendererTest)\\.'"));
}

TEST_F(ToolTest, TyposGetTheNearestNames) {
    // A mistyped name and part of the answer it must get. As with other refused input, the code is
    // 2 and the whole answer, hint included, stays on one line.
    struct Case {
        const char* args;
        const char* hint;
    } cases[] = {
        {"info gendy1", "(did you mean vx.gendy1~?); vx list shows the classes"},
        {"info vx.gendy1", "(did you mean vx.gendy1~?)"},
        {"render whitenoise --out x.wav", "(did you mean vx.whitenoise~?)"},
        {"render 'vx.lfnoise1~ | vx.rnage~' --out x.wav",
         "box 2: no such class: 'vx.rnage~' (did you mean vx.range~?)"},
        {"rendr", "(did you mean render?)"},
        {"help rendr", "(did you mean render?)"},
        {"render 'vx.dust~' --sample 4 --out x.wav", "(did you mean --samples?)"},
        {"render 'vx.gendy1~ @ampdst 1' --out x.wav",
         "has no attribute ampdst (did you mean ampdist?)"},
        {"render 'vx.gendy1~' --at 0 @minfrq 3 --out x.wav",
         "has no attribute minfrq (did you mean minfreq?)"},
        {"render 'vx.dust~' --format pcm61 --out x.wav", "not 'pcm61' (did you mean pcm16"},
        {"render 'vx.range~' --in 0=sawtooth:3 --out x.wav",
         "sources are const:V, sine:FREQ[:AMP], saw:FREQ[:AMP], square:FREQ[:AMP], "
         "phasor:FREQ[:AMP], "
         "impulse[:AMP], noise[:AMP], line:FROM:TO, or a WAV file"},
        {"render 'vx.range~' --in 0=sawtooth:3 --out x.wav",
         "unknown source 'sawtooth:3' (did you mean saw?)"},
        {"render 'vx.range~' --in 0=0.5 --out x.wav", "(did you mean const:0.5?)"},
        {"render 'vx.range~' --in 0=nofile.wav --out x.wav",
         "No such file or directory; sources are const:V"},
        {"render 'vx.range~' --in 0=sine --out x.wav", "sine:FREQ[:AMP]"},
        {"render 'vx.range~' --in 0=line:1 --out x.wav", "line:FROM:TO"},
        {"render 'vx.dust~' --out x.mp3", "not '.mp3'"},
        {"render 'vx.dust~' --out x.WAV.flac", "not '.flac'"},
        {"render 'vx.dust~' --at 0 bang --out x.wav",
         "unknown message 'bang' for vx.dust~ (it takes float, int"},
    };
    for (const Case& c : cases) {
        const ToolRun r = vx(c.args);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_NE(r.err.find(c.hint), std::string::npos) << c.args << " -> " << r.err;
        EXPECT_EQ(lines(r.err), 1) << c.args << " -> " << r.err;
    }
    // A format named keeps no other extension (a WAV named .mp3 or .flac is
    // not what it says); no extension, and .wav in any case, are fine.
    EXPECT_EQ(vx("render 'vx.dust~' --samples 8 --format float --out x.mp3 --quiet").code, 2);
    EXPECT_EQ(vx("render 'vx.dust~' --samples 8 --format pcm16 --out a.flac --quiet").code, 2);
    EXPECT_EQ(vx("render 'vx.dust~' --samples 8 --format pcm16 --out take1 --quiet").code, 0);
    EXPECT_EQ(vx("render 'vx.dust~' --samples 8 --out X.WAV --quiet").code, 0);
}

TEST_F(ToolTest, ListShowsEachClassWithItsSummary) {
    std::ifstream in(fs::path(VX_TOOL).parent_path() / "docs/classes.json");
    const auto doc = nlohmann::json::parse(in);
    std::map<std::string, std::string> summary;
    for (const auto& c : doc["classes"])
        summary[c["name"]] = c["summary"];
    EXPECT_EQ(summary.size(), std::size(vx_built_classes));
    const ToolRun r = vx("list");
    ASSERT_EQ(r.code, 0);
    std::istringstream lines_in(r.out);
    std::string line;
    int n = 0;
    while (std::getline(lines_in, line)) {
        const std::string name = line.substr(0, line.find(' '));
        ASSERT_TRUE(summary.count(name)) << line;
        EXPECT_EQ(line.substr(line.find_first_not_of(' ', name.size())), summary[name]);
        ++n;
    }
    EXPECT_EQ(size_t(n), std::size(vx_built_classes));
    // Natural order: a name before the same name with a number.
    for (const auto& [before, after] :
         {std::pair<const char*, const char*>{"\nvx.dust~ ", "\nvx.dust2~ "},
          {"\nvx.gendy1~ ", "\nvx.gendy2~ "},
          {"\nvx.lfclipnoise~ ", "\nvx.lfnoise0~ "},
          {"\nvx.lfnoise2~ ", "\nvx.logistic~ "}})
        EXPECT_LT(r.out.find(before), r.out.find(after)) << before << after << "\n" << r.out;
    const ToolRun info = vx("info vx.dust~");
    EXPECT_EQ(info.out.rfind("vx.dust~: " + summary["vx.dust~"] + "\n", 0), 0u) << info.out;
}

// ------------------------------------------------------------ sources and rates

TEST_F(ToolTest, TestSignalsWithLevelAndShape) {
    // vx.range~ @mode 1 with low 0 and high 1 passes its input; 11025 Hz at
    // 44100 Hz is a quarter period per sample.
    struct Case {
        const char* source;
        // The phase runs 0, 1/4, 1/2, 3/4. A saw is 2 * phase - 1, so it starts at -1; a square is
        // positive for the first half; a phasor is the phase itself, times its level. A line
        // reaches its end value at the last sample, so 1 to 4 over four samples goes up in steps
        // of (4 - 1) / 3 = 1.
        std::vector<float> first;
    } cases[] = {
        {"const:0.25", {0.25f, 0.25f, 0.25f, 0.25f}},
        {"const:-3", {-3, -3, -3, -3}},
        {"sine:11025:0.5", {0.0f, 0.5f, float(0.5 * std::sin(M_PI)), -0.5f}},
        {"saw:11025", {-1.0f, -0.5f, 0.0f, 0.5f}},
        {"saw:11025:4", {-4.0f, -2.0f, 0.0f, 2.0f}},
        {"square:11025:0.5", {0.5f, 0.5f, -0.5f, -0.5f}},
        {"phasor:11025:2", {0.0f, 0.5f, 1.0f, 1.5f}},
        {"impulse:0.25", {0.25f, 0.0f, 0.0f, 0.0f}},
        {"line:1:4", {1.0f, 2.0f, 3.0f, 4.0f}},
        {"line:0:-0.3", {0.0f, -0.1f, -0.2f, -0.3f}},
    };
    for (const Case& c : cases) {
        const ToolRun r = vx(std::string("render 'vx.range~ @mode 1' --samples 4 --quiet --in 0=") +
                             c.source + " --out -");
        ASSERT_EQ(r.code, 0) << c.source << r.err;
        const auto v = samples_of(r);
        ASSERT_EQ(v.size(), 4u);
        // Compared with a tolerance, since sin(pi) and the tenths of the falling line are not
        // exact in float.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(v[i], c.first[i], 1e-7) << c.source << " " << i;
    }
    // noise:A is the fixed-seed noise scaled by A.
    const auto one =
        samples_of(vx("render 'vx.range~ @mode 1' --samples 64 --quiet --in 0=noise --out -"));
    const auto half =
        samples_of(vx("render 'vx.range~ @mode 1' --samples 64 --quiet --in 0=noise:0.5 --out -"));
    ASSERT_EQ(one.size(), 64u);
    // Halving a float changes only its exponent, so the scaled noise can be compared exactly. It
    // also shows that two separate runs start from the same noise.
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(half[i], 0.5f * one[i]);
    // A WAV file must be at the render's rate.
    ASSERT_EQ(vx("render 'vx.whitenoise~' --samples 10 --sr 48000 --out w48.wav --quiet").code, 0);
    const ToolRun wrong = vx("render 'vx.range~' --in 0=w48.wav --out x.wav");
    // The file is refused and not resampled, and the message gives both rates so that the user can
    // see which one to change. With the matching --sr the same file is accepted.
    EXPECT_EQ(wrong.code, 2);
    EXPECT_NE(wrong.err.find("48000 Hz"), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("44100 Hz"), std::string::npos) << wrong.err;
    EXPECT_EQ(vx("render 'vx.range~' --in 0=w48.wav --sr 48000 --samples 10 --out - --quiet").code,
              0);
    fs::remove(dir / "w48.wav");
}

TEST_F(ToolTest, FractionalRates) {
    // vx.lfclipnoise~ counts periods from the rate's whole part, vx.lfnoise0~
    // from the rate itself: at 441.005 Hz, 99 samples per period at 44100 Hz
    // for both, 100 for vx.lfnoise0~ at 44100.9 Hz.
    auto run = [&](const char* box, const char* sr) {
        return samples_of(
            vx(std::string("render '") + box + "' --sr " + sr + " --samples 300 --quiet --out -"));
    };
    // Cut to a whole number, 44100.9 is 44100, so the two renders have to be equal sample for
    // sample.
    EXPECT_EQ(run("vx.lfclipnoise~ 441.005", "44100.9"), run("vx.lfclipnoise~ 441.005", "44100"));
    const auto whole = run("vx.lfnoise0~ 441.005", "44100"),
               fraction = run("vx.lfnoise0~ 441.005", "44100.9");
    // 44100 / 441.005 is 99.999, cut to 99, so samples 0 to 98 hold one value and sample 99 is the
    // first of the next. At 44100.9 the quotient is 100.0009, cut to 100, and the step moves to
    // sample 100.
    EXPECT_NE(whole[98], whole[99]);
    EXPECT_EQ(fraction[98], fraction[99]);
    EXPECT_NE(fraction[99], fraction[100]);
    // The WAV header holds the nearest whole rate.
    ASSERT_EQ(vx("render 'vx.whitenoise~' --sr 44100.9 --samples 4 --out f.wav --quiet").code, 0);
    SF_INFO info{};
    SNDFILE* f = sf_open((dir / "f.wav").c_str(), SFM_READ, &info);
    ASSERT_TRUE(f);
    sf_close(f);
    EXPECT_EQ(info.samplerate, 44101);
    fs::remove(dir / "f.wav");
    // At half a sample per second, four seconds are two samples, so a rate below 1 Hz still has to
    // give output. The lines after it mark the limits: 768000 Hz is accepted, half a hertz more is
    // refused, and so is a rate as small as 1e-50.
    EXPECT_EQ(vx("render 'vx.whitenoise~' --sr 0.5 --seconds 4 --out - --quiet").out.size() > 0,
              true);
    EXPECT_EQ(vx("render 'vx.whitenoise~' --sr 768000 --samples 4 --out - --quiet").code, 0);
    EXPECT_EQ(vx("render 'vx.whitenoise~' --sr 768000.5 --samples 4 --out -").code, 2);
    EXPECT_EQ(vx("render 'vx.whitenoise~' --sr 1e-50 --samples 4 --out -").code, 2);
}

// ------------------------------------------------------------ level report

TEST_F(ToolTest, LevelReportAfterEachRender) {
    // A constant 0.5: peak, RMS and DC are all 20 log10(0.5) = -6.0 dBFS.
    const ToolRun half =
        vx("render 'vx.range~ @mode 1' --in 0=const:0.5 --samples 100 --out /dev/null");
    ASSERT_EQ(half.code, 0);
    // Compares all of standard error, so this also shows that nothing else is printed when the
    // samples stay within range.
    EXPECT_EQ(
        half.err,
        "level: peak -6.0 dBFS, RMS -6.0 dBFS, DC -6.0 dBFS (+0.5), 0 beyond +-1, 0 NaN/inf\n");
    // A square wave of level 1 and silence.
    EXPECT_EQ(
        vx("render 'vx.range~ @mode 1' --in 0=square:11025 --samples 44100 --out /dev/null").err,
        "level: peak 0.0 dBFS, RMS 0.0 dBFS, DC -inf dBFS (+0), 0 beyond +-1, 0 NaN/inf\n");
    // Without a density the box gives only zeros. The logarithm of 0 is minus infinity, printed as
    // -inf, and the line also says in words that the render is silent.
    EXPECT_EQ(vx("render 'vx.dust~' --samples 10 --out /dev/null").err,
              "level: peak -inf dBFS, RMS -inf dBFS, DC -inf dBFS (+0), 0 beyond +-1, 0 NaN/inf; "
              "silent: every sample is 0 (see the box's arguments and inputs)\n");
    // Beyond full scale: a warning line follows.
    const ToolRun loud =
        vx("render 'vx.range~ @mode 1' --in 0=line:0:4 --samples 5 --out /dev/null");
    // The line runs 0, 1, 2, 3, 4 over its five samples. A sample of exactly 1 is still in range,
    // so three are beyond it.
    EXPECT_NE(loud.err.find(
                  ", 3 beyond +-1, 0 NaN/inf\nvx: warning: 3 samples beyond full scale (peak 4)\n"),
              std::string::npos)
        << loud.err;
    // NaN and infinities are counted and left out of the levels.
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open((dir / "nan.wav").c_str(), SFM_WRITE, &info);
        ASSERT_TRUE(f);
        // Left to themselves, 0.5 and -0.5 have a peak and an RMS of 0.5 and a mean of 0. If the
        // NaN or the infinity got into the sums, none of the three levels would be a usable
        // number.
        const float v[4] = {0.5f, NAN, INFINITY, -0.5f};
        sf_write_float(f, v, 4);
        sf_close(f);
    }
    // (vx.mantissamask~ 23 passes every bit through.)
    const ToolRun nan =
        vx("render 'vx.mantissamask~ 23' --in 0=nan.wav --samples 4 --out /dev/null");
    EXPECT_EQ(nan.err,
              "level: peak -6.0 dBFS, RMS -6.0 dBFS, DC -inf dBFS (+0), 0 beyond +-1, 2 NaN/inf\n"
              "vx: warning: 2 NaN or infinite samples\n");
    fs::remove(dir / "nan.wav");
    // With --quiet both lines go, the levels and the warning, although three samples are beyond
    // full scale.
    EXPECT_EQ(
        vx("render 'vx.range~ @mode 1' --in 0=line:0:4 --samples 5 --out /dev/null --quiet").err,
        "");
}

// ------------------------------------------------------------ chains

TEST_F(ToolTest, ChainsFeedEachOutletOnward) {
    // A chain gives what two calls through an intermediate file give.
    ASSERT_EQ(vx("render 'vx.lfnoise1~ 30' --samples 3000 --out a.wav --quiet").code, 0);
    const ToolRun two = vx(
        "render 'vx.range~ @low 200 @high 2000' --in 0=a.wav --samples 3000 --out b.wav --quiet");
    ASSERT_EQ(two.code, 0) << two.err;
    // The last step of the route through files. The files hold float samples, the default format,
    // so nothing is rounded on the way and the chain can be compared exactly.
    const auto by_files =
        samples_of(vx("render 'vx.lfnoise0~' --in 0=b.wav --samples 3000 --out - --quiet"));
    const ToolRun chain =
        vx("render 'vx.lfnoise1~ 30 | vx.range~ @low 200 @high 2000 | vx.lfnoise0~' "
           "--samples 3000 --out - --quiet");
    ASSERT_EQ(chain.code, 0) << chain.err;
    EXPECT_EQ(samples_of(chain), by_files);
    // |N feeds inlet N; --in feeds the first box.
    const auto masked =
        samples_of(vx("render 'vx.mantissamask~ 2' --in 0=a.wav --samples 3000 --out - --quiet"));
    // The first box only passes the file on, so the chain must equal the mask applied to the file
    // directly. This holds only if --in goes to the first box and the plain bar feeds inlet 0.
    EXPECT_EQ(samples_of(vx("render 'vx.range~ @mode 1 | vx.mantissamask~ 2' --in 0=a.wav "
                            "--samples 3000 --out - --quiet")),
              masked);
    EXPECT_EQ(
        samples_of(vx(
            "render 'vx.range~ @mode 1 |1 vx.mantissamask~ 2' --in 0=a.wav --samples 3000 --out - "
            "--quiet")),
        std::vector<float>(3000, 0.0f)); // the right inlet is not read: the left one is unconnected
    // Messages go to the last box, or to box K.
    const auto dense = samples_of(vx("render 'vx.dust~ 0 | vx.range~ @mode 1' --samples 128 --at 0 "
                                     "'1: float 44100' --out - --quiet"));
    // Density 0 is silent until box 1 gets the number 44100, one impulse per sample. More than 120
    // nonzero samples out of 128 show that "1:" led the message to the first box and not to the
    // last.
    EXPECT_GT(std::count_if(dense.begin(), dense.end(), [](float v) { return v != 0; }), 120);
    // An attribute's name alone is a message that sets it.
    EXPECT_EQ(
        samples_of(
            vx("render 'vx.range~' --in 0=const:1 --samples 4 --at 0 'high 10' --out - --quiet")),
        (std::vector<float>{10, 10, 10, 10}));
    const auto high = samples_of(vx("render 'vx.whitenoise~ | vx.range~' --samples 8 --at 0 @high "
                                    "3 --at 0 '2: @low 1' --out - --quiet"));
    const auto plain = samples_of(vx("render 'vx.whitenoise~' --samples 8 --out - --quiet"));
    // With low 1 and high 3 the box maps -1..1 onto 1..3, so an input of 0 becomes 1 + 1 * 0.5 * 2
    // = 2. @high has no address and so goes to the last box, the same one that "2:" names; if
    // either message went astray, the range would be wrong.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_NEAR(high[i], 1 + (plain[i] + 1) * 0.5 * 2, 1e-6);
    // Errors name the box.
    struct Case {
        const char* args;
        const char* reason;
    } cases[] = {
        {"render 'vx.whitenoise~ | vx.range~' --at 0 'float 3' --out x.wav",
         "box 2 (vx.range~) does not take number messages"},
        {"render 'vx.whitenoise~ | vx.whitenoise~' --out x.wav",
         "box 2 (vx.whitenoise~) has no signal inlet 0"},
        {"render 'vx.whitenoise~ |1 vx.range~' --out x.wav",
         "box 2 (vx.range~) has no signal inlet 1"},
        {"render 'vx.whitenoise~ | vx.range~ @nope 1' --out x.wav",
         "box 2: vx.range~ has no attribute nope"},
        {"render 'vx.whitenoise~ |' --out x.wav", "box 2 of the chain is empty"},
        {"render 'vx.whitenoise~ | vx.range~' --at 0 '3: @low 1' --out x.wav",
         "for box 3, but the chain has 2"},
        {"render 'vx.range~ | vx.range~' --in 0=const:1 --in 1=const:1 --out x.wav",
         "box 1 (vx.range~) has no signal inlet 1"},
    };
    for (const Case& c : cases) {
        const ToolRun r = vx(c.args);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << " -> " << r.err;
    }
    fs::remove(dir / "a.wav");
    fs::remove(dir / "b.wav");
}

// ------------------------------------------------------------ takes

TEST_F(ToolTest, TakeKIsTheKthInstanceSinceLoading) {
    // The stand-in host in this process makes the instances by hand.
    auto instances = [](const std::string& box_text, int count) {
        // Restarts the C library's generator before the class is loaded, so that whatever the
        // class or its instances draw from it matches what a new tool process draws. The order
        // matters: seeding after the load would be too late for anything drawn while loading.
        std::srand(1); // the C library's generator as a fresh process has it
        vxhost::Host host;
        EXPECT_TRUE(host.reload_class(box_text.substr(0, box_text.find(' '))));
        std::vector<std::vector<float>> outs;
        std::vector<std::unique_ptr<vxhost::Box>> boxes;
        // All instances are made before any of them runs. Take K is defined by the order of
        // creation, and running one in between could change what a later one starts from.
        for (int k = 0; k < count; ++k)
            boxes.push_back(host.create(box_text));
        for (auto& b : boxes) {
            b->dsp();
            std::vector<float> v;
            // Two vectors of 64 make the 128 samples that the tool is asked for below.
            for (int n = 0; n < 2; ++n) {
                b->perform();
                v.insert(v.end(), b->output(), b->output() + 64);
            }
            outs.push_back(v);
        }
        return outs;
    };
    for (const char* box : {"vx.whitenoise~", "vx.gendy1~ 5", "vx.lfnoise0~ 5000"}) {
        const auto made = instances(box, 3);
        for (int k = 1; k <= 3; ++k) {
            const std::string args = std::string("render '") + box +
                                     "' --samples 128 --quiet --out - --take " + std::to_string(k);
            const auto take = samples_of(vx(args));
            EXPECT_EQ(take, made[size_t(k - 1)]) << box << " take " << k;
            // A second process has to give the same samples, so a take must not depend on the
            // time, the process or anything else that changes from run to run.
            EXPECT_EQ(samples_of(vx(args)), take) << box << " take " << k; // reproducible
        }
        // The first two instances must differ; otherwise the comparisons above would pass even if
        // --take were ignored.
        EXPECT_NE(made[0], made[1]) << box;
    }
    EXPECT_EQ(samples_of(vx("render vx.whitenoise~ --samples 64 --out - --take 1")),
              samples_of(vx("render vx.whitenoise~ --samples 64 --out -")));
    EXPECT_EQ(vx("render vx.whitenoise~ --take 0 --out x.wav").code, 2);
    EXPECT_EQ(vx("render vx.whitenoise~ --take 1.5 --out x.wav").code, 2);
}

// ------------------------------------------------------------ seeds, chains, in place

TEST_F(ToolTest, SeedMessageRestartsTheGenerator) {
    {
        vxhost::Host host;
        const vxhost::ClassInfo* c = host.load_class("vx.whitenoise~");
        ASSERT_TRUE(c);
        if (!c->has_method("seed"))
            GTEST_SKIP() << "vx.whitenoise~ has no seed method in this build";
    }
    EXPECT_NE(vx("info vx.whitenoise~")
                  .out.find("\n    seed N            restart this instance's generator"),
              std::string::npos);
    // 0.01 s is sample 441: the seed takes effect with the vector at 448.
    const auto plain = samples_of(vx("render vx.whitenoise~ --samples 640 --quiet --out -"));
    for (const char* take : {"1", "3"}) {
        const auto seeded = samples_of(vx(
            std::string(
                "render vx.whitenoise~ --samples 640 --quiet --at 0.01 'seed 7' --out - --take ") +
            take));
        ASSERT_EQ(seeded.size(), 640u);
        if (std::string(take) == "1") {
            for (size_t i = 0; i < 448; ++i)
                ASSERT_EQ(seeded[i], plain[i]) << i;
        }
        rng_state fresh;
        rng_init(fresh, 7);
        for (size_t i = 448; i < 640; ++i)
            ASSERT_EQ(seeded[i], rng_bipolar(fresh)) << "take " << take << " sample " << i;
    }
    for (const char* bad_seed : {"seed x", "seed", "seed 1 2", "seed 1.5"}) {
        const ToolRun bad =
            vx(std::string("render vx.whitenoise~ --at 0.5 '") + bad_seed + "' --out -");
        EXPECT_EQ(bad.code, 2) << bad_seed;
        EXPECT_EQ(lines(bad.err), 1) << bad.err;
        EXPECT_EQ(bad.out, "") << bad_seed; // refused before any output
    }
}

TEST_F(ToolTest, ChainSwitchAndInPlaceGiveTheSameSamples) {
    // The boxes cover one and two signal inlets, generators without an input, and chains of two
    // and three, where each box reads what the one before it wrote.
    struct Case {
        const char* box;
        const char* in;
    } cases[] = {
        {"vx.range~ @low -2 @high 5", "--in 0=noise"},
        {"vx.lfnoise1~ 3000 | vx.range~ @low 100 @high 9000 | vx.lfnoise0~", ""},
        {"vx.mantissamask~ 3", "--in 0=sine:440 --in 1=const:2"},
        {"vx.gendy1~ 7", ""},
        {"vx.whitenoise~ | vx.range~ @low 1", ""},
    };
    for (const Case& c : cases) {
        const std::string base = std::string("render '") + c.box + "' " + c.in +
                                 " --samples 1000 --vs 100 --quiet --out -";
        const ToolRun reference = vx(base);
        ASSERT_EQ(reference.code, 0) << base << reference.err;
        // The width of the signal chain and the sharing of input and output vectors are matters of
        // the host and must not be heard. The text output keeps each sample exactly, so comparing
        // the text compares the samples.
        for (const char* how : {"--chain 32", "--chain 64", "--inplace", "--chain 32 --inplace"}) {
            const ToolRun r = vx(base + " " + how);
            ASSERT_EQ(r.code, 0) << base << " " << how << r.err;
            EXPECT_EQ(r.out, reference.out) << base << " " << how;
        }
    }
    EXPECT_EQ(vx("render vx.dust~ --chain 16 --out x.wav").code, 2);
}

TEST_F(ToolTest, PdHostRendersOrRefusesInOneLine) {
    const ToolRun r = vx("render 'vx.whitenoise~' --host pd --samples 64 --out -");
    if (r.code == 0) {
        EXPECT_EQ(r.out, vx("render 'vx.whitenoise~' --samples 64 --out -").out);
    } else {
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("--host pd"), std::string::npos) << r.err;
    }
    EXPECT_EQ(vx("render 'vx.whitenoise~ | vx.range~' --host pd --out x.wav").code, 2);
    EXPECT_EQ(vx("render 'vx.whitenoise~' --host pd --take 2 --out x.wav").code, 2);
}

// ------------------------------------------------------------ formats

TEST_F(ToolTest, FormatsReadBackBySoxAndScipyWithoutWarnings) {
    struct Case {
        const char* format;
        int sf_format, bits;
    } cases[] = {
        {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32},
        {"pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
        {"pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
    };
    // Both checks depend on what the machine has. A missing program leaves out only its own part,
    // and the test reports itself skipped at the very end, after the libsndfile checks have run
    // for each format.
    const bool have_sox = std::system("command -v sox >/dev/null 2>&1") == 0;
    const bool have_scipy =
        std::system("/usr/bin/python3 -c 'import scipy.io.wavfile' >/dev/null 2>&1") == 0;
    for (const Case& c : cases) {
        // 0.5 up to 2 (beyond full scale: clipped in PCM); then a ramp over full scale
        // in an odd number of samples for sox and SciPy.
        const std::string name = std::string(c.format) + ".wav";
        const ToolRun r =
            vx(std::string(
                   "render 'vx.range~ @mode 1' --in 0=line:0.5:2 --samples 4 --quiet --format ") +
               c.format + " --out " + name);
        ASSERT_EQ(r.code, 0) << r.err;
        // 101 samples of 3 bytes make 303 bytes, an odd count, which a WAV file has to fill up
        // with a padding byte. A wrong pad or size is the kind of thing these readers warn about.
        ASSERT_EQ(
            vx(std::string(
                   "render 'vx.range~ @mode 1' --in 0=line:-1:1 --samples 101 --quiet --format ") +
               c.format + " --out odd-" + name)
                .code,
            0);
        SF_INFO info{};
        SNDFILE* f = sf_open((dir / name).c_str(), SFM_READ, &info);
        ASSERT_TRUE(f) << c.format;
        EXPECT_EQ(info.format, c.sf_format) << c.format;
        float v[4] = {};
        EXPECT_EQ(sf_readf_float(f, v, 4), 4);
        sf_close(f);
        EXPECT_EQ(v[0], 0.5f) << c.format;
        // Float keeps the 2. PCM has to stop at its largest value, one step below 1: for 16 bits
        // that is 32767 / 32768, within the tolerance of 1 / 32768. A value that wrapped round
        // would land far away from it.
        if (std::string(c.format) == "float")
            EXPECT_EQ(v[3], 2.0f);
        else
            EXPECT_NEAR(v[3], 1.0f, 1.0 / (1 << (c.bits - 1))) << c.format; // clipped, not wrapped
        for (const std::string& file : {"odd-" + name}) {
            if (have_sox) {
                const ToolRun s = sh("sox '" + file + "' -n stat");
                EXPECT_EQ(s.code, 0) << file << s.err;
                EXPECT_EQ(s.err.find("WARN"), std::string::npos) << file << s.err;
                EXPECT_NE(s.err.find("Samples read:               101"), std::string::npos)
                    << s.err;
            }
            if (have_scipy) {
                // "-W error" turns any warning into an exception, so a header that SciPy merely
                // finds odd gives a nonzero exit code. SciPy reads 24-bit samples into int32,
                // hence the type expected for that format.
                const ToolRun p = sh(
                    "/usr/bin/python3 -W error -c \"import scipy.io.wavfile as w; r, d = w.read('" +
                    file + "'); print(r, len(d), d.dtype)\"");
                EXPECT_EQ(p.code, 0) << file << p.err;
                EXPECT_EQ(p.out, std::string("44100 ") + "101 " +
                                     (c.bits == 32   ? "float32"
                                      : c.bits == 16 ? "int16"
                                                     : "int32") +
                                     "\n")
                    << file << p.err;
            }
        }
        fs::remove(dir / name);
        fs::remove(dir / ("odd-" + name));
    }
    if (!have_sox || !have_scipy)
        GTEST_SKIP() << "sox or SciPy missing: read back by libsndfile only";
}

// ------------------------------------------------------------ plots

TEST_F(ToolTest, SpectrumPutsASineInItsBinAndWhiteNoiseFlat) {
    // Renders to s.wav, then has the tool print the spectrum as text, one line of frequency and
    // level per bin, which is read until the first thing that is not a number. Each call
    // overwrites the same file.
    auto spectrum = [&](const std::string& render) {
        EXPECT_EQ(vx(render + " --quiet --out s.wav").code, 0) << render;
        const ToolRun r = vx("plot s.wav --out -");
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<std::pair<double, double>> bins;
        std::istringstream in(r.out);
        double f, db;
        while (in >> f >> db)
            bins.emplace_back(f, db);
        return bins;
    };
    // 4096-point frames at 44100 Hz: bin k is at k * 44100 / 4096 Hz; 93 bins is 1001.3 Hz.
    const double bin_hz = 44100.0 / 4096;
    // The frequency is a whole number of bins, so the sine fits the frame exactly and its full
    // level falls into one bin.
    const auto sine = spectrum(
        "render 'vx.range~ @mode 1' --in 0=sine:" + std::to_string(93 * bin_hz) + " --seconds 1");
    ASSERT_EQ(sine.size(), 2048u);
    // The list starts with bin 1, leaving out the one at 0 Hz, so index k holds bin k + 1 and the
    // 2048 entries reach up to half the sample rate.
    EXPECT_NEAR(sine[0].first, bin_hz, 1e-6);
    const auto peak = std::max_element(sine.begin(), sine.end(),
                                       [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_NEAR(peak->first, 93 * bin_hz, 1e-6);
    EXPECT_NEAR(peak->second, 0.0, 0.01); // a full-scale sine reads 0 dB
    // Index 200 is bin 201, more than a hundred bins from the sine, where what leaks from it has
    // to be at least 60 dB down.
    EXPECT_LT(sine[200].second, -60);
    // A half-scale sine between bins still peaks at the nearest one, 6 dB lower at most 1.5 dB of
    // scalloping.
    const auto off = spectrum(
        "render 'vx.range~ @mode 1' --in 0=sine:" + std::to_string(500.4 * bin_hz) + ":0.5");
    const auto opeak = std::max_element(off.begin(), off.end(),
                                        [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_TRUE(std::fabs(opeak->first - 500 * bin_hz) < 1e-6 ||
                std::fabs(opeak->first - 501 * bin_hz) < 1e-6);
    // Half the amplitude is 20 log10(0.5) = -6.02 dB. The tolerance leaves room for what a sine
    // between two bins loses in either of them.
    EXPECT_NEAR(opeak->second, -6.02, 1.6);
    // Ten seconds of white noise: every bin within 3 dB of the mean level.
    const auto white = spectrum("render 'vx.whitenoise~' --seconds 10");
    double mean = 0;
    for (const auto& b : white)
        mean += b.second;
    mean /= double(white.size());
    // The first and the last bin are left out of the comparison, though not out of the mean.
    for (size_t k = 1; k + 1 < white.size(); ++k)
        EXPECT_NEAR(white[k].second, mean, 3.0) << white[k].first;
    fs::remove(dir / "s.wav");
}

TEST_F(ToolTest, PlotsArePngFilesOfTheSizeAsked) {
    auto png_size = [&](const fs::path& p) {
        const std::string b = slurp(p);
        EXPECT_GE(b.size(), 24u);
        EXPECT_EQ(b.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        // PNG numbers are big-endian. The signature takes 8 bytes, then the length and the name of
        // the first chunk 4 each, so the width is at byte 16 and the height at 20. Each byte goes
        // through uint8_t first: char may be signed, and a value from 0x80 up would otherwise set
        // all the higher bits.
        auto be32 = [&](size_t at) {
            return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
                   (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
        };
        return std::make_pair(be32(16), be32(20));
    };
    const ToolRun r = vx("render 'vx.gendy1~ 8' --seconds 0.5 --out g.wav --plot g.png --quiet");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(png_size(dir / "g.png"), std::make_pair(1200u, 800u));
    ASSERT_EQ(vx("plot g.wav --out p.png --size 640x480 --title 'a title'").code, 0);
    EXPECT_EQ(png_size(dir / "p.png"), std::make_pair(640u, 480u));
    // Short renders and silence still draw.
    ASSERT_EQ(vx("render vx.dust~ --samples 5 --out - --plot short.png --quiet").code, 0);
    EXPECT_EQ(png_size(dir / "short.png"), std::make_pair(1200u, 800u));
    // The three refusals: a size too small to draw in, an input that does not exist, and a plot
    // without an output.
    EXPECT_EQ(vx("plot g.wav --out p.png --size 10x10").code, 2);
    EXPECT_EQ(vx("plot nosuch.wav --out p.png").code, 2);
    EXPECT_EQ(vx("plot g.wav").code, 2);
    for (const char* n : {"g.wav", "g.png", "p.png", "short.png"})
        fs::remove(dir / n);
}

// Hostile input on the newer surface: plots, sources, chains, help and
// message order. Every failure is one line and exit 2, and nothing the call
// did not ask to write is written or lost.
TEST_F(ToolTest, OutputsNeverOverwriteEachOtherOrAnInput) {
    ASSERT_EQ(vx("render vx.whitenoise~ --samples 1000 --out in.wav --quiet").code, 0);
    const std::string original = slurp(dir / "in.wav");
    struct Case {
        const char* args;
        const char* expect; // in the error line
    };
    // The output may meet the plot or the input. One case writes the input as "./in.wav", so
    // comparing the path strings would not be enough. The last two name files that do not exist
    // yet and must be refused all the same.
    const Case cases[] = {
        {"render vx.whitenoise~ --samples 1000 --format float --out x.png --plot x.png", "x.png"},
        {"render vx.whitenoise~ --samples 100 --out in.wav --plot in.wav", "in.wav"},
        {"render vx.range~ --samples 100 --in 0=in.wav --out in.wav", "in.wav"},
        {"render vx.range~ --samples 100 --in 0=in.wav --out o.wav --plot ./in.wav", "in.wav"},
        {"plot in.wav --out in.wav", "in.wav"},
        {"plot in.wav --out other.wav", "other.wav"},
        {"plot in.wav --out x.jpg", "x.jpg"},
    };
    for (const Case& c : cases) {
        const ToolRun r = vx(c.args);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_EQ(lines(r.err), 1) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.args << ": " << r.err;
        // The cases share in.wav, so each one must leave it in place, with the same bytes, and add
        // nothing beside it.
        EXPECT_EQ(leftovers(), std::vector<std::string>{"in.wav"}) << c.args;
        EXPECT_EQ(slurp(dir / "in.wav"), original) << c.args;
    }
}

TEST_F(ToolTest, SourcesGiveFiniteSamplesOrRefuseTheParameter) {
    for (const char* src :
         {"sine:1e308", "phasor:1e308", "saw:1e308:2", "line:-1e308:1e308", "const:1e39",
          "square:1:1e39", "noise:3.5e38", "sine:440:1e308", "saw:3e38", "square:1e308",
          "impulse:1e39", "phasor:-1e308:1e300", "line:3.4e38:-3.4e38", "sine:0.5:3.4028234e38"}) {
        const ToolRun r = vx(std::string("render vx.range~ --samples 300 --vs 64 --in 0=") + src +
                             " --out - --quiet");
        if (r.code == 2) {
            EXPECT_EQ(lines(r.err), 1) << src << ": " << r.err;
            EXPECT_NE(r.err.find(src), std::string::npos) << src << ": " << r.err;
            continue;
        }
        ASSERT_EQ(r.code, 0) << src << ": " << r.err;
        const auto v = samples_of(r);
        ASSERT_EQ(v.size(), 300u) << src;
        for (size_t i = 0; i < v.size(); ++i)
            ASSERT_TRUE(std::isfinite(v[i])) << src << " sample " << i;
    }
}

// A reader that goes away (| head) ends the text commands as it ends other
// tools: by SIGPIPE, without a line on stderr; a full disk is still a failure.
TEST_F(ToolTest, TextOutputEndsQuietlyWhenTheReaderGoes) {
    ASSERT_EQ(vx("render vx.whitenoise~ --seconds 2 --out x.wav -q").code, 0);
    for (const char* command : {"plot x.wav --out -", "list", "info vx.gendy1~", "help render"}) {
        // The reader closes the pipe before the tool starts to write.
        const ToolRun r = sh(std::string("{ sleep 0.3; \"$T\" ") + command +
                             " 2>err.txt; echo $? >code.txt; } | (exec 0<&-; sleep 1)");
        EXPECT_EQ(slurp(dir / "code.txt"), "141\n") << command;
        EXPECT_EQ(slurp(dir / "err.txt"), "") << command;
    }
    const ToolRun full = sh("\"$T\" plot x.wav --out - >/dev/full");
    EXPECT_EQ(full.code, 2);
    EXPECT_NE(full.err.find("cannot write to standard output"), std::string::npos) << full.err;
}

TEST_F(ToolTest, FailedWritesOfHelpAreFailures) {
    // Writes to /dev/full fail for lack of space. Short output may sit in a buffer until the
    // program ends, so the error may show only when the buffer is flushed, and an exit code of 0
    // would then hide that nothing was printed.
    for (const char* cmd : {"$T help > /dev/full", "$T render --help > /dev/full",
                            "$T help render > /dev/full", "$T list > /dev/full"}) {
        const ToolRun r = sh(cmd);
        EXPECT_EQ(r.code, 2) << cmd;
        EXPECT_EQ(lines(r.err), 1) << cmd << ": " << r.err;
    }
}

TEST_F(ToolTest, NumbersAndSizesAreReadAsWritten) {
    // 0x10 is a word, not sixteen: as the step noise's frequency it is
    // refused as any other word is ("fast" alike).
    for (const char* box :
         {"vx.lfnoise0~ 0x10", "vx.lfnoise0~ 1e", "vx.lfnoise0~ 1.2.3", "vx.range~ @low 0x1p3"}) {
        const ToolRun r = vx(std::string("render '") + box + "' --samples 20 --out - --quiet");
        EXPECT_EQ(r.code, 2) << box << ": " << r.out.substr(0, 80);
        EXPECT_EQ(lines(r.err), 1) << box << ": " << r.err;
        EXPECT_NE(r.err.find("not a number"), std::string::npos) << box << ": " << r.err;
    }
    // Decimal forms stay numbers: with a point, an exponent, a sign.
    const ToolRun exp = vx("render 'vx.lfnoise0~ 1.6e1' --samples 2000 --out - --quiet");
    const ToolRun point = vx("render 'vx.lfnoise0~ 16.' --samples 2000 --out - --quiet");
    ASSERT_EQ(exp.code, 0) << exp.err;
    ASSERT_EQ(point.code, 0) << point.err;
    EXPECT_EQ(samples_of(exp).size(), 2000u);
    EXPECT_EQ(samples_of(exp), samples_of(point));
    for (const char* args :
         {"render vx.whitenoise~ --samples 10 --out - --at 0 'seed 0x10'",
          "render vx.range~ --samples 10 --in 0=const:0x10 --out -",
          "render vx.dust~ --samples 10 --out x.wav --plot x.png --size 4294967396x100",
          "render 'vx.whitenoise~ |-1 vx.range~' --samples 10 --out -",
          "render 'vx.whitenoise~ |1x vx.range~' --samples 10 --out -"}) {
        const ToolRun r = vx(args);
        EXPECT_EQ(r.code, 2) << args << ": " << r.out.substr(0, 80);
        EXPECT_EQ(lines(r.err), 1) << args << ": " << r.err;
        EXPECT_EQ(r.err.find("no such class"), std::string::npos) << args << ": " << r.err;
    }
    EXPECT_TRUE(leftovers().empty());
    ASSERT_EQ(vx("render vx.whitenoise~ --samples 1000 --out in.wav --quiet").code, 0);
    for (const char* size :
         {"4294967396x100", "100x4294967396", "+100x100", "100x100x", " 100x100"}) {
        const ToolRun r = vx(std::string("plot in.wav --out y.png --size '") + size + "'");
        EXPECT_EQ(r.code, 2) << size;
        EXPECT_EQ(lines(r.err), 1) << size << ": " << r.err;
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{"in.wav"});
}

TEST_F(ToolTest, PlotOfNonFiniteSamplesSaysSo) {
    // A float WAV of NaN and of infinity, written by hand.
    for (float bad : {std::nanf(""), INFINITY}) {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open((dir / "bad.wav").c_str(), SFM_WRITE, &info);
        ASSERT_TRUE(f);
        // 5000 samples are more than one 4096-point frame, so the spectrum has at least one whole
        // frame of nothing but the bad value.
        std::vector<float> v(5000, bad);
        sf_writef_float(f, v.data(), sf_count_t(v.size()));
        sf_close(f);
        const ToolRun r = vx("plot bad.wav --out bad.png");
        // The exit code and the exact words are left open. What counts is that the user is told in
        // some form, and does not get a plot that looks like an ordinary one.
        const bool said = r.err.find("NaN") != std::string::npos ||
                          r.err.find("infinit") != std::string::npos ||
                          r.err.find("not finite") != std::string::npos;
        EXPECT_TRUE(said) << r.code << ": " << r.err;
        // The plot may or may not have been written. Removing a file that does not exist is not an
        // error here, so both ways leave the directory ready for the next value.
        fs::remove(dir / "bad.png");
        fs::remove(dir / "bad.wav");
    }
}

TEST_F(ToolTest, MessagesReachEveryBoxOfALongChain) {
    std::string chain = "vx.whitenoise~";
    // Adds boxes 2 to 1101. With low -1 and high 1 each of them passes its input on unchanged up
    // to rounding, so the chain can be long without altering the signal.
    for (int k = 2; k <= 1101; ++k)
        chain += " | vx.range~ @low -1 @high 1";
    const std::string base = "render '" + chain + "' --samples 64 --out - --quiet";
    const ToolRun plain = vx(base);
    ASSERT_EQ(plain.code, 0) << plain.err;
    // Box 1050 maps onto [5, 6]; the identity boxes after it pass that on
    // (each maps x to -1 + (x + 1) = x within rounding), so every sample ends
    // far above 1.
    const ToolRun moved = vx(base + " --at 0 '1050: @low 5' --at 0 '1050: @high 6'");
    ASSERT_EQ(moved.code, 0) << moved.err;
    const auto v = samples_of(moved);
    ASSERT_EQ(v.size(), 64u);
    for (float x : v)
        ASSERT_GT(x, 2.0f);
    // 1102 is one past the last box, so the address has to be refused, which also shows that the
    // numbers above 1000 are counted correctly.
    EXPECT_NE(vx(base + " --at 0 '1102: @low 5'").code, 0);
}

TEST_F(ToolTest, SignalsAreAnsweredPromptly) {
    struct Case {
        const char* command;
    };
    const Case cases[] = {
        {"$T render 'vx.gendy1~ 1048576' --take 1000 --samples 4 --out t.wav & pid=$!"},
        // A pipe whose writer sends nothing. Not "sleep | $T": the shell's wait
        // would wait for the whole pipeline, sleep included.
        {"mkfifo p; (sleep 15 > p &); $T render vx.range~ --in 0=/dev/stdin --samples 10 "
         "--out t.wav < p & pid=$!"},
        {"mkfifo p; (sleep 15 > p &); $T render vx.range~ --in 0=p --samples 10 --out t.wav & "
         "pid=$!"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const ToolRun r =
            sh(std::string(c.command) + "; sleep 0.5; kill -INT $pid; wait $pid; code=$?; rm -f p; "
                                        "exit $code");
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.code, 2) << c.command << ": " << r.err;
        EXPECT_LT(took, 2.5) << c.command;
        EXPECT_EQ(lines(r.err), 1) << c.command << ": " << r.err;
        EXPECT_TRUE(leftovers().empty()) << c.command;
    }
}
} // namespace

namespace {

// ------------------------------------------------------------ first use

TEST_F(ToolTest, QuietSeedAndSilenceAsANewUserExpects) {
    // --quiet leaves out the boxes' console lines and the level, not their errors.
    EXPECT_NE(vx("render vx.gendy1~ --samples 10 --out /dev/null").err.find("no number of cps"),
              std::string::npos);
    // Compares with an empty string: the console line about the missing argument is gone as well
    // as the level line. The next check shows that an error from the box still comes through.
    EXPECT_EQ(vx("render vx.gendy1~ --samples 10 --out /dev/null --quiet").err, "");
    EXPECT_EQ(vx("render 'vx.gendy1~ 0' --samples 10 --out /dev/null --quiet").err,
              "vx.gendy1~: error: number of cps too small, setting to default (12)\n");
    // --seed N is "seed N" at time 0, in its place among the messages; in a
    // chain every box that takes seed gets it.
    struct Same {
        // The two spellings must give the same samples. The third pair fixes the order: both
        // messages are due at time 0, so the one given last, seed 7, has to be the one in force.
        const char* shorthand;
        const char* spelled;
    };
    for (const Same& c : {Same{"vx.whitenoise~ --seed 7", "vx.whitenoise~ --at 0 seed 7"},
                          Same{"'vx.whitenoise~ | vx.range~' --seed 7",
                               "'vx.whitenoise~ | vx.range~' --at 0 '1: seed 7'"},
                          Same{"vx.whitenoise~ --at 0 seed 3 --seed 7",
                               "vx.whitenoise~ --at 0 seed 3 --at 0 seed 7"}}) {
        const ToolRun a = vx(std::string("render ") + c.shorthand + " --samples 200 --out - -q");
        const ToolRun b = vx(std::string("render ") + c.spelled + " --samples 200 --out - -q");
        ASSERT_EQ(a.code, 0) << c.shorthand << ": " << a.err;
        EXPECT_EQ(samples_of(a), samples_of(b)) << c.shorthand;
    }
    // Seed 7 must differ from the default start; otherwise the pairs above would also agree if the
    // option were ignored.
    EXPECT_NE(samples_of(vx("render vx.whitenoise~ --seed 7 --samples 20 --out - -q")),
              samples_of(vx("render vx.whitenoise~ --samples 20 --out - -q")));
    // Refused when no box in the chain takes a seed, and when the seed is not a whole number.
    for (const char* refused : {"render vx.range~ --seed 7 --out x.wav",
                                "render 'vx.range~ | vx.range~' --seed 7 --out x.wav",
                                "render vx.whitenoise~ --seed 1.5 --out x.wav"}) {
        const ToolRun r = vx(refused);
        EXPECT_EQ(r.code, 2) << refused;
        EXPECT_EQ(lines(r.err), 1) << refused << ": " << r.err;
        EXPECT_NE(r.err.find("seed"), std::string::npos) << refused << ": " << r.err;
    }
    // A silent render says so in its level line; a sounding one does not.
    EXPECT_NE(vx("render vx.dust~ --samples 100 --out /dev/null").err.find("silent"),
              std::string::npos);
    EXPECT_EQ(vx("render vx.whitenoise~ --samples 100 --out /dev/null").err.find("silent"),
              std::string::npos);
    EXPECT_TRUE(leftovers().empty());
}

TEST(NaturalOrder, NumbersCompareAsNumbersAndABareNameComesFirst) {
    struct Case {
        const char *a, *b;
        bool less; // a before b
    } cases[] = {
        {"vx.dust~", "vx.dust2~", true},
        {"vx.dust2~", "vx.dust~", false},
        {"vx.lfnoise2~", "vx.lfnoise10~", true},
        {"vx.lfnoise10~", "vx.lfnoise2~", false},
        {"vx.gendy1~", "vx.gendy2~", true},
        {"vx.lfclipnoise~", "vx.lfnoise0~", true},
        {"vx.lfnoise2~", "vx.logistic~", true},
        {"vx.dust~", "vx.dust~", false},
        {"a2", "a02", true},
        {"a02", "a2", false},
        {"a9b", "a10", true},
        {"x", "x1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vxtool::natural_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(PlotAxes, LevelLabelsAtLeastFourAndAFloorForSilence) {
    struct Case {
        // The level of each spectrum bin in dB, followed by the axis that level_axis must choose
        // for them.
        std::vector<double> dbs;
        double top, bottom, step;
        bool silent;
    };
    const Case cases[] = {
        // The top is the loudest bin plus 5 dB, up to a multiple of 10: -3
        // gives 10; 140 dB below it at most: -130; every 20 dB.
        {{-3, -60, -120}, 10, -130, 20, false},
        // A flat spectrum at -81 dB (sparse impulses): 20 dB span, every 5 dB.
        {{-81.2, -81.3}, -70, -100, 10, false},
        {{-81.2, -81.2}, -70, -100, 10, false},
        // Nothing at all: 0 to -140, said to be silent, no -390.
        {{-400, -400}, 0, -140, 20, true},
        // Bins without power do not pull the axis down: -20 dB alone gives
        // -10 to -40 (the quietest bin less 5 dB, down to a multiple of 20),
        // every 10 dB for four labels.
        {{-20, -400}, -10, -40, 10, false},
    };
    for (const Case& c : cases) {
        const vxtool::LevelAxis a = vxtool::level_axis(c.dbs);
        EXPECT_EQ(a.top, c.top) << c.dbs[0];
        EXPECT_EQ(a.bottom, c.bottom) << c.dbs[0];
        EXPECT_EQ(a.step, c.step) << c.dbs[0];
        EXPECT_EQ(a.silent, c.silent) << c.dbs[0];
        // Counts the labels from the top down to the bottom: 10 to -130 in steps of 20 gives 7 + 1
        // = 8, and -10 to -40 in steps of 10 gives 4, the fewest allowed. The small addend keeps a
        // quotient that falls just short of a whole number from losing a label.
        EXPECT_GE(std::floor((a.top - a.bottom) / a.step + 1e-9) + 1, 4) << c.dbs[0];
        EXPECT_GE(a.bottom, vxtool::spectrum_floor_db);
    }
}

TEST(PlotAxes, ZoomLooksWhereTheSignalStartsToChange) {
    // Silence, then one impulse at sample 5000: the 441-sample window starts
    // 44 samples before it.
    {
        // The window can be placed only after the change is seen, so the samples just before it
        // have to be remembered. Starting at 4956, the impulse ends up at index 44.
        vxtool::ZoomWindow z(441);
        for (long i = 0; i < 20000; ++i)
            z.add(i == 5000 ? 0.5f : 0.0f);
        EXPECT_TRUE(z.active());
        EXPECT_EQ(z.start(), 5000 - 44);
        ASSERT_EQ(z.samples().size(), 441u);
        EXPECT_EQ(z.samples()[44], 0.5f);
    }
    // A change inside the first window keeps the start of the render.
    {
        // The change at sample 100 already lies within the first 441 samples. Going back 44 from
        // it would give 56, but the window has to stay at 0, so an index into it is still the
        // sample's own number.
        vxtool::ZoomWindow z(441);
        for (long i = 0; i < 2000; ++i)
            z.add(i < 100 ? 0.25f : 0.5f);
        EXPECT_TRUE(z.active());
        EXPECT_EQ(z.start(), 0);
        EXPECT_EQ(z.samples()[99], 0.25f);
        EXPECT_EQ(z.samples()[100], 0.5f);
    }
    // Constant throughout: the start, marked as not changing.
    {
        // Nothing changes in 5000 samples, so active() stays false while the window still holds
        // its full 441 samples from the start, ready to be drawn.
        vxtool::ZoomWindow z(441);
        for (long i = 0; i < 5000; ++i)
            z.add(0.0f);
        EXPECT_FALSE(z.active());
        EXPECT_EQ(z.start(), 0);
        EXPECT_EQ(z.samples().size(), 441u);
    }
}

} // namespace

namespace {

// ------------------------------------------------------------ the Pd renderer

// The largest resident size among the processes of a shell command (the
// tool and the Pd it runs), in kB: measured in a child of its own, so that
// earlier tests' processes do not count.
long peak_kb(const std::string& command) {
    // The child sends its one number back through this pipe. If the pipe cannot be made, the
    // result is -1, the same value that stands for a failed command.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int status = std::system(command.c_str());
        struct rusage use;
        // The child is new and has waited for nothing but this command, so the maximum covers only
        // the processes the command started and waited for.
        getrusage(RUSAGE_CHILDREN, &use);
        const long kb = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? use.ru_maxrss : -1;
        if (write(fds[1], &kb, sizeof kb) != sizeof kb) _exit(1);
        _exit(0);
    }
    // The parent has to give up its own copy of the writing end first. Otherwise a child that died
    // without writing would leave the read below waiting for ever, where it now sees the end of
    // the pipe and returns -1.
    close(fds[1]);
    long kb = -1;
    if (read(fds[0], &kb, sizeof kb) != sizeof kb) kb = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return kb;
}

// Tests that make sense only with Pd. A short render tries it out before each test, and a skip in
// SetUp keeps the body from running, so the bodies can take the Pd host for granted.
class PdRendererTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (vx("render vx.whitenoise~ --host pd --samples 64 --out /dev/null").code != 0)
            GTEST_SKIP() << "this build renders without Pd";
    }
};

TEST_F(PdRendererTest, LengthsAndTimesBeyondWhatAFloatHolds) {
    // 2^24 + 1 samples and a seed due at sample 2^24 + 64: the same in Pd
    // as in the stand-in host (32768 Hz makes that time exact in seconds).
    const std::string args = "render vx.whitenoise~ --sr 32768 --samples 16777217 --quiet "
                             "--at 512.001953125 'seed 3' --out ";
    // 2^24 + 1 is the first whole number a float cannot hold; it would become 16777216 and the
    // file would be one sample short.
    ASSERT_EQ(vx(args + "stand-in.wav").code, 0);
    const ToolRun pd = vx(args + "pd.wav --host pd");
    ASSERT_EQ(pd.code, 0) << pd.err;
    // Uses a plain == inside EXPECT_TRUE, since EXPECT_EQ would print both files on a mismatch,
    // about 67 MB each.
    EXPECT_TRUE(slurp(dir / "pd.wav") == slurp(dir / "stand-in.wav"));
}

TEST_F(PdRendererTest, MemoryStaysFlatWithLengthAndWidth) {
    // A 1024-channel 16-bit WAV of 200000 frames (410 MB of data, a sparse
    // file of zeros): read 1 MiB at a time.
    {
        const uint32_t frames = 200000, channels = 1024, bytes = frames * channels * 2;
        std::string h = "RIFF";
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                h += char((v >> (8 * i)) & 0xff);
        };
        auto u16 = [&](uint16_t v) { h += char(v & 0xff), h += char(v >> 8); };
        u32(36 + bytes);
        h += "WAVEfmt ";
        u32(16), u16(1), u16(uint16_t(channels)), u32(44100), u32(44100 * channels * 2);
        u16(uint16_t(channels * 2)), u16(16);
        h += "data";
        u32(bytes);
        std::ofstream(dir / "wide.wav", std::ios::binary) << h;
        fs::resize_file(dir / "wide.wav", h.size() + bytes);
    }
    const std::string tool = std::string("cd '") + dir.string() + "' && '" + VX_TOOL_BIN + "' ";
    // AddressSanitizer's shadow memory and quarantine add to every process;
    // the bound still tells pieces from whole inputs (242 MB and 810 MB before).
    const long bound_kb =
        std::system((std::string("ldd '") + VX_TOOL_BIN + "' | grep -q asan").c_str()) == 0
            ? 200000
            : 100000;
    for (const char* host : {"", " --host pd"}) {
        for (const char* input :
             {"--in 0=noise --samples 20000000", "--in 0=wide.wav --samples 200000"}) {
            const long kb =
                peak_kb(tool + "render vx.range~ " + input + host + " --out /dev/null --quiet");
            EXPECT_GT(kb, 0) << input << host;
            EXPECT_LT(kb, bound_kb) << input << host << ": " << kb << " kB";
        }
    }
    fs::remove(dir / "wide.wav");
}

TEST_F(PdRendererTest, SignalsEndPdAndTheRender) {
    // One second of this takes Pd about half a minute: it is stopped long before.
    for (const char* sig : {"INT", "TERM"}) {
        const auto start = std::chrono::steady_clock::now();
        // "wait" returns the tool's own code. The shell starts the background command with SIGINT
        // ignored, so the INT case also needs the tool to set its own handler. The time includes
        // the half second before the signal, which leaves two seconds to stop Pd, remove the files
        // and exit.
        const ToolRun r = sh(std::string("$T render 'vx.gendy3~ 100000 @freq 20000' --host pd "
                                         "--samples 44100 --out t.wav & pid=$!; sleep 0.5; "
                                         "kill -") +
                             sig + " $pid; wait $pid");
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.code, 2) << sig << ": " << r.err;
        EXPECT_LT(took, 2.5) << sig;
        EXPECT_EQ(lines(r.err), 1) << sig << ": " << r.err;
        // The line must name the signal that was sent, so the two cases cannot share one fixed
        // text.
        EXPECT_NE(r.err.find(std::string("SIG") + sig), std::string::npos) << r.err;
        EXPECT_TRUE(leftovers().empty()) << sig;
    }
}

} // namespace
