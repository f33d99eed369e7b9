#!/bin/sh
# Opens every help patch, and the example patches of PD_DIR/examples, in Pd
# with its GUI on a virtual display, takes a screenshot of each window (into
# SHOTS) and fails on a console error, on a box whose shown text holds a
# backslash (an escape Pd did not take as one) or a backtick, or on a patch
# that did not open.
#   view_help.sh PD PD_DIR SHOTS CLASS...
set -u
pd="$1" pd_dir="$2" shots="$3"
shift 3
mkdir -p "$shots"
here="$(cd "$(dirname "$0")" && pwd)"
text="$shots/text.txt"
opens=""
for c in "$@"; do opens="$opens -open $pd_dir/$c-help.pd"; done
examples=""
for e in "$pd_dir"/examples/*.pd; do
  [ -f "$e" ] || continue
  opens="$opens -open $e"
  examples="$examples $(basename "$e")"
done
# A virtual display of its own: Xvfb picks a free display number and writes
# it to us (-displayfd), so runs at the same time never share one.
command -v Xvfb >/dev/null 2>&1 || { echo "view_help: Xvfb not installed (Debian xvfb)"; exit 1; }
exec 3>"$shots/display"
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp >"$shots/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null' EXIT
display=""
for _ in $(seq 100); do
  display="$(cat "$shots/display" 2>/dev/null)"
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { cat "$shots/xvfb.log"; echo "view_help: Xvfb did not start"; exit 1; }
# shellcheck disable=SC2086
DISPLAY=":$display" VX_VIEW_TEXT="$text" VX_VIEW_SHOTS="$shots" timeout 120 \
  "$pd" -stderr -noaudio -nomidi -path "$here" -path "$pd_dir" $opens >"$shots/console.txt" 2>&1
status=0
if ! grep -q '^vxview: quitting' "$shots/console.txt"; then
  cat "$shots/console.txt"; echo "view_help: the GUI did not finish its round"; status=1
fi
if sed '/^vxview: quitting/,$d' "$shots/console.txt" | grep -iE "error|couldn't create|bad arguments|no method"; then
  echo "view_help: console errors (above)"; status=1
fi
if grep -F '\' "$text"; then
  echo "view_help: shown text with a backslash (above)"; status=1
fi
if grep -F '`' "$text"; then
  echo "view_help: shown text with a backtick (above)"; status=1
fi
for c in "$@"; do
  grep -q "^$c-help.pd	" "$text" || { echo "view_help: $c-help.pd was not shown"; status=1; }
done
for e in $examples; do
  grep -q "^$e	" "$text" || { echo "view_help: examples/$e was not shown"; status=1; }
done
[ "$status" = 0 ] && echo "view_help: $# help patches and the examples ($examples ) shown, screenshots in $shots"
exit "$status"
