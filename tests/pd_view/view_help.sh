#!/bin/sh
# Opens every help patch in Pd with its GUI on a virtual display, takes a
# screenshot of each window (into SHOTS) and fails on a console error, on a
# box whose shown text holds a backslash (an escape Pd did not take as one)
# or on a patch that did not open.
#   view_help.sh PD PD_DIR SHOTS CLASS...
set -u
pd="$1" pd_dir="$2" shots="$3"
shift 3
mkdir -p "$shots"
here="$(cd "$(dirname "$0")" && pwd)"
text="$shots/text.txt"
opens=""
for c in "$@"; do opens="$opens -open $pd_dir/$c-help.pd"; done
# shellcheck disable=SC2086
VX_VIEW_TEXT="$text" VX_VIEW_SHOTS="$shots" timeout 120 xvfb-run -a -s "-screen 0 1400x1000x24" \
  "$pd" -stderr -noaudio -nomidi -path "$here" -path "$pd_dir" $opens >"$shots/console.txt" 2>&1
status=0
if grep -iE "error|couldn't create|bad arguments|no method" "$shots/console.txt"; then
  echo "view_help: console errors (above)"; status=1
fi
if grep -F '\' "$text"; then
  echo "view_help: shown text with a backslash (above)"; status=1
fi
for c in "$@"; do
  grep -q "^$c-help.pd	" "$text" || { echo "view_help: $c-help.pd was not shown"; status=1; }
done
[ "$status" = 0 ] && echo "view_help: $# help patches shown, screenshots in $shots"
exit "$status"
