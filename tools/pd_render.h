// Rendering inside Pure Data: writes a patch holding the box, runs Pd in
// batch mode on it and reads back what the box put out. The externals come
// from this build's pd directory (build/pd), or from $VX_PD_PATH.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct PdRender {
    std::string box;   // box text, for example "vx.dust~ 50" or "vx.gendy1~ 5 @ampdist 2"
    double sr = 44100; // Pd's sample rate (-r), a whole number of Hz
    int vs = 64;       // vector size, a power of two ([block~])
    long samples = 0;  // samples to record
    // Signal inlet index and its samples from the first on (zeros after the end).
    std::vector<std::pair<int, std::vector<float>>> inputs;
    // Time in seconds and message: "float V [INLET]", "int V [INLET]",
    // "seed N", or an attribute setting "NAME V" (also "@NAME V"). Times
    // must fall on a 64-sample boundary, where Pd delivers messages.
    std::vector<std::pair<double, std::string>> messages;
    // Console lines of the objects, as Pd printed them; none when unset.
    std::function<void(const std::string&)> on_console;
};

// Fills `out` with `samples` samples; false with a one-line reason when Pd
// cannot render what was asked, or Pd failed.
bool pd_render(const PdRender& r, std::vector<float>& out, std::string& error);

// Several boxes in one patch, created in order, each with its own inputs
// and messages and each recorded. Boxes with `deleted_at` >= 0 are deleted
// at that time (seconds, on a 64-sample boundary) while DSP runs; their
// output is zero from there.
struct PdPatchBox {
    std::string box;
    std::vector<std::pair<int, std::vector<float>>> inputs;
    std::vector<std::pair<double, std::string>> messages;
    double deleted_at = -1;
};
struct PdPatch {
    std::vector<PdPatchBox> boxes;
    double sr = 44100;
    int vs = 64;
    long samples = 0;
    // Up-sampling of the subpatch ([block~ VS 1 U]): the boxes run at U times
    // Pd's rate `sr` and `samples` counts their samples. Messages and
    // deletions need U = 1.
    int upsample = 1;
    std::function<void(const std::string&)> on_console;
};
bool pd_render_patch(const PdPatch& p, std::vector<std::vector<float>>& outs, std::string& error);
