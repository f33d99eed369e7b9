/*
 * Writes a render's samples to a WAV file or as text to standard output, writes other files such
 * as plots, and checks output names beforehand. Both file writers rest on Target: open_target()
 * picks a temporary file or a direct stream, write_all() pushes the bytes, and commit() closes and
 * renames. Callers open, write, then finish or commit; destruction without that last step drops
 * the temporary file. Failures return false or null with a reason in `error`. On POSIX systems
 * check_outputs() follows links with the same final_path() as open_target(), so both agree on
 * which file a new name means.
 */
#include "tools/output.h"

#include "tools/interrupt.h"

#include "host/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX // the MinGW C++ runtime defines it already
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vxtool {

void end_on_closed_pipe(int error_number) {
    if (error_number != EPIPE) return;
#ifdef SIGPIPE
    // The signal may be ignored or handled at this point, so the default action is restored first;
    // otherwise raise() would return and the process would not die by SIGPIPE.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
#endif
    // Reached without SIGPIPE, or if the raised signal did not end the process. _Exit runs no exit
    // handlers and flushes no stdio buffers, so nothing more is written to the dead pipe.
    std::_Exit(128 + 13);
}

void guard_standard_descriptors() {
#ifndef _WIN32
    // Goes upwards because open() returns the lowest free descriptor: with the lower ones already
    // filled, the new one normally lands on `fd` itself and needs no dup2().
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // Read-only on purpose: a write to a closed standard output still fails.
            const int n = open("/dev/null", O_RDONLY);
            // If another number came back, the descriptor is copied to the slot and the extra one
            // closed; closing it when n == fd would reopen the hole.
            if (n >= 0 && n != fd) {
                dup2(n, fd);
                close(n);
            }
        }
#endif
}

namespace {

std::string describe_errno(int e) {
    return std::strerror(e);
}

// Writes all of a buffer to a descriptor; EINTR retries unless a signal
// asked the tool to stop.
bool write_all(int fd, const char* p, size_t n, int& err) {
    // write() may take only part of the buffer, so the loop advances by what was accepted. With n
    // = 0 it succeeds without a system call, which lets callers flush an empty buffer.
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            // After an interruption EINTR falls through as an error; callers then test
            // interrupted() to report that instead of the errno text.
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
    // An empty path means there is nothing to remove: no temporary file was made, or commit() has
    // already renamed it.
    ~TempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

#ifndef _WIN32 // used by the POSIX writer only
std::string dir_of(const std::string& p) {
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}
#endif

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
        // Cleared before close() so that the destructor cannot close the same number again, even
        // when close() reports an error.
        fd = -1;
        // A delayed write error can surface at close(), so a failure here stops the rename and the
        // old file stays. `temp.path` is still set, and the destructor removes the incomplete
        // file.
        if (::close(fd_now) != 0 && !streaming) {
            error = describe_errno(errno);
            return false;
        }
        if (streaming) return true;
#ifdef _WIN32
        if (!MoveFileExA(temp.path.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            error =
                "cannot replace the file (Windows error " + std::to_string(GetLastError()) + ")";
            return false;
        }
#else
        if (::rename(temp.path.c_str(), final.c_str()) != 0) {
            error = describe_errno(errno);
            return false;
        }
#endif
        // The temporary name no longer belongs to this object after the rename, so the destructor
        // must not unlink it.
        temp.path.clear();
        return true;
    }
};

#ifdef _WIN32
// A temporary file beside the target, renamed over it when complete.
bool open_target(const std::string& path, Target& t, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "output path '" + path + "' is a directory";
        return false;
    }
    t.final = path;
    const std::string temp = path + ".vx-part";
    // _O_TRUNC discards a leftover from an earlier run under the same fixed name; _O_BINARY stops
    // the C runtime from turning each newline byte in the data into two bytes.
    t.fd = ::_open(temp.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (t.fd < 0) {
        error = "cannot write to '" + path + "': " + describe_errno(errno);
        return false;
    }
    t.temp.path = temp;
    return true;
}
#else
// Follows symbolic links by hand, so that a link to a file that does not
// exist yet names that file. Fails on loops and unreadable components.
bool final_path(const std::string& path, std::string& out, std::string& error) {
    std::string p = path;
    // The hop limit is what ends a loop of links: after 40 steps the path is reported as ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) {
            // A missing name is a success here, since it is the file to be created. If its
            // directory is missing too, the failure shows later, when open_target() makes the
            // temporary file.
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
        // readlink() does not terminate its result, so the string is built from the returned
        // length.
        const std::string link(buf.data(), size_t(n));
        // A relative link counts from the directory holding the link, not from the working
        // directory: "out/cur.wav" pointing to "take1.wav" becomes "out/take1.wav".
        p = link[0] == '/' ? link : dir_of(p) + "/" + link;
    }
    error = describe_errno(ELOOP);
    return false;
}

// Fills `t` in one of two ways: an existing device, FIFO or the like is opened directly and marked
// streaming; a regular or new file gets a temporary file in its real directory. stat() follows
// links, so a dangling link lands in the ENOENT branch.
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
                // Opening a FIFO for writing blocks until a reader comes, and a signal can break
                // that wait. It is retried unless the signal asked the tool to stop.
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
        // Resolves links before the rename: rename() on the link's own name would replace the link
        // and leave the file it points to unchanged.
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
    // The same directory keeps both names on one file system, as rename() cannot cross from one to
    // another. mkostemp() overwrites the X's in `pattern`, which then holds the real name.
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
        // umask() can only be read by setting it, so it is set to 0 and put back at once; it
        // applies to the whole process in between. A mask of 022 gives a new file mode 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(t.fd, 0666 & ~mask);
    }
    return true;
}

#endif

// ------------------------------------------------------------ WAV

// Samples are encoded (tools/wav.h) into the target behind the header.
class WavWriter final : public SampleWriter {
  public:
    bool open(const OutputSpec& spec, std::string& error) {
        path_ = spec.path;
        frames_ = spec.frames;
        format_ = spec.format;
        if (!open_target(spec.path, target_, error)) return false;
        // The header goes out first and already states the full length from `spec.frames`; it is
        // never rewritten, so finish() insists on exactly that many samples.
        const auto header = wav_header(spec.frames, spec.format, spec.header_rate,
                                       needs_rf64(spec.frames, spec.format));
        if (!put(header)) {
            error = failure();
            return false;
        }
        return true;
    }
    bool write(const float* samples, long n, std::string& error) override {
        if (n <= 0) return true;
        // The buffer is a member so that its storage is reused from one write to the next.
        bytes_.clear();
        encode_samples(samples, n, format_, bytes_);
        if (!put(bytes_)) {
            error = failure();
            return false;
        }
        frames_done_ += n;
        return true;
    }
    bool finish(std::string& error) override {
        // A mismatch would leave a header that contradicts the data, so the file is not committed
        // and the destructor removes it.
        if (frames_done_ != frames_) {
            error = "internal error: wrote " + std::to_string(frames_done_) + " of " +
                    std::to_string(frames_) + " samples";
            return false;
        }
        // For example, 3 samples of 3 bytes make 9 data bytes and need one zero byte; the sum is
        // done in 64 bits so that long renders do not overflow it.
        if ((uint64_t(frames_) * uint64_t(bytes_per_sample(format_))) & 1) {
            if (!put({0})) { // chunks end on an even byte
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
    bool put(const std::vector<unsigned char>& b) {
        int err = 0;
        if (write_all(target_.fd, reinterpret_cast<const char*>(b.data()), b.size(), err))
            return true;
        errno_ = err;
        return false;
    }
    std::string failure() const {
        if (interrupted()) return interruption_text();
        // EIO stands in when no errno was recorded, so the message never reads as success.
        return "cannot write to '" + path_ + "': " + describe_errno(errno_ ? errno_ : EIO);
    }
    std::string path_;
    Target target_;
    SampleFormat format_ = SampleFormat::float32;
    long frames_ = 0, frames_done_ = 0;
    int errno_ = 0;
    std::vector<unsigned char> bytes_;
};

// ------------------------------------------------------------ text

// One sample per line with %.9g, enough digits to read back the exact float.
class TextWriter final : public SampleWriter {
  public:
    bool write(const float* samples, long n, std::string& error) override {
        for (long i = 0; i < n; ++i) {
            char line[32];
            // The longest results, such as "-1.17549435e-38" with its newline, take 16 characters,
            // so `line` has room and `len` is never cut short.
            const int len = std::snprintf(line, sizeof line, "%.9g\n", double(samples[i]));
            buffer_.append(line, size_t(len));
        }
        // Output is gathered to 64 KiB before a system call; the rest waits for finish(), without
        // which the last lines are lost.
        return buffer_.size() < (1 << 16) || flush(error);
    }
    bool finish(std::string& error) override { return flush(error); }

  private:
    bool flush(std::string& error) {
        int err = 0;
        const bool ok = write_all(1, buffer_.data(), buffer_.size(), err);
        // Cleared on failure as well, so a later flush does not send the same lines again.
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
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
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

// ------------------------------------------------------------ the guard

namespace {

// What a path names, as far as the guard needs: whether it is a stream
// (device, FIFO) and an identity that two names of one file share.
struct FileIdentity {
    bool exists = false, stream = false, directory = false;
    bool chr = false; // a character device (/dev/null, a terminal): nothing there is lost
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path; // absolute, links followed, for a file not there yet
    // An existing and a missing file never match. Character devices never match either, so two
    // outputs may both go to /dev/null.
    bool same(const FileIdentity& o) const {
        if (exists != o.exists) return false;
#ifdef _WIN32
        return path == o.path; // no inode numbers to compare
#else
        if (!exists) return path == o.path;
        return !chr && !o.chr && dev == o.dev && ino == o.ino;
#endif
    }
};

std::string absolute(const std::string& p) {
    if (!p.empty() && p[0] == '/') return p;
    std::vector<char> cwd(PATH_MAX + 1);
    // Without a working directory the path stays relative, so two such names can still be compared
    // as given.
    if (!::getcwd(cwd.data(), cwd.size())) return p;
    return std::string(cwd.data()) + "/" + p;
}

// Removes "." and "x/.." steps and doubled slashes.
std::string normalised(const std::string& p) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= p.size()) {
        const size_t slash = std::min(p.find('/', start), p.size());
        const std::string part = p.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

// Existing files are identified by device and inode, missing ones by a path with links followed
// and the directory resolved.
FileIdentity identify(const std::string& path) {
    FileIdentity id;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.directory = S_ISDIR(st.st_mode);
        id.stream = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
        id.chr = S_ISCHR(st.st_mode);
#ifdef _WIN32
        id.path = normalised(absolute(path));
#endif
        return id;
    }
    std::string target = path;
#ifndef _WIN32
    std::string why;
    // If the links cannot be followed, the name as given serves; open_target() reports the real
    // error later.
    if (!final_path(path, target, why)) target = path;
    // The directory may exist: resolve it, so that "d/../x.wav" and "x.wav" agree.
    const std::string dir = dir_of(target);
    if (char* real = ::realpath(dir.c_str(), nullptr)) {
        const size_t slash = target.rfind('/');
        target = std::string(real) + "/" +
                 (slash == std::string::npos ? target : target.substr(slash + 1));
        std::free(real);
    }
#endif
    id.path = normalised(absolute(target));
    return id;
}

std::string extension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".wav" gives "", while "x.WAV" gives
    // ".wav".
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = name.substr(dot);
    for (char& ch : ext)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return ext;
}

bool check_name(const NamedOutput& o, const FileIdentity& id, std::string& error) {
    // Standard output and streams have no file format to match, so their names are not checked.
    if (o.path == "-" || (id.exists && id.stream)) return true;
    if (id.directory) {
        error = "output path '" + o.path + "' is a directory";
        return false;
    }
    const std::string ext = extension(o.path);
    if (o.kind == NamedOutput::png && ext != ".png") {
        error = o.option + " " + o.path + ": plots are PNG files, name it .png";
        return false;
    }
    if (o.kind == NamedOutput::wav && !ext.empty() && ext != ".wav") {
        // The message takes the ending from the path itself, since `ext` has been lowercased.
        error = o.option + " " + o.path + ": vx writes WAV files, not '" +
                o.path.substr(o.path.size() - ext.size()) + "': name the output .wav";
        return false;
    }
    return true;
}

} // namespace

bool check_outputs(const std::vector<std::string>& inputs, const std::vector<NamedOutput>& outputs,
                   std::string& error) {
    std::vector<FileIdentity> in_ids, out_ids;
    for (const auto& in : inputs)
        in_ids.push_back(identify(in));
    for (size_t k = 0; k < outputs.size(); ++k) {
        const NamedOutput& o = outputs[k];
        // "-" gets an empty placeholder so that out_ids[k] keeps belonging to outputs[k].
        out_ids.push_back(o.path == "-" ? FileIdentity{} : identify(o.path));
        if (!check_name(o, out_ids[k], error)) return false;
        if (o.path == "-") continue;
        for (size_t j = 0; j < inputs.size(); ++j)
            if (out_ids[k].same(in_ids[j])) {
                error = o.option + " " + o.path + " is the input '" + inputs[j] +
                        "': writing it would lose the input";
                return false;
            }
        // Comparing with earlier outputs only is enough: each pair is met once, when its later
        // member is reached.
        for (size_t j = 0; j < k; ++j)
            if (outputs[j].path != "-" && out_ids[k].same(out_ids[j])) {
                error = o.option + " " + o.path + " is the same file as " + outputs[j].option +
                        " " + outputs[j].path + ": one would overwrite the other";
                return false;
            }
    }
    return true;
}

std::unique_ptr<SampleWriter> open_output(const OutputSpec& spec, std::string& error) {
    if (spec.path == "-") {
        vxhost::platform::set_binary_stdout(); // the same bytes on every system
        return std::make_unique<TextWriter>();
    }
    auto w = std::make_unique<WavWriter>();
    // On failure `w` is destroyed here, which closes and removes whatever open() had already made.
    if (!w->open(spec, error)) return nullptr;
    return w;
}

} // namespace vxtool
