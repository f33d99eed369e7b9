// Library loading of macOS plug-in bundles (CLASS.mxo) on Linux, in place of
// dyld: the stand-in host of the macOS renderers (build/macos-load, and
// build/macos-load-arm64 under qemu-user) runs the bundles' own slices.
//
// A plug-in path element may be a directory holding CLASS.mxo bundles, a
// bundle itself, or its executable (CLASS.mxo/Contents/MacOS/CLASS). Loading
// reads the slice for this processor (host/macho.h: fat header, segments,
// opcode streams, page hashes of the code signature), checks that Info.plist
// and CodeResources are the ones the signature binds, resolves every bind by
// its own library ordinal against one table of what the host's process
// offers (the host application's operations, the signal library's framework,
// libSystem's functions), maps the segments, slides the rebased pointers,
// writes every bind (lazy ones too, at load, as DYLD_BIND_AT_LAUNCH does),
// and gives each segment its protection. Anything the table lacks refuses
// the bundle, naming the symbol and its library.
//
// libSystem's names are served by this platform's C library: the real Mac's
// rand() sequence and mathematical functions may differ; renders here use
// this platform's. On arm64, Apple's convention passes variable arguments in
// 8-byte stack slots: each variadic function is reached through a bridge
// (below) that hands that stack area to a va_list variant. Its other
// differences need nothing here: no host operation or plug-in routine takes
// more than eight integer or eight float arguments but perform64, whose
// ninth, a pointer, sits at [sp] in both conventions; Apple's callers extend
// arguments narrower than 32 bits, which Linux's callees extend themselves
// anyway, and no routine the host calls takes one; x18, which Apple reserves,
// no instruction of the slices uses (tests/macos.sh bundles checks). The
// x86_64 slices call as Linux does.
#include "host/platform.h"
#include "host/macho.h"
#include "host/core/variadic.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>

extern "C" void __stack_chk_fail(void);

namespace vxhost::platform {

namespace {

namespace fs = std::filesystem;
using macho::Bind;
using macho::BindKind;
using macho::Slice;

// The libraries the host's process provides: the host application (its
// operations reached by flat lookup), the signal library's framework and
// libSystem, each with the current version a bundle's library command is
// held against.
constexpr const char* host_application = "the host application";
constexpr const char* audio_framework =
    "@executable_path/../Frameworks/MaxAudioAPI.framework/Versions/A/MaxAudioAPI";
constexpr const char* libsystem = "/usr/lib/libSystem.B.dylib";
struct ProvidedLibrary {
    const char* install_name;
    uint32_t current_version;
};
constexpr ProvidedLibrary provided_libraries[] = {{audio_framework, 0}, {libsystem, 1319u << 16}};

template <class R, class... A> constexpr bool is_variadic(R (*)(A...)) {
    return false;
}
template <class R, class... A> constexpr bool is_variadic(R (*)(A..., ...)) {
    return true;
}
template <class F> void* address_of(F* f) {
    return reinterpret_cast<void*>(f);
}

struct Entry {
    const char* library; // one of the three above
    const char* name;    // Mach-O name, with the leading underscore
    void* address;
    bool variadic; // called through a bridge on arm64
};

// A word of the stack protector's guard: a variable in macOS's C library,
// kept per thread by Linux's. Random, set at the first load.
uintptr_t stack_guard = 0;

void bzero_bytes(void* p, size_t n) {
    std::memset(p, 0, n);
}

// Lazy pointers are all bound at load: a call that reaches the binder is a
// fault of the loader.
[[noreturn]] void stub_binder_trap() {
    std::fputs(
        "vx host: dyld_stub_binder called: a lazy pointer of a bundle was not bound at load\n",
        stderr);
    std::abort();
}

#define VX_HOST_OPERATION(library, name)                                                           \
    {std::strcmp(#library, "MaxAudio") == 0 ? audio_framework : host_application, "_" #name,       \
     address_of(&name), is_variadic(&name)},

const std::vector<Entry>& table() {
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> e = {
#include "vx_host_operations.h"
        };
        const Entry libc[] = {
            {libsystem, "_snprintf", address_of(&std::snprintf), true},
            {libsystem, "_getenv", address_of(&std::getenv), false},
            {libsystem, "_strcmp",
             address_of(static_cast<int (*)(const char*, const char*)>(&std::strcmp)), false},
            {libsystem, "___stack_chk_guard", &stack_guard, false},
            {libsystem, "___stack_chk_fail", address_of(&__stack_chk_fail), false},
            {libsystem, "___bzero", address_of(&bzero_bytes), false},
            {libsystem, "_bzero", address_of(&bzero_bytes), false},
            {libsystem, "_fmod", address_of(static_cast<double (*)(double, double)>(&std::fmod)),
             false},
            {libsystem, "_rand", address_of(&std::rand), false},
            {libsystem, "_sin", address_of(static_cast<double (*)(double)>(&std::sin)), false},
            {libsystem, "_tan", address_of(static_cast<double (*)(double)>(&std::tan)), false},
            {libsystem, "_atan", address_of(static_cast<double (*)(double)>(&std::atan)), false},
            {libsystem, "_log", address_of(static_cast<double (*)(double)>(&std::log)), false},
            {libsystem, "_pow", address_of(static_cast<double (*)(double, double)>(&std::pow)),
             false},
            {libsystem, "dyld_stub_binder", address_of(&stub_binder_trap), false},
        };
        e.insert(e.end(), std::begin(libc), std::end(libc));
        return e;
    }();
    return entries;
}

#if defined(__aarch64__)
// ---------------------------------------------------------------- arm64 bridges
//
// An Apple arm64 caller of a variadic function puts the named arguments in
// registers as usual and every variable argument in its own 8-byte stack
// slot from [sp] up. Each bridge is two instructions: it passes the stack
// pointer as one more argument, after the named ones, and jumps to its
// implementation, which reads the slots through a Linux va_list whose
// register areas are empty (offsets 0: every va_arg then takes the next
// 8-byte slot of the stack area).
struct aapcs64_va_list {
    void* stack;
    void* gr_top;
    void* vr_top;
    int gr_offs;
    int vr_offs;
};
static_assert(sizeof(aapcs64_va_list) == sizeof(va_list));

#define VX_APPLE_VA(ap, slots)                                                                     \
    va_list ap;                                                                                    \
    {                                                                                              \
        const aapcs64_va_list l{const_cast<uint64_t*>(slots), nullptr, nullptr, 0, 0};             \
        std::memcpy(&ap, &l, sizeof l);                                                            \
    }

// bridge NAME with its stack pointer in register REG (after the named arguments)
#define VX_BRIDGE(name, reg)                                                                       \
    extern "C" void vx_bridge_##name();                                                            \
    asm(".text\n.p2align 2\n.globl vx_bridge_" #name "\n.hidden vx_bridge_" #name "\n"             \
        ".type vx_bridge_" #name ", %function\nvx_bridge_" #name ":\n"                             \
        "  mov " reg ", sp\n  b vx_apple_" #name "\n.size vx_bridge_" #name ", .-vx_bridge_" #name \
        "\n");

extern "C" {
__attribute__((visibility("hidden"))) t_class* vx_apple_class_new(const char* name, method n,
                                                                  method f, long size, method menu,
                                                                  short type, const uint64_t*) {
    return vxcore::class_new_first_type(name, n, f, size, menu, type);
}
__attribute__((visibility("hidden"))) t_max_err
vx_apple_class_addmethod(t_class* c, method m, const char* name, const uint64_t* slots) {
    VX_APPLE_VA(ap, slots);
    return vxcore::class_addmethod_va(c, m, name, ap);
}
__attribute__((visibility("hidden"))) t_max_err
vx_apple_class_attr_addattr_format(t_class* c, const char* attr, const char* property,
                                   const t_symbol* type, long flags, const char* format,
                                   const uint64_t* slots) {
    VX_APPLE_VA(ap, slots);
    return vxcore::class_attr_addattr_format_va(c, attr, property, type, flags, format, ap);
}
__attribute__((visibility("hidden"))) void* vx_apple_object_method(void* x, t_symbol* s,
                                                                   const uint64_t* slots) {
    VX_APPLE_VA(ap, slots);
    return vxcore::object_method_va(x, s, ap);
}
__attribute__((visibility("hidden"))) void vx_apple_object_post(void* x, const char* format,
                                                                const uint64_t* slots) {
    VX_APPLE_VA(ap, slots);
    vxcore::object_post_va(x, format, ap);
}
__attribute__((visibility("hidden"))) void vx_apple_object_error(void* x, const char* format,
                                                                 const uint64_t* slots) {
    VX_APPLE_VA(ap, slots);
    vxcore::object_error_va(x, format, ap);
}
__attribute__((visibility("hidden"))) void vx_apple_dsp_add(t_perfroutine f, int n,
                                                            const uint64_t* slots) {
    VX_APPLE_VA(ap, slots);
    vxcore::dsp_add_va(f, n, ap);
}
__attribute__((visibility("hidden"))) int vx_apple_snprintf(char* s, size_t n, const char* format,
                                                            const uint64_t* slots) {
    VX_APPLE_VA(ap, slots);
    return std::vsnprintf(s, n, format, ap);
}
}

VX_BRIDGE(class_new, "x6")
VX_BRIDGE(class_addmethod, "x3")
VX_BRIDGE(class_attr_addattr_format, "x6")
VX_BRIDGE(object_method, "x2")
VX_BRIDGE(object_post, "x2")
VX_BRIDGE(object_error, "x2")
VX_BRIDGE(dsp_add, "x2")
VX_BRIDGE(snprintf, "x3")

struct BridgeEntry {
    const char* name;
    void (*bridge)();
};
constexpr BridgeEntry bridges[] = {
    {"_class_new", vx_bridge_class_new},
    {"_class_addmethod", vx_bridge_class_addmethod},
    {"_class_attr_addattr_format", vx_bridge_class_attr_addattr_format},
    {"_object_method", vx_bridge_object_method},
    {"_object_post", vx_bridge_object_post},
    {"_object_error", vx_bridge_object_error},
    {"_dsp_add", vx_bridge_dsp_add},
    {"_snprintf", vx_bridge_snprintf},
};
#endif

// The address a bind of `name` from `library` gets here; null with the
// reason when there is none.
void* provide(const Entry& e, std::string& why) {
    if (!e.variadic) return e.address;
#if defined(__aarch64__)
    for (const BridgeEntry& b : bridges)
        if (std::strcmp(b.name, e.name) == 0) return address_of(b.bridge);
    why =
        std::string(e.name) + " is variadic and has no bridge for Apple's arm64 calling convention";
    return nullptr;
#else
    (void)why;
    return e.address; // the x86_64 slices call as Linux does
#endif
}

struct Image {
    std::string path; // as opened
    std::string file; // the executable's bytes (the export trie points into them)
    std::string_view trie;
    unsigned char* base = nullptr;
    std::size_t mapped = 0;
};

std::mutex lock; // the host may load from several threads
std::map<const Image*, std::unique_ptr<Image>> images;

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return bool(in) || in.eof();
}

// CFBundleExecutable of an Info.plist, or empty.
std::string bundle_executable(const std::string& plist) {
    const std::string key = "<key>CFBundleExecutable</key>";
    std::size_t at = plist.find(key);
    if (at == std::string::npos) return {};
    at = plist.find("<string>", at + key.size());
    const std::size_t end = at == std::string::npos ? at : plist.find("</string>", at);
    if (end == std::string::npos) return {};
    return plist.substr(at + 8, end - at - 8);
}

// The bundle's Contents folder of an executable inside one, or empty.
fs::path contents_of(const fs::path& executable) {
    const fs::path macos = executable.parent_path();
    if (macos.filename() != "MacOS" || macos.parent_path().filename() != "Contents") return {};
    return macos.parent_path();
}

std::string library_of(const Slice& s, int ordinal) {
    if (ordinal >= 1 && std::size_t(ordinal) <= s.libraries.size())
        return s.libraries[ordinal - 1].install_name;
    if (ordinal == macho::ordinal_flat_lookup) return "flat lookup";
    if (ordinal == macho::ordinal_main_executable) return host_application;
    if (ordinal == macho::ordinal_weak_lookup) return "weak lookup";
    if (ordinal == macho::ordinal_self) return "the bundle itself";
    return "library ordinal " + std::to_string(ordinal);
}

// Resolves a bind: found (address set), or false with the reason; a weak
// import or a weak bind left to the bundle's own definition gives true with
// `keep` set.
bool resolve(const Slice& s, std::string_view trie, const unsigned char* base, const Bind& b,
             uintptr_t& address, bool& keep, std::string& why) {
    keep = false;
    if (b.ordinal == macho::ordinal_self) {
        uint64_t offset;
        if (macho::find_export(trie, b.name, offset) && offset < s.image_size) {
            address = reinterpret_cast<uintptr_t>(base + offset);
            return true;
        }
    } else {
        const char* only = nullptr; // the library searched; null: every one (flat lookup)
        if (b.ordinal >= 1) {
            if (std::size_t(b.ordinal) > s.libraries.size()) {
                why = "binds " + b.name + " to library " + std::to_string(b.ordinal) + " of " +
                      std::to_string(s.libraries.size());
                return false;
            }
            const std::string& lib = s.libraries[b.ordinal - 1].install_name;
            only = lib == libsystem         ? libsystem
                   : lib == audio_framework ? audio_framework
                                            : nullptr;
            if (!only) {
                why = "binds " + b.name + " to " + lib + ", a library the host does not provide";
                return false;
            }
        } else if (b.ordinal == macho::ordinal_main_executable) {
            only = host_application;
        }
        for (const Entry& e : table()) {
            if ((only && std::strcmp(e.library, only) != 0) || b.name != e.name) continue;
            void* p = provide(e, why);
            if (!p) return false;
            address = reinterpret_cast<uintptr_t>(p);
            return true;
        }
    }
    if (b.weak_import || b.kind == BindKind::weak) {
        keep = b.kind == BindKind::weak;
        address = 0;
        return true;
    }
    why = "imports " + b.name + " (" + library_of(s, b.ordinal) + "), which the host lacks";
    return false;
}

void* fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return nullptr;
}

int protection(uint32_t vm) {
    return (vm & 1 ? PROT_READ : 0) | (vm & 2 ? PROT_WRITE : 0) | (vm & 4 ? PROT_EXEC : 0);
}

} // namespace

const char* plugin_extension() {
    return ".mxo";
}

std::string plugin_at(const std::string& element, const std::string& name) {
    std::error_code ec;
    const fs::path e(element);
    const std::string bundle = name + plugin_extension();
    if (fs::is_directory(e, ec)) {
        // A bundle named directly, or a folder of bundles.
        if (e.extension() == plugin_extension())
            return e.filename() == bundle ? element : std::string();
        if (fs::is_directory(e / bundle, ec)) return (e / bundle).string();
        // Another system's plug-in of the class: offered, so that loading
        // refuses it in so many words.
        for (const char* other : {".mxe", ".mxe64"})
            if (fs::is_regular_file(e / (name + other), ec)) return (e / (name + other)).string();
        return {};
    }
    if (fs::is_regular_file(e, ec)) {
        const fs::path contents = contents_of(e);
        if (!contents.empty())
            return contents.parent_path().filename() == bundle ? element : std::string();
        return e.stem() == name ? element : std::string();
    }
    return {};
}

std::vector<std::string> plugin_classes(const std::string& element) {
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path e(element);
    auto stem_of = [](const fs::path& p) {
        const std::string f = p.filename().string();
        return f.substr(0, f.size() - p.extension().string().size());
    };
    if (fs::is_directory(e, ec) && e.extension() == plugin_extension()) return {stem_of(e)};
    if (fs::is_regular_file(e, ec)) {
        const fs::path contents = contents_of(e);
        return {contents.empty() ? stem_of(e) : stem_of(contents.parent_path())};
    }
    for (const auto& f : fs::directory_iterator(e, ec)) {
        const std::string ext = f.path().extension().string();
        if (ext == plugin_extension() || ext == ".mxe" || ext == ".mxe64")
            names.push_back(stem_of(f.path()));
    }
    return names;
}

void* library_open(const std::string& path, std::string* why) {
    std::lock_guard<std::mutex> hold(lock);
    std::error_code ec;
    fs::path executable(path);
    std::string where; // the file refused, where it is not the path opened
    if (fs::is_directory(executable, ec)) {
        std::string plist;
        read_file(executable / "Contents" / "Info.plist", plist);
        std::string exe = bundle_executable(plist);
        if (exe.empty()) exe = executable.stem().string();
        executable = executable / "Contents" / "MacOS" / exe;
        where = "Contents/MacOS/" + exe + ": ";
    }
    auto image = std::make_unique<Image>();
    image->path = path;
    if (!read_file(executable, image->file)) return fail(why, where + "cannot be read");
    Slice s;
    std::string reason;
    if (!macho::read_slice(image->file, macho::native_cpu(), s, reason))
        return fail(why, where + reason);
    const std::string arch = "the " + macho::cpu_name(s.cpu) + " slice";
    // The files the signature binds, where the executable sits in a bundle.
    const fs::path contents = contents_of(executable);
    const struct {
        std::size_t slot;
        const char* file;
    } bound[] = {{1, "Info.plist"}, {3, "_CodeSignature/CodeResources"}};
    for (const auto& b : bound) {
        if (s.special_slots.size() < b.slot || s.special_slots[b.slot - 1].empty()) continue;
        std::string data;
        if (contents.empty() || !read_file(contents / b.file, data))
            return fail(why, where + arch + "'s signature binds " + b.file + ", which is missing");
        if (macho::sha256(data) != s.special_slots[b.slot - 1])
            return fail(why, where + b.file + " does not match " + arch +
                                 "'s signature (edited after signing)");
    }
    // Only the libraries the host's process provides, at a version the
    // bundle accepts.
    for (const macho::Library& l : s.libraries) {
        const ProvidedLibrary* found = nullptr;
        for (const ProvidedLibrary& p : provided_libraries)
            if (l.install_name == p.install_name) found = &p;
        if (!found)
            return fail(why, where + arch + " loads " + l.install_name +
                                 ", a library the host does not provide");
        if (l.compatibility_version > found->current_version)
            return fail(why, where + arch + " needs " + l.install_name +
                                 " at a later version than the host's");
    }
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    for (const macho::Segment& g : s.segments)
        if (g.vmaddr % page)
            return fail(why,
                        where + arch + ": segment " + g.name + " is not on a page of this system");
    const std::string_view slice = std::string_view(image->file).substr(s.offset, s.size);
    image->trie = s.export_trie;

    // Every bind resolved before anything is mapped.
    if (stack_guard == 0) {
        std::random_device r;
        stack_guard = (uintptr_t(r()) << 32 | r()) | 0x100; // never 0, never the lowest byte alone
    }
    std::vector<std::pair<uint64_t, uintptr_t>> writes;
    image->mapped = (s.image_size + page - 1) / page * page;
    void* base =
        mmap(nullptr, image->mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return fail(why, where + "cannot map " + std::to_string(image->mapped) + " bytes");
    image->base = static_cast<unsigned char*>(base);
    auto unmap = [&](const std::string& text) {
        munmap(base, image->mapped);
        return fail(why, where + text);
    };
    for (const Bind& b : s.binds) {
        uintptr_t address = 0;
        bool keep = false;
        if (!resolve(s, image->trie, image->base, b, address, keep, reason))
            return unmap(arch + " " + reason);
        if (!keep) writes.emplace_back(b.address, address + uintptr_t(b.addend));
    }
    for (const macho::Segment& g : s.segments)
        if (g.filesize) std::memcpy(image->base + g.vmaddr, slice.data() + g.fileoff, g.filesize);
    const uintptr_t slide = reinterpret_cast<uintptr_t>(image->base);
    for (uint64_t a : s.rebases) {
        uint64_t v;
        std::memcpy(&v, image->base + a, 8);
        v += slide;
        std::memcpy(image->base + a, &v, 8);
    }
    for (const auto& [a, v] : writes) {
        const uint64_t w = v;
        std::memcpy(image->base + a, &w, 8);
    }
    for (const macho::Segment& g : s.segments) {
        if (!g.vmsize) continue;
        int prot = protection(g.initprot);
        if (g.read_only_after_fixups) prot &= ~PROT_WRITE;
        const std::size_t size = (g.vmsize + page - 1) / page * page;
        if (mprotect(image->base + g.vmaddr, std::min(size, image->mapped - g.vmaddr), prot) != 0)
            return unmap("cannot protect segment " + g.name);
    }
#if defined(__aarch64__)
    __builtin___clear_cache(reinterpret_cast<char*>(image->base),
                            reinterpret_cast<char*>(image->base + image->mapped));
#endif
    Image* handle = image.get();
    images[handle] = std::move(image);
    return handle;
}

// The symbol by its C name: Mach-O names carry a leading underscore.
void* library_symbol(void* library, const char* name) {
    std::lock_guard<std::mutex> hold(lock);
    auto* image = static_cast<Image*>(library);
    if (!image || !images.count(image)) return nullptr;
    uint64_t offset;
    if (!macho::find_export(image->trie, std::string("_") + name, offset) ||
        offset >= image->mapped)
        return nullptr;
    return image->base + offset;
}

void library_close(void* library) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = images.find(static_cast<Image*>(library));
    if (it == images.end()) return;
    munmap(it->second->base, it->second->mapped);
    images.erase(it);
}

// Each open maps an image of its own, with globals at their initial values.
bool library_resident(const std::string&) {
    return false;
}

} // namespace vxhost::platform
