/*
 * Builds the headers and sample bytes of mono WAV files, and decodes the first channel of WAV and
 * AU files to floats. For writing, wav_header and encode_samples only fill byte vectors; neither
 * touches a file. For reading, open() picks a header parser by the first four bytes, and the
 * parser sets encoding, width, channels and left_, the count of data bytes remaining. read() then
 * takes whole frames from the stream and lowers left_. open() must succeed before read() or
 * frames(), which divide by the frame size. Its error string must come in empty, since text
 * already there is taken as the failure's reason.
 */
#include "tools/wav.h"

#include "tools/interrupt.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

namespace vxtool {

const char* format_name(SampleFormat f) {
    switch (f) {
    case SampleFormat::float32:
        return "float";
    case SampleFormat::pcm16:
        return "pcm16";
    case SampleFormat::pcm24:
        return "pcm24";
    }
    return "?";
}

// Matches the exact spelling from format_name, so the two cannot drift apart, but a new format
// must join this list too. On failure f keeps its old value.
bool parse_format(const std::string& name, SampleFormat& f) {
    for (SampleFormat c : {SampleFormat::float32, SampleFormat::pcm16, SampleFormat::pcm24})
        if (name == format_name(c)) {
            f = c;
            return true;
        }
    return false;
}

int bytes_per_sample(SampleFormat f) {
    return f == SampleFormat::pcm16 ? 2 : f == SampleFormat::pcm24 ? 3 : 4;
}

// With pcm16 the last count that still fits plain RIFF is 2147483615 frames: twice that plus 64 is
// 4294967294. The product is taken in 64 bits because long may have only 32.
bool needs_rf64(long frames, SampleFormat f) {
    // Header, data and pad byte must stay below 4 GiB.
    return uint64_t(frames) * uint64_t(bytes_per_sample(f)) + 64 > 0xffffffffull;
}

// ------------------------------------------------------------ writing

namespace {

// Writes the low 16 bits, low byte first: 0x1234 becomes 34 12. The wider writers build on this,
// low half first.
void put16(std::vector<unsigned char>& b, uint32_t v) {
    b.push_back(v & 0xff);
    b.push_back((v >> 8) & 0xff);
}
void put32(std::vector<unsigned char>& b, uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
void put64(std::vector<unsigned char>& b, uint64_t v) {
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
}
void tag(std::vector<unsigned char>& b, const char* t) {
    b.insert(b.end(), t, t + 4);
}

// PCM from a float: scaled to 32 bits in float arithmetic, clipped, rounded
// to the nearest integer (ties to even), then the top `bits` kept.
int32_t pcm_word(float x, int bits) {
    const float scaled = x * 2147483648.0f;
    int32_t v;
    // NaN has to be caught first: it fails both range tests and would reach lrintf, whose result
    // is then unspecified. The range tests keep out values that do not fit 32 bits.
    if (std::isnan(x))
        v = 0;
    else if (double(scaled) >= 2147483647.0)
        v = INT32_MAX;
    else if (double(scaled) <= -2147483648.0)
        v = INT32_MIN;
    else
        v = int32_t(std::lrintf(scaled));
    // The shift rounds down, not towards zero. For 16 bits, 0.5 gives 1073741824 >> 16 = 16384,
    // 1.0 clips to 32767 and -1.0 gives -32768.
    return v >> (32 - bits);
}

} // namespace

// PCM has the 16-byte fmt chunk; float the 18-byte one with its empty
// extension and a fact chunk, as the format asks for non-PCM data.
std::vector<unsigned char> wav_header(long frames, SampleFormat f, long rate, bool rf64) {
    const uint32_t width = uint32_t(bytes_per_sample(f));
    const bool is_float = f == SampleFormat::float32;
    const uint64_t data = uint64_t(frames) * width;
    // An odd data length arises only with pcm24 and an odd frame count. The pad byte is counted in
    // the RIFF size but not in the data chunk's size, and neither this function nor encode_samples
    // emits it.
    const uint64_t pad = data & 1;
    const uint32_t fmt_size = is_float ? 18 : 16;
    // Counts all that follows the RIFF size field. Three pcm24 frames give 4 + 8 + 16 + 8 + 9 + 1
    // = 46.
    const uint64_t riff =
        4 + (rf64 ? 8 + 28 : 0) + 8 + fmt_size + (is_float ? 12 : 0) + 8 + data + pad;
    std::vector<unsigned char> h;
    h.reserve(80);
    tag(h, rf64 ? "RF64" : "RIFF");
    put32(h, rf64 ? 0xffffffffu : uint32_t(riff));
    tag(h, "WAVE");
    // In RF64 the 32-bit size fields hold 0xffffffff and the true sizes stand here, ahead of the
    // other chunks. The 28 bytes are three 64-bit values and an empty table's 32-bit count.
    if (rf64) {
        tag(h, "ds64");
        put32(h, 28);
        put64(h, riff);
        put64(h, data);
        put64(h, uint64_t(frames));
        put32(h, 0);
    }
    tag(h, "fmt ");
    put32(h, fmt_size);
    put16(h, is_float ? 3 : 1);
    put16(h, 1);
    put32(h, uint32_t(rate));
    put32(h, uint32_t(rate) * width);
    put16(h, width);
    put16(h, width * 8);
    if (is_float) {
        put16(h, 0);
        tag(h, "fact");
        put32(h, 4);
        // A frame count beyond 32 bits is replaced by the marker; ds64 carries the real one.
        put32(h, rf64 && uint64_t(frames) > 0xffffffffull ? 0xffffffffu : uint32_t(frames));
    }
    tag(h, "data");
    put32(h, rf64 ? 0xffffffffu : uint32_t(data));
    return h;
}

void encode_samples(const float* v, long n, SampleFormat f, std::vector<unsigned char>& out) {
    const int width = bytes_per_sample(f);
    out.reserve(out.size() + size_t(n) * size_t(width));
    for (long i = 0; i < n; ++i) {
        uint32_t w;
        // The float's bit pattern is copied into an integer so that the shifts below give
        // little-endian bytes on any host. Negative PCM words keep their two's complement low
        // bytes.
        if (f == SampleFormat::float32)
            std::memcpy(&w, &v[i], 4);
        else
            w = uint32_t(pcm_word(v[i], width * 8));
        for (int b = 0; b < width; ++b)
            out.push_back((w >> (8 * b)) & 0xff);
    }
}

// ------------------------------------------------------------ reading

namespace {

uint64_t le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}
uint64_t be(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

} // namespace

SoundReader::~SoundReader() {
    if (f_ && f_ != stdin) std::fclose(f_);
}

// False at the end of the file (error empty) or on a failure (error set).
bool SoundReader::read_bytes(void* p, size_t n, std::string& error) {
    char* at = static_cast<char*>(p);
    while (n > 0) {
        const size_t got = std::fread(at, 1, n, f_);
        at += got;
        n -= got;
        if (n == 0) break;
        if (interrupted()) {
            error = interruption_text();
            return false;
        }
        // A signal that does not ask for a stop merely interrupted the read. The error flag stays
        // set until cleared, and the bytes already received are kept by at and n.
        if (std::ferror(f_) && errno == EINTR) {
            std::clearerr(f_);
            continue;
        }
        if (std::ferror(f_))
            error = "cannot read input file '" + path_ + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

// Reads and discards instead of seeking, so it works on a pipe and notices a file that ends too
// early.
bool SoundReader::skip(uint64_t n, std::string& error) {
    unsigned char buf[4096];
    while (n > 0) {
        const size_t part = size_t(std::min<uint64_t>(n, sizeof buf));
        if (!read_bytes(buf, part, error)) return false;
        n -= part;
    }
    return true;
}

bool SoundReader::open(const std::string& path, std::string& error) {
    path_ = path;
    for (;;) {
        f_ = std::fopen(path.c_str(), "rb");
        // Opening can itself be interrupted by a signal; it is retried unless the user asked to
        // stop.
        if (f_ || errno != EINTR || interrupted()) break;
    }
    if (!f_) {
        error = interrupted() ? interruption_text()
                              : "cannot read input file '" + path + "': " + std::strerror(errno);
        return false;
    }
    unsigned char magic[4];
    const bool got = read_bytes(magic, 4, error);
    if (got && (!std::memcmp(magic, "RIFF", 4) || !std::memcmp(magic, "RF64", 4))) {
        // The second letter tells RF64 from RIFF.
        if (!wav_header(magic[1] == 'F', error)) return false;
    } else if (got && !std::memcmp(magic, ".snd", 4)) {
        if (!au_header(error)) return false;
    } else {
        if (error.empty()) error = "cannot read input file '" + path + "': not a WAV or AU file";
        return false;
    }
    // Also catches a header without a usable format, which leaves width_ at 0, and rates or
    // channel counts of 2^31 and more, which turn negative as int. Past this point the frame size
    // is never zero.
    if (!(width_ >= 1 && width_ <= 8) || channels_ < 1 || rate_ < 1) {
        error = "cannot read input file '" + path + "': unsupported sample format";
        return false;
    }
    if (channels_ > max_channels) {
        error = "input file '" + path + "' has " + std::to_string(channels_) + " channels";
        return false;
    }
    // A seek by zero moves nothing but fails on a pipe.
    seekable_ = std::fseek(f_, 0, SEEK_CUR) == 0;
    return true;
}

// Computed from left_, so it describes the whole file only between open() and the first read(). An
// incomplete last frame is not counted.
long SoundReader::frames() const {
    if (left_ == UINT64_MAX) return -1;
    const uint64_t n = left_ / (uint64_t(width_) * uint64_t(channels_));
    return n > uint64_t(LONG_MAX) ? -1 : long(n);
}

namespace {

// False with `why`, unless a read failure has already given the reason.
bool fault(std::string& error, const std::string& why) {
    if (error.empty()) error = why;
    return false;
}

// The fmt chunk's fields, and ds64's data size (RF64).
struct WavFields {
    // The zeros stand for "not seen": without a fmt chunk before the data, no encoding matches and
    // open() refuses the file.
    int format = 0, channels = 0, rate = 0, bits = 0;
    uint64_t rf64_data = 0;
};

// The caller passes only "fmt " or "ds64" chunks, so the first letter of id is enough. Both need
// 16 bytes for the fields read here; a shorter chunk is ignored.
void read_fields(const unsigned char* id, const std::vector<unsigned char>& body, uint64_t size,
                 WavFields& w) {
    if (size < 16) return;
    if (id[0] == 'd') {
        w.rf64_data = le(&body[8], 8);
        return;
    }
    w.format = int(le(&body[0], 2));
    w.channels = int(le(&body[2], 2));
    w.rate = int(le(&body[4], 4));
    w.bits = int(le(&body[14], 2));
    // An extensible fmt chunk holds the real format code in the first two bytes of its subformat,
    // at offset 24; hence the minimum of 26.
    if (w.format == 0xFFFE && size >= 26) w.format = int(le(&body[24], 2)); // extensible
}

} // namespace

// The chunks up to "data": fmt (and ds64) read, every other one skipped.
bool SoundReader::wav_header(bool rf64, std::string& error) {
    const std::string bad = "cannot read input file '" + path_ + "': ";
    unsigned char h[8];
    // These eight bytes are the RIFF size, which is ignored, and the form type.
    if (!read_bytes(h, 8, error) || std::memcmp(h + 4, "WAVE", 4))
        return fault(error, bad + "not a WAV file");
    WavFields w;
    for (;;) {
        if (!read_bytes(h, 8, error)) return fault(error, bad + "no sample data");
        const uint64_t size = le(h + 4, 4);
        if (!std::memcmp(h, "data", 4)) {
            // The ds64 size replaces only the 0xffffffff marker, and only if ds64 came before this
            // chunk.
            left_ = rf64 && size == 0xffffffffu ? w.rf64_data : size;
            break;
        }
        const bool known = !std::memcmp(h, "fmt ", 4) || (rf64 && !std::memcmp(h, "ds64", 4));
        // The limit bounds the allocation below, whatever size the file claims.
        if (!known || size > 4096) {
            // Chunks are padded to even length: a size of 5 takes 6 bytes. The sum is 64-bit and
            // cannot wrap.
            if (!skip(size + (size & 1), error)) return fault(error, bad + "no sample data");
            continue;
        }
        std::vector<unsigned char> body(size_t(size + (size & 1)));
        if (!read_bytes(body.data(), body.size(), error))
            return fault(error, bad + "truncated header");
        read_fields(h, body, size, w);
    }
    channels_ = w.channels;
    rate_ = w.rate;
    // Rounds up to whole bytes, so 20-bit samples take 3.
    width_ = (w.bits + 7) / 8;
    if (w.format == 3 && (w.bits == 32 || w.bits == 64))
        encoding_ = ieee_float;
    else if (w.format == 1 && w.bits == 8)
        encoding_ = unsigned8;
    else if (w.format == 1 && w.bits >= 16 && w.bits <= 32)
        encoding_ = signed_int;
    else
        width_ = 0; // refused by open()
    return true;
}

bool SoundReader::au_header(std::string& error) {
    unsigned char h[20];
    if (!read_bytes(h, 20, error)) {
        if (error.empty()) error = "cannot read input file '" + path_ + "': truncated header";
        return false;
    }
    big_endian_ = true;
    // The offset counts from the start of the file, of which 24 bytes are consumed by now: an
    // offset of 32 leaves 8 to skip.
    const uint64_t offset = be(h, 4), size = be(h + 4, 4), encoding = be(h + 8, 4);
    rate_ = int(be(h + 12, 4));
    channels_ = int(be(h + 16, 4));
    left_ = size == 0xffffffffu ? UINT64_MAX : size;
    // Encodings 2 to 5: 8- to 32-bit integers; 6 and 7: float and double.
    if (encoding >= 2 && encoding <= 5) {
        encoding_ = signed_int;
        width_ = int(encoding) - 1;
    } else if (encoding == 6 || encoding == 7) {
        encoding_ = ieee_float;
        width_ = encoding == 6 ? 4 : 8;
    }
    if (offset <= 24 || skip(offset - 24, error)) return true;
    if (error.empty()) error = "cannot read input file '" + path_ + "': truncated header";
    return false;
}

float SoundReader::sample(const unsigned char* p) const {
    const uint64_t w = big_endian_ ? be(p, width_) : le(p, width_);
    if (encoding_ == ieee_float) {
        if (width_ == 8) {
            double d;
            std::memcpy(&d, &w, 8);
            return float(d);
        }
        const uint32_t w32 = uint32_t(w);
        float v;
        std::memcpy(&v, &w32, 4);
        return v;
    }
    const int bits = 8 * width_;
    // Unsigned bytes are centred on 128: 0 gives -1, 128 gives 0 and 255 gives 0.9921875.
    if (encoding_ == unsigned8) return float((double(w) - 128.0) / 128.0);
    const int shift = 64 - bits;
    // Moves the sample's sign bit to the top and back down to extend it. The 16-bit word 0xC000
    // becomes -16384, and dividing by 32768 gives -0.5.
    const int64_t s = int64_t(w << shift) >> shift;
    return float(double(s) / double(uint64_t(1) << (bits - 1)));
}

// May return fewer than n samples while more remain, so callers repeat until 0. Stereo 16-bit
// frames have 4 bytes, which caps one call at 262144.
long SoundReader::read(float* out, long n, std::string& error) {
    const size_t frame = size_t(width_) * size_t(channels_);
    const uint64_t available = left_ / frame;
    // At most 1 MiB of frames at a time, however many channels: the memory
    // of a read does not grow with the file's width.
    const uint64_t cap = std::max<uint64_t>(1, (uint64_t(1) << 20) / frame);
    const long want = long(std::min({uint64_t(n), available, cap}));
    if (want <= 0) return 0;
    frames_.resize(size_t(want) * frame);
    size_t got = 0;
    while (got < frames_.size()) {
        const size_t r = std::fread(frames_.data() + got, 1, frames_.size() - got, f_);
        got += r;
        if (got == frames_.size()) break;
        if (interrupted()) {
            error = interruption_text();
            return -1;
        }
        if (std::ferror(f_) && errno == EINTR) {
            std::clearerr(f_);
            continue;
        }
        break; // the end of the file, or a read error: then no more data
    }
    // Drops a frame cut off by the end of the file.
    const long frames = long(got / frame);
    // Each call gets the start of a frame, which is where the first channel lies.
    for (long i = 0; i < frames; ++i)
        out[i] = sample(&frames_[size_t(i) * frame]);
    // A short read ends the data for good: the next call returns 0 without touching the file.
    left_ = frames < want ? 0 : left_ - uint64_t(frames) * frame;
    return frames;
}

} // namespace vxtool
