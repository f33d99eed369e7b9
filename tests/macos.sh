#!/usr/bin/env bash
# Checks of the macOS build in build/macos (the universal bundles) and of the
# Linux arm64 build in build/aarch64 (both build steps of the Linux build,
# tests/cross_builds.cmake), run by CTest on Linux (tests/macos.cmake):
#   macos.sh bundles          structure of every bundle (tests/macos_check.py) and
#                             no fused multiply-add instruction in either slice
#   macos.sh negative         each structural check fails on a bundle made to fail it
#   macos.sh reproducible     a build from a copy of the sources elsewhere gives
#                             the same bytes
#   macos.sh jit-renders      every case of wine_cases.txt: the x86_64 objects of
#                             the bundles, linked into a Linux renderer by LLVM's
#                             JIT linker, against the Linux vxrender, bit for bit
#   macos.sh package          the Max package with the bundles: externals/, its
#                             package-info.json and the zip, unpacked
#   macos.sh aarch64-renders  the same cases: the arm64 build (the flags of the
#                             macOS build) under qemu-user against
#                             the Linux vxrender, bit for bit
# Environment: VX_SOURCE_DIR, VX_LINUX_BUILD (the Linux build directory).
# Exit code 77 (CTest: skipped) when a needed package is not installed.
set -euo pipefail
# shellcheck source=checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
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

# The objects of CLASS's ARCH slice, one per line.
objects_of() {
    local class="$1" arch="$2" f
    for f in "$mac"/objects/"$arch"/*.txt; do
        [ "$(head -1 "$f")" = "$class" ] && tail -n +2 "$f" && return 0
    done
    fail "no $arch objects of $class"
}

# configure_and_build SOURCE BUILD TOOLCHAIN LOG [OPTIONS...]
configure_and_build() {
    local source="$1" dir="$2" toolchain="$3" log="$4"
    shift 4
    cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/$toolchain" \
        "$@" >"$log.configure.log" 2>&1 || { cat "$log.configure.log"; fail "configure of $dir"; }
    cmake --build "$dir" --parallel "$jobs" >"$log.build.log" 2>&1 || { tail -50 "$log.build.log"; fail "build of $dir"; }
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
    done
    echo "${#bundles[@]} bundles: no fused multiply-add instruction"
    ;;

negative)
    need_build
    need_macholib
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' EXIT
    class="vx.lfnoise2~"
    good="$mac/$class.mxo"
    sign="$src/tools/macos_sign.py"
    # raw_bundle NAME ARM64_SLICE X86_64_SLICE: a bundle of the two slices as
    # they are, with the good bundle's other files.
    raw_bundle() {
        local b="$tmp/$1/$class.mxo"
        mkdir -p "$b/Contents/MacOS"
        cp -r "$good/Contents/Info.plist" "$good/Contents/PkgInfo" "$good/Contents/_CodeSignature" "$b/Contents/"
        llvm-lipo-19 -create "$2" "$3" -output "$b/Contents/MacOS/$class"
        echo "$b"
    }
    # bundle NAME ARM64_SLICE X86_64_SLICE [INFO_PLIST]: a bundle of the two
    # slices signed as the build signs them, with the good bundle's Info.plist
    # or INFO_PLIST.
    bundle() {
        local b="$tmp/$1/$class.mxo" arch slices=()
        mkdir -p "$b/Contents/MacOS" "$tmp/$1/signed"
        cp "${4:-$good/Contents/Info.plist}" "$b/Contents/Info.plist"
        cp "$good/Contents/PkgInfo" "$b/Contents/"
        "$python" "$sign" resources "$b/Contents"
        for arch in arm64 x86_64; do
            cp "$([ $arch = arm64 ] && echo "$2" || echo "$3")" "$tmp/$1/signed/$arch"
            "$python" "$sign" slice "$b/Contents" "$class" "$tmp/$1/signed/$arch" || fail "signing the $1 variant"
            slices+=("$tmp/$1/signed/$arch")
        done
        llvm-lipo-19 -create "${slices[@]}" -output "$b/Contents/MacOS/$class"
        echo "$b"
    }
    # link NAME OBJECTS... [-- OPTIONS...]: the arm64 slice as the build links
    # it (before signing), with OPTIONS after the build's; RSP replaces the
    # build's options where set.
    link() {
        local name="$1" objs=() opts=()
        shift
        while [ $# -gt 0 ] && [ "$1" != -- ]; do objs+=("$1"); shift; done
        [ $# -gt 0 ] && shift && opts=("$@")
        mkdir -p "$tmp/slices/$name"
        ld64.lld-19 @"${rsp:-$mac/link-arm64.rsp}" "${opts[@]}" -o "$tmp/slices/$name/$class" "${objs[@]}" ||
            fail "linking the $name variant"
        echo "$tmp/slices/$name/$class"
    }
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
    expect_fault "template keys missing" "CFBundleSignature '????'" "$(bundle keys "$same" "$x86" "$tmp/Info.plist")"
    expect_fault "template keys missing" "LSRequiresCarbon None" "$tmp/keys/$class.mxo"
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

jit-renders)
    need_build
    jit="$linux/macos-jit"
    [ -x "$jit/vxrender" ] || skip "no JIT renderer (Debian llvm-19-dev)"
    rm -f "$jit"/*.mxe
    # Each plug-in: an archive of the objects of its x86_64 slice.
    for f in "$mac"/objects/x86_64/*.txt; do
        mapfile -t objs < <(tail -n +2 "$f")
        llvm-ar-19 rcD "$jit/$(head -1 "$f").mxe" "${objs[@]}"
    done
    render_cases "macOS x86_64 code (JIT)" "$jit/renders" "$linux/vxrender" -- "$jit/vxrender"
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
    # The build's tools (without them the Linux build leaves it out), then qemu.
    command -v clang++-19 >/dev/null 2>&1 || skip "clang++-19 not installed (Debian clang-19)"
    command -v ld.lld-19 >/dev/null 2>&1 || skip "ld.lld-19 not installed (Debian lld-19)"
    [ -d /usr/aarch64-linux-gnu/lib ] || skip "no arm64 Linux libraries (Debian g++-aarch64-linux-gnu)"
    command -v qemu-aarch64 >/dev/null 2>&1 || skip "qemu-aarch64 not installed (Debian qemu-user)"
    [ -x "$arm/vxrender" ] || fail "$arm has no build (the Linux build makes it: ./vx build)"
    render_cases "Linux arm64 under qemu" "$arm/renders" "$linux/vxrender" -- qemu-aarch64 -L /usr/aarch64-linux-gnu "$arm/vxrender"
    ;;

*)
    fail "unknown check '$cmd'"
    ;;
esac
