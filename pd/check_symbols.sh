#!/bin/sh
# Checks that the Pd externals keep their names apart from Pd's:
#   check_symbols.sh PD GLUE_LIBRARY MODULE...
# - each module exports its setup entry and nothing else;
# - no module defines a name that the pd executable exports (a definition
#   of ours would capture Pd's own calls, or an object's call reach Pd's);
# - a module reaches Pd's names only where the glue half calls them.
set -eu
pd="$1"; glue="$2"; shift 2
case "$pd" in */*) ;; *) pd="$(command -v "$pd")" ;; esac
pd="$(readlink -f "$pd")"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
names() { sed 's/@.*//' | sort -u; }
nm -D --defined-only "$pd" | awk '{print $NF}' | names >"$tmp/pd"
nm -u "$glue" | awk '{print $NF}' | names >"$tmp/glue"
[ -s "$tmp/pd" ] || { echo "no symbols read from $pd"; exit 1; }
status=0
for m in "$@"; do
  base="$(basename "$m")"
  nm -D --defined-only "$m" | awk '{print $NF}' | names >"$tmp/exports"
  if [ "$(wc -l <"$tmp/exports")" != 1 ] || ! grep -q '^setup_vx0x2e.*_tilde$' "$tmp/exports"; then
    echo "$base exports: $(tr '\n' ' ' <"$tmp/exports")"; status=1
  fi
  nm --defined-only "$m" | awk 'NF >= 3 {print $NF}' | names >"$tmp/defined"
  clash="$(comm -12 "$tmp/defined" "$tmp/pd")"
  if [ -n "$clash" ]; then echo "$base defines Pd's names: $clash"; status=1; fi
  nm -D --undefined-only "$m" | awk '{print $NF}' | names >"$tmp/undefined"
  comm -12 "$tmp/undefined" "$tmp/pd" >"$tmp/reached"
  stray="$(comm -23 "$tmp/reached" "$tmp/glue")"
  if [ -n "$stray" ]; then echo "$base reaches Pd's names outside the glue: $stray"; status=1; fi
done
[ "$status" = 0 ] && echo "$# externals: names apart from Pd's"
exit "$status"
