// The choices of a plot that do not need cairo: where its zoom looks and
// how its level axis is labelled. Pure, so that they are tested directly.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace vxtool {

// Levels at or below this are drawn on the floor of the spectrum (a bin
// with no power at all reads -400 dB).
constexpr double spectrum_floor_db = -200;

// The level axis of the spectrum: top and bottom in dB and the step of its
// labels, the largest of 20, 10, 5, 2 and 1 dB that gives at least four.
struct LevelAxis {
    double top, bottom, step;
    bool silent; // every bin on the floor
};

inline LevelAxis level_axis(const std::vector<double>& dbs) {
    double top = spectrum_floor_db;
    for (double d : dbs)
        top = std::max(top, d);
    LevelAxis a{};
    a.silent = top <= spectrum_floor_db;
    a.top = a.silent ? 0 : std::ceil((top + 5) / 10) * 10;
    double low = a.top;
    for (double d : dbs)
        if (d > spectrum_floor_db) low = std::min(low, d);
    // At most 140 dB shown; less when the spectrum spans less, at least 20
    // dB, never below the floor.
    a.bottom = a.silent ? -140 : std::max(a.top - 140, std::floor((low - 5) / 20) * 20);
    a.bottom = std::max(std::min(a.bottom, a.top - 20), spectrum_floor_db);
    a.step = 1;
    for (double step : {20.0, 10.0, 5.0, 2.0})
        if (std::floor((a.top - a.bottom) / step + 1e-9) + 1 >= 4) {
            a.step = step;
            break;
        }
    return a;
}

// The zoom: `length` samples as they are, from a tenth of its length before
// the first sample that differs from the first one (the start of the render
// when that comes early, or when no sample differs), so that sparse impulses
// and late onsets show. Fed sample by sample; keeps only its window.
class ZoomWindow {
  public:
    explicit ZoomWindow(long length)
        : length_(std::max(0L, length)), lead_len_(length_ / 10), lead_(size_t(lead_len_)) {
        samples_.reserve(size_t(length_));
    }
    void add(float x) {
        if (seen_ == 0) first_ = x;
        if (!active_ && seen_ > 0 && std::isfinite(x) && !(x == first_)) {
            active_ = true;
            if (seen_ >= length_) {
                // The lead ring, oldest first: the samples just before this one.
                const long kept = lead_len_ ? std::min(lead_len_, seen_) : 0;
                samples_.clear();
                for (long j = seen_ - kept; j < seen_; ++j)
                    samples_.push_back(lead_[size_t(j % lead_len_)]);
                start_ = seen_ - kept;
            }
        }
        if (!active_ && lead_len_ > 0) lead_[size_t(seen_ % lead_len_)] = x;
        const bool keep = active_ || seen_ < length_; // else still constant past the window
        ++seen_;
        if (keep && long(samples_.size()) < length_) samples_.push_back(x);
    }
    const std::vector<float>& samples() const { return samples_; }
    long length() const { return length_; }
    long start() const { return start_; }   // index of samples()[0]
    bool active() const { return active_; } // some sample differs from the first
    float first() const { return first_; }

  private:
    long length_, lead_len_, start_ = 0, seen_ = 0;
    std::vector<float> lead_, samples_;
    float first_ = 0;
    bool active_ = false;
};

} // namespace vxtool
