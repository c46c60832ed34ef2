#!/usr/bin/env bash
# Compares the headless exports of two builds on the same volumes, in every
# unit and listing variant, byte for byte (e.g. before and after a change):
#   tools/compare-exports.sh OLD_VOLARIX NEW_VOLARIX IMAGE...
# Prints one line per differing export and a summary; exits 1 on a difference.
set -uo pipefail
old=$1 new=$2
shift 2
variants=("" "--files" "--all-dirs" "--no-path" "--files --no-dirs" "--files --no-path")
units=(B K M G)
# A slow program (one under wine) may be compared on fewer: space-separated
# units, and variants one per line (an empty line: no option).
[ -n "${COMPARE_UNITS:-}" ] && read -r -a units <<<"$COMPARE_UNITS"
[ -n "${COMPARE_VARIANTS+x}" ] && mapfile -t variants <<<"$COMPARE_VARIANTS"
diffs=0 runs=0
for img in "$@"; do
  for unit in "${units[@]}"; do
    for v in "${variants[@]}"; do
      # shellcheck disable=SC2086
      a=$("$old" --export - --unit "$unit" $v "$img" 2>&1 | sha256sum)
      # shellcheck disable=SC2086
      b=$("$new" --export - --unit "$unit" $v "$img" 2>&1 | sha256sum)
      runs=$((runs + 1))
      if [ "$a" != "$b" ]; then
        diffs=$((diffs + 1))
        echo "differs: $img --unit $unit $v"
      fi
    done
  done
done
echo "$runs exports compared, $diffs differ"
[ "$diffs" -eq 0 ]
