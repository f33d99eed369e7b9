/*
 * Accumulates samples one at a time into three views of a signal, then draws them with cairo or
 * prints the spectrum. Plot::add feeds the envelope columns, the zoom window and a ring buffer;
 * each half window of new samples makes frame() add one power spectrum to power_. Plot needs the
 * sample count before the first add(), since column placement, zoom length and transform size
 * derive from it. spectrum() and draw() only read what has been accumulated. plot_command runs the
 * tool: parse the arguments, check the output, read the WAV into a Plot, then write the text or
 * the PNG.
 */
#include "tools/plot.h"

#include "tools/interrupt.h"
#include "tools/text.h"
#include "tools/wav.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <fftw3.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vxtool {

// The figures quoted in this text are set elsewhere: 10 ms and 4096 in the Plot constructor,
// 1200x800 in PlotArgs, 100 to 8000 in set_plot_size. A change there has to be repeated here.
const char* const plot_usage =
    "usage: vx plot FILE.wav --out FILE.png [--size WIDTHxHEIGHT] [--title TEXT]\n"
    "       vx plot FILE.wav --out -\n"
    "\n"
    "Draws the first channel of a WAV file: the waveform as a min/max envelope\n"
    "over the whole file, 10 ms from where the signal starts to change, and the\n"
    "magnitude spectrum\n"
    "(Hann window of 4096 samples, or the largest power of two the file holds,\n"
    "half overlapping, power averaged over every frame) on a logarithmic\n"
    "frequency axis in dB relative to a full-scale sine. NaN and infinite\n"
    "samples are left out, and counted on stderr.\n"
    "\n"
    "  --out FILE.png       the picture (default size 1200x800)\n"
    "  --out -              the spectrum as text instead: one line per bin,\n"
    "                       frequency in Hz and level in dB\n"
    "  --size WxH           picture size in pixels (100 to 8000 each)\n"
    "  --title TEXT         the title (default: the file name)\n"
    "\n"
    "vx render ... --plot FILE.png draws a render the same way.\n";

// Owns the FFTW buffers and the plan made for them. The plan is bound to these two arrays, so
// frame() refills `in` for each run instead of passing another buffer.
struct Plot::Fft {
    int n;
    double* in;
    fftw_complex* out;
    fftw_plan plan;
    explicit Fft(int size) : n(size) {
        in = fftw_alloc_real(size_t(n));
        // A real input of n samples has only n/2 + 1 distinct bins; the rest mirror them. For 4096
        // samples that is 2049, the size of power_ too.
        out = fftw_alloc_complex(size_t(n / 2 + 1));
        plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    }
    ~Fft() {
        fftw_destroy_plan(plan);
        fftw_free(in);
        fftw_free(out);
    }
};

// The zoom lasts 10 ms but at least 16 samples, and no longer than the signal: 480 samples at
// 48000 Hz, or 100 if the signal has only 100.
Plot::Plot(long total, double rate)
    : total_(total), rate_(rate), lo_(columns, 0.0f), hi_(columns, 0.0f), seen_(columns, 0),
      zoom_(std::min<long>(total, std::max<long>(16, std::lround(0.010 * rate)))) {
    fft_size_ = 4096;
    // Halves until one window fits: 1000 samples give 4096, 2048, 1024, then 512. Below 16 samples
    // the size becomes 0, which marks "no spectrum": add() then skips the ring, and fft_ stays
    // null.
    while (fft_size_ > 16 && fft_size_ > total)
        fft_size_ /= 2;
    if (total < 16) fft_size_ = 0;
    if (fft_size_) {
        window_.resize(size_t(fft_size_));
        for (int i = 0; i < fft_size_; ++i) // periodic Hann
            window_[size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / fft_size_);
        ring_.assign(size_t(fft_size_), 0.0);
        power_.assign(size_t(fft_size_ / 2 + 1), 0.0);
        fft_ = std::make_unique<Fft>(fft_size_);
    }
}

// Defined here, where Fft is a complete type; the header only declares it, and unique_ptr needs
// the full type to delete it.
Plot::~Plot() = default;

void Plot::add(const float* v, long n) {
    for (long i = 0; i < n; ++i, ++added_) {
        const float x = v[i];
        // The zoom receives non-finite samples as well, so that its indices stay in step with
        // time; draw_zoom breaks the line at them.
        zoom_.add(x);
        if (std::isnan(x)) ++nan_;
        if (std::isinf(x)) ++inf_;
        if (std::isfinite(x)) {
            // Maps the sample's position to a column: of 10000 samples, number 5000 goes to 5000 *
            // 2048 / 10000 = 1024. Samples beyond the announced total fall into the last column
            // instead of past the end of the vectors.
            const long c = total_ > 0 ? std::min<long>(columns - 1, added_ * columns / total_) : 0;
            // The first finite sample sets both ends. Starting from the stored 0 would stretch a
            // column holding 0.3 to 0.5 down to 0.
            if (!seen_[size_t(c)]) {
                lo_[size_t(c)] = hi_[size_t(c)] = x;
                seen_[size_t(c)] = 1;
            } else {
                lo_[size_t(c)] = std::min(lo_[size_t(c)], x);
                hi_[size_t(c)] = std::max(hi_[size_t(c)], x);
            }
        }
        if (!fft_size_) continue;
        // Non-finite samples would poison every bin; they count as 0 here.
        ring_[size_t(ring_fill_ % fft_size_)] = std::isfinite(x) ? double(x) : 0.0;
        ++ring_fill_;
        // With a window of 4096, frames run after 4096, 6144, 8192 samples and so on. Samples
        // after the last such point enter no frame: a signal of 5000 samples gives one frame, made
        // of its first 4096.
        if (ring_fill_ >= fft_size_ && (ring_fill_ - fft_size_) % (fft_size_ / 2) == 0) frame();
    }
}

std::string Plot::nonfinite_note() const {
    if (!nan_ && !inf_) return "";
    const std::string kind = !inf_ ? "NaN" : !nan_ ? "infinite" : "NaN or infinite";
    // Counts against the samples really added, not the announced total, which can be larger when a
    // file ends early.
    if (nan_ + inf_ == added_)
        return "all " + std::to_string(added_) + " samples are " + kind + ": nothing to draw";
    return std::to_string(nan_ + inf_) + " of " + std::to_string(added_) + " samples are " + kind +
           " and left out of the plot";
}

void Plot::frame() {
    // The ring holds exactly one window, so the oldest sample sits in the slot the next write
    // would take. After 6144 samples `first` is 2048: slots 2048 to 4095 are read, then 0 to 2047.
    // The window must be applied in this time order, not in slot order.
    const long first = ring_fill_ - fft_size_; // oldest sample of the frame
    for (int i = 0; i < fft_size_; ++i)
        fft_->in[i] = ring_[size_t((first + i) % fft_size_)] * window_[size_t(i)];
    fftw_execute(fft_->plan);
    // Sums squared magnitudes rather than complex values, so frames that catch a tone at different
    // phases do not cancel. The division by the frame count waits until spectrum().
    for (int k = 0; k <= fft_size_ / 2; ++k)
        power_[size_t(k)] += fft_->out[k][0] * fft_->out[k][0] + fft_->out[k][1] * fft_->out[k][1];
    ++frames_;
}

std::vector<SpectrumBin> Plot::spectrum() const {
    std::vector<SpectrumBin> bins;
    if (!frames_) return bins;
    double sum = 0;
    for (double w : window_)
        sum += w;
    // A full-scale sine in the centre of a bin reads 0 dB.
    const double scale = 1.0 / (double(frames_) * (sum / 2) * (sum / 2));
    // Starts at 1 because bin 0 is 0 Hz, which has no place on a logarithmic axis. A bin without
    // power gets -400, as its logarithm would be minus infinity; level_axis and draw_spectrum put
    // that on the floor.
    for (int k = 1; k <= fft_size_ / 2; ++k) {
        const double p = power_[size_t(k)] * scale;
        bins.push_back({k * rate_ / fft_size_, p > 0 ? 10.0 * std::log10(p) : -400.0});
    }
    return bins;
}

// ------------------------------------------------------------ drawing

namespace {

struct Box2 {
    double x, y, w, h;
};

// Round tick steps: 1, 2 or 5 times a power of ten, about `count` of them.
double tick_step(double span, int count) {
    // Written as a negation so that NaN takes this way out too, along with zero and negative
    // spans.
    if (!(span > 0)) return 1;
    const double raw = span / count;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    // A span of 10 with 8 steps wanted gives raw 1.25 and p 1, so the step is 2. A span of 2 with
    // 6 wanted gives raw 0.333 and p 0.1, so 0.5. Rounding up means the ticks come out fewer than
    // asked rather than more.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * p) return m * p;
    return 10 * p;
}

std::string number_label(double v, double step) {
    char buf[32];
    // Ticks are reached by repeated addition, so the one at zero may be something like 5e-17,
    // which %g would print in full. This also turns -0 into 0.
    if (std::fabs(v) < step * 1e-6) v = 0;
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

void text_at(cairo_t* cr, const std::string& s, double x, double y, double ax, double ay,
             double size = 12) {
    // `ax` and `ay` say which point of the text's ink lands on (x, y): 0 is the left or top edge,
    // 0.5 the middle, 1 the right or bottom edge. The bearings are subtracted because cairo places
    // text by its baseline origin, not by the corner of its ink.
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - ax * e.width - e.x_bearing, y - ay * e.height - e.y_bearing);
    cairo_show_text(cr, s.c_str());
}

void frame_box(cairo_t* cr, const Box2& b, const std::string& title, const std::string& xlabel,
               const std::string& ylabel) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, b.x, b.y, b.w, b.h);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    // The half-pixel inset centres the 1-pixel stroke on pixel centres; on whole coordinates it
    // would blur across two rows.
    cairo_rectangle(cr, b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1);
    cairo_stroke(cr);
    text_at(cr, title, b.x, b.y - 8, 0, 1, 13);
    text_at(cr, xlabel, b.x + b.w / 2, b.y + b.h + 22, 0.5, 0);
    // Moves the origin to the label's place and turns it a quarter so the text reads upwards. The
    // restore is needed because later drawing uses plain picture coordinates.
    cairo_save(cr);
    cairo_translate(cr, b.x - 52, b.y + b.h / 2);
    cairo_rotate(cr, -M_PI / 2);
    text_at(cr, ylabel, 0, 0, 0.5, 1);
    cairo_restore(cr);
}

void grid_line(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
    // Back to black, because callers draw the tick's label straight after its line.
    cairo_set_source_rgb(cr, 0, 0, 0);
}

// Linear axes: ticks and labels on the left and bottom, grid lines inside.
void linear_axes(cairo_t* cr, const Box2& b, double x0, double x1, double y0, double y1) {
    const double xs = tick_step(x1 - x0, 8), ys = tick_step(y1 - y0, 6);
    // Starts at the first multiple of the step inside the range: 103 to 113 ms has a step of 2 and
    // starts at 104. The small margin keeps a tick at the upper end when the additions have
    // drifted just above it. The range must not be empty, as positions divide by x1 - x0.
    for (double t = std::ceil(x0 / xs) * xs; t <= x1 + xs * 1e-9; t += xs) {
        const double x = b.x + (t - x0) / (x1 - x0) * b.w;
        grid_line(cr, x, b.y, x, b.y + b.h);
        text_at(cr, number_label(t, xs), x, b.y + b.h + 4, 0.5, 0, 11);
    }
    for (double t = std::ceil(y0 / ys) * ys; t <= y1 + ys * 1e-9; t += ys) {
        const double y = b.y + b.h - (t - y0) / (y1 - y0) * b.h;
        grid_line(cr, b.x, y, b.x + b.w, y);
        text_at(cr, number_label(t, ys), b.x - 4, y, 1, 0.5, 11);
    }
}

// The symmetric amplitude range that shows every finite sample.
double amplitude_range(double peak) {
    if (!(peak > 0) || !std::isfinite(peak)) return 1;
    const double step = tick_step(peak, 4);
    // Rounds the peak up to whole tick steps: 0.83 has a step of 0.5 and gives 1.0. The 1e-9 keeps
    // a peak already on a step, such as 1.0, from gaining another one through rounding.
    return std::max(step, std::ceil(peak / step - 1e-9) * step);
}

// Envelope over the whole render: per column the span of its samples.
void draw_envelope(cairo_t* cr, const Box2& env, const std::vector<float>& lo,
                   const std::vector<float>& hi, const std::vector<char>& seen, long used,
                   double seconds) {
    double peak = 0;
    for (size_t c = 0; c < seen.size(); ++c)
        if (seen[c]) peak = std::max({peak, std::fabs(double(lo[c])), std::fabs(double(hi[c]))});
    const double range = amplitude_range(peak);
    frame_box(cr, env, "waveform (min/max envelope)", "time (s)", "amplitude");
    linear_axes(cr, env, 0, seconds, -range, range);
    auto env_y = [&](double v) { return env.y + env.h / 2 - v / range * env.h / 2; };
    cairo_set_source_rgb(cr, 0.1, 0.3, 0.7);
    for (int c = 0; c < used; ++c) {
        if (!seen[size_t(c)]) continue;
        const double x0 = env.x + env.w * c / used, x1 = env.x + env.w * (c + 1) / used;
        const double y0 = env_y(hi[size_t(c)]), y1 = env_y(lo[size_t(c)]);
        // At least one pixel each way, or a column whose samples are all equal, such as silence,
        // would have no area and vanish.
        cairo_rectangle(cr, x0, y0, std::max(x1 - x0, 1.0), std::max(y1 - y0, 1.0));
    }
    cairo_fill(cr);
    if (peak > 1) { // full scale, when the signal goes beyond it
        cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
        const double dash = 4;
        cairo_set_dash(cr, &dash, 1, 0);
        for (double v : {1.0, -1.0}) {
            cairo_move_to(cr, env.x, env_y(v));
            cairo_line_to(cr, env.x + env.w, env_y(v));
        }
        cairo_stroke(cr);
        // The context is shared with the panels drawn next, whose lines would otherwise be dashed.
        cairo_set_dash(cr, nullptr, 0, 0);
    }
}

// The amplitude range of the zoom: symmetric about 0 as the envelope's,
// unless the samples span less than a quarter of it (a slow signal, or one
// far from 0): then fitted to them, so that their shape shows.
std::pair<double, double> zoom_range(const std::vector<float>& v) {
    double lo = INFINITY, hi = -INFINITY;
    for (float x : v)
        if (std::isfinite(x)) {
            lo = std::min(lo, double(x));
            hi = std::max(hi, double(x));
        }
    // Without a finite sample the two bounds are still crossed, and a default range is used.
    if (!(lo <= hi)) return {-1, 1};
    const double range = amplitude_range(std::max(std::fabs(lo), std::fabs(hi)));
    // The symmetric axis is 2 * range high, so range / 2 is a quarter of it. Samples from 0.50 to
    // 0.52 have a range of 0.6; their span of 0.02 is below 0.3, so the axis becomes 0.498 to
    // 0.522. Equal samples keep the symmetric range, since a fitted one would have no height to
    // divide by.
    if (hi - lo >= range / 2 || hi == lo) return {-range, range};
    const double pad = (hi - lo) * 0.1;
    return {lo - pad, hi + pad};
}

// 10 ms sample by sample, from where the signal first changes.
void draw_zoom(cairo_t* cr, const Box2& zoom, const ZoomWindow& window, double rate) {
    const std::vector<float>& v = window.samples();
    const long len = window.length(), start = window.start();
    const bool active = window.active();
    const float first = window.first();
    const auto [y0, y1] = zoom_range(v);
    const double t0 = 1000.0 * double(start) / rate;
    const double zms = 1000.0 * double(std::max<long>(len, 1)) / rate;
    char ztitle[96];
    if (!active && first == 0)
        std::snprintf(ztitle, sizeof ztitle, "first %.3g ms (the render is silent)", zms);
    else if (!active)
        std::snprintf(ztitle, sizeof ztitle, "first %.3g ms (constant %.6g throughout)", zms,
                      double(first));
    else if (start == 0)
        std::snprintf(ztitle, sizeof ztitle, "first %.3g ms", zms);
    else
        std::snprintf(ztitle, sizeof ztitle, "%.3g ms from %.6g ms (where it starts to change)",
                      zms, t0);
    frame_box(cr, zoom, ztitle, "time (ms)", "amplitude");
    linear_axes(cr, zoom, t0, t0 + zms, y0, y1);
    cairo_set_source_rgb(cr, 0.1, 0.3, 0.7);
    cairo_set_line_width(cr, 1.2);
    // False while there is no previous finite sample to connect to, so a gap of NaN or infinite
    // samples stays a gap instead of being bridged by a straight line.
    bool pen = false;
    for (size_t i = 0; i < v.size(); ++i) {
        if (!std::isfinite(v[i])) {
            pen = false;
            continue;
        }
        // Positions follow the window's nominal length, not the number of samples it got: when the
        // change comes near the end of the signal, the trace stops short of the right edge. The
        // lower limit of 1 avoids dividing by 0 for a single sample.
        const double x = zoom.x + zoom.w * double(i) / double(std::max<long>(len - 1, 1));
        const double y = zoom.y + zoom.h - (double(v[i]) - y0) / (y1 - y0) * zoom.h;
        if (pen)
            cairo_line_to(cr, x, y);
        else
            cairo_move_to(cr, x, y);
        pen = true;
    }
    cairo_stroke(cr);
}

// Grid lines and labels at 1, 2 and 5 per decade.
void frequency_ticks(cairo_t* cr, const Box2& spec, double f0, double f1,
                     const std::function<double(double)>& fx) {
    // Covers whole decades around the range and skips what lies outside. For 11.7 Hz to 24 kHz the
    // first tick is 20 and the last 20k.
    for (int e = int(std::floor(std::log10(f0))); e <= int(std::ceil(std::log10(f1))); ++e)
        for (int m : {1, 2, 5}) {
            const double f = m * std::pow(10.0, e);
            if (f < f0 || f > f1) continue;
            const double x = fx(f);
            grid_line(cr, x, spec.y, x, spec.y + spec.h);
            char buf[16];
            if (f >= 1000)
                std::snprintf(buf, sizeof buf, "%gk", f / 1000);
            else
                std::snprintf(buf, sizeof buf, "%g", f);
            text_at(cr, buf, x, spec.y + spec.h + 4, 0.5, 0, 11);
        }
}

// The spectrum on a logarithmic frequency axis.
void draw_spectrum(cairo_t* cr, const Box2& spec, const std::vector<SpectrumBin>& bins,
                   const std::string& title) {
    frame_box(cr, spec, title, "frequency (Hz)", "level (dB re full-scale sine)");
    if (bins.empty()) {
        text_at(cr, "too short for a spectrum", spec.x + spec.w / 2, spec.y + spec.h / 2, 0.5, 0.5);
        return;
    }
    const double f0 = bins.front().freq, f1 = bins.back().freq;
    std::vector<double> dbs;
    for (const auto& b : bins)
        dbs.push_back(b.db);
    const LevelAxis axis = level_axis(dbs);
    const double top_db = axis.top, bottom_db = axis.bottom;
    // The logarithms are safe to take because the first bin is above 0 Hz; the factor 1.0001 keeps
    // the axis from having zero width.
    const double lf0 = std::log10(f0), lf1 = std::log10(std::max(f1, f0 * 1.0001));
    auto fx = [&](double f) { return spec.x + (std::log10(f) - lf0) / (lf1 - lf0) * spec.w; };
    auto dy = [&](double db) {
        return spec.y +
               (top_db - std::clamp(db, bottom_db, top_db)) / (top_db - bottom_db) * spec.h;
    };
    frequency_ticks(cr, spec, f0, f1, fx);
    // Runs downwards from the top, so the top always has a label even where the bottom is not a
    // whole number of steps away.
    for (double db = top_db; db >= bottom_db - 1e-9; db -= axis.step) {
        grid_line(cr, spec.x, dy(db), spec.x + spec.w, dy(db));
        text_at(cr, number_label(db, axis.step), spec.x - 4, dy(db), 1, 0.5, 11);
    }
    if (axis.silent) {
        text_at(cr, "silent: no energy in any bin", spec.x + spec.w / 2, spec.y + spec.h / 2, 0.5,
                0.5);
        return;
    }
    cairo_set_source_rgb(cr, 0.1, 0.3, 0.7);
    cairo_set_line_width(cr, 1.2);
    for (size_t i = 0; i < bins.size(); ++i) {
        if (i == 0)
            cairo_move_to(cr, fx(bins[i].freq), dy(bins[i].db));
        else
            cairo_line_to(cr, fx(bins[i].freq), dy(bins[i].db));
    }
    cairo_stroke(cr);
}

// Encodes the surface as PNG into `out`; releases the surface.
bool write_png(cairo_surface_t* surface, OutputFile& out, std::string& error) {
    cairo_surface_flush(surface);
    // Cairo's callback gets a single pointer, so this bundles what it needs. `failed` tells an
    // error of the output file, already described in `error`, from one of cairo's own.
    struct Sink {
        OutputFile& out;
        std::string& error;
        bool failed = false;
    } sink{out, error};
    const cairo_status_t st = cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* s = static_cast<Sink*>(closure);
            // After one failure nothing more is written, which also keeps the first error's text.
            if (!s->failed && !s->out.write(data, length, s->error)) s->failed = true;
            return s->failed ? CAIRO_STATUS_WRITE_ERROR : CAIRO_STATUS_SUCCESS;
        },
        &sink);
    // Order matters: the surface goes first, since cairo's static data may be reset only when no
    // cairo objects remain in use, and Fontconfig is shut down after cairo has let go of its
    // fonts.
    cairo_surface_destroy(surface);
    // The font caches live until the end otherwise; released, nothing is left allocated.
    cairo_debug_reset_static_data();
    FcFini();
    if (sink.failed) return false;
    if (st != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot draw the plot: ") + cairo_status_to_string(st);
        return false;
    }
    return true;
}

} // namespace

bool Plot::draw(OutputFile& out, const std::string& title, int width, int height,
                std::string& error) const {
    // If the surface cannot be created, cairo returns one in an error state and drawing on it does
    // nothing; the failure is reported by write_png.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.96, 0.96, 0.96);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(cr, 0, 0, 0);
    char sub[128];
    std::snprintf(sub, sizeof sub, "%ld samples at %g Hz (%.6g s)", total_, rate_,
                  double(total_) / rate_);
    text_at(cr, title, 16, 12, 0, 0, 15);
    text_at(cr, sub, width - 16.0, 12, 1, 0, 12);

    const double left = 80, right = 24, top = 64, gap_y = 70, bottom = 56, gap_x = 90;
    // Two rows of equal height share what the margins leave: at 800 pixels, (800 - 64 - 70 - 56) /
    // 2 = 305 each. The lower row is split 40 to 60 between zoom and spectrum.
    const double row = (height - top - gap_y - bottom) / 2;
    const Box2 env{left, top, width - left - right, row};
    const double bottom_w = width - left - right - gap_x;
    const Box2 zoom{left, top + row + gap_y, bottom_w * 0.4, row};
    const Box2 spec{left + bottom_w * 0.4 + gap_x, top + row + gap_y, bottom_w * 0.6, row};
    // An empty signal gets a time axis of one second, because linear_axes cannot draw a span of 0.
    const double seconds = total_ > 0 ? double(total_) / rate_ : 1.0;
    draw_envelope(cr, env, lo_, hi_, seen_, std::min<long>(columns, std::max<long>(total_, 1)),
                  seconds);
    draw_zoom(cr, zoom, zoom_, rate_);
    if (const std::string note = nonfinite_note(); !note.empty()) {
        cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
        text_at(cr, note, env.x + env.w / 2, env.y + 16, 0.5, 0, 13);
        cairo_set_source_rgb(cr, 0, 0, 0);
    }
    char stitle[96];
    std::snprintf(stitle, sizeof stitle, "spectrum (%d-point Hann, %ld frames averaged)", fft_size_,
                  frames_);
    draw_spectrum(cr, spec, spectrum(), stitle);
    // The context must be gone before write_png, which resets cairo's static data.
    cairo_destroy(cr);
    return write_png(surface, out, error);
}

// ------------------------------------------------------------ vx plot

namespace {

// Prints the reason and returns the exit status, so that each error path of plot_command is a
// single return.
int plot_failure(const std::string& why) {
    std::fprintf(stderr, "vx: %s\n", escaped(why).c_str());
    return 2;
}

// Empty strings mean "not given": parse_plot_args rejects that for `in` and `out`, and
// plot_command replaces an empty title by the input's name.
struct PlotArgs {
    std::string in, out, title;
    int width = 1200, height = 800;
};

bool set_plot_size(PlotArgs& p, const std::string& v, std::string& error) {
    // Each side read whole and in range: "4294967396x100" is not 100x100.
    const size_t x = v.find('x');
    const auto side = [&](const std::string& t) -> long {
        // The emptiness test is needed because all_of is true for no characters. Digits only also
        // rules out signs, spaces and a second x, as in "800x600x2".
        const bool digits = !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        });
        const auto n = digits ? to_integer(t) : std::nullopt;
        // 0 can stand for "unusable" since valid sides start at 100. `p` is changed only once both
        // sides are good.
        return n && *n >= 100 && *n <= 8000 ? *n : 0;
    };
    const long w = x == std::string::npos ? 0 : side(v.substr(0, x));
    const long h = x == std::string::npos ? 0 : side(v.substr(x + 1));
    if (!w || !h) {
        error = "--size is WIDTHxHEIGHT, each 100 to 8000, not '" + v + "'";
        return false;
    }
    p.width = int(w);
    p.height = int(h);
    return true;
}

bool parse_plot_args(const std::vector<std::string>& args, PlotArgs& p, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--out" || a == "--size" || a == "--title") {
            if (i + 1 >= args.size()) return error = a + " needs a value", false;
            // The next argument is taken as it is, even if it looks like an option. A repeated
            // option overwrites the earlier value.
            const std::string v = args[++i];
            if (a == "--out")
                p.out = v;
            else if (a == "--title")
                p.title = v;
            else if (!set_plot_size(p, v, error))
                return false;
        } else if (a.rfind("--", 0) == 0) {
            error = "unknown option '" + a + "'" + did_you_mean(a, {"--out", "--size", "--title"}) +
                    " (vx plot --help lists the options)";
            return false;
        } else if (p.in.empty()) {
            p.in = a;
        } else {
            return error = "plot takes one WAV file, not also '" + a + "'", false;
        }
    }
    if (p.in.empty())
        error = "plot needs a WAV file, for example: vx plot gendy.wav --out gendy.png";
    else if (p.out.empty())
        error = "plot needs --out FILE.png, or --out - for the spectrum as text";
    // Relies on the caller passing `error` in empty; text left from before would count as a
    // failure.
    return error.empty();
}

// Reads the first channel of `path` into a plot. A seekable file is
// streamed at the length its header gives (a damaged file may hold fewer
// samples: the rest of the picture stays empty). A pipe's header length
// cannot be trusted: it is read whole first, up to an hour at 768 kHz.
std::unique_ptr<Plot> read_plot_input(const std::string& path, std::string& error) {
    SoundReader f;
    if (!f.open(path, error)) return nullptr;
    constexpr long pipe_limit = 3600L * 768000;
    // Plot needs its total up front. A seekable file with a plausible count can be fed chunk by
    // chunk; otherwise the samples are collected in `all` until their number is known.
    const bool stream = f.seekable() && f.frames() >= 0 && f.frames() <= pipe_limit;
    std::unique_ptr<Plot> plot;
    if (stream) plot = std::make_unique<Plot>(f.frames(), double(f.rate()));
    std::vector<float> chunk(4096), all;
    for (;;) {
        const long got = f.read(chunk.data(), 4096, error);
        if (got < 0) return nullptr;
        if (got == 0) break;
        if (stream) {
            plot->add(chunk.data(), got);
            continue;
        }
        // Tested before the insertion, so the buffer never exceeds the limit of 2764800000
        // samples.
        if (long(all.size()) + got > pipe_limit) {
            error = "'" + path + "' is longer than an hour at 768 kHz";
            return nullptr;
        }
        all.insert(all.end(), chunk.begin(), chunk.begin() + got);
    }
    // Checked before a plot is returned, so an interrupted run ends with an error and not with a
    // picture.
    if (interrupted()) {
        error = interruption_text();
        return nullptr;
    }
    if (!stream) {
        plot = std::make_unique<Plot>(long(all.size()), double(f.rate()));
        plot->add(all.data(), long(all.size()));
    }
    return plot;
}

bool print_spectrum(const Plot& plot) {
    std::string text;
    for (const auto& b : plot.spectrum()) {
        char line[64];
        std::snprintf(line, sizeof line, "%.6f %.4f\n", b.freq, b.db);
        text += line;
    }
    // The flush forces buffered text out now, so that a failed write is noticed here while errno
    // still describes it. An empty spectrum prints nothing and succeeds.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

} // namespace

int plot_command(const std::vector<std::string>& args) {
    PlotArgs p;
    std::string error;
    if (!parse_plot_args(args, p, error)) return plot_failure(error);
    // Done before reading, so a bad output name is reported without first working through a long
    // file. Standard output needs no such check.
    if (p.out != "-" && !check_outputs({p.in}, {{NamedOutput::png, p.out, "--out"}}, error))
        return plot_failure(error);
    const std::unique_ptr<Plot> plot = read_plot_input(p.in, error);
    if (!plot) return plot_failure(error);
    if (p.out == "-") {
        if (print_spectrum(*plot)) return 0;
        end_on_closed_pipe(errno); // | head: quiet, as other tools
        return plot_failure(std::string("cannot write to standard output: ") +
                            std::strerror(errno));
    }
    if (const std::string note = plot->nonfinite_note(); !note.empty())
        std::fprintf(stderr, "vx: %s: %s\n", escaped(p.in).c_str(), note.c_str());
    OutputFile png;
    // Each step runs only if the one before succeeded, so a failed drawing is never committed. The
    // output is opened only after the input has been read in full.
    if (!png.open(p.out, error) ||
        !plot->draw(png, p.title.empty() ? p.in : p.title, p.width, p.height, error) ||
        !png.commit(error))
        return plot_failure(error);
    return 0;
}

} // namespace vxtool
