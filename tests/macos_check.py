#!/usr/bin/python3
"""Structural checks of macOS plug-in bundles (CLASS.mxo), run by tests/macos.sh.

    macos_check.py HOST_API_H LIBSYSTEM_TBD EXPORTS BUNDLE...

EXPORTS is a comma-separated list of the entry names every bundle exports
(_main, ...). For each bundle: the layout, Info.plist and PkgInfo; a fat file
with exactly an arm64 and an x86_64 slice, each an MH_BUNDLE for macOS with
its minimum system version; exports (export trie and symbol table) exactly
EXPORTS; undefined symbols only the host operations of host_api.h, looked up
flat, and the C functions of the libSystem stub, from libSystem; an ad-hoc
code signature on each slice whose page hashes match the bytes. Prints one
line per fault and exits 1 if there is any.
"""
import hashlib
import os
import plistlib
import re
import struct
import sys

from macholib import mach_o
from macholib.MachO import MachO

CPU_ARM64 = 0x0100000C
CPU_X86_64 = 0x01000007
# Minimum system of each slice, as (major, minor).
MINIMUM = {CPU_ARM64: (11, 0), CPU_X86_64: (10, 13)}
ARCH_NAME = {CPU_ARM64: "arm64", CPU_X86_64: "x86_64"}
LIBSYSTEM = "/usr/lib/libSystem.B.dylib"
N_TYPE, N_EXT, N_UNDF, N_SECT = 0x0E, 0x01, 0x0, 0xE
FLAT_LOOKUP_ORDINAL = 0xFE
CS_ADHOC = 0x2

faults = []


def fault(where, text):
    faults.append(f"{where}: {text}")


def host_operations(header):
    """The functions declared in host_api.h, as Mach-O names."""
    names = set()
    for line in open(header):
        m = re.match(r"^[A-Za-z_][A-Za-z_0-9 ]*[ *]+([a-z_][a-z_0-9]*)\(", line)
        if m and not re.match(r"^(typedef|inline|static_assert|static|constexpr)[ (]", line):
            names.add("_" + m.group(1))
    return names


def stub_functions(tbd):
    text = open(tbd).read()
    return set(re.findall(r"[A-Za-z_][A-Za-z_0-9]*", " ".join(re.findall(r"symbols:\s*\[([^\]]*)\]", text))))


def uleb(data, at):
    value = shift = 0
    while True:
        b = data[at]
        at += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return value, at


def trie_names(data, at=0, prefix=""):
    """Every name of an export trie."""
    size, at = uleb(data, at)
    names = [prefix] if size else []
    at += size
    count = data[at]
    at += 1
    for _ in range(count):
        end = data.index(b"\0", at)
        edge = data[at:end].decode()
        child, at = uleb(data, end + 1)
        names += trie_names(data, child, prefix + edge)
    return names


def check_signature(where, blob, signed, identifier):
    """An ad-hoc signature whose code directory hashes every page of `signed`."""
    magic, _, count = struct.unpack_from(">III", blob, 0)
    if magic != 0xFADE0CC0:
        return fault(where, "signature is not an embedded signature blob")
    directory = None
    for i in range(count):
        kind, offset = struct.unpack_from(">II", blob, 12 + 8 * i)
        if kind == 0:
            directory = offset
    if directory is None:
        return fault(where, "signature holds no code directory")
    (magic, _, version, flags, hash_offset, ident_offset, _, slots, limit, hash_size, hash_type, _,
     page_log) = struct.unpack_from(">IIIIIIIIIBBBB", blob, directory)
    if magic != 0xFADE0C02:
        return fault(where, "bad code directory")
    if not flags & CS_ADHOC:
        fault(where, "signature is not ad hoc")
    ident = blob[directory + ident_offset:blob.index(b"\0", directory + ident_offset)].decode()
    if ident != identifier:
        fault(where, f"signature identifier {ident!r}, not {identifier!r}")
    if hash_type != 2 or hash_size != 32:
        return fault(where, f"hash type {hash_type}, not SHA-256")
    if limit != len(signed):
        fault(where, f"signature covers {limit} bytes of {len(signed)}")
    page = 1 << page_log
    if slots != (limit + page - 1) // page:
        return fault(where, f"{slots} page hashes for {limit} bytes")
    for i in range(slots):
        want = blob[directory + hash_offset + 32 * i:directory + hash_offset + 32 * (i + 1)]
        if hashlib.sha256(signed[i * page:min((i + 1) * page, limit)]).digest() != want:
            return fault(where, f"page {i} does not match its hash")


def check_slice(where, data, header, exports, host_ops, stub):
    h = header.header
    if h.filetype != mach_o.MH_BUNDLE:
        fault(where, f"file type {h.filetype}, not MH_BUNDLE")
    base = header.offset
    symtab = trie = signature = minimum = None
    dylibs = []
    for lc, cmd, extra in header.commands:
        if lc.cmd == mach_o.LC_SYMTAB:
            symtab = cmd
        elif lc.cmd in (mach_o.LC_DYLD_INFO_ONLY, mach_o.LC_DYLD_INFO):
            trie = (cmd.export_off, cmd.export_size)
        elif lc.cmd == mach_o.LC_DYLD_EXPORTS_TRIE:
            trie = (cmd.dataoff, cmd.datasize)
        elif lc.cmd == mach_o.LC_CODE_SIGNATURE:
            signature = (cmd.dataoff, cmd.datasize)
        elif lc.cmd == mach_o.LC_BUILD_VERSION:
            if cmd.platform != 1:
                fault(where, f"platform {cmd.platform}, not macOS")
            minimum = cmd.minos
        elif lc.cmd == mach_o.LC_VERSION_MIN_MACOSX:
            minimum = cmd.version
        elif lc.cmd in (mach_o.LC_LOAD_DYLIB, mach_o.LC_LOAD_WEAK_DYLIB, mach_o.LC_REEXPORT_DYLIB):
            dylibs.append(extra.rstrip(b"\0").decode())
    want = MINIMUM[h.cputype]
    if minimum is None or (minimum >> 16, (minimum >> 8) & 0xFF) != want:
        fault(where, f"minimum system {minimum and (minimum >> 16, (minimum >> 8) & 0xFF)}, not {want}")
    if dylibs != [LIBSYSTEM]:
        fault(where, f"loads {dylibs}, not {LIBSYSTEM} alone")
    if trie is None or symtab is None:
        return fault(where, "no export trie or symbol table")
    exported = sorted(trie_names(data[base + trie[0]:base + trie[0] + trie[1]])) if trie[1] else []
    if exported != sorted(exports):
        fault(where, f"exports {exported}, not {sorted(exports)}")
    strings = data[base + symtab.stroff:base + symtab.stroff + symtab.strsize]
    defined, imports = [], {}
    for i in range(symtab.nsyms):
        strx, kind, _, desc, _ = struct.unpack_from("<IBBHQ", data, base + symtab.symoff + 16 * i)
        name = strings[strx:strings.index(b"\0", strx)].decode()
        if not kind & N_EXT:
            continue
        if kind & N_TYPE == N_SECT:
            defined.append(name)
        elif kind & N_TYPE == N_UNDF:
            imports[name] = desc >> 8
    if sorted(defined) != sorted(exports):
        fault(where, f"external symbols {sorted(defined)}, not {sorted(exports)}")
    for name, ordinal in sorted(imports.items()):
        if name in host_ops:
            if ordinal != FLAT_LOOKUP_ORDINAL:
                fault(where, f"host operation {name} is bound to library {ordinal}, not looked up flat")
        elif name in stub:
            if ordinal != 1:
                fault(where, f"{name} is not bound to libSystem")
        else:
            fault(where, f"imports {name}, neither a host operation nor a function of the libSystem stub")
    if "_class_new" not in imports:
        fault(where, "does not import _class_new")
    if signature is None:
        return fault(where, "not signed")
    blob = data[base + signature[0]:base + signature[0] + signature[1]]
    check_signature(where, blob, data[base:base + signature[0]], os.path.basename(where.split(" ")[0]))


def check_bundle(path, exports, host_ops, stub):
    name = os.path.basename(path.rstrip("/"))
    if not name.endswith(".mxo"):
        return fault(path, "not named CLASS.mxo")
    cls = name[:-4]
    binary = os.path.join(path, "Contents", "MacOS", cls)
    try:
        info = plistlib.load(open(os.path.join(path, "Contents", "Info.plist"), "rb"))
        pkginfo = open(os.path.join(path, "Contents", "PkgInfo"), "rb").read()
        data = open(binary, "rb").read()
    except (OSError, plistlib.InvalidFileException) as e:
        return fault(path, f"bundle incomplete: {e}")
    if info.get("CFBundlePackageType") != "iLaX":
        fault(path, f"CFBundlePackageType {info.get('CFBundlePackageType')!r}, not 'iLaX'")
    if info.get("CFBundleExecutable") != cls:
        fault(path, f"CFBundleExecutable {info.get('CFBundleExecutable')!r}, not {cls!r}")
    ident = info.get("CFBundleIdentifier", "")
    if not re.fullmatch(r"[A-Za-z0-9.-]+", ident) or ident != cls.rstrip("~"):
        fault(path, f"CFBundleIdentifier {ident!r}")
    if info.get("LSMinimumSystemVersion") != "%d.%d" % MINIMUM[CPU_X86_64]:
        fault(path, f"LSMinimumSystemVersion {info.get('LSMinimumSystemVersion')!r}")
    if pkginfo != b"iLaX????":
        fault(path, f"PkgInfo {pkginfo!r}")
    if struct.unpack_from(">I", data, 0)[0] != 0xCAFEBABE:
        return fault(binary, "not a universal (fat) file")
    macho = MachO(binary)
    cpus = sorted(h.header.cputype for h in macho.headers)
    if cpus != sorted([CPU_ARM64, CPU_X86_64]):
        return fault(binary, f"slices {[hex(c) for c in cpus]}, not arm64 and x86_64")
    for header in macho.headers:
        check_slice(f"{binary} ({ARCH_NAME[header.header.cputype]})", data, header, exports, host_ops, stub)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    host_ops = host_operations(sys.argv[1])
    stub = stub_functions(sys.argv[2])
    exports = sys.argv[3].split(",")
    for bundle in sys.argv[4:]:
        check_bundle(bundle, exports, host_ops, stub)
    for f in faults:
        print(f)
    if faults:
        sys.exit(1)
    print(f"{len(sys.argv) - 4} bundles: layout, slices, exports, imports, minimum system and signatures as required")


main()
