# Sourced by tests/wine.sh and tests/macos.sh: every case of wine_cases.txt
# rendered by the Linux vxrender and by another build, compared bit for bit.
#
#   render_cases LABEL OUT
#
# renders each case into OUT with "${reference[@]}" (the Linux render) and
# "${candidate[@]}" (the build under test), arrays the caller sets, each
# followed by the render options; compares the samples, and the console
# lines after `candidate_console` (a filter the caller may define; by default
# it passes the lines through). Needs $src, $linux and fail.

candidate_console() {
    cat
}

render_cases() {
    local label="$1" out="$2" n=0 bad=0 seen=" " line box vs chain run f class
    local extra args
    rm -rf "$out"
    mkdir -p "$out"
    while IFS= read -r line; do
        case "$line" in '' | '#'*) continue ;; esac
        box="${line%%|*}"
        extra=()
        [[ "$line" == *"|"* ]] && read -r -a extra <<<"${line#*|}"
        # Both chains: 64 bits (the default where a class has dsp64) at vector
        # size 64, 32 bits at 100, whose last vector is partial.
        for run in "64 64" "100 32"; do
            read -r vs chain <<<"$run"
            args=("$box" --samples 6000 --vs "$vs" --chain "$chain" "${extra[@]}" --out -)
            "${reference[@]}" "${args[@]}" >"$out/$n.linux" 2>"$out/$n.linux.err" ||
                fail "Linux render of '$line' failed: $(cat "$out/$n.linux.err")"
            "${candidate[@]}" "${args[@]}" >"$out/$n.other" 2>"$out/$n.other.err" ||
                fail "$label render of '$line' failed: $(cat "$out/$n.other.err")"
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
        seen="$seen${box%% *} "
    done <"$src/tests/wine_cases.txt"
    # Every class of the Linux build has a case.
    for f in "$linux"/plugins/*.mxe; do
        class="$(basename "$f" .mxe)"
        [[ "$seen" == *" $class "* ]] || fail "wine_cases.txt has no case for $class"
    done
    [ "$bad" -eq 0 ] || fail "$bad of $n renders differ between Linux and $label"
    echo "$n renders of $label identical to the Linux renders"
}
