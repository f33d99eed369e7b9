// Where a render's samples go: a WAV file (32-bit float, 16- or 24-bit PCM;
// RF64 when the data would pass 4 GiB; tools/wav.h) or text on standard
// output.
//
// A regular file (or a new name) is written under a temporary name in its
// directory and renamed over the target when complete, so a failed render
// leaves the old file as it was. A symbolic link is followed to the file it
// names. Anything else that exists (a device such as /dev/null, a FIFO, a
// terminal) is opened and written straight through. On Windows the
// temporary file is renamed over the target the same way; links and devices
// are not told apart. Writers clean up in
// their destructors: one that is destroyed before finish() removes its
// temporary file.
#pragma once

#include "tools/wav.h"

#include <memory>
#include <string>
#include <vector>

namespace vxtool {

class SampleWriter {
  public:
    virtual ~SampleWriter() = default;
    // False with a reason on a write error (or an interruption).
    virtual bool write(const float* samples, long n, std::string& error) = 0;
    // Completes the output (header, rename); false with a reason.
    virtual bool finish(std::string& error) = 0;
};

struct OutputSpec {
    std::string path; // "-" for text on standard output
    SampleFormat format = SampleFormat::float32;
    long header_rate = 44100; // the rate the WAV header states
    long frames = 0;          // every sample that will be written
};

// Opens the output before the render starts; null with a reason.
std::unique_ptr<SampleWriter> open_output(const OutputSpec& spec, std::string& error);

// Any other file (a plot) by the same rules: written under a temporary
// name and renamed by commit(), or straight through to a device or FIFO.
// Destroyed uncommitted, it removes its temporary file.
class OutputFile {
  public:
    OutputFile();
    ~OutputFile();
    bool open(const std::string& path, std::string& error);
    bool write(const void* p, size_t n, std::string& error);
    bool commit(std::string& error);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The files one call writes, each with the option that names it.
struct NamedOutput {
    enum Kind { wav, png } kind;
    std::string path;   // "-" for text on standard output (WAV outputs only)
    std::string option; // "--out", "--plot"
};

// The one guard for every file the tool writes, run before anything is
// written: an output that is one of the call's inputs or another of its
// outputs (the same file: device and inode when it exists, else the same
// absolute path after links) is refused, and so is a name whose extension
// is not its format's (.wav, .png, in any case; a WAV name may have none).
// Devices and FIFOs are streams: any name, and never the same file as
// another. False with a one-line reason.
bool check_outputs(const std::vector<std::string>& inputs, const std::vector<NamedOutput>& outputs,
                   std::string& error);

// After a failed write to standard output: when its reader has gone (EPIPE),
// ends the process as a closed pipe ends command-line tools, by SIGPIPE and
// without a word (where there is no SIGPIPE, with exit code 141 quietly);
// otherwise returns, for the caller to report the failure.
void end_on_closed_pipe(int error_number);

// Makes sure descriptors 0, 1 and 2 are open, so that files the tool opens
// never land on them; a closed standard output stays unwritable.
void guard_standard_descriptors();

} // namespace vxtool
