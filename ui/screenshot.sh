#!/bin/sh
# Renders the main window after a scan of the bundled sample volume.
#   ui/screenshot.sh [OUTPUT.png] [OPTION...]   (default: docs/screenshot.png;
#   e.g. --treemap for the picture with the treemap pane)
# Builds the program in build-ui when it is not there yet. Draws under Xvfb
# with the openbox window manager where both are installed, as on a desktop;
# else on Qt's offscreen screen.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/docs/screenshot.png}
[ $# -gt 0 ] && shift
build=${VOLARIX_BUILD:-$top/build-ui}
if [ ! -x "$build/ui/volarix" ]; then
    cmake -S "$top" -B "$build" -G Ninja >/dev/null
    cmake --build "$build" -j2 --target volarix
fi
mkdir -p "$(dirname "$out")"
# The start state: nothing the user's own runs kept.
config=$(mktemp -d)
pids=
trap 'kill $pids 2>/dev/null; rm -rf "$config"' EXIT
platform="offscreen:configfile=$top/tests/ui/offscreen-screen.json"
if command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
    display=:$((200 + $$ % 500))
    Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    pids="$!"
    sleep 1
    DISPLAY=$display openbox >/dev/null 2>&1 &
    pids="$pids $!"
    sleep 1
    export DISPLAY=$display
    platform=xcb
fi
# US number format for the size columns.
XDG_CONFIG_HOME=$config XDG_RUNTIME_DIR=$config LC_ALL= LC_NUMERIC= LANG=en_US.UTF-8 QT_QPA_PLATFORM=$platform \
    "$build/ui/volarix" "$@" --screenshot "$out" "$top/samples/sample.img"
echo "$out"
