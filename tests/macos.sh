#!/usr/bin/env bash
# Checks of the macOS build in build/macos (the universal bundles) and of the
# Linux arm64 build in build/aarch64 (both build steps of the Linux build,
# tests/cross_builds.cmake), run by CTest on Linux (tests/macos.cmake):
#   macos.sh bundles          structure of every bundle (tests/macos_check.py) and
#                             no fused multiply-add instruction in either slice
#   macos.sh negative         each structural check fails on a bundle made to fail it
#   macos.sh reproducible     a build from a copy of the sources elsewhere gives
#                             the same bytes
#   macos.sh load-renders     every case of wine_cases.txt and every class's
#                             example: the bundles' x86_64 slices, loaded by the
#                             stand-in host's Mach-O loader (build/macos-load),
#                             against the Linux vxrender, bit for bit
#   macos.sh load-renders-arm64  the same, the arm64 slices, by the aarch64 Linux
#                             build of that loader under qemu-user
#   macos.sh bridges          the bridges bundle's calls of every variadic function
#                             arrive as made, through both loaders
#   macos.sh load-refusals    what the loader refuses, in one line each
#   macos.sh package          the Max package with the bundles: externals/, its
#                             package-info.json and the zip, unpacked
#   macos.sh aarch64-renders  the same cases: the Linux arm64 build (the flags of
#                             the macOS build; it also makes the arm64 Mach-O
#                             loader's renderer in build/macos-load-arm64) under
#                             qemu-user against the Linux vxrender, bit for bit
# Environment: VX_SOURCE_DIR, VX_LINUX_BUILD (the Linux build directory).
# Exit code 77 (CTest: skipped) when a needed package is not installed.
set -euo pipefail
# shellcheck source=checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
# shellcheck source=../tools/build_folder.sh
. "$src/tools/build_folder.sh"
cmd="$1"
mac="$linux/macos"
arm="$linux/aarch64"

# Debian's python3, where python3-macholib installs.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

need_tools() {
    local t
    for t in clang++-19 ld64.lld-19 llvm-lipo-19 llvm-objdump-19 llvm-ar-19; do
        command -v "$t" >/dev/null 2>&1 || skip "$t not installed (Debian clang-19, lld-19, llvm-19, libc++-19-dev)"
    done
    [ -f /usr/lib/llvm-19/include/c++/v1/cmath ] || skip "no libc++ 19 headers (Debian libc++-19-dev)"
}
need_build() {
    need_tools
    compgen -G "$mac/*.mxo" >/dev/null || fail "$mac has no macOS build (the Linux build makes it: ./vx build)"
}
# The Linux arm64 build, left out of the Linux build where its tools are
# missing, and qemu-user to run it.
need_arm_build() {
    command -v clang++-19 >/dev/null 2>&1 || skip "clang++-19 not installed (Debian clang-19)"
    command -v ld.lld-19 >/dev/null 2>&1 || skip "ld.lld-19 not installed (Debian lld-19)"
    [ -d /usr/aarch64-linux-gnu/lib ] || skip "no arm64 Linux libraries (Debian g++-aarch64-linux-gnu)"
    command -v qemu-aarch64 >/dev/null 2>&1 || skip "qemu-aarch64 not installed (Debian qemu-user)"
    [ -x "$arm/vxrender" ] || fail "$arm has no build (the Linux build makes it: ./vx build)"
}
need_macholib() {
    "$python" -c 'import macholib' 2>/dev/null || skip "no macholib (Debian python3-macholib)"
}

# The entry names every bundle exports, as the build links them.
exports() {
    grep -A1 -x -- -exported_symbol "$mac/link-arm64.rsp" | grep -v -x -e -exported_symbol -e -- | paste -sd,
}

check() {
    "$python" "$src/tests/macos_check.py" "$src/core/external/host_api.h" "$src/cmake/windows/host_libraries.txt" \
        "$src/cmake/macos/libSystem.tbd" "$(exports)" "$@"
}

# Fused multiply-add instructions (arm64 and x86_64 forms) in FILE's code.
fma_count() {
    llvm-objdump-19 --macho -d --no-show-raw-insn --arch=all "$1" |
        grep -ciE '^\s*[0-9a-f]+:?\s+(fn?m(add|sub)|fml[as]|vfn?m(add|sub)[a-z0-9]*|vfm(addsub|subadd)[a-z0-9]*)\s' || true
}

# Instructions of FILE's arm64 slice that name x18 (w18), the register
# Apple's platform reserves: the loader here runs them on Linux, where it is
# not reserved, so that a slice using it would not be tested as it runs.
x18_count() {
    llvm-objdump-19 --macho -d --no-show-raw-insn --arch=arm64 "$1" | grep -cE '\b[xw]18\b' || true
}

# The objects of CLASS's ARCH slice, one per line.
objects_of() {
    local class="$1" arch="$2" f
    for f in "$mac"/objects/"$arch"/*.txt; do
        [ "$(head -1 "$f")" = "$class" ] && tail -n +2 "$f" && return 0
    done
    fail "no $arch objects of $class"
}

sign="$src/tools/macos_sign.py"
# Variants of the build's bundle of $class ($good), made in $tmp by the
# checks that must fail (the caller sets class, good and tmp):
# raw_bundle NAME SLICE...: a bundle of the slices as they are, with the good
# bundle's other files.
raw_bundle() {
    local b="$tmp/$1/$class.mxo"
    shift
    mkdir -p "$b/Contents/MacOS"
    cp -r "$good/Contents/Info.plist" "$good/Contents/PkgInfo" "$good/Contents/_CodeSignature" "$b/Contents/"
    llvm-lipo-19 -create "$@" -output "$b/Contents/MacOS/$class"
    echo "$b"
}
# bundle NAME SLICE...: a bundle of the slices signed as the build signs
# them, with the good bundle's Info.plist, or $plist where set.
bundle() {
    local name="$1" b="$tmp/$1/$class.mxo" s i=0 slices=()
    shift
    mkdir -p "$b/Contents/MacOS" "$tmp/$name/signed"
    cp "${plist:-$good/Contents/Info.plist}" "$b/Contents/Info.plist"
    cp "$good/Contents/PkgInfo" "$b/Contents/"
    "$python" "$sign" resources "$b/Contents"
    for s in "$@"; do
        cp "$s" "$tmp/$name/signed/$i"
        "$python" "$sign" slice "$b/Contents" "$class" "$tmp/$name/signed/$i" || fail "signing the $name variant"
        slices+=("$tmp/$name/signed/$i")
        i=$((i + 1))
    done
    llvm-lipo-19 -create "${slices[@]}" -output "$b/Contents/MacOS/$class"
    echo "$b"
}
# link NAME OBJECTS... [-- OPTIONS...]: the $arch slice (arm64 unless set)
# as the build links it (before signing), with OPTIONS after the build's;
# $rsp replaces the build's options where set.
link() {
    local name="$1" objs=() opts=() a="${arch:-arm64}"
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do objs+=("$1"); shift; done
    [ $# -gt 0 ] && shift && opts=("$@")
    mkdir -p "$tmp/slices/$a-$name"
    ld64.lld-19 @"${rsp:-$mac/link-$a.rsp}" "${opts[@]}" -o "$tmp/slices/$a-$name/$class" "${objs[@]}" ||
        fail "linking the $name variant"
    echo "$tmp/slices/$a-$name/$class"
}

# configure_and_build SOURCE BUILD TOOLCHAIN LOG [OPTIONS...]
configure_and_build() {
    local source="$1" dir="$2" toolchain="$3" log="$4" status=0
    shift 4
    build_folder "$source" "$dir" "$log" "$jobs" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/$toolchain" "$@" || status=$?
    case "$status" in
    0) ;;
    1) cat "$log.configure.log"; fail "configure of $dir" ;;
    *) tail -50 "$log.build.log"; fail "build of $dir" ;;
    esac
}

case "$cmd" in
bundles)
    need_build
    need_macholib
    bundles=("$mac"/*.mxo)
    [ ${#bundles[@]} -eq "$(classes | wc -l)" ] || fail "${#bundles[@]} bundles for $(classes | wc -l) classes"
    check "${bundles[@]}" || fail "structural checks"
    for b in "${bundles[@]}"; do
        class="$(basename "$b" .mxo)"
        n="$(fma_count "$b/Contents/MacOS/$class")"
        [ "$n" -eq 0 ] || fail "$class holds $n fused multiply-add instructions"
        n="$(x18_count "$b/Contents/MacOS/$class")"
        [ "$n" -eq 0 ] || fail "$class's arm64 slice uses x18 in $n instructions"
    done
    echo "${#bundles[@]} bundles: no fused multiply-add instruction, no use of x18 in the arm64 slices"
    ;;

negative)
    need_build
    need_macholib
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' EXIT
    class="vx.lfnoise2~"
    good="$mac/$class.mxo"
    mapfile -t objs < <(objects_of "$class" arm64)
    x86="$mac/slices/x86_64/$class"
    # Relinked and signed as it is, the bundle is the build's, and passes.
    same="$(link same "${objs[@]}")"
    same_bundle="$(bundle same "$same" "$x86")"
    cmp -s "$same_bundle/Contents/MacOS/$class" "$good/Contents/MacOS/$class" ||
        fail "relinking and signing the bundle gives other bytes"
    check "$same_bundle" >/dev/null || fail "the relinked bundle fails the checks"
    expect_fault() {
        local what="$1" pattern="$2" out
        shift 2
        if out="$(check "$@")"; then fail "$what: the checks pass"; fi
        grep -q -- "$pattern" <<<"$out" || fail "$what: not reported as '$pattern': $out"
        echo "$what: $(grep -m1 -- "$pattern" <<<"$out" | sed 's|^[^ ]*/||')"
    }
    # A signal library name bound flat: dsp_add left out of the framework's
    # stub and left to flat lookup, as the other host operations are.
    sed 's/_dsp_add, //' "$mac/MaxAudioAPI.tbd" >"$tmp/MaxAudioAPI.tbd"
    grep -q _dsp_add, "$tmp/MaxAudioAPI.tbd" && fail "no _dsp_add in the framework stub"
    sed "s|^$mac/MaxAudioAPI.tbd\$|$tmp/MaxAudioAPI.tbd|" "$mac/link-arm64.rsp" >"$tmp/link-flat.rsp"
    flat="$(rsp="$tmp/link-flat.rsp" link flat "${objs[@]}" -- -U _dsp_add)"
    expect_fault "signal name bound flat" "_dsp_add is bound to flat lookup, not @executable_path" \
        "$(bundle flat "$flat" "$x86")"
    # The linker's signature alone: Info.plist and the seal are not bound.
    expect_fault "linker-signed only" "signature is the linker's" "$(raw_bundle linker "$same" "$x86")"
    # Info.plist edited after signing.
    edited="$(bundle edited "$same" "$x86")"
    sed -i 's|<string>iLaX</string>|<string>iLaX</string><!-- -->|' "$edited/Contents/Info.plist"
    expect_fault "Info.plist edited after signing" "Info.plist does not match special slot -1" "$edited"
    # PkgInfo edited after signing: the seal of CodeResources.
    pkginfo="$(bundle pkginfo "$same" "$x86")"
    printf 'iLaX????' >"$pkginfo/Contents/PkgInfo"
    expect_fault "PkgInfo edited after signing" "PkgInfo does not match its hash in CodeResources" "$pkginfo"
    # A file added to the bundle after signing.
    added="$(bundle added "$same" "$x86")"
    mkdir -p "$added/Contents/Resources" && echo x >"$added/Contents/Resources/extra.txt"
    expect_fault "file added after signing" "CodeResources seals" "$added"
    # An Info.plist without the template's keys, signed.
    sed 's|<string>max2</string>|<string>????</string>|; /LSRequiresCarbon/,+1d' "$good/Contents/Info.plist" >"$tmp/Info.plist"
    expect_fault "template keys missing" "CFBundleSignature '????'" "$(plist="$tmp/Info.plist" bundle keys "$same" "$x86")"
    expect_fault "template keys missing" "LSRequiresCarbon None" "$tmp/keys/$class.mxo"
    # A use of x18.
    echo 'extern "C" __attribute__((visibility("default"))) long vx_extra_entry(long v) {
    long r;
    asm volatile("mov x18, %1\n mov %0, x18" : "=r"(r) : "r"(v) : "x18");
    return r;
}' >"$tmp/x18.cpp"
    clang++-19 --target=arm64-apple-macos11.0 -Wno-inline-asm -c "$tmp/x18.cpp" -o "$tmp/x18.o"
    n="$(x18_count "$(link x18 "${objs[@]}" "$tmp/x18.o" -- -exported_symbol _vx_extra_entry)")"
    [ "$n" -gt 0 ] || fail "a slice using x18: the scan finds none"
    echo "a slice using x18: $n instructions found"
    # An extra export.
    echo 'extern "C" __attribute__((visibility("default"))) int vx_extra_entry() { return 1; }' >"$tmp/extra.cpp"
    clang++-19 --target=arm64-apple-macos11.0 -c "$tmp/extra.cpp" -o "$tmp/extra.o"
    extra="$(link extra "${objs[@]}" "$tmp/extra.o" -- -exported_symbol _vx_extra_entry)"
    expect_fault "extra export" "exports \[" "$(bundle extra "$extra" "$x86")"
    # An unsigned slice.
    unsigned="$(link unsigned "${objs[@]}" -- -no_adhoc_codesign)"
    expect_fault "unsigned slice" "not signed" "$(raw_bundle unsigned "$unsigned" "$x86")"
    # A byte of code flipped after signing, in the x86_64 slice.
    flipped="$(bundle flipped "$same" "$x86")"
    bin="$flipped/Contents/MacOS/$class"
    at="$("$python" - "$bin" <<'EOF'
import sys
from macholib.MachO import MachO
for h in MachO(sys.argv[1]).headers:
    if h.header.cputype == 0x01000007:
        for lc, cmd, sections in h.commands:
            for s in (sections if isinstance(sections, list) else []):
                if s.sectname.rstrip(b"\0") == b"__text":
                    print(h.offset + s.offset + 16)
EOF
)"
    [ -n "$at" ] || fail "no x86_64 code section in $bin"
    printf '\x90' | dd of="$bin" bs=1 seek="$at" conv=notrunc status=none
    expect_fault "byte flipped after signing" "does not match its hash" "$flipped"
    # Contraction on: the same source compiled with -ffp-contract=fast.
    fast="$tmp/fast.o"
    "$python" - "$mac/compile_commands.json" "${objs[0]}" "$fast" >"$tmp/compile.sh" <<'EOF'
import json, os, shlex, sys
for c in json.load(open(sys.argv[1])):
    args = shlex.split(c["command"])
    out = args.index("-o") + 1
    if os.path.normpath(os.path.join(c["directory"], args[out])) == os.path.normpath(sys.argv[2]):
        args = ["-ffp-contract=fast" if a == "-ffp-contract=off" else a for a in args]
        args[out] = sys.argv[3]
        print("cd " + shlex.quote(c["directory"]) + " && " + shlex.join(args))
EOF
    [ -s "$tmp/compile.sh" ] || fail "no compile command for ${objs[0]}"
    bash "$tmp/compile.sh" || fail "compiling with contraction on"
    contracted="$(link fast "$fast" "${objs[@]:1}")"
    [ "$(fma_count "$same")" -eq 0 ] || fail "the build's slice holds fused multiply-adds"
    n="$(fma_count "$contracted")"
    [ "$n" -gt 0 ] || fail "contraction on: the scan finds no fused multiply-add"
    echo "contraction on: $n fused multiply-add instructions found"
    ;;

reproducible)
    need_build
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' EXIT
    # The sources copied elsewhere, as a second clone would hold them.
    mkdir "$tmp/src"
    tar -C "$src" --exclude='./build*' --exclude=./.git --exclude=./dist -cf - . | tar -C "$tmp/src" -xf -
    configure_and_build "$tmp/src" "$tmp/build" macos.cmake "$tmp/build"
    n=0
    while IFS= read -r f; do
        cmp -s "$mac/$f" "$tmp/build/$f" || fail "$f differs between two builds"
        n=$((n + 1))
    done < <(cd "$mac" && find ./*.mxo -type f)
    [ "$n" -gt 0 ] || fail "no bundle files compared"
    echo "two builds from two copies of the sources give the same $n bundle files"
    ;;

load-renders | load-renders-arm64)
    # The bundles' own slices, loaded by the stand-in host's Mach-O loader.
    need_build
    if [ "$cmd" = load-renders ]; then
        [ -x "$linux/macos-load/vxrender" ] || fail "no $linux/macos-load/vxrender"
        candidate=(env VX_PLUGIN_PATH="$mac" "$linux/macos-load/vxrender")
        label="macOS x86_64 slices"
    else
        need_arm_build
        [ -x "$linux/macos-load-arm64/vxrender" ] || fail "no $linux/macos-load-arm64/vxrender (the Linux build makes it: ./vx build)"
        candidate=(env VX_PLUGIN_PATH="$mac" qemu-aarch64 -L /usr/aarch64-linux-gnu "$linux/macos-load-arm64/vxrender")
        label="macOS arm64 slices"
    fi
    render_cases "$label" "${candidate[-1]%/*}/renders" "$linux/vxrender" -- "${candidate[@]}"
    ;;

bridges)
    # The bridges bundle's calls of every variadic function, through each
    # renderer's loader (on arm64 through the bridges).
    need_build
    "$linux/macos-load/macho_bridge_check" "$mac/bridges" || fail "x86_64 slice of the bridges bundle"
    need_arm_build
    [ -x "$linux/macos-load-arm64/macho_bridge_check" ] || fail "no arm64 bridge check (the Linux build makes it: ./vx build)"
    qemu-aarch64 -L /usr/aarch64-linux-gnu "$linux/macos-load-arm64/macho_bridge_check" "$mac/bridges" ||
        fail "arm64 slice of the bridges bundle"
    ;;

load-refusals)
    # What the loader must refuse, each in one line, through both renderers.
    need_build
    need_macholib
    need_arm_build
    [ -x "$linux/macos-load-arm64/vxrender" ] || fail "no $linux/macos-load-arm64/vxrender (the Linux build makes it: ./vx build)"
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' EXIT
    class="vx.lfnoise2~"
    good="$mac/$class.mxo"
    x86_render=("$linux/macos-load/vxrender")
    arm_render=(qemu-aarch64 -L /usr/aarch64-linux-gnu "$linux/macos-load-arm64/vxrender")
    # refused WHAT PATTERN PLUGIN_PATH [RENDERER]: the render of $class with
    # that plug-in path fails with one line of error naming PATTERN, through
    # RENDERER (x86_64, arm64; both where absent).
    refused() {
        local what="$1" pattern="$2" path="$3" which=("${4:-x86_64}") r out
        [ -z "${4:-}" ] && which=(x86_64 arm64)
        for r in "${which[@]}"; do
            local run=("${x86_render[@]}")
            [ "$r" = arm64 ] && run=("${arm_render[@]}")
            if out="$(VX_PLUGIN_PATH="$path" "${run[@]}" "$class 5" --samples 64 --out - 2>&1 >/dev/null)"; then
                fail "$what ($r): the render succeeds"
            fi
            [ "$(wc -l <<<"$out")" -eq 1 ] || fail "$what ($r): not one line: $out"
            grep -q -- "$pattern" <<<"$out" || fail "$what ($r): not refused for '$pattern': $out"
            echo "$what ($r): ${out##*: }"
        done
    }
    # The good bundle renders through both, the bundle named directly too.
    for p in "$mac" "$good" "$good/Contents/MacOS/$class"; do
        VX_PLUGIN_PATH="$p" "${x86_render[@]}" "$class 5" --samples 64 --out - >/dev/null 2>&1 || fail "the x86_64 render from $p"
        VX_PLUGIN_PATH="$p" "${arm_render[@]}" "$class 5" --samples 64 --out - >/dev/null 2>&1 || fail "the arm64 render from $p"
    done
    # Linux plug-ins on the path, as a folder and named directly.
    refused "Linux plug-in" "ELF file (a Linux plug-in)" "$linux/plugins"
    refused "Linux plug-in named" "ELF file (a Linux plug-in)" "$linux/plugins/$class.mxe"
    # Slices relinked with an extra import: a host operation the host lacks
    # (flat lookup), a C function libSystem's stub did not list, and one
    # from a library the host does not provide.
    echo 'extern "C" void vx_missing_operation();
extern "C" __attribute__((visibility("default"))) void vx_extra_entry() { vx_missing_operation(); }' >"$tmp/host.cpp"
    echo 'extern "C" int puts(const char*);
extern "C" __attribute__((visibility("default"))) void vx_extra_entry() { puts("x"); }' >"$tmp/libc.cpp"
    sed 's/_atan, /_atan, _puts, /' "$src/cmake/macos/libSystem.tbd" >"$tmp/libSystem.tbd"
    sed 's|/usr/lib/libSystem.B.dylib|/usr/lib/libvxextra.dylib|; s/symbols: \[.*\]/symbols: [ _vx_missing_operation ]/' \
        "$src/cmake/macos/libSystem.tbd" >"$tmp/libvxextra.tbd"
    # And class_new bound two-level to the signal library's framework, which
    # does not export it: each bind goes by its own ordinal, not flat.
    sed 's/symbols: \[ /symbols: [ _class_new, /' "$mac/MaxAudioAPI.tbd" >"$tmp/MaxAudioAPI.tbd"
    for arch in arm64 x86_64; do
        mapfile -t objs < <(objects_of "$class" "$arch")
        triple="$([ $arch = arm64 ] && echo arm64-apple-macos11.0 || echo x86_64-apple-macos10.13)"
        for extra in host libc; do
            clang++-19 --target="$triple" -c "$tmp/$extra.cpp" -o "$tmp/$extra-$arch.o"
        done
        sed "s|^$src/cmake/macos/libSystem.tbd\$|$tmp/libSystem.tbd|" "$mac/link-$arch.rsp" >"$tmp/link-$arch.rsp"
        grep -qx "$tmp/libSystem.tbd" "$tmp/link-$arch.rsp" || fail "no libSystem stub in link-$arch.rsp"
        link host "${objs[@]}" "$tmp/host-$arch.o" -- -exported_symbol _vx_extra_entry -U _vx_missing_operation >/dev/null
        rsp="$tmp/link-$arch.rsp" link libc "${objs[@]}" "$tmp/libc-$arch.o" -- -exported_symbol _vx_extra_entry >/dev/null
        link library "${objs[@]}" "$tmp/host-$arch.o" "$tmp/libvxextra.tbd" -- -exported_symbol _vx_extra_entry >/dev/null
        link same "${objs[@]}" >/dev/null
        sed "s|^$mac/MaxAudioAPI.tbd\$|$tmp/MaxAudioAPI.tbd|" "$mac/link-$arch.rsp" >"$tmp/link-audio-$arch.rsp"
        rsp="$tmp/link-audio-$arch.rsp" link audio "${objs[@]}" >/dev/null
    done
    for extra in host libc library audio; do
        bundle "$extra" "$tmp/slices/arm64-$extra/$class" "$tmp/slices/x86_64-$extra/$class" >/dev/null
    done
    refused "extra host import" "imports _vx_missing_operation (flat lookup), which the host lacks" "$tmp/host"
    refused "extra libSystem import" "imports _puts (/usr/lib/libSystem.B.dylib), which the host lacks" "$tmp/libc"
    refused "library the host lacks" "loads /usr/lib/libvxextra.dylib, a library the host does not provide" "$tmp/library"
    refused "host operation bound to the framework" \
        "imports _class_new (@executable_path/../Frameworks/MaxAudioAPI.framework/Versions/A/MaxAudioAPI), which the host lacks" \
        "$tmp/audio"
    same_arm="$tmp/slices/arm64-same/$class"
    same_x86="$tmp/slices/x86_64-same/$class"
    # The relinked bundle, signed, renders: the variants differ in one thing.
    bundle same "$same_arm" "$same_x86" >/dev/null
    VX_PLUGIN_PATH="$tmp/same" "${arm_render[@]}" "$class 5" --samples 64 --out - >/dev/null 2>&1 || fail "the relinked bundle"
    # Edits of a slice made before signing: a stream cut short, by half.
    # edit_slice IN OUT FIELD: LC_DYLD_INFO_ONLY's FIELD (a size) halved.
    edit_slice() {
        "$python" - "$1" "$2" "$3" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
field = {"rebase": 12, "bind": 20, "lazy_bind": 36}[sys.argv[3]]
ncmds = struct.unpack_from("<I", data, 16)[0]
at = 32
for _ in range(ncmds):
    cmd, size = struct.unpack_from("<II", data, at)
    if cmd == 0x80000022:
        n = struct.unpack_from("<I", data, at + field)[0]
        if n < 2:
            sys.exit(f"{sys.argv[3]} stream of {n} bytes")
        struct.pack_into("<I", data, at + field, n // 2)
        break
    at += size
else:
    sys.exit("no LC_DYLD_INFO_ONLY")
open(sys.argv[2], "wb").write(data)
PY
    }
    for stream in rebase bind lazy_bind; do
        for arch in arm64 x86_64; do
            edit_slice "$tmp/slices/$arch-same/$class" "$tmp/$arch-$stream" "$stream" || fail "cutting the $stream stream"
        done
        bundle "cut-$stream" "$tmp/arm64-$stream" "$tmp/x86_64-$stream" >/dev/null
        refused "$stream stream cut short" "cut short" "$tmp/cut-$stream"
    done
    # One byte of code flipped after signing, in each slice.
    flipped="$(bundle flipped "$same_arm" "$same_x86")/Contents/MacOS/$class"
    "$python" - "$flipped" <<'PY'
import sys
from macholib.MachO import MachO
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
for h in MachO(path).headers:
    for lc, cmd, sections in h.commands:
        for s in (sections if isinstance(sections, list) else []):
            if s.sectname.rstrip(b"\0") == b"__text":
                data[h.offset + s.offset + 16] ^= 0x01
open(path, "wb").write(data)
PY
    refused "byte flipped after signing" "does not match its code signature at page" "$tmp/flipped"
    # Info.plist edited after signing.
    edited="$(bundle edited "$same_arm" "$same_x86")"
    sed -i 's|<string>iLaX</string>|<string>iLaX</string><!-- -->|' "$edited/Contents/Info.plist"
    refused "Info.plist edited after signing" "Info.plist does not match the .* slice's signature" "$tmp/edited"
    # The wrong slice: a bundle of one slice, for the other renderer.
    bundle only-arm64 "$same_arm" >/dev/null
    bundle only-x86_64 "$same_x86" >/dev/null
    refused "wrong slice" "has no x86_64 slice (it holds arm64)" "$tmp/only-arm64" x86_64
    refused "wrong slice" "has no arm64 slice (it holds x86_64)" "$tmp/only-x86_64" arm64
    # Not signed at all.
    mapfile -t objs < <(objects_of "$class" arm64)
    raw_bundle unsigned "$(arch=arm64 link unsigned "${objs[@]}" -- -no_adhoc_codesign)" "$same_x86" >/dev/null
    refused "unsigned slice" "is not signed" "$tmp/unsigned" arm64
    ;;

package)
    need_build
    describe="$linux/tools/vx-describe"
    [ -x "$describe" ] || skip "no vx-describe in $linux"
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' EXIT
    "$describe" package "$src/docs/classes.json" "$tmp" --macos "$mac" 2>/dev/null || fail "vx-describe package --macos"
    n=0
    for b in "$mac"/*.mxo; do
        diff -r "$b" "$tmp/vx/externals/$(basename "$b")" >/dev/null || fail "$(basename "$b") differs in the package"
        n=$((n + 1))
    done
    [ "$(ls -d "$tmp"/vx/externals/*.mxo | wc -l)" -eq "$n" ] || fail "the package holds other bundles"
    "$python" - "$tmp/vx/package-info.json" <<'EOF' || fail "package-info.json"
import json, sys
mac = json.load(open(sys.argv[1]))["os"]["macintosh"]
if mac != {"platform": ["x64", "aarch64"], "min_version": "10.13"}:
    sys.exit(f"package-info.json lists macOS as {mac}")
EOF
    # Zipped as ./vx package zips it, and unpacked again: the same bytes.
    (cd "$tmp" && cmake -E tar cf vx.zip --format=zip vx)
    "$python" -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$tmp/vx.zip" "$tmp/unpacked"
    for b in "$mac"/*.mxo; do
        diff -r "$b" "$tmp/unpacked/vx/externals/$(basename "$b")" >/dev/null || fail "$(basename "$b") differs in the zip"
    done
    echo "the package holds the $n bundles, also zipped, and lists macOS x64 and aarch64 from 10.13"
    ;;

aarch64-renders)
    need_arm_build
    render_cases "Linux arm64 under qemu" "$arm/renders" "$linux/vxrender" -- qemu-aarch64 -L /usr/aarch64-linux-gnu "$arm/vxrender"
    ;;

*)
    fail "unknown check '$cmd'"
    ;;
esac
