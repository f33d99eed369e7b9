#!/usr/bin/env bash
# Adds a throwaway class to a scratch copy of the tree in the steps of docs/architecture.md
# ("Adding a class": its file, its build line, its entry in
# docs/classes.json) and nothing else, configures it, and checks that every
# list of classes the build, the tests and the checks take holds it: the
# generated class list (with its example box, which the Wine and Pd render
# checks render), the Pd externals, and the Wine checks' list.
# Environment: VX_SOURCE_DIR, VX_LINUX_BUILD.
set -euo pipefail
# shellcheck source=checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The tree as committed or edited, without build folders or history.
mkdir -p "$tmp/src"
tar -C "$src" --exclude='./build*' --exclude=./.git --exclude=./dist -cf - . | tar -C "$tmp/src" -xf -
tree="$tmp/src"

# 1. The file: a noise colour under another name.
sed 's/"vx\.whitenoise~"/"vx.throwaway~"/' "$tree/noise/whitenoise.cpp" >"$tree/noise/throwaway.cpp"
# 2. The build line.
echo 'vx_add_external(vx_throwaway CLASS "vx.throwaway~" SOURCES throwaway.cpp)' >>"$tree/noise/CMakeLists.txt"
# 3. The description, with an example box.
cat >"$tmp/describe.cmake" <<'CMAKE'
file(READ ${json_file} json)
string(JSON n LENGTH "${json}" classes)
string(JSON entry GET "${json}" classes 0)
string(JSON entry SET "${entry}" name "\"vx.throwaway~\"")
string(JSON entry SET "${entry}" example "\"vx.throwaway~ 1\"")
string(JSON json SET "${json}" classes ${n} "${entry}")
file(WRITE ${json_file} "${json}")
CMAKE
cmake -Djson_file="$tree/docs/classes.json" -P "$tmp/describe.cmake"

cmake -S "$tree" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release >"$tmp/configure.log" 2>&1 ||
    { cat "$tmp/configure.log"; fail "the tree with a new class does not configure"; }
gen="$tmp/build/generated"
grep -qx 'vx.throwaway~|vx.throwaway~ 1' "$gen/vx_built_classes.txt" ||
    fail "the class list for the checks lacks the new class and its example"
grep -qF '"vx.throwaway~",' "$gen/vx_built_classes.h" || fail "vx_built_classes lacks the new class"
grep -qF '{"vx.throwaway~", "vx.throwaway~ 1"}' "$gen/vx_built_classes.h" ||
    fail "vx_class_examples lacks the new class's example"
[ "$(wc -l <"$gen/vx_built_classes.txt")" -eq "$(($(wc -l <"$VX_LINUX_BUILD/generated/vx_built_classes.txt") + 1))" ] ||
    fail "the scratch build does not make one class more than this build"
if grep -q '^VX_HAVE_PD' "$tmp/build/CMakeCache.txt" 2>/dev/null || [ -d "$tmp/build/pd-src" ]; then
    compgen -G "$tmp/build/pd-src/*throwaway*" >/dev/null || fail "no Pd external for the new class"
fi
echo "a class added in the steps of docs/architecture.md reaches every list of classes"
