#!/usr/bin/env bash
# Before/after battery for work that must not change one output bit:
#
#   tests/before_after.sh record BUILD DIR   renders every case with BUILD into DIR
#   tests/before_after.sh compare BUILD DIR  renders them again with BUILD, compares
#
# BUILD is a Linux build folder (its vxrender, tools/vx-tool and pd/). The
# cases are those of wine_cases.txt, every built class's example box and the
# extra cases below; each is rendered on every body of the block draw
# (VX_RNG_PATH scalar, sse2, avx2), in both chains, in place and not, at
# vector sizes that leave every kind of tail (1, 15, 47, 63, 64, 100, 125,
# 257), and
# inside Pd at vector sizes 1, 16 and 64. The Windows, macOS and browser
# builds are held to the Linux renders by their own tests (wine.sh, macos.sh,
# web.sh).
set -euo pipefail

mode="${1:?record or compare}"
build="$(cd "${2:?build folder}" && pwd)"
dir="${3:?output folder}"
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Extra cases: breakpoints at every sample or every few, and the noises
# seeded mid-vector.
extra_cases() {
    cat <<'EOF'
vx.gendy1~ 12 @minfreq 3675 @maxfreq 3675
vx.gendy1~ 12 @minfreq 1000 @maxfreq 5000
vx.gendy1~ 3 @ampdist 1 @durdist 2 @minfreq 5000 @maxfreq 20000
vx.gendy1~ 12 @minfreq 15000 @maxfreq 40000
vx.gendy1~ 12 @ampdist 3 @durdist 5 @minfreq 1 @maxfreq 30000
vx.gendy1~ 20 @knum 7 @minfreq 2000 @maxfreq 9000|--at 0.03 @knum 3
vx.gendy2~ 12 @minfreq 3675 @maxfreq 3675
vx.gendy2~ 5 @ampdist 4 @durdist 1 @minfreq 2000 @maxfreq 15000
vx.gendy3~ 12 @freq 3675
vx.gendy3~ 40 @freq 2000 @ampdist 2 @durdist 5
vx.whitenoise~|--at 0.01 seed 3
vx.pinknoise~|--at 0.01 seed 3
vx.graynoise~|--at 0.01 seed 3
vx.brownnoise~|--at 0.01 seed 3
vx.clipnoise~|--at 0.01 seed 3
vx.range~ @low -1e30 @high 3e38|--in 0=noise
vx.range~ @low 0 @high 1e-30 @mode 1|--in 0=sine:300
vx.mantissamask~ 0|--in 0=sine:440
EOF
}

cases() {
    grep -v '^#' "$src/tests/wine_cases.txt" | grep -v '^$'
    cut -d'|' -f2 "$build/generated/vx_built_classes.txt"
    extra_cases
}

# One render of case $1 (box|options) by the command in $2 (a word list),
# with the further options after it, into $dir/last.
render() {
    local line="$1" command
    read -r -a command <<<"$2"
    shift 2
    local box="${line%%|*}" extra=()
    [[ "$line" == *"|"* ]] && read -r -a extra <<<"${line#*|}"
    "${command[@]}" "$box" --samples 5000 "${extra[@]}" "$@" --out - --quiet >"$dir/last" 2>&1 </dev/null || true
}

runs=("--vs 64" "--vs 64 --chain 32" "--vs 63 --inplace" "--vs 63 --chain 32"
    "--vs 15" "--vs 15 --chain 32 --inplace" "--vs 1" "--vs 100 --chain 32"
    "--vs 257 --inplace" "--vs 257 --chain 32" "--vs 125" "--vs 47 --chain 32 --inplace")

mkdir -p "$dir"
n=0 bad=0
check() {
    local file="$dir/$n"
    if [ "$mode" = record ]; then
        mv "$dir/last" "$file"
    elif ! cmp -s "$file" "$dir/last"; then
        echo "differs: $*"
        bad=$((bad + 1))
    fi
    n=$((n + 1))
}
while IFS= read -r line; do
    for path in scalar sse2 avx2; do
        for run in "${runs[@]}"; do
            # shellcheck disable=SC2086
            VX_RNG_PATH=$path render "$line" "$build/vxrender" $run
            check "$path $run: $line"
        done
    done
    # Pd renders one box, takes only powers of two and always shares vectors.
    if [ -d "$build/pd" ] && [[ "$line" != *"--sr"* && "$line" != *"--in 1"* ]]; then
        for vs in 1 16 64; do
            render "$line" "$build/tools/vx-tool render" --host pd --vs "$vs"
            check "pd vs $vs: $line"
        done
    fi
done < <(cases)
if [ "$mode" = record ]; then
    echo "recorded $n renders in $dir"
else
    [ "$bad" -eq 0 ] || { echo "$bad of $n renders differ"; exit 1; }
    echo "all $n renders identical"
fi
