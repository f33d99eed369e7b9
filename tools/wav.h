// Sound files as the renderers read and write them, with no library behind
// them, so that every build (the Windows renderer too) has the same code.
//
// Written: mono WAV, 32-bit float or 16-/24-bit PCM, with only the fmt,
// fact (float) and data chunks; RF64 when the data would pass 4 GiB.
// PCM is clipped at full scale, and NaN is written as 0.
//
// Read: the first channel of a WAV (RIFF or RF64, PCM 8 to 32 bits, float
// 32 or 64 bits, plain or extensible fmt) or AU file, sequentially, so a
// pipe works as well as a file; integers are scaled to [-1, 1).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vxtool {

enum class SampleFormat { float32, pcm16, pcm24 };
const char* format_name(SampleFormat f);
bool parse_format(const std::string& name, SampleFormat& f);
int bytes_per_sample(SampleFormat f);

// Whether `frames` samples need RF64 (the RIFF sizes are 32-bit).
bool needs_rf64(long frames, SampleFormat f);
// The header, written before the data: the length is known before a render
// starts, so devices and pipes get a complete file too.
std::vector<unsigned char> wav_header(long frames, SampleFormat f, long rate, bool rf64);
// Appends n samples in the format, little-endian.
void encode_samples(const float* v, long n, SampleFormat f, std::vector<unsigned char>& out);

class SoundReader {
  public:
    static constexpr int max_channels = 4096;

    SoundReader() = default;
    ~SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;

    // Opens the file and reads its header; false with a reason.
    bool open(const std::string& path, std::string& error);
    // Reads up to n samples of the first channel; the count read (0 at the
    // end of the data), or -1 with a reason.
    long read(float* out, long n, std::string& error);
    int rate() const { return rate_; }
    int channels() const { return channels_; }
    // The samples the header announces, or -1 where it leaves the length open.
    long frames() const;
    // Whether the file can be positioned (a regular file; not a pipe).
    bool seekable() const { return seekable_; }

  private:
    enum Encoding { unsigned8, signed_int, ieee_float };
    bool read_bytes(void* p, size_t n, std::string& error);
    bool skip(uint64_t n, std::string& error);
    bool wav_header(bool rf64, std::string& error);
    bool au_header(std::string& error);
    float sample(const unsigned char* p) const;

    FILE* f_ = nullptr;
    std::string path_;
    int rate_ = 0, channels_ = 0, width_ = 0; // width in bytes
    Encoding encoding_ = signed_int;
    bool big_endian_ = false;
    bool seekable_ = false;
    uint64_t left_ = 0; // data bytes still to read (UINT64_MAX: up to the end)
    std::vector<unsigned char> frames_;
};

} // namespace vxtool
