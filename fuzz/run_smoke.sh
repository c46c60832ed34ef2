#!/bin/sh
# Replays the committed corpus and every regression input through each fuzz
# target, then fuzzes each for a few seconds (about 30 s in all).
#   fuzz/run_smoke.sh BUILD_DIR [SECONDS_PER_TARGET]
# BUILD_DIR is a build configured with clang and -DVOLARIX_FUZZ=ON.
set -u
build=${1:?usage: fuzz/run_smoke.sh BUILD_DIR [SECONDS_PER_TARGET]}
seconds=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/volarix-fuzz-smoke.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
status=0
for t in bootstrap record scan saved_sqlite saved_json; do
  bin="$build/fuzz/fuzz_$t"
  if [ ! -x "$bin" ]; then
    echo "missing $bin (configure with clang and -DVOLARIX_FUZZ=ON)" >&2
    exit 2
  fi
  max=""
  [ "$t" = record ] && max="-max_len=1025"
  mkdir -p "$work/$t" "$work/art-$t"
  set -- "$here/corpus/$t"
  [ -d "$here/regressions/$t" ] && set -- "$@" "$here/regressions/$t"
  if ! "$bin" -runs=0 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 $max \
        -artifact_prefix="$work/art-$t/" "$@" > "$work/$t.replay.log" 2>&1; then
    echo "$t: a committed input fails:" >&2
    tail -n 40 "$work/$t.replay.log" >&2
    status=1
    continue
  fi
  # New inputs go to a scratch folder, never into the committed corpus.
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 $max \
        -dict="$here/ntfs.dict" -print_final_stats=1 -artifact_prefix="$work/art-$t/" "$work/$t" "$@" > "$work/$t.fuzz.log" 2>&1; then
    echo "$t: fuzzing found a fault:" >&2
    tail -n 40 "$work/$t.fuzz.log" >&2
    for a in "$work/art-$t"/*; do [ -e "$a" ] && cp "$a" "./fuzz-smoke-$t-$(basename "$a")" && echo "kept ./fuzz-smoke-$t-$(basename "$a")" >&2; done
    status=1
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.fuzz.log")
  cov=$(grep -o 'cov: [0-9]*' "$work/$t.fuzz.log" | tail -n 1)
  echo "$t: corpus and regressions replayed; fuzzed ${seconds}s, ${runs:-?} runs, ${cov:-cov: ?}"
done
exit $status
