# shellcheck shell=bash
# Sourced first by the check scripts of tests/ (wine.sh, macos.sh, web.sh,
# add_class.sh):
# the source and Linux build folders from the environment (VX_SOURCE_DIR,
# VX_LINUX_BUILD), the parallel jobs, how a check reports itself skipped
# (exit code 77, which CTest reports as skipped) or failed, the classes the
# Linux build makes, and the render cases compared bit for bit between the
# Linux vxrender and another build.

src="${VX_SOURCE_DIR:?}"
linux="${VX_LINUX_BUILD:?}"
# shellcheck source=../tools/env.sh
. "$src/tools/env.sh"
# shellcheck disable=SC2034 # the scripts' builds take it
jobs="$vx_jobs"

skip() {
    echo "${0##*/}: skipped: $*"
    exit 77
}
fail() {
    echo "${0##*/}: FAIL: $*" >&2
    exit 1
}

# The classes the build makes (CMake writes CLASS|EXAMPLE lines, the example
# box from docs/classes.json).
class_list="$linux/generated/vx_built_classes.txt"
classes() {
    [ -f "$class_list" ] || fail "$class_list missing: no Linux build"
    cut -d'|' -f1 "$class_list"
}

#   render_cases LABEL OUT REFERENCE... -- CANDIDATE...
#
# renders the cases of wine_cases.txt, then the example box of every class,
# into OUT with the command REFERENCE (the Linux render) and the command
# CANDIDATE (the build under test), each followed by the render options;
# compares the samples, and the console lines after `candidate_console` (a
# filter the caller may define; by default it passes the lines through).
candidate_console() {
    cat
}

render_cases() {
    local label="$1" out="$2" n=0 bad=0 seen=" " line box vs chain run class built status
    local options args reference=() candidate=()
    shift 2
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        reference+=("$1")
        shift
    done
    [ $# -gt 1 ] || fail "render_cases: no candidate command"
    shift
    candidate=("$@")
    built=" $(classes | tr '\n' ' ')"
    rm -rf "$out"
    mkdir -p "$out"
    while IFS= read -r line; do
        case "$line" in '' | '#'*) continue ;; esac
        box="${line%%|*}"
        options=()
        [[ "$line" == *"|"* ]] && read -r -a options <<<"${line#*|}"
        # Both chains: 64 bits (the default where a class has dsp64) at vector
        # size 64, 32 bits at 100, whose last vector is partial.
        for run in "64 64" "100 32"; do
            read -r vs chain <<<"$run"
            args=("$box" --samples 6000 --vs "$vs" --chain "$chain" "${options[@]}" --out -)
            "${reference[@]}" "${args[@]}" >"$out/$n.linux" 2>"$out/$n.linux.err" ||
                fail "Linux render of '$line' failed: $(cat "$out/$n.linux.err")"
            status=0
            "${candidate[@]}" "${args[@]}" >"$out/$n.other" 2>"$out/$n.other.err" || status=$?
            [ "$status" -eq 0 ] ||
                fail "$label render of '$line' (vs $vs, chain $chain) failed with exit $status after $(wc -c <"$out/$n.other") bytes: $(cat "$out/$n.other.err")"
            [ -s "$out/$n.linux" ] || fail "empty render of '$line'"
            if ! cmp -s "$out/$n.linux" "$out/$n.other"; then
                echo "differs ($label, vs $vs, chain $chain): $line (first line: $(cmp "$out/$n.linux" "$out/$n.other" | awk '{print $NF}'))"
                bad=$((bad + 1))
            fi
            candidate_console <"$out/$n.other.err" | cmp -s "$out/$n.linux.err" - || {
                echo "console differs ($label, vs $vs, chain $chain): $line"
                bad=$((bad + 1))
            }
            n=$((n + 1))
        done
        [[ "$built" == *" ${box%% *} "* ]] || fail "wine_cases.txt: '$line' names no class the build makes"
        seen="$seen${box%% *} "
    done < <(cat "$src/tests/wine_cases.txt"; cut -d'|' -f2 "$class_list")
    for class in $(classes); do
        [[ "$seen" == *" $class "* ]] || fail "no render case for $class"
    done
    [ "$bad" -eq 0 ] || fail "$bad of $n renders differ between Linux and $label"
    echo "$n renders of $label identical to the Linux renders"
}
