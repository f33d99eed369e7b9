// Reading a macOS plug-in's executable (the file in CLASS.mxo/Contents/MacOS)
// for the Mach-O loader (host/macho_loader.cpp): the slice for a processor,
// its segments, the pointers its rebase and bind opcode streams fix up, the
// libraries it names, its code signature and its export trie. Pure parsing
// over bytes, every field bounds-checked, no memory mapped and nothing run,
// so that the fuzz target (tests/fuzz/macho_fuzz.cpp) drives all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vxhost::macho {

constexpr uint32_t cpu_x86_64 = 0x01000007;
constexpr uint32_t cpu_arm64 = 0x0100000C;

// The processor this program runs on, as a Mach-O CPU type; 0 elsewhere.
uint32_t native_cpu();
// "x86_64", "arm64" or the type in hexadecimal.
std::string cpu_name(uint32_t cpu);

// Library ordinals of a bind that name no library of the file.
constexpr int ordinal_self = 0;
constexpr int ordinal_main_executable = -1;
constexpr int ordinal_flat_lookup = -2;
constexpr int ordinal_weak_lookup = -3;

struct Segment {
    std::string name;
    uint64_t vmaddr = 0, vmsize = 0, fileoff = 0, filesize = 0; // fileoff in the slice
    uint32_t initprot = 0;               // VM_PROT_READ 1, WRITE 2, EXECUTE 4
    bool read_only_after_fixups = false; // SG_READ_ONLY (__DATA_CONST)
};

struct Library {
    std::string install_name;
    uint32_t compatibility_version = 0, current_version = 0; // 16.8.8 bits
};

enum class BindKind { normal, lazy, weak };

struct Bind {
    uint64_t address = 0; // virtual address of the pointer
    int ordinal = 0;      // 1.. the libraries; or one of the ordinals above
    std::string name;
    int64_t addend = 0;
    BindKind kind = BindKind::normal;
    bool weak_import = false;       // may stay unresolved (then 0)
    bool strong_definition = false; // a weak bind entry that only announces a definition
};

// A range of pointers that the loader must leave bound (lazy) or fixed up
// (non-lazy): the sections of lazy and non-lazy symbol pointers.
struct PointerSection {
    std::string name;
    uint64_t address = 0, size = 0;
    bool lazy = false;
};

struct Slice {
    uint32_t cpu = 0;
    std::size_t offset = 0, size = 0; // in the file
    std::vector<Segment> segments;    // in load-command order (the streams' segment indexes)
    std::vector<Library> libraries;   // in load-command order (ordinals 1..)
    std::vector<uint64_t> rebases;    // virtual addresses of pointers to slide
    std::vector<Bind> binds;
    std::vector<PointerSection> pointer_sections;
    std::string_view export_trie; // bytes of the file
    uint64_t image_size = 0;      // end of the last segment in memory
    // Signature: the code directory's special slot hashes (1 Info.plist,
    // 2 requirements, 3 CodeResources; empty where absent or zero).
    std::vector<std::string> special_slots; // index n-1 holds slot -n, 32 bytes or empty
    std::string identifier;
};

// Picks the slice for `cpu` in `file` (a universal file or a thin Mach-O
// file), parses it and checks its signature's page hashes. False with a
// one-line reason (naming the slice) on anything a macOS loader would
// refuse or that this one does not support. `check_pages` false leaves the
// page hashes alone (the fuzz target, so that edits reach the streams).
bool read_slice(std::string_view file, uint32_t cpu, Slice& out, std::string& why,
                bool check_pages = true);

// The offset from the image's start of an exported symbol (its Mach-O name,
// with the leading underscore), through the export trie; false if the trie
// has no such regular symbol.
bool find_export(std::string_view trie, std::string_view name, uint64_t& offset);

// SHA-256 of `data`, 32 bytes.
std::string sha256(std::string_view data);

} // namespace vxhost::macho
