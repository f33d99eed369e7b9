# shellcheck shell=bash
# Build folders, sourced by ./vx and by the check scripts of tests/ (web.sh,
# wine.sh, macos.sh), so that every build folder is configured and locked
# the same way.
#
# A folder is configured again from nothing whenever its last configure did
# not finish (Ctrl-C, a crash, a full disk, an error: its .vx-configuring
# mark is still there) or its cache or build file has gone; over its cache
# where the options differ from those of the last configure (.vx-configured)
# or are not known (a folder configured before these marks, or by hand);
# otherwise the build's own check re-runs CMake where a build file changed.
# Builds of one folder take turns on the folder's lock, .vx-lock, the one
# the main build takes.

# configure_folder SOURCE DIR LOG [OPTION...]
#   configures DIR from SOURCE with the options unless that is done; CMake's
#   output goes to LOG. Returns non-zero when the configure failed. The
#   caller holds DIR's lock.
configure_folder() {
    local source="$1" dir="$2" log="$3" done_mark busy want
    shift 3
    done_mark="$dir/.vx-configured" busy="$dir/.vx-configuring"
    want="$(printf '%s\n' "$source" "$@")"
    if [ -f "$busy" ] || [ ! -f "$dir/CMakeCache.txt" ] ||
        { [ ! -f "$dir/Makefile" ] && [ ! -f "$dir/build.ninja" ]; }; then
        # What an unfinished configure left (a cache with no build file, or
        # with a compiler half detected) is not to be trusted: start again.
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles" "$done_mark"
    elif [ -f "$done_mark" ] && [ "$(cat "$done_mark")" = "$want" ]; then
        return 0
    fi
    mkdir -p "$dir"
    rm -f "$done_mark"
    : >"$busy"
    cmake -S "$source" -B "$dir" "$@" >"$log" 2>&1 || return 1
    printf '%s\n' "$want" >"$done_mark.new" && mv -f "$done_mark.new" "$done_mark" && rm -f "$busy"
}

# lock_folder DIR: waits for DIR's lock and holds it on descriptor 8 until
# unlock_folder (or the end of the process).
lock_folder() {
    mkdir -p "$1"
    exec 8>"$1/.vx-lock"
    if command -v flock >/dev/null 2>&1; then flock 8; fi
}
unlock_folder() {
    exec 8>&-
}

# build_folder SOURCE DIR LOG JOBS [OPTION...]
#   configures DIR as configure_folder does (output to LOG.configure.log) and
#   builds all of it with JOBS jobs (output to LOG.build.log), under DIR's
#   lock. Returns 0, or 1 where the configure failed, 2 where the build did.
build_folder() {
    local source="$1" dir="$2" log="$3" jobs="$4" status=0
    shift 4
    lock_folder "$dir"
    if ! configure_folder "$source" "$dir" "$log.configure.log" "$@"; then
        status=1
    elif ! cmake --build "$dir" --parallel "$jobs" >"$log.build.log" 2>&1; then
        status=2
    fi
    unlock_folder
    return "$status"
}

# Run as a script (the cross builds that are steps of the Linux build,
# tests/cross_builds.cmake):
#   build_folder.sh step SOURCE DIR LOG [OPTION...] -- MAKE...
# configures DIR as configure_folder does (output to LOG, shown where it
# fails) and runs MAKE in it, the make of the calling build with its jobs,
# all under DIR's lock.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    [ "${1:-}" = step ] && [ $# -ge 4 ] || {
        echo "build_folder.sh: step SOURCE DIR LOG [OPTION...] -- MAKE..." >&2
        exit 2
    }
    shift
    source="$1" dir="$2" log="$3" options=()
    shift 3
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    [ $# -gt 1 ] || { echo "build_folder.sh: no make command after --" >&2; exit 2; }
    shift
    lock_folder "$dir"
    configure_folder "$source" "$dir" "$log" "${options[@]}" || {
        cat "$log" >&2
        echo "build_folder.sh: configuring $dir failed" >&2
        exit 1
    }
    cd "$dir"
    "$@"
fi
