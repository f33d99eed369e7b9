#!/usr/bin/env python3
"""Ad-hoc signature of a macOS plug-in bundle, as `codesign -s - -f` signs one.

    macos_sign.py resources CONTENTS
        writes CONTENTS/_CodeSignature/CodeResources, the seal of every file
        of the bundle outside the executable (CONTENTS/MacOS) and the seal
    macos_sign.py slice CONTENTS IDENTIFIER SLICE
        re-signs the thin Mach-O file SLICE (linked with -adhoc_codesign)
        in place: a code directory with the page hashes and the special slots
        of Info.plist, the (empty) requirements and CodeResources filled, ad
        hoc, not linker-signed

The linker's signature hashes the pages alone; this one binds the bundle's
Info.plist and resources to the code, so a bundle edited after signing no
longer verifies. Only the standard library: the build runs it.
"""
import hashlib
import os
import plistlib
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
LC_SEGMENT_64 = 0x19
LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSMAGIC_REQUIREMENTS = 0xFADE0C01
CSMAGIC_BLOBWRAPPER = 0xFADE0B01
CSSLOT_CODEDIRECTORY = 0
CSSLOT_INFOSLOT = 1
CSSLOT_REQUIREMENTS = 2
CSSLOT_RESOURCEDIR = 3
CSSLOT_SIGNATURESLOT = 0x10000
CS_ADHOC = 0x2
CS_HASHTYPE_SHA256 = 2
CD_VERSION = 0x20400            # with the executable segment's fields
CD_HEADER = 88                  # size of a version 0x20400 code directory header
SPECIAL_SLOTS = 3               # Info.plist, requirements, CodeResources

# The empty requirement set an ad-hoc signature carries.
REQUIREMENTS = struct.pack(">III", CSMAGIC_REQUIREMENTS, 12, 0)
# The empty signature wrapper of an ad-hoc signature (no certificate).
CMS_WRAPPER = struct.pack(">II", CSMAGIC_BLOBWRAPPER, 8)

# Rules of the seal: every file, .DS_Store omitted, the executable's folder
# sealed by the code signature itself (nested).
RULES = {"^.*": True, "^(.*/)?\\.DS_Store$": {"omit": True, "weight": 2000.0}}
RULES2 = {"^.*": True, "^(.*/)?\\.DS_Store$": {"omit": True, "weight": 2000.0},
          "^MacOS/": {"nested": True, "weight": 10.0}}


def sealed_files(contents):
    """Paths under CONTENTS (relative, sorted) that CodeResources seals."""
    out = []
    for root, dirs, files in os.walk(contents):
        rel = os.path.relpath(root, contents)
        if rel == ".":
            dirs[:] = [d for d in dirs if d not in ("MacOS", "_CodeSignature")]
        for f in files:
            path = f if rel == "." else os.path.join(rel, f)
            if f != ".DS_Store":
                out.append(path.replace(os.sep, "/"))
    return sorted(out)


def code_resources(contents):
    files, files2 = {}, {}
    for path in sealed_files(contents):
        data = open(os.path.join(contents, path), "rb").read()
        files[path] = hashlib.sha1(data).digest()
        files2[path] = {"hash": hashlib.sha1(data).digest(), "hash2": hashlib.sha256(data).digest()}
    seal = {"files": files, "files2": files2, "rules": RULES, "rules2": RULES2}
    return plistlib.dumps(seal, fmt=plistlib.FMT_XML, sort_keys=True)


def write_resources(contents):
    data = code_resources(contents)
    folder = os.path.join(contents, "_CodeSignature")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "CodeResources")
    if os.path.exists(path) and open(path, "rb").read() == data:
        return
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def fail(text):
    sys.exit(f"macos_sign.py: {text}")


def sign_slice(contents, identifier, path):
    data = bytearray(open(path, "rb").read())
    if len(data) < 32 or struct.unpack_from("<I", data, 0)[0] != MH_MAGIC_64:
        fail(f"{path} is not a thin 64-bit Mach-O file")
    ncmds, sizeofcmds = struct.unpack_from("<II", data, 16)
    at, end = 32, 32 + sizeofcmds
    linkedit = signature = text = None
    for _ in range(ncmds):
        if at + 8 > end:
            fail(f"{path}: load commands overrun")
        cmd, size = struct.unpack_from("<II", data, at)
        if size < 8 or at + size > end:
            fail(f"{path}: load command of size {size}")
        if cmd == LC_SEGMENT_64:
            name = bytes(data[at + 8:at + 24]).rstrip(b"\0")
            if name == b"__LINKEDIT":
                linkedit = at
            elif name == b"__TEXT":
                text = at
        elif cmd == LC_CODE_SIGNATURE:
            signature = at
        at += size
    if linkedit is None or signature is None or text is None:
        fail(f"{path}: no __TEXT, __LINKEDIT or code signature (link with -adhoc_codesign)")
    dataoff, datasize = struct.unpack_from("<II", data, signature + 8)
    if dataoff + datasize != len(data):
        fail(f"{path}: the signature is not at the end of the file")
    # The linker's code directory gives the page size and executable segment.
    old = bytes(data[dataoff:dataoff + datasize])
    magic, _, count = struct.unpack_from(">III", old, 0)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        fail(f"{path}: the signature space holds no signature")
    directory = None
    for i in range(count):
        kind, offset = struct.unpack_from(">II", old, 12 + 8 * i)
        if kind == CSSLOT_CODEDIRECTORY:
            directory = offset
    if directory is None:
        fail(f"{path}: the signature holds no code directory")
    page_log = old[directory + 39]
    exec_base, exec_limit, exec_flags = struct.unpack_from(">QQQ", old, directory + 64)
    page = 1 << page_log

    info = open(os.path.join(contents, "Info.plist"), "rb").read()
    resources = open(os.path.join(contents, "_CodeSignature", "CodeResources"), "rb").read()
    ident = identifier.encode() + b"\0"
    slots = (dataoff + page - 1) // page
    hash_offset = CD_HEADER + len(ident) + 32 * SPECIAL_SLOTS
    cd_length = hash_offset + 32 * slots
    blobs_at = 12 + 8 * 3
    total = blobs_at + cd_length + len(REQUIREMENTS) + len(CMS_WRAPPER)
    newsize = (total + 15) & ~15

    # The new size in the load commands, before the pages are hashed.
    struct.pack_into("<I", data, signature + 12, newsize)
    _, vmsize, fileoff, filesize = struct.unpack_from("<QQQQ", data, linkedit + 24)
    newfile = dataoff + newsize - fileoff
    newvm = newfile if vmsize == filesize else (newfile + page - 1) // page * page
    struct.pack_into("<Q", data, linkedit + 32, newvm)
    struct.pack_into("<Q", data, linkedit + 48, newfile)

    special = [hashlib.sha256(resources).digest(),      # slot -3
               hashlib.sha256(REQUIREMENTS).digest(),   # slot -2
               hashlib.sha256(info).digest()]           # slot -1
    code = [hashlib.sha256(bytes(data[i * page:min((i + 1) * page, dataoff)])).digest() for i in range(slots)]
    cd = struct.pack(">IIIIIIIIIBBBBI", CSMAGIC_CODEDIRECTORY, cd_length, CD_VERSION, CS_ADHOC,
                     hash_offset, CD_HEADER, SPECIAL_SLOTS, slots, dataoff, 32, CS_HASHTYPE_SHA256, 0,
                     page_log, 0)
    cd += struct.pack(">IIIQQQQ", 0, 0, 0, 0, exec_base, exec_limit, exec_flags)
    assert len(cd) == CD_HEADER
    cd += ident + b"".join(special) + b"".join(code)
    assert len(cd) == cd_length
    at_req = blobs_at + cd_length
    at_cms = at_req + len(REQUIREMENTS)
    blob = struct.pack(">III", CSMAGIC_EMBEDDED_SIGNATURE, total, 3)
    blob += struct.pack(">IIIIII", CSSLOT_CODEDIRECTORY, blobs_at, CSSLOT_REQUIREMENTS, at_req,
                        CSSLOT_SIGNATURESLOT, at_cms)
    blob += cd + REQUIREMENTS + CMS_WRAPPER
    blob += b"\0" * (newsize - len(blob))
    out = bytes(data[:dataoff]) + blob
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(out)
    os.chmod(tmp, os.stat(path).st_mode)
    os.replace(tmp, path)


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "resources":
        write_resources(args[1])
    elif len(args) == 4 and args[0] == "slice":
        sign_slice(args[1], args[2], args[3])
    else:
        sys.exit(__doc__)


main()
