#include "tools/output.h"

#include "tools/interrupt.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

bool parse_format(const std::string& name, SampleFormat& f) {
    for (SampleFormat c : {SampleFormat::float32, SampleFormat::pcm16, SampleFormat::pcm24})
        if (name == format_name(c)) {
            f = c;
            return true;
        }
    return false;
}

void guard_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // Read-only on purpose: a write to a closed standard output still fails.
            const int n = open("/dev/null", O_RDONLY);
            if (n >= 0 && n != fd) {
                dup2(n, fd);
                close(n);
            }
        }
}

namespace {

int bytes_per_sample(SampleFormat f) {
    return f == SampleFormat::pcm16 ? 2 : f == SampleFormat::pcm24 ? 3 : 4;
}

std::string describe_errno(int e) {
    return std::strerror(e);
}

// Writes all of a buffer to a descriptor; EINTR retries unless a signal
// asked the tool to stop.
bool write_all(int fd, const char* p, size_t n, int& err) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR && !interrupted()) continue;
            err = errno;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

// ------------------------------------------------------------ target

// A temporary file next to the target, removed unless committed.
struct TempFile {
    std::string path;
    ~TempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

std::string dir_of(const std::string& p) {
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

// Follows symbolic links by hand, so that a link to a file that does not
// exist yet names that file. Fails on loops and unreadable components.
bool final_path(const std::string& path, std::string& out, std::string& error) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                out = p;
                return true;
            }
            error = describe_errno(errno);
            return false;
        }
        if (!S_ISLNK(st.st_mode)) {
            out = p;
            return true;
        }
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) {
            error = describe_errno(errno);
            return false;
        }
        const std::string link(buf.data(), size_t(n));
        p = link[0] == '/' ? link : dir_of(p) + "/" + link;
    }
    error = describe_errno(ELOOP);
    return false;
}

// The opened target: a descriptor, and for regular files the temporary
// file to rename over `final` when complete.
struct Target {
    int fd = -1;
    TempFile temp;
    std::string final;
    bool streaming = false; // a device, FIFO or terminal, written straight through
    ~Target() {
        if (fd >= 0) ::close(fd);
    }
    bool commit(std::string& error) {
        const int fd_now = fd;
        fd = -1;
        if (::close(fd_now) != 0 && !streaming) {
            error = describe_errno(errno);
            return false;
        }
        if (streaming) return true;
        if (::rename(temp.path.c_str(), final.c_str()) != 0) {
            error = describe_errno(errno);
            return false;
        }
        temp.path.clear();
        return true;
    }
};

bool open_target(const std::string& path, Target& t, std::string& error) {
    const std::string prefix = "cannot write to '" + path + "': ";
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "output path '" + path + "' is a directory";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // Opened through the path itself, so /dev/stdout and /proc links work.
            for (;;) {
                t.fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                if (t.fd >= 0 || errno != EINTR || interrupted()) break;
            }
            if (t.fd < 0) {
                error = interrupted() ? interruption_text() : prefix + describe_errno(errno);
                return false;
            }
            t.streaming = true;
            return true;
        }
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) {
            error = prefix + describe_errno(errno);
            return false;
        }
        t.final = real;
        std::free(real);
    } else if (errno == ENOENT) {
        if (!final_path(path, t.final, error)) {
            error = prefix + error;
            return false;
        }
    } else {
        error = prefix + describe_errno(errno);
        return false;
    }
    std::string pattern = dir_of(t.final) + "/.vx-XXXXXX";
    t.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (t.fd < 0) {
        error = prefix + describe_errno(errno);
        return false;
    }
    t.temp.path = pattern;
    // mkstemp makes the file private: a replaced file keeps its mode, a new
    // one gets the usual permissions.
    struct stat old;
    if (::stat(t.final.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(t.fd, old.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(t.fd, 0666 & ~mask);
    }
    return true;
}

// ------------------------------------------------------------ WAV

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

// The header, written before the data: the length is known before the
// render starts, so devices and pipes get a complete file too. PCM has the
// 16-byte fmt chunk; float has the 18-byte one with its empty extension and
// a fact chunk, as the format asks for non-PCM data. No other chunks.
std::vector<unsigned char> wav_header(long frames, SampleFormat f, long rate, bool rf64) {
    const uint32_t width = uint32_t(bytes_per_sample(f));
    const bool is_float = f == SampleFormat::float32;
    const uint64_t data = uint64_t(frames) * width;
    const uint64_t pad = data & 1;
    const uint32_t fmt_size = is_float ? 18 : 16;
    const uint64_t riff =
        4 + (rf64 ? 8 + 28 : 0) + 8 + fmt_size + (is_float ? 12 : 0) + 8 + data + pad;
    std::vector<unsigned char> h;
    tag(h, rf64 ? "RF64" : "RIFF");
    put32(h, rf64 ? 0xffffffffu : uint32_t(riff));
    tag(h, "WAVE");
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
        put32(h, rf64 && frames > 0xffffffffL ? 0xffffffffu : uint32_t(frames));
    }
    tag(h, "data");
    put32(h, rf64 ? 0xffffffffu : uint32_t(data));
    return h;
}

// Samples go through libsndfile (raw little-endian data of the chosen
// encoding, clipped for PCM) into the target behind the header.
class WavWriter final : public SampleWriter {
  public:
    bool open(const OutputSpec& spec, std::string& error) {
        path_ = spec.path;
        frames_ = spec.frames;
        format_ = spec.format;
        if (!open_target(spec.path, target_, error)) return false;
        const auto header = wav_header(spec.frames, spec.format, spec.header_rate,
                                       needs_rf64(spec.frames, spec.format));
        if (!put(reinterpret_cast<const char*>(header.data()), header.size())) {
            error = failure();
            return false;
        }
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void* u) -> sf_count_t { return static_cast<WavWriter*>(u)->written_; };
        io.seek = [](sf_count_t offset, int whence, void* u) -> sf_count_t {
            auto* w = static_cast<WavWriter*>(u);
            const sf_count_t to = whence == SEEK_SET ? offset : w->written_ + offset;
            return to == w->written_ || whence == SEEK_CUR ? w->written_ : -1;
        };
        io.read = [](void*, sf_count_t, void*) -> sf_count_t { return 0; };
        io.write = [](const void* p, sf_count_t n, void* u) -> sf_count_t {
            auto* w = static_cast<WavWriter*>(u);
            return w->put(static_cast<const char*>(p), size_t(n)) ? n : 0;
        };
        io.tell = [](void* u) -> sf_count_t { return static_cast<WavWriter*>(u)->written_; };
        written_ = 0; // positions as libsndfile sees them: the data only
        SF_INFO info{};
        info.samplerate = int(spec.header_rate);
        info.channels = 1;
        info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE |
                      (spec.format == SampleFormat::pcm16   ? SF_FORMAT_PCM_16
                       : spec.format == SampleFormat::pcm24 ? SF_FORMAT_PCM_24
                                                            : SF_FORMAT_FLOAT);
        sf_ = sf_open_virtual(&io, SFM_WRITE, &info, this);
        if (!sf_) {
            error = "cannot write WAV to '" + path_ + "': " + sf_strerror(nullptr);
            return false;
        }
        if (spec.format != SampleFormat::float32)
            sf_command(sf_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return true;
    }
    ~WavWriter() override {
        if (sf_) sf_close(sf_);
    }
    bool write(const float* samples, long n, std::string& error) override {
        if (n <= 0) return true;
        if (format_ != SampleFormat::float32) {
            // NaN has no PCM value; it is written as 0 (the level report counts it).
            scratch_.assign(samples, samples + n);
            for (float& v : scratch_)
                if (std::isnan(v)) v = 0.0f;
            samples = scratch_.data();
        }
        if (sf_write_float(sf_, samples, n) != n || failed_) {
            error = failure();
            return false;
        }
        frames_done_ += n;
        return true;
    }
    bool finish(std::string& error) override {
        sf_close(sf_);
        sf_ = nullptr;
        if (failed_) {
            error = failure();
            return false;
        }
        if (frames_done_ != frames_) {
            error = "internal error: wrote " + std::to_string(frames_done_) + " of " +
                    std::to_string(frames_) + " samples";
            return false;
        }
        if ((uint64_t(frames_) * uint64_t(bytes_per_sample(format_))) & 1) {
            const char zero = 0; // chunks end on an even byte
            if (!put(&zero, 1)) {
                error = failure();
                return false;
            }
        }
        std::string why;
        if (!target_.commit(why)) {
            error = "cannot write '" + path_ + "': " + why;
            return false;
        }
        return true;
    }

  private:
    bool put(const char* p, size_t n) {
        if (failed_) return false;
        int err = 0;
        if (!write_all(target_.fd, p, n, err)) {
            failed_ = true;
            errno_ = err;
            return false;
        }
        written_ += sf_count_t(n);
        return true;
    }
    std::string failure() const {
        if (interrupted()) return interruption_text();
        return "cannot write to '" + path_ + "': " + describe_errno(errno_ ? errno_ : EIO);
    }
    std::string path_;
    Target target_;
    SNDFILE* sf_ = nullptr;
    SampleFormat format_ = SampleFormat::float32;
    long frames_ = 0, frames_done_ = 0;
    sf_count_t written_ = 0;
    bool failed_ = false;
    int errno_ = 0;
    std::vector<float> scratch_;
};

// ------------------------------------------------------------ text

// One sample per line with %.9g, enough digits to read back the exact float.
class TextWriter final : public SampleWriter {
  public:
    bool write(const float* samples, long n, std::string& error) override {
        for (long i = 0; i < n; ++i) {
            char line[32];
            const int len = std::snprintf(line, sizeof line, "%.9g\n", double(samples[i]));
            buffer_.append(line, size_t(len));
        }
        return buffer_.size() < (1 << 16) || flush(error);
    }
    bool finish(std::string& error) override { return flush(error); }

  private:
    bool flush(std::string& error) {
        int err = 0;
        const bool ok = write_all(1, buffer_.data(), buffer_.size(), err);
        buffer_.clear();
        if (!ok)
            error = interrupted() ? interruption_text()
                                  : "cannot write to standard output: " + describe_errno(err);
        return ok;
    }
    std::string buffer_;
};

} // namespace

struct OutputFile::Impl {
    std::string path;
    Target target;
};

OutputFile::OutputFile() : impl_(std::make_unique<Impl>()) {}
OutputFile::~OutputFile() = default;

bool OutputFile::open(const std::string& path, std::string& error) {
    impl_->path = path;
    return open_target(path, impl_->target, error);
}

bool OutputFile::write(const void* p, size_t n, std::string& error) {
    int err = 0;
    if (write_all(impl_->target.fd, static_cast<const char*>(p), n, err)) return true;
    error = interrupted() ? interruption_text()
                          : "cannot write to '" + impl_->path + "': " + describe_errno(err);
    return false;
}

bool OutputFile::commit(std::string& error) {
    std::string why;
    if (impl_->target.commit(why)) return true;
    error = "cannot write '" + impl_->path + "': " + why;
    return false;
}

bool needs_rf64(long frames, SampleFormat f) {
    // RIFF sizes are 32-bit: header, data and pad byte must stay below 4 GiB.
    return uint64_t(frames) * uint64_t(bytes_per_sample(f)) + 64 > 0xffffffffull;
}

std::unique_ptr<SampleWriter> open_output(const OutputSpec& spec, std::string& error) {
    if (spec.path == "-") return std::make_unique<TextWriter>();
    auto w = std::make_unique<WavWriter>();
    if (!w->open(spec, error)) return nullptr;
    return w;
}

} // namespace vxtool
