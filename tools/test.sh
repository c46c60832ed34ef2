#!/usr/bin/env bash
# Builds everything and runs every test: a short run of the fuzz targets over
# their committed inputs, every test that needs no window under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Windows build under
# wine against the Linux one, then the whole suite, whose ctest summary is the
# last line printed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
# CI keeps the tree free of warnings; said either way, as the build folders keep it.
werror=(-DVOLARIX_WERROR=OFF)
[ "${CI:-}" = true ] && werror=(-DVOLARIX_WERROR=ON)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${werror[@]}" >/dev/null
cmake --build build -j2
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVOLARIX_FUZZ=ON -DVOLARIX_GUI=OFF >/dev/null
cmake --build build-fuzz -j2 --target fuzz_bootstrap fuzz_record fuzz_scan fuzz_saved_sqlite fuzz_saved_json
bash fuzz/run_smoke.sh build-fuzz
# The tests that need no window, built with the sanitizers; a finding ends the
# test program, and so fails its tests.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOLARIX_SANITIZE=ON -DVOLARIX_GUI=OFF \
  "${werror[@]}" >/dev/null
cmake --build build-asan -j2 --target volume_tests analysis_tests corruption_tests app_tests system_tests
sanitized=0
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j2) || sanitized=$?
# The Windows build under wine against the Linux one: exports, errors, exit
# statuses (tools/check-windows.sh).
windows=0
exe=$(bash tools/build-windows.sh build-windows | tail -n 1)
bash tools/check-windows.sh build/ui/volarix "$exe" || windows=$?
# The whole suite runs even when the sanitized run failed, so its summary
# stays the closing line; the script still fails.
cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2
[ "$windows" -eq 0 ] || exit "$windows"
exit "$sanitized"
