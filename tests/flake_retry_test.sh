#!/usr/bin/env bash
# retry_flake (tests/flake_retry.sh) with stand-in programs: a Wine failure
# with nothing of the program's own is tried once more and reported; a
# second failure, or a failure with a line of the program's own, fails; a
# hang counts as a failure.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/flake_retry.sh"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
flake_log="$tmp/flakes.log"
flake_notes="$tmp/note"
failures=0
check() { # check WHAT CONDITION...
    local what="$1"
    shift
    if ! "$@"; then
        echo "FAIL: $what"
        failures=$((failures + 1))
    fi
}

# A stand-in whose Nth run (counted in $tmp/runs) does what its case says.
cat >"$tmp/program" <<'PROGRAM'
#!/usr/bin/env bash
n=$(( $(cat "$RUNS" 2>/dev/null || echo 0) + 1 ))
echo "$n" >"$RUNS"
case "$CASE:$n" in
cut:1) head -c 129 /dev/zero | tr '\0' 1; exit 1 ;;       # output cut short, stderr empty
cut:*) seq 1 20000; echo "level: -3 dBFS" >&2 ;;
wine:1) echo "wine: ShellExecuteEx failed: File not found." >&2; exit 53 ;;
wine:*) echo done ;;
twice:*) exit 1 ;;
ours:*) echo "vxrender: error: no class 'vx.nosuch~'" >&2; exit 2 ;;
suite:*) echo "[  FAILED  ] Gendy.Walks"; exit 1 ;;
passed:*) echo "[  PASSED  ] 12 tests."; exit 3 ;;         # dies after its tests passed
hang:1) sleep 30 ;;
hang:*) echo awake ;;
fine:*) echo fine; echo "vx.dust~: a console line" >&2 ;;
esac
PROGRAM
chmod +x "$tmp/program"

# run CASE OURS: retry_flake on the stand-in; sets status, out, err, note, runs.
run() {
    export CASE="$1" RUNS="$tmp/runs.$1"
    status=0
    : >"$flake_notes"
    retry_flake "the $1 case" "$2" "$tmp/program" >"$tmp/out" 2>"$tmp/err" || status=$?
    out="$(cat "$tmp/out")" err="$(cat "$tmp/err")" note="$(cat "$tmp/note")" runs="$(cat "$RUNS")"
}
has() { grep -qE -- "$2" <<<"$1"; }

run cut '^vx'
check "cut: passes on the second run" [ "$status" -eq 0 ]
check "cut: run twice" [ "$runs" -eq 2 ]
check "cut: the second run's output alone" [ "$out" = "$(seq 1 20000)" ]
check "cut: its stderr passed through" [ "$err" = "level: -3 dBFS" ]
check "cut: reported as a flake with the exit status" has "$note" '^wine.sh: flake: the cut case \(\) failed \(exit 1\) .*\(empty\); passed when tried once more$'
check "cut: in the flake log" has "$(cat "$flake_log")" 'the cut case \(\) failed \(exit 1\)'

run wine '^vx'
check "wine: passes on the second run" [ "$status" -eq 0 ]
check "wine: the first stderr in the report" has "$note" 'exit 53.*ShellExecuteEx failed'
check "wine: the second run's stderr only" [ "$err" = "" ]

run twice '^vx'
check "twice: fails" [ "$status" -eq 1 ]
check "twice: run twice" [ "$runs" -eq 2 ]
check "twice: reported as failed again" has "$note" 'failed again \(exit 1\)$'

run ours '^vx'
check "ours: fails with its own status" [ "$status" -eq 2 ]
check "ours: run once" [ "$runs" -eq 1 ]
check "ours: no report" [ -z "$note" ]
check "ours: its line passed through" [ "$err" = "vxrender: error: no class 'vx.nosuch~'" ]

run suite '^\[  FAILED  \]'
check "suite: a failed test fails at once" eval '[ "$status" -eq 1 ] && [ "$runs" -eq 1 ] && [ -z "$note" ]'

run passed '^\[  FAILED  \]'
check "passed: a death after the tests passed is tried again" eval '[ "$runs" -eq 2 ] && [ "$status" -eq 3 ]'
check "passed: reported" has "$note" 'failed again \(exit 3\)'

VX_WINE_RUN_SECONDS=2 run hang '^vx'
check "hang: ended and tried again" eval '[ "$status" -eq 0 ] && [ "$out" = awake ] && [ "$runs" -eq 2 ]'
check "hang: reported with timeout's status" has "$note" 'failed \(exit 124\)'

run fine '^vx'
check "fine: run once, passed through" eval '[ "$status" -eq 0 ] && [ "$runs" -eq 1 ] && [ "$out" = fine ]'
check "fine: no report" [ -z "$note" ]

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "flake retry: Wine's own failures tried once more and reported; ours and second failures fail"
