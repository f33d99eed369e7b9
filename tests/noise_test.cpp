// White and clip noise through their plug-ins.
#include "host/host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

class NoiseTest : public ::testing::Test {
  protected:
    vxhost::Host host;

    // The first instance after a fresh load of the class's library.
    std::unique_ptr<vxhost::Box> first_instance(const std::string& cls) {
        std::string error;
        EXPECT_TRUE(host.reload_class(cls, &error)) << error;
        auto box = host.create(cls, &error);
        EXPECT_TRUE(box) << error;
        return box;
    }

    static std::vector<float> render(vxhost::Box& box, int vectors) {
        std::vector<float> out;
        for (int v = 0; v < vectors; ++v) {
            EXPECT_TRUE(box.perform());
            out.insert(out.end(), box.output(), box.output() + box.vector_size());
        }
        return out;
    }
};

TEST_F(NoiseTest, FirstSamplesAfterALoad) {
    struct Case {
        const char* cls;
        float first[3];
    } cases[] = {
        {"vx.whitenoise~", {0.7340817451477051f, 0.7943000793457031f, -0.2178211212158203f}},
        {"vx.clipnoise~", {-1.0f, -1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        auto box = first_instance(c.cls);
        box->dsp();
        const auto out = render(*box, 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out[size_t(i)], c.first[i]) << c.cls << " sample " << i;
    }
}

TEST_F(NoiseTest, FirstWhiteAndClipInstancesHaveOppositeSigns) {
    auto white = first_instance("vx.whitenoise~");
    auto clip = first_instance("vx.clipnoise~");
    white->dsp();
    clip->dsp();
    const auto w = render(*white, 40);
    const auto c = render(*clip, 40);
    for (size_t i = 0; i < w.size(); ++i) {
        ASSERT_TRUE(c[i] == 1.0f || c[i] == -1.0f) << i;
        ASSERT_EQ(c[i] == 1.0f, w[i] < 0.0f) << i;
    }
}

TEST_F(NoiseTest, WhiteNoiseStaysInItsRangeAndIsCentred) {
    host.set_vector_size(512);
    auto box = first_instance("vx.whitenoise~");
    box->dsp();
    const auto out = render(*box, 400);
    double sum = 0, sq = 0;
    for (float v : out) {
        ASSERT_GE(v, -1.0f);
        ASSERT_LE(v, 1.0f - 0x1p-22f);
        sum += v;
        sq += double(v) * v;
    }
    const double n = double(out.size());
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(sq / n, 1.0 / 3.0, 0.01); // variance of a uniform on [-1, 1)
}

TEST_F(NoiseTest, SuccessiveInstancesDrawDifferentSequences) {
    auto a = first_instance("vx.whitenoise~");
    std::string error;
    auto b = host.create("vx.whitenoise~", &error);
    ASSERT_TRUE(b) << error;
    a->dsp();
    b->dsp();
    EXPECT_NE(render(*a, 1), render(*b, 1));
}

TEST_F(NoiseTest, ClipNoiseIgnoresItsArguments) {
    auto plain = first_instance("vx.clipnoise~");
    ASSERT_TRUE(host.reload_class("vx.clipnoise~"));
    std::string error;
    auto with_args = host.create("vx.clipnoise~ 5 foo 2.5", &error);
    ASSERT_TRUE(with_args) << error;
    plain->dsp();
    with_args->dsp();
    EXPECT_EQ(render(*plain, 2), render(*with_args, 2));
}

TEST_F(NoiseTest, DspRegistersInstanceOutputAndVectorSize) {
    auto box = first_instance("vx.whitenoise~");
    box->dsp();
    const auto words = box->perform_words();
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], reinterpret_cast<t_int>(box->object()));
    EXPECT_EQ(words[1], reinterpret_cast<t_int>(box->output()));
    EXPECT_EQ(words[2], t_int(64));
}

TEST_F(NoiseTest, AssistTexts) {
    struct Case {
        const char* cls;
        const char* outlet;
    } cases[] = {{"vx.whitenoise~", "(signal) White Noise"},
                 {"vx.clipnoise~", "(signal) Clip Noise"}};
    for (const Case& c : cases) {
        auto box = first_instance(c.cls);
        EXPECT_EQ(box->assist(ASSIST_INLET, 0), "Ignore this inlet");
        EXPECT_EQ(box->assist(ASSIST_INLET, 7), "Ignore this inlet"); // the index is not consulted
        EXPECT_EQ(box->assist(ASSIST_OUTLET, 0), c.outlet);
        EXPECT_EQ(box->assist(5, 3), c.outlet); // any kind but 1 is the outlet
    }
}

} // namespace
