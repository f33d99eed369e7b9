// vx.range~: maps a signal linearly onto [low, high], reading the input as
// bipolar (-1 to 1, mode off) or unipolar (0 to 1, mode on). Nothing is
// clipped.
#include "core/external/dsp_methods.h"
#include "core/external/external.h"
#include "core/rng/rng_block.h"
#include "utility/utility.h"

#include <bit>
#include <cstdint>
#include <type_traits>

namespace {

struct range_object {
    t_pxobject ob;  // host header
    char mode;      // 0: input bipolar; nonzero: input unipolar
    float high;     // output for the top of the input range
    float low;      // output for the bottom of the input range
    float map_high; // high when map was last made
    float map_low;  // low then
    char map_mode;  // mode then
    bool silent;    // low or high was NaN then: the output is 0
    range_map map;  // gain and offset made from them
};

t_class* external_class = nullptr; // set once by main
constexpr assist_texts range_texts{"(signal) scaled signal", {"(signal) something to scale"}};

// The map made again from the attributes, once they have changed (their bits
// are compared, so that a NaN setting counts as unchanged).
void range_remap(range_object* x) {
    x->map_low = x->low;
    x->map_high = x->high;
    x->map_mode = x->mode;
    x->silent = range_silent(x->low, x->high);
    if (!x->silent) x->map = range_map_of(x->low, x->high, x->mode);
}

bool range_settings_changed(const range_object* x) {
    return std::bit_cast<uint32_t>(x->low) != std::bit_cast<uint32_t>(x->map_low) ||
           std::bit_cast<uint32_t>(x->high) != std::bit_cast<uint32_t>(x->map_high) ||
           x->mode != x->map_mode;
}

void* range_new(t_symbol*, long ac, t_atom* av) {
    auto* x = new_signal_object<range_object>(external_class, 1);
    if (!x) return nullptr;
    x->low = 0.0f;
    x->high = 1.0f;
    x->mode = 0;
    // Attribute arguments override the defaults; other arguments are ignored.
    attr_args_process(x, short(ac), av);
    range_remap(x);
    outlet_new(x, "signal");
    return x;
}

// The free routine is the host's z_dsp_free: the instance owns no memory.

#if VX_RNG_HAVE_AVX2
// The samples on the AVX2 body: range_sample, eight lanes wide. Floats are
// read four at a time, so that each load is one of the 16-byte stores that
// the object before (in Pd, sig~ or any other) most likely wrote them with:
// a 32-byte load over two such stores still in flight waits for both.
// Vectors that overlap other than in place take the plain loop.
template <class Sample>
VX_RNG_AVX2 void range_samples_avx2(const Sample* in, Sample* out, int32_t n, range_map m) {
    int32_t i = 0;
    if constexpr (std::is_same_v<Sample, float>) {
        const uintptr_t from = reinterpret_cast<uintptr_t>(in),
                        to = reinterpret_cast<uintptr_t>(out);
        if (to == from || (to - from >= 8 * sizeof(float) && from - to >= 8 * sizeof(float))) {
            const __m256d gain = _mm256_set1_pd(m.gain), offset = _mm256_set1_pd(m.offset);
            const __m256i magnitude = _mm256_set1_epi32(0x7FFFFFFF);
            const __m256i infinity = _mm256_set1_epi32(0x7F800000);
            for (; i + 8 <= n; i += 8) {
                const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(in + i));
                const __m256d b = _mm256_cvtps_pd(_mm_loadu_ps(in + i + 4));
                const __m128 fa = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(a, gain), offset));
                const __m128 fb = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(b, gain), offset));
                const __m256i u = _mm256_castps_si256(_mm256_set_m128(fb, fa));
                // An infinity becomes the largest float of its sign (saturate_float).
                const __m256i inf = _mm256_cmpeq_epi32(_mm256_and_si256(u, magnitude), infinity);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_add_epi32(u, inf));
            }
        }
    }
    range_samples(in + i, out + i, n - i, m);
}
#endif

// The loop of both chains; the attributes are read once per vector, and the
// map made again only when they have changed. While low or high is NaN the
// output is 0.
template <class Sample> void range_loop(range_object* x, const Sample* in, Sample* out, int32_t n) {
    if (range_settings_changed(x)) range_remap(x);
    if (x->silent) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = Sample(0);
        return;
    }
    const range_map m = x->map;
#if VX_RNG_HAVE_AVX2
    if (rng_current_path() == rng_path_avx2) return range_samples_avx2(in, out, n, m);
#endif
    range_samples(in, out, n, m);
}

using range_routines = dsp_routines<dsp_layout{.inlets = 1}, range_loop<float>, range_loop<double>>;

} // namespace

VX_MAIN {
    t_class* c = signal_class_new<range_routines, range_texts>("vx.range~", range_new, z_dsp_free,
                                                               TYPE_LIST);
    rng_block_prepare(); // the vector body, chosen here rather than in a perform routine
    declare_attr(c, "low", ATTR_FIELD(range_object, low, "float32"));
    declare_attr(c, "high", ATTR_FIELD(range_object, high, "float32"));
    declare_attr(c, "mode", ATTR_FIELD(range_object, mode, "char"));
    class_attr_addattr_parse(c, "mode", "style", gensym("symbol"), 0, "onoff");
    class_attr_addattr_format(c, "mode", "label", gensym("symbol"), 0, "s", gensym("mode"));
    external_class = register_class(c);
}
