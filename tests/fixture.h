// What the tests of the objects share: the first box of a class after a
// fresh load, whole vectors rendered, the seed message as a host sends it,
// and the checks with the host's vectors shared (in place).
#pragma once

#include "host/host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vxtest {

// The class of a box text: its first word.
inline std::string class_of(const std::string& text) {
    return text.substr(0, text.find(' '));
}

// The first box of `text`'s class after a fresh load of its library; null
// (and a failure) if the class does not load or the box is not made.
inline std::unique_ptr<vxhost::Box> first_instance(vxhost::Host& host, const std::string& text) {
    std::string error;
    EXPECT_TRUE(host.reload_class(class_of(text), &error)) << error;
    auto box = host.create(text, &error);
    EXPECT_TRUE(box) << text << ": " << error;
    return box;
}

// Runs whole vectors until `samples` outputs are collected; `input` fills
// inlet 0 before vector v. No vector may be written past its end (the
// host's spare sample stays 0).
inline std::vector<float> render(vxhost::Box& box, size_t samples,
                                 const std::function<void(int, float*)>& input = {}) {
    std::vector<float> out;
    for (int v = 0; out.size() < samples; ++v) {
        if (input) input(v, box.input(0));
        EXPECT_TRUE(box.perform());
        out.insert(out.end(), box.output(), box.output() + box.vector_size());
        EXPECT_EQ(box.output()[box.vector_size()], 0.0f) << "wrote past vector " << v;
    }
    out.resize(samples);
    return out;
}

// The outputs of `vectors` whole vectors.
inline std::vector<float> run(vxhost::Box& box, int vectors) {
    return render(box, size_t(vectors) * size_t(box.vector_size()));
}

// Sends `seed N` as a host delivers it.
inline void send_seed(vxhost::Box& box, t_atom_long n) {
    std::string error;
    ASSERT_TRUE(box.send_message("seed", {vxhost::Atom::of_long(int64_t(n))}, 0, &error)) << error;
}

// One call of the 32-bit perform routine with the outlet's vector replaced
// by signal inlet `shared`'s, as a host that reuses an inlet's vector for
// the outlet makes it; returns that vector, where the output is left.
// Words: instance, inlets, outlet, size.
inline float* perform_sharing(vxhost::Box& box, int shared) {
    const t_int* list = box.perform_list();
    std::vector<t_int> words(list, list + box.perform_words().size() + 1);
    words[size_t(2 + box.signal_inlets())] = words[size_t(2 + shared)];
    reinterpret_cast<t_perfroutine>(words[0])(words.data());
    return box.input(shared);
}

// Two boxes made by `make`, one with separate vectors and one with the host
// in place (the outlet on the inlet's vector), given the same input
// (`fill(v, inlet)` before vector v) for `vectors` vectors: each vector's
// output must be the same to the bit. Call inside ASSERT_NO_FATAL_FAILURE.
inline void expect_same_in_place(vxhost::Host& host,
                                 const std::function<std::unique_ptr<vxhost::Box>()>& make,
                                 int vectors, const std::function<void(int, float*)>& fill) {
    auto apart = make();
    host.set_in_place(true);
    auto shared = make();
    host.set_in_place(false);
    ASSERT_TRUE(apart && shared);
    ASSERT_EQ(shared->output(), shared->input(0));
    const size_t bytes = size_t(apart->vector_size()) * sizeof(float);
    for (int v = 0; v < vectors; ++v) {
        fill(v, apart->input(0));
        fill(v, shared->input(0));
        ASSERT_TRUE(apart->perform());
        ASSERT_TRUE(shared->perform());
        ASSERT_EQ(std::memcmp(shared->output(), apart->output(), bytes), 0) << "vector " << v;
    }
}

// A test with a host of its own.
class HostTest : public ::testing::Test {
  protected:
    vxhost::Host host;

    std::unique_ptr<vxhost::Box> first_instance(const std::string& text) {
        return vxtest::first_instance(host, text);
    }
};

// A test run in both signal chains, 32-bit and 64-bit (the parameter).
class BothChains : public ::testing::TestWithParam<int> {
  protected:
    vxhost::Host host;

    // The first box of `text`'s class after a fresh load, its chain built at
    // the sample rate and vector size, with signal inlet k connected where
    // connected[k] is set.
    std::unique_ptr<vxhost::Box> fresh(const std::string& text, float sr = 44100.0f,
                                       std::vector<bool> connected = {}, int vector_size = 64) {
        host.set_sample_rate(sr);
        host.set_vector_size(vector_size);
        host.set_chain(GetParam());
        auto box = vxtest::first_instance(host, text);
        if (box) box->dsp(connected);
        return box;
    }
    // The same for class `cls` with the arguments `args`.
    std::unique_ptr<vxhost::Box> fresh(const std::string& cls, const std::string& args,
                                       float sr = 44100.0f, std::vector<bool> connected = {},
                                       int vector_size = 64) {
        return fresh(args.empty() ? cls : cls + " " + args, sr, std::move(connected), vector_size);
    }
};

} // namespace vxtest
