#!/usr/bin/env bash
# Checks of the browser build in build/web (a build step of the Linux build,
# tests/cross_builds.cmake), run by CTest (tests/web.cmake):
#   web.sh node      every case of tests/web/cases.mjs under node against vx render
#   web.sh browser   the same cases through the worklet in headless Chromium,
#                    and the playground page
#   web.sh session   a long session in one tab: many plays and worklet renders
#   web.sh page      the playground as a user meets it: layouts, errors, the
#                    address, labels and keys, the meter, the speaker path
# Environment: VX_SOURCE_DIR, VX_LINUX_BUILD (the Linux build directory).
# Exit code 77 (CTest: skipped) when clang, the wasm32 libraries, node or
# Chromium are not installed.
set -euo pipefail
# shellcheck source=checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
web="$linux/web"

need_node() {
    command -v node >/dev/null 2>&1 || skip "node not installed (Debian nodejs)"
}

case "$1" in
node)
    need_node
    [ -f "$web/vx.js" ] || skip "no web build"
    node "$src/tests/web/node_test.mjs" "$web" "$linux/tools/vx-tool"
    ;;
browser)
    need_node
    [ -f "$web/vx.js" ] || skip "no web build"
    [ -x "${VX_CHROMIUM:-/usr/bin/chromium}" ] || skip "chromium not installed"
    node "$src/tests/web/browser_test.mjs" "$web" "$linux/tools/vx-tool" "$linux/web-test"
    ;;
page)
    need_node
    [ -f "$web/vx.js" ] || skip "no web build"
    [ -x "${VX_CHROMIUM:-/usr/bin/chromium}" ] || skip "chromium not installed"
    node "$src/tests/web/page_test.mjs" "$web" "$linux/tools/vx-tool" "$linux/web-test"
    ;;
session)
    need_node
    [ -f "$web/vx.js" ] || skip "no web build"
    [ -x "${VX_CHROMIUM:-/usr/bin/chromium}" ] || skip "chromium not installed"
    node "$src/tests/web/session_test.mjs" "$web"
    ;;
*)
    fail "unknown check '$1'"
    ;;
esac
