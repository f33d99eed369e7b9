#!/usr/bin/env bash
# Checks of the tree's text, run by CI (.ci/run):
#   lint.sh            both checks below
#   lint.sh format     every C and C++ source as clang-format 14 formats it
#                      (the project's .clang-format); lists the files it would change
#   lint.sh shell      every shell script clean under shellcheck -S warning
#   lint.sh reformat   rewrites every C and C++ source in the format the check asks for
# The files are those git tracks (or, outside a clone, those under the tree
# but for build folders).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

fail() {
    echo "lint.sh: FAIL: $*" >&2
    exit 1
}

tracked() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files
    else
        find . -path './build*' -prune -o -path ./dist -prune -o -type f -print | sed 's|^\./||'
    fi
}
sources() {
    tracked | grep -E '\.(c|cc|cpp|h|hpp)$'
}
# Files ending in .sh, and others whose first line names a shell.
scripts() {
    local f
    while IFS= read -r f; do
        case "$f" in
        *.sh) echo "$f" ;;
        *) head -c 64 "$f" 2>/dev/null | head -1 | grep -qE '^#!.*(/|env )(ba)?sh\b' && echo "$f" ;;
        esac
    done < <(tracked)
    return 0
}

clang_format() {
    local c
    for c in clang-format-14 clang-format; do
        command -v "$c" >/dev/null 2>&1 && { echo "$c"; return; }
    done
    fail "clang-format not installed (Debian clang-format)"
}

check_format() {
    local cf bad=()
    cf="$(clang_format)"
    while IFS= read -r f; do
        "$cf" --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
    done < <(sources)
    if [ ${#bad[@]} -gt 0 ]; then
        printf '  %s\n' "${bad[@]}" >&2
        fail "${#bad[@]} files are not as $("$cf" --version | sed 's/.*version \([0-9.]*\).*/clang-format \1/') formats them" \
            "(see: $cf --dry-run FILE; tests/lint.sh reformat rewrites them)"
    fi
    echo "lint.sh: $(sources | wc -l) C and C++ files formatted as $cf formats them"
}

check_shell() {
    command -v shellcheck >/dev/null 2>&1 || fail "shellcheck not installed (Debian shellcheck)"
    local files
    mapfile -t files < <(scripts)
    # .shellcheckrc: each script is checked with the files it sources.
    shellcheck -S warning "${files[@]}" || fail "shellcheck -S warning: the warnings above"
    echo "lint.sh: ${#files[@]} shell scripts clean under shellcheck -S warning"
}

case "${1:-all}" in
all)
    status=0
    (check_format) || status=1
    (check_shell) || status=1
    exit "$status"
    ;;
format) check_format ;;
shell) check_shell ;;
reformat)
    cf="$(clang_format)"
    sources | xargs -d '\n' "$cf" -i
    echo "lint.sh: reformatted $(sources | wc -l) files with $cf"
    ;;
*) fail "unknown check '$1' (format, shell or reformat)" ;;
esac
