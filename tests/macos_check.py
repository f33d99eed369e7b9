#!/usr/bin/python3
"""Structural checks of macOS plug-in bundles (CLASS.mxo), run by tests/macos.sh.

    macos_check.py HOST_API_H HOST_LIBRARIES LIBSYSTEM_TBD EXPORTS BUNDLE...

HOST_LIBRARIES is the table of which host library exports which operation;
EXPORTS a comma-separated list of the entry names every bundle exports
(_main, ...). For each bundle: the layout, the keys of Info.plist and
PkgInfo; a fat file with exactly an arm64 and an x86_64 slice, each an
MH_BUNDLE for macOS with its minimum system version and only the load
commands expected; exports (export trie and symbol table) exactly EXPORTS;
the libraries loaded, libSystem and the signal library's framework (install
name, versions 0.0.0); every bind of the bind opcode streams, per name: the
signal library's operations to the framework, the other host operations of
host_api.h looked up flat, the C functions of the libSystem stub from
libSystem; an ad-hoc bundle signature on each slice (not linker-signed)
whose page hashes match the bytes and whose special slots hold the hashes of
Info.plist, the requirements and Contents/_CodeSignature/CodeResources,
which seals every file outside the executable. Prints one line per fault
and exits 1 if there is any.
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
# The signal library, as the host's SDK links it.
AUDIO_LIBRARY = "@executable_path/../Frameworks/MaxAudioAPI.framework/Versions/A/MaxAudioAPI"
AUDIO_VERSION = 0  # compatibility and current version 0.0.0
N_TYPE, N_EXT, N_UNDF, N_SECT = 0x0E, 0x01, 0x0, 0xE
FLAT_LOOKUP_ORDINAL = 0xFE
FLAT_LOOKUP = -2
CS_ADHOC = 0x2
CS_LINKER_SIGNED = 0x20000
# Special slots: Info.plist, requirements, CodeResources.
SLOT_INFO, SLOT_REQUIREMENTS, SLOT_RESOURCES = 1, 2, 3
# Bundle keys of the host's SDK template.
BUNDLE_DOMAIN = "org.vx"
SIGNATURE_CODE = "max2"
# The load commands a bundle may hold; anything else (initializers, chained
# fixups, thread-local data, weak libraries...) is a fault.
ALLOWED_COMMANDS = {mach_o.LC_SEGMENT_64, mach_o.LC_DYLD_INFO_ONLY, mach_o.LC_SYMTAB, mach_o.LC_DYSYMTAB,
                    mach_o.LC_UUID, mach_o.LC_BUILD_VERSION, mach_o.LC_VERSION_MIN_MACOSX,
                    mach_o.LC_SOURCE_VERSION, mach_o.LC_LOAD_DYLIB, mach_o.LC_FUNCTION_STARTS,
                    mach_o.LC_DATA_IN_CODE, mach_o.LC_CODE_SIGNATURE}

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


def audio_operations(table):
    """The operations the table gives to the signal library, as Mach-O names."""
    names = set()
    for line in open(table):
        m = re.match(r"^MaxAudio ([a-z0-9_]+)$", line.strip())
        if m:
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


def sleb(data, at):
    value = shift = 0
    while True:
        b = data[at]
        at += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            if b & 0x40:
                value -= 1 << shift
            return value, at


def binds(data):
    """(ordinal, name) of every bind an opcode stream performs."""
    out = []
    at, ordinal, name = 0, 0, None
    while at < len(data):
        op, imm = data[at] & 0xF0, data[at] & 0x0F
        at += 1
        if op == 0x00:    # DONE: ends a lazy bind's entry, or the stream
            continue
        elif op == 0x10:  # SET_DYLIB_ORDINAL_IMM
            ordinal = imm
        elif op == 0x20:  # SET_DYLIB_ORDINAL_ULEB
            ordinal, at = uleb(data, at)
        elif op == 0x30:  # SET_DYLIB_SPECIAL_IMM
            ordinal = imm - 16 if imm else 0
        elif op == 0x40:  # SET_SYMBOL_TRAILING_FLAGS_IMM
            end = data.index(b"\0", at)
            name = data[at:end].decode()
            at = end + 1
        elif op == 0x50:  # SET_TYPE_IMM
            pass
        elif op in (0x60, 0x80):  # SET_ADDEND_SLEB, ADD_ADDR_ULEB
            _, at = (sleb if op == 0x60 else uleb)(data, at)
        elif op == 0x70:  # SET_SEGMENT_AND_OFFSET_ULEB
            _, at = uleb(data, at)
        elif op == 0x90:  # DO_BIND
            out.append((ordinal, name))
        elif op == 0xA0:  # DO_BIND_ADD_ADDR_ULEB
            out.append((ordinal, name))
            _, at = uleb(data, at)
        elif op == 0xB0:  # DO_BIND_ADD_ADDR_IMM_SCALED
            out.append((ordinal, name))
        elif op == 0xC0:  # DO_BIND_ULEB_TIMES_SKIPPING_ULEB
            count, at = uleb(data, at)
            _, at = uleb(data, at)
            out += [(ordinal, name)] * count
        else:
            raise ValueError(f"bind opcode 0x{op:02x}")
    return out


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


def check_signature(where, blob, signed, identifier, contents):
    """An ad-hoc bundle signature whose code directory hashes every page of
    `signed` and, in its special slots, the bundle's Info.plist, the
    requirements and the seal of the resources."""
    magic, _, count = struct.unpack_from(">III", blob, 0)
    if magic != 0xFADE0CC0:
        return fault(where, "signature is not an embedded signature blob")
    directory = requirements = None
    for i in range(count):
        kind, offset = struct.unpack_from(">II", blob, 12 + 8 * i)
        if kind == 0:
            directory = offset
        elif kind == SLOT_REQUIREMENTS:
            requirements = blob[offset:offset + struct.unpack_from(">I", blob, offset + 4)[0]]
    if directory is None:
        return fault(where, "signature holds no code directory")
    (magic, _, version, flags, hash_offset, ident_offset, special, slots, limit, hash_size, hash_type, _,
     page_log) = struct.unpack_from(">IIIIIIIIIBBBB", blob, directory)
    if magic != 0xFADE0C02:
        return fault(where, "bad code directory")
    if not flags & CS_ADHOC:
        fault(where, "signature is not ad hoc")
    if flags & CS_LINKER_SIGNED:
        fault(where, "signature is the linker's: Info.plist and the resources are not bound")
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
    if special < SLOT_RESOURCES:
        return fault(where, f"{special} special slots: Info.plist and CodeResources are not bound")

    def slot(n):
        return blob[directory + hash_offset - 32 * n:directory + hash_offset - 32 * (n - 1)]
    bound = {SLOT_INFO: ("Info.plist", os.path.join(contents, "Info.plist")),
             SLOT_RESOURCES: ("CodeResources", os.path.join(contents, "_CodeSignature", "CodeResources"))}
    for n, (name, path) in bound.items():
        try:
            data = open(path, "rb").read()
        except OSError:
            fault(where, f"no {name} for special slot -{n}")
            continue
        if hashlib.sha256(data).digest() != slot(n):
            fault(where, f"{name} does not match special slot -{n} (edited after signing)")
    if requirements is None or hashlib.sha256(requirements).digest() != slot(SLOT_REQUIREMENTS):
        fault(where, f"the requirements do not match special slot -{SLOT_REQUIREMENTS}")


def check_slice(where, data, header, exports, host_ops, audio_ops, stub, contents):
    h = header.header
    if h.filetype != mach_o.MH_BUNDLE:
        fault(where, f"file type {h.filetype}, not MH_BUNDLE")
    base = header.offset
    symtab = trie = signature = minimum = None
    dylibs = []
    bind_streams = []
    for lc, cmd, extra in header.commands:
        if lc.cmd not in ALLOWED_COMMANDS:
            fault(where, f"load command 0x{lc.cmd:x} ({type(cmd).__name__}) is not expected in a bundle")
        if lc.cmd == mach_o.LC_SEGMENT_64:
            for s in extra:
                if s.flags & 0xFF in (0x9, 0x13, 0x14, 0x15):  # initializers, thread-local data
                    section = s.sectname.rstrip(b"\0").decode()
                    fault(where, f"section {section} of type 0x{s.flags & 0xFF:x}")
        if lc.cmd == mach_o.LC_SYMTAB:
            symtab = cmd
        elif lc.cmd in (mach_o.LC_DYLD_INFO_ONLY, mach_o.LC_DYLD_INFO):
            trie = (cmd.export_off, cmd.export_size)
            if cmd.weak_bind_size:
                fault(where, "weak binds")
            bind_streams = [(cmd.bind_off, cmd.bind_size), (cmd.lazy_bind_off, cmd.lazy_bind_size)]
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

    # The libraries' versions (dylib_command: name offset, time stamp, current
    # and compatibility version), read from the load commands' bytes.
    at = base + 32
    for _ in range(h.ncmds):
        cmd, size = struct.unpack_from("<II", data, at)
        if cmd == mach_o.LC_LOAD_DYLIB:
            name_at, _, current, compatibility = struct.unpack_from("<IIII", data, at + 8)
            name = data[at + name_at:at + size].split(b"\0")[0].decode()
            if name == AUDIO_LIBRARY and (current, compatibility) != (AUDIO_VERSION, AUDIO_VERSION):
                fault(where, f"{name} at current version {current:#x}, compatibility {compatibility:#x}, not 0.0.0")
        at += size
    want = MINIMUM[h.cputype]
    if minimum is None or (minimum >> 16, (minimum >> 8) & 0xFF) != want:
        fault(where, f"minimum system {minimum and (minimum >> 16, (minimum >> 8) & 0xFF)}, not {want}")
    if sorted(dylibs) != sorted([LIBSYSTEM, AUDIO_LIBRARY]):
        fault(where, f"loads {dylibs}, not {LIBSYSTEM} and {AUDIO_LIBRARY}")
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
    def library(ordinal):
        if ordinal == FLAT_LOOKUP:
            return "flat lookup"
        return dylibs[ordinal - 1] if 1 <= ordinal <= len(dylibs) else f"ordinal {ordinal}"

    def want(name):
        if name in audio_ops:
            return AUDIO_LIBRARY
        if name in host_ops:
            return "flat lookup"
        if name in stub:
            return LIBSYSTEM
        return None
    # The symbol table's record of each import, then every bind performed.
    for name, ordinal in sorted(imports.items()):
        if want(name) is None:
            fault(where, f"imports {name}, neither a host operation nor a function of the libSystem stub")
        elif library(ordinal - 256 if ordinal >= 0xF0 else ordinal) != want(name):
            fault(where, f"{name} is recorded for {library(ordinal - 256 if ordinal >= 0xF0 else ordinal)}, not {want(name)}")
    bound = set()
    for off, size in bind_streams:
        try:
            performed = binds(data[base + off:base + off + size])
        except (ValueError, IndexError) as e:
            fault(where, f"bind stream unreadable: {e}")
            continue
        for ordinal, name in performed:
            bound.add(name)
            if want(name) is not None and library(ordinal) != want(name):
                fault(where, f"{name} is bound to {library(ordinal)}, not {want(name)}")
    for name in sorted(set(imports) - bound):
        fault(where, f"{name} is imported but never bound")
    for name in ("_class_new", "_class_dspinit", "_dsp_add"):
        if name not in imports:
            fault(where, f"does not import {name}")
    if signature is None:
        return fault(where, "not signed")
    blob = data[base + signature[0]:base + signature[0] + signature[1]]
    check_signature(where, blob, data[base:base + signature[0]], os.path.basename(where.split(" ")[0]), contents)


def check_seal(path, contents, executable):
    """CodeResources lists every file of the bundle outside the executable
    and itself, each with its hashes, and no other."""
    try:
        seal = plistlib.load(open(os.path.join(contents, "_CodeSignature", "CodeResources"), "rb"))
    except (OSError, plistlib.InvalidFileException) as e:
        return fault(path, f"no readable CodeResources: {e}")
    present = set()
    for root, _, files in os.walk(contents):
        for f in files:
            rel = os.path.relpath(os.path.join(root, f), contents).replace(os.sep, "/")
            if rel != executable and not rel.startswith("_CodeSignature/"):
                present.add(rel)
    files2 = seal.get("files2", {})
    if set(files2) != present:
        fault(path, f"CodeResources seals {sorted(files2)}, the bundle holds {sorted(present)}")
    for rel in sorted(present & set(files2)):
        data = open(os.path.join(contents, rel), "rb").read()
        entry = files2[rel]
        if not isinstance(entry, dict) or entry.get("hash2") != hashlib.sha256(data).digest() \
                or entry.get("hash") != hashlib.sha1(data).digest():
            fault(path, f"{rel} does not match its hash in CodeResources")
        if seal.get("files", {}).get(rel) != hashlib.sha1(data).digest():
            fault(path, f"{rel} does not match its hash in CodeResources (files)")
    for key in ("rules", "rules2"):
        if seal.get(key, {}).get("^.*") is not True:
            fault(path, f"CodeResources' {key} do not seal every file")


def check_bundle(path, exports, host_ops, audio_ops, stub):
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
    if not re.fullmatch(r"[A-Za-z0-9.-]+", ident) or ident != BUNDLE_DOMAIN + "." + cls.rstrip("~"):
        fault(path, f"CFBundleIdentifier {ident!r}, not {BUNDLE_DOMAIN + '.' + cls.rstrip('~')!r}")
    if info.get("CFBundleSignature") != SIGNATURE_CODE:
        fault(path, f"CFBundleSignature {info.get('CFBundleSignature')!r}, not {SIGNATURE_CODE!r}")
    for key in ("CSResourcesFileMapped", "LSRequiresCarbon"):
        if info.get(key) is not True:
            fault(path, f"{key} {info.get(key)!r}, not true")
    if info.get("C74ObjectProperties") != {"c74excludefromcollectives": False}:
        fault(path, f"C74ObjectProperties {info.get('C74ObjectProperties')!r}, not c74excludefromcollectives false")
    if info.get("LSMinimumSystemVersion") != "%d.%d" % MINIMUM[CPU_X86_64]:
        fault(path, f"LSMinimumSystemVersion {info.get('LSMinimumSystemVersion')!r}")
    if pkginfo != b"iLaX" + SIGNATURE_CODE.encode():
        fault(path, f"PkgInfo {pkginfo!r}")
    if struct.unpack_from(">I", data, 0)[0] != 0xCAFEBABE:
        return fault(binary, "not a universal (fat) file")
    macho = MachO(binary)
    cpus = sorted(h.header.cputype for h in macho.headers)
    if cpus != sorted([CPU_ARM64, CPU_X86_64]):
        return fault(binary, f"slices {[hex(c) for c in cpus]}, not arm64 and x86_64")
    contents = os.path.join(path, "Contents")
    check_seal(path, contents, "MacOS/" + cls)
    for header in macho.headers:
        check_slice(f"{binary} ({ARCH_NAME[header.header.cputype]})", data, header, exports, host_ops,
                    audio_ops, stub, contents)


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    host_ops = host_operations(sys.argv[1])
    audio_ops = audio_operations(sys.argv[2])
    if not audio_ops or not audio_ops <= host_ops:
        sys.exit(f"{sys.argv[2]}: the signal library's operations {sorted(audio_ops)} are not host operations")
    stub = stub_functions(sys.argv[3])
    exports = sys.argv[4].split(",")
    for bundle in sys.argv[5:]:
        check_bundle(bundle, exports, host_ops, audio_ops, stub)
    for f in faults:
        print(f)
    if faults:
        sys.exit(1)
    print(f"{len(sys.argv) - 5} bundles: layout, plist keys, slices, load commands, exports, binds, minimum system,"
          " signatures and seals as required")


main()
