#!/bin/sh
# Renders the main window after a scan of the bundled sample volume.
#   ui/screenshot.sh [OUTPUT.png]      (default: docs/screenshot.png)
# Builds the program in build-ui when it is not there yet; needs no display.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/docs/screenshot.png}
build=${VOLARIX_BUILD:-$top/build-ui}
if [ ! -x "$build/ui/volarix" ]; then
    cmake -S "$top" -B "$build" -G Ninja >/dev/null
    cmake --build "$build" -j2 --target volarix
fi
mkdir -p "$(dirname "$out")"
# The start state: nothing the user's own runs kept.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
# US number format for the size columns; a screen with room for the window.
XDG_CONFIG_HOME=$config LC_ALL= LC_NUMERIC= LANG=en_US.UTF-8 QT_QPA_PLATFORM=offscreen:configfile=$top/tests/ui/offscreen-screen.json \
    "$build/ui/volarix" --screenshot "$out" "$top/samples/sample.img"
echo "$out"
