#!/usr/bin/env bash
# Builds Volarix (Release) and the benchmark images where missing, then times
# Volarix against the peer tools on the same images.
#   bench/run.sh [--quick] [--runs N] [--only-volarix] [--scale-only] [--containers-only [IMG]] [--saved-scan-only [1M|10M]]
#     [--diff-only IMG|1M|10M]
# --quick: only the 100k image. Without it the generated 1M and 10M volumes
# follow (gen_volume); --scale-only: those and the 1M image's export and icat. Images are cached in $VOLARIX_BENCH_CACHE
# (default /var/tmp/volarix-bench). --containers-only: the export through
# EWF, QCOW2 and VHDX copies of the 1M image (or IMG) and its bare $MFT.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for p in ntfs-3g fuse3 sleuthkit ncdu gdu time python3 cmake ninja-build g++ qt6-base-dev qemu-utils ewf-tools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  # A peer Debian lacks is skipped by the runner, so install one by one.
  for p in "${need[@]}"; do
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$p" >/dev/null ||
      echo "bench: could not install $p" >&2
  done
fi

build=${VOLARIX_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j2 volarix volarix_phases volarix_bench_window gen_volume volarix_container_read >/dev/null
exec python3 bench/run.py --volarix "$build/ui/volarix" --gen-volume "$build/bench/gen_volume" \
  --bench-window "$build/bench/volarix_bench_window" --container-read "$build/bench/volarix_container_read" "$@"
