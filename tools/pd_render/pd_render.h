// Rendering inside Pure Data: writes a patch holding the box, runs Pd in
// batch mode on it and reads back what the box put out. The externals come
// from this build's pd directory (build/pd), or from $VX_PD_PATH.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Streams of a render in Pd. A fill writes the next n samples of an input
// from sample `index` on (calls come in order); a sink takes the next n
// samples of an output. Both false with a reason.
using PdFill = std::function<bool(float* out, long index, long n, std::string& error)>;
using PdSink = std::function<bool(const float* v, long n, std::string& error)>;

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
    // Inputs streamed piece by piece instead (signal inlet, fill).
    std::vector<std::pair<int, PdFill>> streams;
    // Where the output goes, piece by piece; into `out` when unset.
    PdSink on_output;
    // Samples done so far, about every 100 ms.
    std::function<void(long done, long total)> on_progress;
    // Polled at least every 100 ms while Pd runs: a reason to stop (Pd is
    // ended with SIGTERM), or null to go on.
    std::function<const char*()> stop;
};

// Renders `samples` samples, to `on_output` or else into `out`; false with
// a one-line reason when Pd cannot render what was asked, Pd failed or
// `stop` said so. Inputs and output stream through FIFOs: memory does not
// grow with the length. Nothing is left behind.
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
    std::vector<std::pair<int, PdFill>> streams{}; // inputs streamed instead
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
    std::function<bool(size_t box, const float* v, long n, std::string& error)> on_output;
    std::function<void(long done, long total)> on_progress;
    std::function<const char*()> stop;
};
bool pd_render_patch(const PdPatch& p, std::vector<std::vector<float>>& outs, std::string& error);
