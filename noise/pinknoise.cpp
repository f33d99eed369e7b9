// vx.pinknoise~: sixteen rows of held random values, one of them refreshed
// per sample (row k with probability about 2^-(k+1)), plus a fresh white term;
// their sum becomes a float sample by building its bit pattern.
#include "noise/colours.h"
#include "noise/noise_host.h"

#include <algorithm>

namespace {

// The walk's state and the draws held are kept together in the record, less
// than 4096 bytes apart: a load whose address matches a store still in flight
// modulo 4096 waits for it, and with the rows on the stack the cost went from
// 2.3 to 5.7 times the block draw as the record's address changed.
struct pink_noise_object {
    t_pxobject ob;                    // host header
    rng_state rng;                    // the instance's generator, past the draws held
    uint64_t pending_seed;            // seed message waiting for the next vector, 0 if none
    int32_t ahead_at;                 // 0 or 1: which of ahead holds the draws
    int32_t ahead_from;               // where in it they start
    int32_t ahead_count;              // draws held: the next samples', two each
    int32_t ahead_made;               // of those samples, the first ones walked ahead and made
    int32_t made_from;                // where in ahead[ahead_at] the walk ahead began
    pink_state walk;                  // rows, their total, and the walk's totals
    uint32_t ahead[2][rng_block_max]; // draws made ahead
    uint32_t rows_before[pink_rows];  // the rows where the walk ahead began, for a seed
    uint32_t total_before;            // and their total
};

t_class* external_class = nullptr; // set once by main
constexpr assist_texts pinknoise_texts{"(signal) Pink Noise", {"Ignore this inlet"}};

void* pinknoise_new(t_symbol*, long, t_atom*) {
    auto* x = noise_instance_new<pink_noise_object>(external_class);
    if (!x) return nullptr;
    x->walk.total = pink_bias;
    for (uint32_t& row : x->walk.rows) {
        row = rng_next(x->rng) >> 13;
        x->walk.total += row;
    }
    x->ahead_at = 0;
    x->ahead_from = 0;
    x->ahead_count = 0;
    x->ahead_made = 0;
    x->made_from = 0;
    return x;
}

// A seed drops the draws held. Samples made ahead are dropped too, and the
// rows go back to where the samples made so far leave them.
void pinknoise_take_seed(pink_noise_object* x) {
    if (!rng_take_seed(x->pending_seed, x->rng)) return;
    if (x->ahead_made) {
        rng_block_detail::copy_words(x->walk.rows, x->rows_before, pink_rows);
        x->walk.total = x->total_before;
        pink_walk_rows(x->walk, x->ahead[x->ahead_at] + x->made_from,
                       (x->ahead_from - x->made_from) / 2);
        x->ahead_made = 0;
    }
    x->ahead_count = 0;
}

// The samples made ahead that this call takes, from the draws held; what is
// left of the vector is out[done, n).
template <class Sample>
void pinknoise_take_made(pink_noise_object* x, Sample* out, int32_t n, int32_t& done) {
    const int32_t k = std::min(x->ahead_made, n);
    pink_samples_made(x->ahead[x->ahead_at] + x->ahead_from, out, k);
    x->ahead_from += 2 * k;
    x->ahead_count -= 2 * k;
    x->ahead_made -= k;
    done = k;
}

// Vectors shorter than 8 samples draw 16 samples' words at a time and walk
// all 16 at once, ahead (pink_walk_ahead), so that most of their calls only
// copy samples made (pinknoise_loop).
template <class Sample>
[[gnu::noinline]] void pinknoise_short(pink_noise_object* x, Sample* out, int32_t n) {
    pinknoise_take_seed(x);
    int32_t done = 0;
    pinknoise_take_made(x, out, n, done);
    int32_t at = x->ahead_at, from = x->ahead_from, held = x->ahead_count, made = x->ahead_made;
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    while (done < n) {
        if (held == 0) {
            from = 0;
            held = 32;
            rng_draw(s1, s2, s3, x->ahead[at], held);
        }
        made = std::min(held / 2, 16);
        rng_block_detail::copy_words(x->rows_before, x->walk.rows, pink_rows);
        x->total_before = x->walk.total;
        x->made_from = from;
        uint32_t* words = x->ahead[at] + from;
        pink_walk_ahead(x->walk, words, made);
        const int32_t k = std::min(made, n - done);
        pink_samples_made(words, out + done, k);
        from += 2 * k;
        held -= 2 * k;
        made -= k;
        done += k;
    }
    x->rng = {s1, s2, s3};
    x->ahead_from = from;
    x->ahead_count = held;
    x->ahead_made = made;
}

// Two draws per sample: the first picks and refills a row, the second is the
// white term, so each sample includes its refilled row. The draws run one
// chunk (up to 128 samples) ahead: while the block draw makes the next
// chunk's words (the rest of this vector's, or the next vector's), the walk
// of the row total goes through this chunk's, so the vector steps and the
// scalar walk run side by side. A short vector whose samples were all made
// ahead, with no seed waiting, only copies them: no rows touched.
template <class Sample> void pinknoise_loop(pink_noise_object* x, Sample* out, int32_t n) {
    if (n < 8) {
        const int32_t made = x->ahead_made;
        if (made < n || rng_seed_waiting(x->pending_seed)) return pinknoise_short(x, out, n);
        const int32_t from = x->ahead_from;
        pink_samples_made(x->ahead[x->ahead_at] + from, out, n);
        x->ahead_from = from + 2 * n;
        x->ahead_count -= 2 * n;
        x->ahead_made = made - n;
        return;
    }
    pinknoise_take_seed(x);
    int32_t done = 0;
    // The rest of what shorter vectors made ahead.
    if (x->ahead_made) pinknoise_take_made(x, out, n, done);
    uint32_t s1 = x->rng.s1, s2 = x->rng.s2, s3 = x->rng.s3;
    int32_t at = x->ahead_at, from = x->ahead_from, held = x->ahead_count;
    constexpr int32_t chunk = rng_block_max / 2;
    // With many instances the record is no longer in the nearer caches; its
    // lines of this call are asked for at once, so that their misses overlap
    // rather than come one after another as the walk and the draw reach them
    // (short vectors touch few lines, and would pay more than they gain).
    if (n >= 16) {
        const int32_t words = 2 * std::min(n, chunk), reading = std::min(words, held);
        for (int32_t k = 0; k < reading; k += 16)
            __builtin_prefetch(x->ahead[at] + from + k, 0);
        for (int32_t k = 0; k < words; k += 16)
            __builtin_prefetch(x->ahead[at ^ 1] + k, 1);
        __builtin_prefetch(x->walk.sums, 1);
        __builtin_prefetch(x->walk.sums + 16, 1);
    }
    while (done < n) {
        if (held == 0) {
            from = 0;
            held = 2 * std::min(n - done, chunk);
            rng_draw(s1, s2, s3, x->ahead[at], held);
        }
        const int32_t k = std::min(held / 2, n - done);
        pink_walk<Sample> walk{&x->walk, x->ahead[at] + from, out + done, k, 0};
        if (2 * k < held) {
            // A vector shorter than the draws held: the rest stay for the next.
            walk.finish();
            from += 2 * k;
            held -= 2 * k;
        } else {
            const int32_t left = n - done - k;
            held = 2 * std::min(left > 0 ? left : n, chunk);
            // A block of rng_block_max words: room for a last partial group
            // drawn straight into it (63 samples' words are a group of 128).
            rng_draw_with<rng_raw_words, true>(s1, s2, s3, x->ahead[at ^ 1], held, walk);
            walk.finish();
            at ^= 1;
            from = 0;
        }
        done += k;
    }
    x->rng = {s1, s2, s3};
    x->ahead_at = at;
    x->ahead_from = from;
    x->ahead_count = held;
}

using pinknoise_routines = source_routines<pinknoise_loop<float>, pinknoise_loop<double>>;

} // namespace

VX_MAIN {
    // The creation arguments are a list that is not read.
    // seed restarts the generator at the next vector; the rows keep their values.
    external_class = noise_class_register<pinknoise_routines, pinknoise_texts>(
        "vx.pinknoise~", pinknoise_new, TYPE_LIST);
}
