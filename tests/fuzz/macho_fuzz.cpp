// Fuzz target: the Mach-O reading of the bundle loader (host/macho.h) on
// any bytes, for both slices, with and without the page hashes compared (so
// that edits also reach the opcode streams and the export trie). Seeded with
// the bundles' executables (.ci/run); what is looked for is a crash or a
// sanitizer report, and a slice read without fault whose fixups stay inside
// its image.
#include "host/macho.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    for (const uint32_t cpu : {vxhost::macho::cpu_x86_64, vxhost::macho::cpu_arm64})
        for (const bool pages : {true, false}) {
            vxhost::macho::Slice s;
            std::string why;
            if (!vxhost::macho::read_slice(file, cpu, s, why, pages)) {
                if (why.empty()) std::abort(); // a refusal always says why
                continue;
            }
            for (uint64_t a : s.rebases)
                if (a + 8 > s.image_size) std::abort();
            for (const vxhost::macho::Bind& b : s.binds)
                if (b.address + 8 > s.image_size) std::abort();
            uint64_t offset;
            for (const char* name : {"_ext_main", "_main", "_", ""})
                vxhost::macho::find_export(s.export_trie, name, offset);
        }
    return 0;
}
