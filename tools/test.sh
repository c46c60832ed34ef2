#!/usr/bin/env bash
# Builds everything and runs every test: the suite, then a short run of the
# fuzz targets over their committed inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVOLARIX_FUZZ=ON -DVOLARIX_GUI=OFF >/dev/null
cmake --build build-fuzz -j2 --target fuzz_bootstrap fuzz_record fuzz_scan
bash fuzz/run_smoke.sh build-fuzz
cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2
