# shellcheck shell=bash
# Sourced by tests/wine.sh. Wine under load sometimes fails a run by itself
# (a program that never starts, "ShellExecuteEx failed", a process that dies
# after its work is done, output cut short), with nothing of the program's
# own on stderr; a rerun at rest passes. A retry must not hide a fault of
# ours, so only such a failure is retried, and only once.
#
#   retry_flake WHAT OURS CMD...
#
# runs CMD (under `timeout`: a hang counts as a failure), its stdout and
# stderr passed through once it has ended. Where it fails and neither stream
# has a line matching OURS (an extended regular expression for the lines the
# program writes itself), it is run once more, and the first failure is
# reported, with its exit status and stderr, in the files $flake_notes (the
# check shows them in its log) and $flake_log (the build's record) where
# they are set, otherwise on stderr. The second run's result stands: a second
# failure fails, and its output goes on to be compared as any other. A
# failure with a line of ours is never retried. Returns CMD's exit status.
retry_flake() {
    local what="$1" ours="$2" tmp status try first_status first_err
    shift 2
    tmp="$(mktemp -d)"
    for try in 1 2; do
        status=0
        timeout -k 10 "${VX_WINE_RUN_SECONDS:-300}" "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
        if [ "$status" -eq 0 ] || [ "$try" = 2 ] || grep -qE -- "$ours" "$tmp/out" "$tmp/err"; then break; fi
        first_status="$status"
        first_err="$(head -c 2000 "$tmp/err" | tr '\n' ' ')"
    done
    if [ -n "${first_status:-}" ]; then
        local note
        note="flake: $what (${*:2}) failed (exit $first_status) with nothing of its own on stderr (${first_err:-empty}); "
        if [ "$status" -eq 0 ]; then note+="passed when tried once more"; else note+="failed again (exit $status)"; fi
        if [ -n "${flake_notes:-}" ]; then echo "wine.sh: $note" >>"$flake_notes"; fi
        if [ -n "${flake_log:-}" ]; then echo "$(date -u '+%F %T') $note" >>"$flake_log"; fi
        if [ -z "${flake_notes:-}${flake_log:-}" ]; then echo "wine.sh: $note" >&2; fi
    fi
    cat "$tmp/out"
    cat "$tmp/err" >&2
    rm -rf "$tmp"
    return "$status"
}
