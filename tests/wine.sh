#!/usr/bin/env bash
# Checks of the Windows builds in build/win32 and build/win64 (build steps of
# the Linux build, tests/cross_builds.cmake), run by CTest on Linux
# (tests/wine.cmake):
#   wine.sh binaries ARCH     export and import tables, machine, no x87 variant
#   wine.sh suites ARCH       the GoogleTest programs of the Windows build, under Wine
#   wine.sh renders ARCH      every case of wine_cases.txt: vxrender.exe under Wine
#                             against the Linux vxrender, bit for bit
#   wine.sh seed              the breakpoint oscillators differ between the systems
#                             only by the seed they take from rand()
#   wine.sh reproducible ARCH a second build elsewhere gives the same bytes
#   wine.sh server            makes the Wine prefix and starts its one server,
#                             kept until `wine.sh server-stop` (CTest runs these
#                             before and after the checks that run Wine)
# Environment: VX_SOURCE_DIR, VX_LINUX_BUILD (the Linux build directory).
# Exit code 77 (CTest: skipped) when MinGW-w64 or Wine is not installed.
#
# Every Wine run goes through retry_flake (tests/flake_retry.sh): a run that
# fails with nothing of the program's own is tried once more and reported as
# a flake here and in wine-flakes.log of the Linux build.
set -euo pipefail
# shellcheck source=checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
# shellcheck source=flake_retry.sh
. "$(dirname "${BASH_SOURCE[0]}")/flake_retry.sh"
cmd="$1"
arch="${2:-win64}"
dir="$linux/$arch"
# Flakes are noted as they happen and shown at the end of the check's
# output (whatever the output of the run that flaked).
flake_log="$linux/wine-flakes.log"
flake_notes="$(mktemp)"
trap 'cat "$flake_notes"; rm -f "$flake_notes"' EXIT

case "$arch" in
win64) triple=x86_64-w64-mingw32 ext=.mxe64 machine="i386:x86-64" ;;
win32) triple=i686-w64-mingw32 ext=.mxe machine="i386" ;;
*) fail "unknown architecture $arch" ;;
esac

need_mingw() {
    command -v "$triple-g++-posix" >/dev/null 2>&1 || skip "$triple-g++-posix not installed (Debian mingw-w64)"
}
# The Wine the prefix was made by; a prefix made by another (an upgrade, or
# 32-bit Wine installed since) is stale.
wine_version() {
    wine --version 2>/dev/null || true
    if [ -x /usr/lib/wine/wine ] || command -v wine32 >/dev/null 2>&1; then echo "and 32-bit Wine"; fi
}
# wineboot made the prefix: its registry and system folder are there.
prefix_usable() {
    [ -f "$WINEPREFIX/system.reg" ] && [ -d "$WINEPREFIX/drive_c/windows/system32" ]
}
prefix_ready() {
    [ -f "$WINEPREFIX/.vx-ready" ] && prefix_usable && [ "$(cat "$WINEPREFIX/.vx-ready")" = "$(wine_version)" ]
}
need_wine() {
    command -v wine >/dev/null 2>&1 || skip "wine not installed (Debian wine64, wine32)"
    if [ "$arch" = win32 ] && [ ! -x /usr/lib/wine/wine ] && ! command -v wine32 >/dev/null 2>&1; then
        skip "32-bit Wine not installed (Debian wine32:i386)"
    fi
    # One private prefix per Linux build, made on first use; no window system,
    # no Mono or Gecko prompts, no debug chatter.
    export WINEPREFIX="$linux/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY
    # The prefix is marked ready only once wineboot has made it; a prefix
    # left unmarked (a failed or interrupted wineboot, or one made before
    # the 32-bit Wine was installed) is made again from nothing.
    if ! prefix_ready; then
        mkdir -p "$linux"
        # Several checks may start at once: one makes the prefix, the others wait.
        (
            flock 9
            if ! prefix_ready; then
                wineserver -k >/dev/null 2>&1 || true
                rm -rf "$WINEPREFIX"
                mkdir -p "$WINEPREFIX"
                log="$linux/wine-prefix.log"
                if wineboot --init >"$log" 2>&1 && wineserver -w >>"$log" 2>&1 && prefix_usable; then
                    wine_version >"$WINEPREFIX/.vx-ready"
                else
                    cat "$log" >&2
                    fail "wineboot could not make the Wine prefix $WINEPREFIX (log above)"
                fi
            fi
        ) 9>"$linux/wine-prefix.lock"
    fi
    # One server for all checks: under CTest the one `wine.sh server`
    # started, kept until the checks end (a second start does nothing);
    # otherwise one kept for half a minute after the last Wine program ends.
    # A program starting while a server shuts down could fail.
    wineserver -p 30 >/dev/null 2>&1 || true
}
need_build() {
    need_mingw # without it there is no build to check
    [ -f "$dir/vxrender.exe" ] || fail "$dir has no Windows build (the Linux build makes it: ./vx build)"
}

case "$cmd" in
binaries)
    need_mingw
    need_build
    objdump="$triple-objdump"
    host_table="$src/cmake/windows/host_libraries.txt"
    # Every host operation each plug-in imports, with its library.
    imports="$dir/host_imports.txt"
    : >"$imports"
    count=0
    for class in $(classes); do
        f="$dir/$class$ext"
        [ -f "$f" ] || fail "$class$ext missing"
        count=$((count + 1))
        table="$("$objdump" -p "$f")"
        grep -q "^architecture: $machine," <<<"$("$objdump" -f "$f")" || fail "$class$ext is not $machine"
        # Exports: the two entry points, nothing else.
        exports="$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')"
        [ "$exports" = "ext_main main " ] || fail "$class$ext exports: $exports"
        # Imports: the host's two libraries and the system's, no MinGW runtime.
        dlls="$(sed -n 's/^\s*DLL Name: //p' <<<"$table" | sort | tr '\n' ' ')"
        [ "$dlls" = "KERNEL32.dll MaxAPI.dll MaxAudio.dll msvcrt.dll " ] || fail "$class$ext imports from: $dlls"
        # Each host operation from the library that exports it, by the table.
        for lib in MaxAPI MaxAudio; do
            for op in $(sed -n "/DLL Name: $lib.dll/,/^\$/p" <<<"$table" | awk 'NF == 3 && $1 ~ /^[0-9a-f]+$/ {print $3}'); do
                echo "$class$ext $lib.dll $op" >>"$imports"
                grep -qx "$lib $op" "$host_table" ||
                    fail "$class$ext imports $op from $lib.dll, which the host's $lib does not export (table: $(grep -w "$op" "$host_table" || echo none))"
            done
        done
        grep -qx "$class$ext MaxAudio.dll dsp_add" "$imports" || fail "$class$ext does not import dsp_add"
        grep -qx "$class$ext MaxAPI.dll class_new" "$imports" || fail "$class$ext does not import class_new"
        # The 64-bit chain: the exported dsp_add64 where every host has that chain.
        if [ "$arch" = win64 ]; then
            grep -qx "$class$ext MaxAudio.dll dsp_add64" "$imports" || fail "$class$ext does not import dsp_add64"
        fi
        # Linked with no timestamp and at the fixed image base.
        grep -q '^Time/Date\s*Thu Jan  1 00:00:00 1970' <<<"$table" || grep -q '^Time/Date\s*00000000' <<<"$table" ||
            fail "$class$ext carries a link timestamp"
        case "$arch" in
        win64) grep -q '^ImageBase\s*0*180000000$' <<<"$table" || fail "$class$ext image base" ;;
        win32) grep -q '^ImageBase\s*0*10000000$' <<<"$table" || fail "$class$ext image base" ;;
        esac
    done
    expected="$(classes | wc -l)"
    [ "$count" -eq "$expected" ] || fail "expected $expected plug-ins, found $count"
    # Nothing else ships beside them.
    found="$(find "$dir" -maxdepth 1 -name "*$ext" | wc -l)"
    [ "$found" -eq "$expected" ] || fail "$dir holds $found plug-ins, the build makes $expected"
    # The stand-in host exports the host's names from the host's libraries
    # and from no other: MaxAudio.dll is nothing but forwarders of its names
    # to MaxAPI.dll, which exports no name of MaxAudio's.
    audio_table="$("$objdump" -p "$dir/MaxAudio.dll")"
    audio_names="$(awk '$1 == "MaxAudio" {print $2}' "$host_table" | sort | tr '\n' ' ')"
    audio_exports="$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$audio_table" | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')"
    [ "$audio_exports" = "$audio_names" ] || fail "MaxAudio.dll exports '$audio_exports', the host's MaxAudio '$audio_names'"
    forwarded="$(grep -c 'Forwarder RVA -- MaxAPI\.' <<<"$audio_table" || true)"
    [ "$forwarded" -eq "$(wc -w <<<"$audio_names")" ] || fail "MaxAudio.dll forwards $forwarded operations, not $(wc -w <<<"$audio_names")"
    api_exports="$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$("$objdump" -p "$dir/MaxAPI.dll")" | sed -n 's/^\s*\[ *[0-9]*\] //p')"
    for op in $audio_names; do
        ! grep -qx "$op" <<<"$api_exports" || fail "MaxAPI.dll exports $op, which the host's MaxAPI does not"
    done
    for op in $(awk '$1 == "MaxAPI" {print $2}' "$host_table"); do
        grep -qx "$op" <<<"$api_exports" || fail "MaxAPI.dll does not export $op"
    done
    for f in MaxAPI.dll vxrender.exe; do
        dlls="$(sed -n 's/^\s*DLL Name: //p' <<<"$("$objdump" -p "$dir/$f")" | sort | tr '\n' ' ')"
        case "$dlls" in *lib*.dll*) fail "$f needs a MinGW runtime DLL: $dlls" ;; esac
    done
    # A 32-bit build does its float arithmetic in SSE registers: no x87
    # arithmetic instruction in the objects of the plug-ins (the C runtime's
    # code is not ours to check; test programs do not ship).
    if [ "$arch" = win32 ]; then
        families="$(sed -n 's/^foreach(family \(.*\))$/\1/p' "$src/CMakeLists.txt")"
        [ -n "$families" ] || fail "no object families in $src/CMakeLists.txt"
        objects="$(for f in $families; do find "$dir/$f" -name '*.obj'; done)"
        [ -n "$objects" ] || fail "no object files in $dir"
        for o in $objects; do
            x87="$("$objdump" -d --no-show-raw-insn "$o" |
                grep -cE '^\s*[0-9a-f]+:\s+(fadd|fsub|fmul|fdiv|fsqrt|fsin|fcos|fptan|fpatan|fyl2x|fprem|fscale|f2xm1|frndint)[a-z]*(\s|$)' || true)"
            [ "$x87" -eq 0 ] || fail "$o holds $x87 x87 arithmetic instructions"
        done
    fi
    cat "$imports"
    echo "$count plug-ins of $arch: exports, imports (listed above, held against $host_table), machine, timestamp and image base as required"
    ;;

suites)
    need_wine
    need_build
    # MaxAPI.dll sits in the build directory, the test programs in tests/.
    WINEPATH="$(winepath -w "$dir" 2>/dev/null)"
    export WINEPATH
    # Excluded: checks that run Linux tools on the Linux plug-ins.
    filter="-*.ExportsItsEntryPointsAndNothingElse/*"
    compgen -G "$dir/tests/*_test.exe" >/dev/null || skip "no Windows test programs (Debian googletest)"
    failed=()
    for exe in "$dir"/tests/*_test.exe; do
        log="$dir/tests/$(basename "$exe" .exe).wine.log"
        status=0
        retry_flake "$(basename "$exe") ($arch)" '^\[  FAILED  \]' \
            wine "$exe" --gtest_filter="$filter" --gtest_brief=1 >"$log" 2>&1 || status=$?
        if [ "$status" -eq 0 ]; then
            echo "$(basename "$exe"): $(grep -E '^\[  PASSED  \]' "$log" || echo passed)"
        else
            cat "$log"
            failed+=("$(basename "$exe") (exit $status)")
        fi
    done
    [ ${#failed[@]} -eq 0 ] || fail "under Wine ($arch): ${failed[*]}"
    ;;

renders)
    need_wine
    need_build
    rand_lib="$linux/tests/libvx_msvcrt_rand.so"
    [ -f "$rand_lib" ] || fail "$rand_lib missing"
    # Console lines alike, but for the line ends of the Windows console.
    candidate_console() {
        tr -d '\r'
    }
    # The Linux render with the Windows runtime's rand(), against Wine's.
    render_cases "Wine ($arch)" "$dir/renders" env LD_PRELOAD="$rand_lib" "$linux/vxrender" -- \
        retry_flake "a render under Wine ($arch)" '^vx' wine "$dir/vxrender.exe"
    ;;

seed)
    need_wine
    need_build
    rand_lib="$linux/tests/libvx_msvcrt_rand.so"
    # rand() of the Windows runtime starts 41, 18467, 6334; the Linux C
    # library's does not. With that one value replaced, the renders agree.
    for box in "vx.gendy1~ 12 @ampdist 1 @durdist 1" "vx.gendy2~" "vx.gendy3~ 9 @ampdist 4 @durdist 3 @freq 220"; do
        args=("$box" --samples 4000 --out -)
        status=0
        windows="$(retry_flake "a render under Wine" '^vx' wine "$dir/vxrender.exe" "${args[@]}" 2>"$linux/seed.err")" ||
            status=$?
        [ "$status" -eq 0 ] || fail "$box: the render under Wine failed (exit $status): $(cat "$linux/seed.err")"
        native="$("$linux/vxrender" "${args[@]}" 2>/dev/null)"
        msvcrt="$(LD_PRELOAD="$rand_lib" "$linux/vxrender" "${args[@]}" 2>/dev/null)"
        [ "$native" != "$windows" ] || fail "$box: the C library's rand() gives the Windows render"
        [ "$msvcrt" = "$windows" ] || fail "$box: with the Windows rand() sequence the renders still differ"
    done
    echo "breakpoint oscillators: Linux and Windows renders differ only by the rand() seed"
    ;;

server)
    need_wine
    # The one server of the prefix for every check, until server-stop.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -p >/dev/null 2>&1 || fail "wineserver did not start"
    : >"$flake_log"
    echo "the Wine prefix $WINEPREFIX is ready, and its server runs"
    ;;

server-stop)
    command -v wine >/dev/null 2>&1 || skip "wine not installed (Debian wine64, wine32)"
    export WINEPREFIX="$linux/wine-prefix"
    [ -d "$WINEPREFIX" ] || skip "no Wine prefix"
    wineserver -k >/dev/null 2>&1 || true
    [ ! -s "$flake_log" ] || { echo "Wine flakes in this run:"; cat "$flake_log"; }
    echo "the Wine server stopped"
    ;;

reproducible)
    need_mingw
    need_build
    again="$linux/$arch-again"
    rm -rf "$again"
    cmake -S "$src" -B "$again" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/mingw-${triple%%-*}.cmake" >/dev/null 2>&1 || fail "configure of $again"
    cmake --build "$again" --parallel "$jobs" --target vx_plugins >/dev/null 2>&1 ||
        fail "second build of $arch"
    for f in $(cd "$dir" && ls -- *"$ext" MaxAudio.dll); do
        cmp -s "$dir/$f" "$again/$f" || fail "$f differs between two builds"
    done
    rm -rf "$again"
    echo "two builds of $arch give byte-identical plug-ins"
    ;;

*)
    fail "unknown check '$cmd'"
    ;;
esac
