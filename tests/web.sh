#!/usr/bin/env bash
# Checks of the browser binding, run by CTest (tests/web.cmake):
#   web.sh build     builds build/web (as ./vx build --target web)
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

src="${VX_SOURCE_DIR:?}"
linux="${VX_LINUX_BUILD:?}"
web="$linux/web"
. "$src/tools/build_folder.sh"

skip() {
    echo "web.sh: skipped: $*"
    exit 77
}

need_node() {
    command -v node >/dev/null 2>&1 || skip "node not installed (Debian nodejs)"
}

case "$1" in
build)
    command -v clang++-19 >/dev/null 2>&1 || skip "clang++-19 not installed (Debian clang-19)"
    [ -f /usr/lib/wasm32-wasi/libc.a ] || skip "wasi-libc not installed"
    [ -f /usr/lib/wasm32-wasi/libc++.a ] || skip "the wasm32 libc++ is not installed (Debian libc++-19-dev-wasm32)"
    status=0
    build_folder "$src" "$linux/web-build" "$linux/web" "${VX_JOBS:-$(nproc 2>/dev/null || echo 2)}" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/wasm32-wasi.cmake" \
        -DVX_WEB_OUTPUT_DIR="$web" || status=$?
    case "$status" in
    0) ;;
    1) cat "$linux/web.configure.log"; exit 1 ;;
    *) cat "$linux/web.build.log"; exit 1 ;;
    esac
    n=$(ls "$web"/*.wasm | wc -l)
    echo "web.sh: $n modules in $web"
    ;;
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
    echo "web.sh: unknown check '$1'" >&2
    exit 2
    ;;
esac
