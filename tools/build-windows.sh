#!/usr/bin/env bash
# Cross-compiles the command-line program for 64-bit Windows with Debian's
# mingw-w64 (POSIX thread model, statically linked, so the .exe runs alone):
#   tools/build-windows.sh [BUILD_FOLDER]     (default: build-windows)
# The volume and analysis tests are built beside it (tests/*.exe). The last
# line printed is the path of volarix.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
build=${1:-build-windows}
werror=(-DVOLARIX_WERROR=OFF)
[ "${CI:-}" = true ] && werror=(-DVOLARIX_WERROR=ON)
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVOLARIX_GUI=OFF -DVOLARIX_GTEST_SOURCE=/usr/src/googletest "${werror[@]}" >/dev/null
cmake --build "$build" -j2 >&2
echo "$(cd "$build" && pwd)/app/volarix.exe"
