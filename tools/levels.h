// The level report after a render: peak, RMS and DC in dBFS over the finite
// samples, and counts of samples beyond full scale and of NaN or infinite
// samples.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace vxtool {

class LevelMeter {
  public:
    void add(const float* v, long n) {
        for (long i = 0; i < n; ++i) {
            const double x = v[i];
            if (!std::isfinite(x)) {
                ++non_finite_;
                continue;
            }
            ++finite_;
            const double a = std::fabs(x);
            if (a > peak_) peak_ = a;
            if (a > 1.0) ++beyond_;
            sum_ += x;
            squares_ += x * x;
        }
    }
    long beyond_full_scale() const { return beyond_; }
    long non_finite() const { return non_finite_; }
    double peak() const { return peak_; }
    double rms() const { return finite_ ? std::sqrt(squares_ / double(finite_)) : 0.0; }
    double dc() const { return finite_ ? sum_ / double(finite_) : 0.0; }

    static std::string dbfs(double v) {
        if (!(v > 0)) return "-inf dBFS";
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f dBFS", 20.0 * std::log10(v));
        return buf;
    }
    // "peak -0.3 dBFS, RMS -4.8 dBFS, DC -40.1 dBFS (-0.00988), 0 beyond +-1, 0 NaN/inf"
    std::string report() const {
        char dc[40];
        std::snprintf(dc, sizeof dc, " (%+.3g)", this->dc());
        return "peak " + dbfs(peak_) + ", RMS " + dbfs(rms()) + ", DC " +
               dbfs(std::fabs(this->dc())) + dc + ", " + std::to_string(beyond_) + " beyond +-1, " +
               std::to_string(non_finite_) + " NaN/inf" +
               (finite_ > 0 && peak_ == 0 && !non_finite_
                    ? "; silent: every sample is 0 (see the box's arguments and inputs)"
                    : "");
    }
    // One warning line, or "" when every sample is finite and within full scale.
    std::string warning() const {
        if (!beyond_ && !non_finite_) return "";
        std::string w = "warning:";
        if (beyond_) {
            char buf[96];
            std::snprintf(buf, sizeof buf, " %ld samples beyond full scale (peak %.6g)", beyond_,
                          peak_);
            w += buf;
        }
        if (non_finite_)
            w += std::string(beyond_ ? "," : "") + " " + std::to_string(non_finite_) +
                 " NaN or infinite samples";
        return w;
    }

  private:
    double peak_ = 0, sum_ = 0, squares_ = 0;
    long finite_ = 0, beyond_ = 0, non_finite_ = 0;
};

} // namespace vxtool
