// Test signals for the inlets of a render: constants, periodic waves at a
// level, an impulse, noise, a ramp over the render, or a WAV file read
// while the render runs (never more of it than the render needs).
#pragma once

#include "core/rng/rng.h"
#include "tools/wav.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vxtool {

// The valid forms, for help texts and errors.
extern const char* const source_forms;

class Source {
  public:
    enum Kind { constant, sine, saw, square, phasor, impulse, noise, line, file };

    // Parses SOURCE for a render of `total` samples at `rate`; null with a
    // reason. A file is opened here and its rate checked against `rate`.
    static std::unique_ptr<Source> parse(const std::string& text, double rate, int64_t total,
                                         std::string& error);
    // The file a SOURCE text names, or "" for a test signal.
    static std::string file_of(const std::string& text);
    // Fills the next n samples, starting at sample `index` (calls come in order).
    bool fill(float* out, int64_t index, long n, std::string& error);

  private:
    Source() = default;
    bool set_form(Kind kind, int required, int optional, const std::vector<std::string>& parts,
                  std::string& error);
    bool open_file(const std::string& path, const std::string& text, std::string& error);
    Kind kind_ = constant;
    double value_ = 0, amp_ = 1, to_ = 0; // constant or frequency; level; line end
    double rate_ = 44100;
    int64_t total_ = 0;
    rng_state rng_{};
    SoundReader file_;
    bool file_ended_ = false;
};

} // namespace vxtool
