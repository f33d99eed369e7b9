// Mach-O reading for the bundle loader (host/macho.h): every offset, size
// and count is checked against the bytes before it is used.
#include "host/macho.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vxhost::macho {

namespace {

constexpr uint32_t fat_magic = 0xCAFEBABE, fat_magic_64 = 0xCAFEBABF;
constexpr uint32_t mh_magic_64 = 0xFEEDFACF, mh_magic = 0xFEEDFACE;
constexpr uint32_t mh_bundle = 8;
constexpr uint32_t lc_req_dyld = 0x80000000;
constexpr uint32_t lc_segment = 0x1, lc_symtab = 0x2, lc_unixthread = 0x5, lc_dysymtab = 0xB,
                   lc_load_dylib = 0xC, lc_load_weak_dylib = 0x18 | lc_req_dyld,
                   lc_segment_64 = 0x19, lc_code_signature = 0x1D,
                   lc_reexport_dylib = 0x1F | lc_req_dyld, lc_lazy_load_dylib = 0x20,
                   lc_dyld_info = 0x22, lc_dyld_info_only = 0x22 | lc_req_dyld,
                   lc_load_upward_dylib = 0x23 | lc_req_dyld, lc_main = 0x28 | lc_req_dyld,
                   lc_dyld_exports_trie = 0x33 | lc_req_dyld,
                   lc_dyld_chained_fixups = 0x34 | lc_req_dyld;
constexpr uint32_t sg_read_only = 0x10;
constexpr uint32_t section_type_mask = 0xFF;
constexpr uint32_t s_non_lazy_symbol_pointers = 0x6, s_lazy_symbol_pointers = 0x7,
                   s_mod_init_func_pointers = 0x9, s_mod_term_func_pointers = 0xA,
                   s_interposing = 0xD, s_thread_local_regular = 0x11,
                   s_thread_local_init_function_pointers = 0x15, s_init_func_offsets = 0x16;
// The largest image mapped and the most pointers fixed up: far above any
// plug-in, far below trouble.
constexpr uint64_t image_limit = uint64_t(1) << 30;
constexpr std::size_t fixup_limit = std::size_t(1) << 20;

std::string hex(uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v);
    return "0x" + s;
}

uint32_t be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t be64(const unsigned char* p) {
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
uint64_t le64(const unsigned char* p) {
    return uint64_t(le32(p + 4)) << 32 | le32(p);
}

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Whether [offset, offset + size) lies within `limit` bytes.
bool within(uint64_t offset, uint64_t size, uint64_t limit) {
    return offset <= limit && size <= limit - offset;
}

// A stream of opcodes or a trie: reads with bounds, failing once at the end.
struct Cursor {
    const unsigned char* p;
    std::size_t at = 0, size;
    bool bad = false;
    bool more() const { return !bad && at < size; }
    uint8_t byte() {
        if (at >= size) {
            bad = true;
            return 0;
        }
        return p[at++];
    }
    uint64_t uleb() {
        uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const uint8_t b = byte();
            if (bad) return 0;
            if (shift > 63 || (shift == 63 && (b & 0x7E))) {
                bad = true; // beyond 64 bits
                return 0;
            }
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
    }
    int64_t sleb() {
        int64_t v = 0;
        int shift = 0;
        uint8_t b;
        do {
            b = byte();
            if (bad || shift > 63) {
                bad = true;
                return 0;
            }
            v |= int64_t(uint64_t(b & 0x7F) << shift);
            shift += 7;
        } while (b & 0x80);
        if (shift < 64 && (b & 0x40)) v |= int64_t(~uint64_t(0) << shift);
        return v;
    }
    std::string cstring() {
        const std::size_t start = at;
        while (at < size && p[at])
            ++at;
        if (at >= size) {
            bad = true;
            return {};
        }
        return std::string(reinterpret_cast<const char*>(p + start), at++ - start);
    }
};

// ---------------------------------------------------------------- SHA-256

struct Sha256 {
    std::array<uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    static constexpr uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    static uint32_t rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }
    void block(const unsigned char* p) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = be32(p + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 =
                hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 =
                (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
};

// ---------------------------------------------------------------- streams

struct Context {
    Slice& slice;
    std::string& why;
    std::string where;       // "the arm64 slice"
    bool check_pages = true; // compare the page hashes
    bool fail(const std::string& text) {
        why = where + " " + text;
        return false;
    }
    // The virtual address of a pointer at `offset` into segment `index`,
    // which must hold all 8 bytes.
    bool pointer(uint64_t index, uint64_t offset, const char* stream, uint64_t& address) {
        if (index >= slice.segments.size())
            return fail("has a " + std::string(stream) + " in segment " + std::to_string(index) +
                        ", beyond its " + std::to_string(slice.segments.size()) + " segments");
        const Segment& s = slice.segments[index];
        if (!within(offset, 8, s.vmsize))
            return fail("has a " + std::string(stream) + " at offset " + std::to_string(offset) +
                        " outside " + s.name);
        address = s.vmaddr + offset;
        return true;
    }
};

bool run_rebases(Context& c, std::string_view stream) {
    if (stream.empty()) return true; // nothing to slide
    Cursor in{bytes(stream), 0, stream.size()};
    uint64_t segment = 0, offset = 0;
    bool have_segment = false;
    auto rebase = [&]() {
        uint64_t address;
        if (!have_segment) return c.fail("rebases before naming a segment");
        if (!c.pointer(segment, offset, "rebase", address)) return false;
        if (c.slice.rebases.size() >= fixup_limit)
            return c.fail("has more than " + std::to_string(fixup_limit) + " rebases");
        c.slice.rebases.push_back(address);
        offset += 8;
        return true;
    };
    while (in.more()) {
        const uint8_t b = in.byte();
        const uint8_t op = b & 0xF0, imm = b & 0x0F;
        switch (op) {
        case 0x00: // DONE
            return true;
        case 0x10: // SET_TYPE_IMM
            if (imm != 1)
                return c.fail("has a rebase of type " + std::to_string(imm) + ", not a pointer");
            break;
        case 0x20: // SET_SEGMENT_AND_OFFSET_ULEB
            segment = imm;
            offset = in.uleb();
            have_segment = true;
            break;
        case 0x30: // ADD_ADDR_ULEB
            offset += in.uleb();
            break;
        case 0x40: // ADD_ADDR_IMM_SCALED
            offset += uint64_t(imm) * 8;
            break;
        case 0x50: // DO_REBASE_IMM_TIMES
            for (int i = 0; i < imm; ++i)
                if (!rebase()) return false;
            break;
        case 0x60: { // DO_REBASE_ULEB_TIMES
            const uint64_t n = in.uleb();
            for (uint64_t i = 0; i < n && !in.bad; ++i)
                if (!rebase()) return false;
            break;
        }
        case 0x70: // DO_REBASE_ADD_ADDR_ULEB
            if (!rebase()) return false;
            offset += in.uleb();
            break;
        case 0x80: { // DO_REBASE_ULEB_TIMES_SKIPPING_ULEB
            const uint64_t n = in.uleb(), skip = in.uleb();
            for (uint64_t i = 0; i < n && !in.bad; ++i) {
                if (!rebase()) return false;
                offset += skip;
            }
            break;
        }
        default:
            return c.fail("has rebase opcode " + hex(op) + ", which no loader knows");
        }
        if (in.bad) break;
    }
    return c.fail("has a rebase stream cut short (it ends inside an opcode or without DONE)");
}

bool run_binds(Context& c, std::string_view stream, BindKind kind) {
    if (stream.empty()) return true; // none of this kind
    Cursor in{bytes(stream), 0, stream.size()};
    const char* what = kind == BindKind::lazy   ? "lazy bind"
                       : kind == BindKind::weak ? "weak bind"
                                                : "bind";
    uint64_t segment = 0, offset = 0;
    bool have_segment = false, have_name = false, ended = false;
    Bind b;
    b.kind = kind;
    b.ordinal = 0;
    int ordinal = kind == BindKind::weak ? ordinal_weak_lookup : 0;
    bool have_ordinal = kind == BindKind::weak;
    auto bind = [&]() {
        uint64_t address;
        if (!have_segment || !have_name || !have_ordinal)
            return c.fail("binds before naming a segment, a symbol and a library (" +
                          std::string(what) + " stream)");
        if (!c.pointer(segment, offset, what, address)) return false;
        if (c.slice.binds.size() >= fixup_limit)
            return c.fail("has more than " + std::to_string(fixup_limit) + " binds");
        b.address = address;
        b.ordinal = ordinal;
        c.slice.binds.push_back(b);
        offset += 8;
        ended = false;
        return true;
    };
    while (in.more()) {
        const uint8_t byte = in.byte();
        const uint8_t op = byte & 0xF0, imm = byte & 0x0F;
        switch (op) {
        case 0x00: // DONE: the end of one lazy bind, or of the stream
            if (kind != BindKind::lazy) return true;
            ended = true;
            break;
        case 0x10: // SET_DYLIB_ORDINAL_IMM
            ordinal = imm;
            have_ordinal = true;
            break;
        case 0x20: { // SET_DYLIB_ORDINAL_ULEB
            const uint64_t n = in.uleb();
            if (n > 0xFFFF)
                return c.fail("binds to library " + std::to_string(n) + ", beyond any list");
            ordinal = int(n);
            have_ordinal = true;
            break;
        }
        case 0x30: // SET_DYLIB_SPECIAL_IMM: 0 self, then -1, -2, -3
            ordinal = imm == 0 ? 0 : int(int8_t(0xF0 | imm));
            have_ordinal = true;
            break;
        case 0x40: // SET_SYMBOL_TRAILING_FLAGS_IMM
            b.name = in.cstring();
            b.weak_import = imm & 0x1;
            b.strong_definition = imm & 0x8;
            have_name = !in.bad;
            break;
        case 0x50: // SET_TYPE_IMM
            if (imm != 1)
                return c.fail("has a " + std::string(what) + " of type " + std::to_string(imm) +
                              ", not a pointer");
            break;
        case 0x60: // SET_ADDEND_SLEB
            b.addend = in.sleb();
            break;
        case 0x70: // SET_SEGMENT_AND_OFFSET_ULEB
            segment = imm;
            offset = in.uleb();
            have_segment = true;
            break;
        case 0x80: // ADD_ADDR_ULEB
            offset += in.uleb();
            break;
        case 0x90:                                                    // DO_BIND
            if (b.strong_definition && kind == BindKind::weak) break; // announces a definition only
            if (!bind()) return false;
            break;
        case 0xA0: // DO_BIND_ADD_ADDR_ULEB
            if (!bind()) return false;
            offset += in.uleb();
            break;
        case 0xB0: // DO_BIND_ADD_ADDR_IMM_SCALED
            if (!bind()) return false;
            offset += uint64_t(imm) * 8;
            break;
        case 0xC0: { // DO_BIND_ULEB_TIMES_SKIPPING_ULEB
            const uint64_t n = in.uleb(), skip = in.uleb();
            for (uint64_t i = 0; i < n && !in.bad; ++i) {
                if (!bind()) return false;
                offset += skip;
            }
            break;
        }
        default:
            return c.fail("has " + std::string(what) + " opcode " + hex(op) +
                          ", which no loader knows");
        }
        if (in.bad) break;
    }
    if (kind == BindKind::lazy && !in.bad && ended) return true;
    return c.fail("has a " + std::string(what) +
                  " stream cut short (it ends inside an opcode or without DONE)");
}

// The code signature: the code directory's page hashes over the slice's
// bytes before the signature, and its special slots.
bool check_signature(Context& c, std::string_view image, uint64_t sigoff, uint64_t sigsize) {
    const unsigned char* p = bytes(image);
    if (sigsize < 12 || be32(p + sigoff) != 0xFADE0CC0)
        return c.fail("has a code signature that is no embedded signature");
    const uint32_t length = be32(p + sigoff + 4), count = be32(p + sigoff + 8);
    if (length > sigsize || count > (sigsize - 12) / 8)
        return c.fail("has a code signature of broken size");
    uint64_t directory = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t type = be32(p + sigoff + 12 + 8 * i), offset = be32(p + sigoff + 16 + 8 * i);
        if (type == 0) directory = offset;
    }
    if (directory == 0 || !within(directory, 44, length))
        return c.fail("has a code signature with no code directory");
    const unsigned char* cd = p + sigoff + directory;
    const uint32_t cd_length = be32(cd + 4);
    if (be32(cd) != 0xFADE0C02 || cd_length < 44 || !within(directory, cd_length, length))
        return c.fail("has a broken code directory");
    const uint32_t hash_offset = be32(cd + 16), ident_offset = be32(cd + 20),
                   special = be32(cd + 24), slots = be32(cd + 28), limit = be32(cd + 32);
    const unsigned hash_size = cd[36], hash_type = cd[37], page_log = cd[39];
    if (hash_type != 2 || hash_size != 32)
        return c.fail("has a code directory that does not hash with SHA-256");
    if (limit != sigoff)
        return c.fail("has a code signature that does not cover every byte before it");
    if (page_log < 12 || page_log > 16)
        return c.fail("has a code directory of page size 2^" + std::to_string(page_log));
    const uint64_t page = uint64_t(1) << page_log;
    if (slots != (limit + page - 1) / page)
        return c.fail("has a code directory with the wrong number of page hashes");
    if (hash_offset < uint64_t(special) * 32 ||
        !within(hash_offset, uint64_t(slots) * 32, cd_length))
        return c.fail("has page hashes outside its code directory");
    if (ident_offset < 44 || ident_offset >= cd_length)
        return c.fail("has a code directory with no identifier");
    const char* ident = reinterpret_cast<const char*>(cd + ident_offset);
    c.slice.identifier.assign(ident, strnlen(ident, cd_length - ident_offset));
    for (uint32_t i = 0; i < slots && c.check_pages; ++i) {
        const uint64_t from = uint64_t(i) * page, n = std::min<uint64_t>(page, limit - from);
        if (sha256(image.substr(from, n)) !=
            std::string_view(reinterpret_cast<const char*>(cd + hash_offset + 32 * i), 32))
            return c.fail("does not match its code signature at page " + std::to_string(i) +
                          " (edited after signing)");
    }
    c.slice.special_slots.clear();
    for (uint32_t n = 1; n <= special && n <= 7; ++n) {
        std::string h(reinterpret_cast<const char*>(cd + hash_offset - 32 * n), 32);
        c.slice.special_slots.push_back(
            h.find_first_not_of('\0') == std::string::npos ? std::string() : h);
    }
    return true;
}

bool parse_slice(Context& c, std::string_view image) {
    Slice& s = c.slice;
    const unsigned char* p = bytes(image);
    if (image.size() < 32) return c.fail("is too short for a Mach-O header");
    if (le32(p) == mh_magic) return c.fail("is a 32-bit Mach-O file");
    if (le32(p) != mh_magic_64) return c.fail("is not a Mach-O file");
    if (le32(p + 4) != s.cpu) return c.fail("is for " + cpu_name(le32(p + 4)));
    if (s.cpu == cpu_arm64 && (le32(p + 8) & 0xFF) == 2)
        return c.fail("is arm64e, whose pointers this loader does not sign");
    if (le32(p + 12) != mh_bundle)
        return c.fail("is Mach-O file type " + std::to_string(le32(p + 12)) + ", not a bundle");
    const uint32_t ncmds = le32(p + 16), sizeofcmds = le32(p + 20);
    if (!within(32, sizeofcmds, image.size())) return c.fail("has load commands beyond the file");
    uint64_t at = 32;
    const uint64_t cmds_end = 32 + uint64_t(sizeofcmds);
    bool have_info = false, have_signature = false;
    uint64_t sigoff = 0, sigsize = 0;
    std::string_view rebase, bind, lazy, weak;
    for (uint32_t i = 0; i < ncmds; ++i) {
        if (!within(at, 8, cmds_end)) return c.fail("has load commands that overrun their size");
        const uint32_t cmd = le32(p + at), size = le32(p + at + 4);
        if (size < 8 || size % 8 || !within(at, size, cmds_end))
            return c.fail("has a load command of size " + std::to_string(size));
        const unsigned char* lc = p + at;
        auto need = [&](uint32_t n) { return size >= n; };
        auto range = [&](uint64_t off, uint64_t len, std::string_view& out, const char* what) {
            if (!within(off, len, image.size()))
                return c.fail(std::string("has ") + what + " beyond the file");
            out = image.substr(off, len);
            return true;
        };
        switch (cmd) {
        case lc_segment_64: {
            if (!need(72)) return c.fail("has a short segment command");
            Segment g;
            g.name.assign(reinterpret_cast<const char*>(lc + 8),
                          strnlen(reinterpret_cast<const char*>(lc + 8), 16));
            g.vmaddr = le64(lc + 24);
            g.vmsize = le64(lc + 32);
            g.fileoff = le64(lc + 40);
            g.filesize = le64(lc + 48);
            g.initprot = le32(lc + 60);
            const uint32_t nsects = le32(lc + 64), flags = le32(lc + 68);
            g.read_only_after_fixups = flags & sg_read_only;
            if (!within(g.vmaddr, g.vmsize, image_limit))
                return c.fail("has segment " + g.name + " beyond 1 GiB");
            if (g.filesize > g.vmsize || !within(g.fileoff, g.filesize, image.size()))
                return c.fail("has segment " + g.name + " beyond the file");
            if (g.vmaddr % 4096) return c.fail("has segment " + g.name + " not on a page boundary");
            if (g.initprot & ~7u)
                return c.fail("has segment " + g.name + " with protection " +
                              std::to_string(g.initprot));
            if (uint64_t(nsects) * 80 != size - 72)
                return c.fail("has segment " + g.name + " with a broken section count");
            for (const Segment& o : s.segments)
                if (g.vmsize && o.vmsize && g.vmaddr < o.vmaddr + o.vmsize &&
                    o.vmaddr < g.vmaddr + g.vmsize)
                    return c.fail("has segments " + o.name + " and " + g.name + " overlapping");
            for (uint32_t k = 0; k < nsects; ++k) {
                const unsigned char* sec = lc + 72 + 80 * k;
                std::string name(reinterpret_cast<const char*>(sec),
                                 strnlen(reinterpret_cast<const char*>(sec), 16));
                const uint64_t addr = le64(sec + 32), sz = le64(sec + 40);
                const uint32_t type = le32(sec + 64) & section_type_mask;
                if (addr < g.vmaddr || !within(addr - g.vmaddr, sz, g.vmsize))
                    return c.fail("has section " + name + " outside segment " + g.name);
                if (type == s_mod_init_func_pointers || type == s_mod_term_func_pointers ||
                    type == s_init_func_offsets)
                    return c.fail("has initializer or terminator section " + name +
                                  ", which this loader does not run");
                if (type >= s_thread_local_regular && type <= s_thread_local_init_function_pointers)
                    return c.fail("has thread-local section " + name +
                                  ", which this loader does not support");
                if (type == s_interposing) return c.fail("has interposing section " + name);
                if (type == s_lazy_symbol_pointers || type == s_non_lazy_symbol_pointers) {
                    if (sz % 8)
                        return c.fail("has pointer section " + name + " of " + std::to_string(sz) +
                                      " bytes");
                    s.pointer_sections.push_back({name, addr, sz, type == s_lazy_symbol_pointers});
                }
            }
            if (s.segments.size() >= 16)
                return c.fail("has more segments than the opcode streams can name");
            s.image_size = std::max(s.image_size, g.vmaddr + g.vmsize);
            s.segments.push_back(std::move(g));
            break;
        }
        case lc_segment:
            return c.fail("has a 32-bit segment command");
        case lc_load_dylib:
        case lc_load_weak_dylib: {
            if (!need(24)) return c.fail("has a short library command");
            const uint32_t name_at = le32(lc + 8);
            if (name_at < 24 || name_at >= size)
                return c.fail("has a library command with its name outside it");
            Library l;
            l.install_name.assign(
                reinterpret_cast<const char*>(lc + name_at),
                strnlen(reinterpret_cast<const char*>(lc + name_at), size - name_at));
            l.current_version = le32(lc + 16);
            l.compatibility_version = le32(lc + 20);
            s.libraries.push_back(std::move(l));
            break;
        }
        case lc_reexport_dylib:
        case lc_lazy_load_dylib:
        case lc_load_upward_dylib:
            return c.fail(
                "has a re-exported, lazy or upward library, which a plug-in does not use");
        case lc_dyld_info:
        case lc_dyld_info_only: {
            if (!need(48)) return c.fail("has a short dyld info command");
            if (have_info) return c.fail("has two dyld info commands");
            have_info = true;
            if (!range(le32(lc + 8), le32(lc + 12), rebase, "a rebase stream") ||
                !range(le32(lc + 16), le32(lc + 20), bind, "a bind stream") ||
                !range(le32(lc + 24), le32(lc + 28), weak, "a weak bind stream") ||
                !range(le32(lc + 32), le32(lc + 36), lazy, "a lazy bind stream") ||
                !range(le32(lc + 40), le32(lc + 44), s.export_trie, "an export trie"))
                return false;
            break;
        }
        case lc_dyld_exports_trie:
            if (!need(16) || !range(le32(lc + 8), le32(lc + 12), s.export_trie, "an export trie"))
                return false;
            break;
        case lc_dyld_chained_fixups:
            return c.fail("has chained fixups, which this loader does not support");
        case lc_dysymtab:
            if (!need(80)) return c.fail("has a short dynamic symbol table command");
            if (le32(lc + 68) || le32(lc + 76))
                return c.fail("has classic relocations, which a plug-in does not use");
            break;
        case lc_code_signature:
            if (!need(16)) return c.fail("has a short code signature command");
            sigoff = le32(lc + 8);
            sigsize = le32(lc + 12);
            if (!within(sigoff, sigsize, image.size()))
                return c.fail("has a code signature beyond the file");
            have_signature = true;
            break;
        case lc_main:
        case lc_unixthread:
            return c.fail("is a program, not a bundle");
        case lc_symtab:
        default:
            // A command the loader must understand, or one it may ignore.
            if (cmd & lc_req_dyld)
                return c.fail("has load command " + hex(cmd) + ", which this loader does not know");
            break;
        }
        at += size;
    }
    if (s.segments.empty() || s.image_size == 0) return c.fail("has no segments");
    if (!have_signature) return c.fail("is not signed");
    if (!check_signature(c, image, sigoff, sigsize)) return false;
    if (!run_rebases(c, rebase) || !run_binds(c, bind, BindKind::normal) ||
        !run_binds(c, lazy, BindKind::lazy) || !run_binds(c, weak, BindKind::weak))
        return false;
    // Every lazy pointer is bound, every non-lazy one bound or slid: a
    // stream cut at an opcode's boundary leaves one that would jump nowhere.
    std::vector<uint64_t> bound;
    for (const Bind& b : s.binds)
        bound.push_back(b.address);
    std::sort(bound.begin(), bound.end());
    std::vector<uint64_t> slid(s.rebases);
    std::sort(slid.begin(), slid.end());
    for (const PointerSection& ps : s.pointer_sections)
        for (uint64_t a = ps.address; a < ps.address + ps.size; a += 8) {
            const bool b = std::binary_search(bound.begin(), bound.end(), a);
            if (!b && (ps.lazy || !std::binary_search(slid.begin(), slid.end(), a)))
                return c.fail("leaves the pointer at " + hex(a) + " in " + ps.name +
                              " unbound (a bind stream cut short?)");
        }
    if (s.export_trie.empty()) return c.fail("exports nothing");
    return true;
}

} // namespace

uint32_t native_cpu() {
#if defined(__x86_64__)
    return cpu_x86_64;
#elif defined(__aarch64__)
    return cpu_arm64;
#else
    return 0;
#endif
}

std::string cpu_name(uint32_t cpu) {
    if (cpu == cpu_x86_64) return "x86_64";
    if (cpu == cpu_arm64) return "arm64";
    return "CPU type " + hex(cpu);
}

std::string sha256(std::string_view data) {
    Sha256 h;
    const unsigned char* p = bytes(data);
    std::size_t n = data.size(), i = 0;
    for (; i + 64 <= n; i += 64)
        h.block(p + i);
    unsigned char tail[128] = {};
    const std::size_t rest = n - i;
    std::memcpy(tail, p + i, rest);
    tail[rest] = 0x80;
    const std::size_t blocks = rest + 9 <= 64 ? 1 : 2;
    const uint64_t bits = uint64_t(n) * 8;
    for (int k = 0; k < 8; ++k)
        tail[blocks * 64 - 1 - k] = uint8_t(bits >> (8 * k));
    for (std::size_t b = 0; b < blocks; ++b)
        h.block(tail + 64 * b);
    std::string out(32, '\0');
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 4; ++j)
            out[4 * k + j] = char(h.h[k] >> (24 - 8 * j));
    return out;
}

bool read_slice(std::string_view file, uint32_t cpu, Slice& out, std::string& why,
                bool check_pages) {
    out = Slice{};
    out.cpu = cpu;
    Context c{out, why, "the " + cpu_name(cpu) + " slice", check_pages};
    const unsigned char* p = bytes(file);
    if (file.size() >= 4 && std::memcmp(p,
                                        "\x7f"
                                        "ELF",
                                        4) == 0) {
        why = "is an ELF file (a Linux plug-in), not a macOS bundle's Mach-O file";
        return false;
    }
    if (file.size() >= 2 && p[0] == 'M' && p[1] == 'Z') {
        why = "is a Windows library, not a macOS bundle's Mach-O file";
        return false;
    }
    if (file.size() < 8) {
        why = "is too short for a Mach-O file";
        return false;
    }
    const uint32_t magic = be32(p);
    if (magic == fat_magic || magic == fat_magic_64) {
        const uint32_t n = be32(p + 4);
        const uint64_t entry = magic == fat_magic ? 20 : 32;
        if (n == 0 || n > 64 || !within(8, n * entry, file.size())) {
            why = "has a broken universal header";
            return false;
        }
        std::string others;
        for (uint32_t i = 0; i < n; ++i) {
            const unsigned char* a = p + 8 + i * entry;
            const uint32_t type = be32(a);
            const uint64_t offset = magic == fat_magic ? be32(a + 8) : be64(a + 8);
            const uint64_t size = magic == fat_magic ? be32(a + 12) : be64(a + 16);
            if (type != cpu) {
                others += (others.empty() ? "" : ", ") + cpu_name(type);
                continue;
            }
            if (!within(offset, size, file.size()) || offset < 8 + n * entry) {
                why = "has its " + cpu_name(cpu) + " slice beyond the file";
                return false;
            }
            out.offset = offset;
            out.size = size;
            return parse_slice(c, file.substr(offset, size));
        }
        why = "has no " + cpu_name(cpu) + " slice (it holds " + (others.empty() ? "none" : others) +
              ")";
        return false;
    }
    if (magic == 0xCFFAEDFE || magic == 0xCEFAEDFE) {
        // A thin file: the slice is the file.
        if (file.size() >= 8 && le32(p + 4) != cpu) {
            why = "is a thin Mach-O file for " + cpu_name(le32(p + 4)) + ", not " + cpu_name(cpu);
            return false;
        }
        out.size = file.size();
        return parse_slice(c, file);
    }
    why = "is not a Mach-O file";
    return false;
}

bool find_export(std::string_view trie, std::string_view name, uint64_t& offset) {
    Cursor in{bytes(trie), 0, trie.size()};
    std::size_t matched = 0;
    for (int depth = 0; depth < 512; ++depth) {
        const uint64_t terminal = in.uleb();
        if (in.bad || terminal > trie.size() - in.at) return false;
        const std::size_t children = in.at + std::size_t(terminal);
        if (matched == name.size()) {
            if (terminal == 0) return false;
            const uint64_t flags = in.uleb();
            if (flags & ~uint64_t(0x3))
                return false; // re-exports, resolvers, weak: not a plug-in's entry
            if ((flags & 0x3) != 0) return false; // regular symbols only
            offset = in.uleb();
            return !in.bad;
        }
        in.at = children;
        const uint8_t count = in.byte();
        bool descended = false;
        for (uint8_t k = 0; k < count && !in.bad; ++k) {
            const std::string edge = in.cstring();
            const uint64_t child = in.uleb();
            if (in.bad) return false;
            if (!edge.empty() && name.substr(matched, edge.size()) == edge) {
                if (child >= trie.size()) return false;
                matched += edge.size();
                in.at = std::size_t(child);
                descended = true;
                break;
            }
        }
        if (!descended) return false;
    }
    return false;
}

} // namespace vxhost::macho
