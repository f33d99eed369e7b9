// Pictures of a render: a min/max envelope of the whole waveform, a zoom on
// its first milliseconds, and the averaged magnitude spectrum (Hann window,
// half-overlapping frames, FFTW) on a logarithmic frequency axis in dB,
// drawn with cairo into a PNG file. Fed vector by vector, so a long render
// needs no more memory than a short one.
#pragma once

#include "tools/output.h"
#include "tools/plot_axes.h"

#include <memory>
#include <string>
#include <vector>

namespace vxtool {

extern const char* const plot_usage;

struct SpectrumBin {
    double freq; // Hz, the bin's centre
    double db;   // dB relative to a full-scale sine
};

class Plot {
  public:
    // `total`: the number of samples that will be added.
    Plot(long total, double rate);
    ~Plot();
    void add(const float* v, long n);
    // The averaged spectrum of what was added (bins 1 to N/2).
    std::vector<SpectrumBin> spectrum() const;
    // What the pictures leave out, such as "all 5000 samples are NaN"; empty
    // when every sample is finite.
    std::string nonfinite_note() const;
    // Draws the PNG into `out` (opened, not yet committed); false with a reason.
    bool draw(OutputFile& out, const std::string& title, int width, int height,
              std::string& error) const;

  private:
    void frame();
    long total_, added_ = 0;
    double rate_;
    // envelope: per column the min and max of its samples
    static constexpr int columns = 2048;
    std::vector<float> lo_, hi_;
    std::vector<char> seen_;
    ZoomWindow zoom_;        // 10 ms from where the signal starts to change
    long nan_ = 0, inf_ = 0; // samples left out of the pictures
    // spectrum
    int fft_size_;
    std::vector<double> window_, ring_, power_;
    long ring_fill_ = 0, frames_ = 0;
    struct Fft;
    std::unique_ptr<Fft> fft_;
};

// `vx plot FILE.wav --out FILE.png` (or `--out -` for the spectrum as text).
int plot_command(const std::vector<std::string>& args);

} // namespace vxtool
