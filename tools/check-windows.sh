#!/usr/bin/env bash
# Runs the Windows build under wine beside the Linux build and compares them:
#   tools/check-windows.sh LINUX_VOLARIX VOLARIX_EXE
# the export of every fixture volume in every unit (and some listing variants)
# byte for byte, the error lines and exit statuses of bad input, and the
# answer for one of wine's own drives, which is no NTFS volume. Images are
# given to the .exe as paths on wine's drive Z:. Then the volume and analysis
# tests built for Windows, when they are there. wine runs headless in a prefix
# of its own beside the .exe. Exits 1 on any difference or failure.
set -uo pipefail
cd "$(dirname "$0")/.."
linux=$(realpath "$1") exe=$(realpath "$2")
work=$(dirname "$exe")/wine-check
mkdir -p "$work/fixtures"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine "$exe" --version >/dev/null 2>&1 # makes the prefix
wineserver -p                         # one server for every run, not one each
trap 'wineserver -k' EXIT
failed=0

for gz in tests/fixtures/*.img.gz; do
  img=$work/fixtures/$(basename "$gz" .gz)
  [ -f "$img" ] || gzip -dc "$gz" >"$img"
done
volumes=() bad=()
for img in "$work"/fixtures/*.img; do
  if "$linux" --export - "$img" >/dev/null 2>&1; then volumes+=("$img"); else bad+=("$img"); fi
done

# Both programs under one regional format (Windows has no C locale: wine
# takes the language of LC_ALL).
for side in linux windows; do
  {
    echo '#!/usr/bin/env bash'
    echo 'run=(env "LC_ALL=${VOLARIX_LOCALE:-en_US.UTF-8}")'
    if [ $side = linux ]; then
      echo "exec \"\${run[@]}\" '$linux' \"\$@\""
    else
      echo '# The last argument, a Linux path, as a path on drive Z:. Of standard'
      echo "# error only the program's own lines: wine may add notes of its own."
      echo 'err=$(mktemp); trap '"'"'rm -f "$err"'"'"' EXIT'
      echo "\"\${run[@]}\" wine '$exe' \"\${@:1:\$#-1}\" \"Z:\${@: -1}\" 2>\"\$err\"; status=\$?"
      echo 'grep "^volarix:" "$err" >&2; exit $status'
    fi
  } >"$work/$side"
  chmod +x "$work/$side"
done

echo "exports of ${#volumes[@]} volumes, Linux and Windows:"
COMPARE_UNITS="B K M G" COMPARE_VARIANTS="" tools/compare-exports.sh "$work/linux" "$work/windows" "${volumes[@]}" ||
  failed=1
COMPARE_UNITS=B COMPARE_VARIANTS=$'--files\n--all-dirs --no-path' \
  tools/compare-exports.sh "$work/linux" "$work/windows" "${volumes[@]}" || failed=1
VOLARIX_LOCALE=de_DE.UTF-8 COMPARE_UNITS="K G" COMPARE_VARIANTS="" \
  tools/compare-exports.sh "$work/linux" "$work/windows" "${volumes[0]}" || failed=1

# Bad input: the same one line (the path aside) and the same exit status.
for src in "${bad[@]}" "$work/fixtures/missing.img" "$work/fixtures"; do
  a=$("$work/linux" --export - "$src" 2>&1 >/dev/null | grep '^volarix:')
  ra=${PIPESTATUS[0]}
  b=$("$work/windows" --export - "$src" 2>&1 >/dev/null | grep '^volarix:' | sed "s|Z:$src|$src|")
  rb=${PIPESTATUS[0]}
  if [ "$a" = "$b" ] && [ "$ra" = "$rb" ]; then
    echo "same: $a (exit $ra)"
  else
    echo "differs: '$a' (exit $ra) / '$b' (exit $rb)"
    failed=1
  fi
done

# Drive C: of wine is a folder of the Linux file system, named NTFS by wine:
# it is opened as a live volume and must fail clearly on the first request
# wine does not answer.
line=$(LC_ALL=en_US.UTF-8 wine "$exe" --export - C: 2>&1 >/dev/null | grep '^volarix:')
status=${PIPESTATUS[0]}
echo "wine's drive C: $line (exit $status)"
case "$line" in
  "volarix: C:: the volume answers no "*" request ("*")" | *"run as administrator") [ "$status" = 1 ] || failed=1 ;;
  *) failed=1 ;;
esac

# The volume and analysis tests as Windows programs, on the same fixtures.
for test in "$(dirname "$exe")"/../tests/volume_tests.exe "$(dirname "$exe")"/../tests/analysis/analysis_tests.exe; do
  [ -f "$test" ] || continue
  if VOLARIX_FIXTURE_IMAGES="Z:$work/fixtures" wine "$test" --gtest_brief=1 >"$work/$(basename "$test").log" 2>&1; then
    echo "$(basename "$test") under wine: $(grep -E '^\[  PASSED  \]' "$work/$(basename "$test").log")"
  else
    echo "$(basename "$test") under wine FAILED:"
    grep -E 'FAILED|Failure' "$work/$(basename "$test").log" | head -20
    failed=1
  fi
done

[ "$failed" = 0 ] && echo "Windows build under wine: same as Linux" || echo "Windows build under wine: DIFFERS"
exit "$failed"
