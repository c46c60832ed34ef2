#!/usr/bin/env bash
# Builds the program and opens it on the given sources, or on the bundled
# sample volume; without a display it prints the first listing instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target volarix >/dev/null
if [ $# -eq 0 ]; then set -- samples/sample.img; fi
exec build/ui/volarix "$@"
