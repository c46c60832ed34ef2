#!/usr/bin/env bash
# Renders the main window after a scan of the bundled sample volume.
#   ui/screenshot.sh [OUTPUT.png] [OPTION...]   (default: docs/screenshot.png)
# OPTIONs are the program's (e.g. --treemap for the picture with the treemap
# pane), and the script's own:
#   --set GROUP/KEY=VALUE  a setting the window starts with, as it keeps
#                      them: view/FileTypes1=true, view/unit=A, grid/widths=-1,-1,-1,400
#   --key KEYS         keys pressed once the first listing shows (xdotool's
#                      names: ctrl+l, alt+t, Return), in order with --type
#   --type TEXT        text typed there
# Builds the program in build-ui when it is not there yet. Draws under Xvfb
# with the openbox window manager where both are installed, as on a desktop;
# else on Qt's offscreen screen. Keys and text need Xvfb and xdotool: the
# window is then shot with xwd once they are done.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/docs/screenshot.png}
[ $# -gt 0 ] && shift
build=${VOLARIX_BUILD:-$top/build-ui}
if [ ! -x "$build/ui/volarix" ]; then
    cmake -S "$top" -B "$build" -G Ninja >/dev/null
    cmake --build "$build" -j2 --target volarix
fi
options=()
sets=()
steps=()
while [ $# -gt 0 ]; do
    case $1 in
    --set) sets+=("$2"); shift 2 ;;
    --key | --type) steps+=("$1" "$2"); shift 2 ;;
    *) options+=("$1"); shift ;;
    esac
done
mkdir -p "$(dirname "$out")"
# The start state: nothing the user's own runs kept, but the settings asked for.
config=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$config"
}
trap cleanup EXIT
mkdir -p "$config/Volarix"
for set in "${sets[@]}"; do
    printf '[%s]\n%s\n' "${set%%/*}" "${set#*/}"
done >"$config/Volarix/Volarix.conf"
platform="offscreen:configfile=$top/tests/ui/offscreen-screen.json"
if command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
    display=:$((200 + $$ % 500))
    Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
    DISPLAY=$display openbox >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
    export DISPLAY=$display
    platform=xcb
fi
# US number format for the size columns.
export XDG_CONFIG_HOME=$config XDG_RUNTIME_DIR=$config LC_ALL= LC_NUMERIC= LANG=en_US.UTF-8 QT_QPA_PLATFORM=$platform
if [ ${#steps[@]} -eq 0 ]; then
    "$build/ui/volarix" "${options[@]}" --screenshot "$out" "$top/samples/sample.img"
    echo "$out"
    exit 0
fi

if [ "$platform" != xcb ] || ! command -v xdotool >/dev/null || ! command -v xwd >/dev/null; then
    echo "screenshot: --key and --type need Xvfb, openbox, xdotool and xwd" >&2
    exit 1
fi
"$build/ui/volarix" "${options[@]}" "$top/samples/sample.img" &
pids+=($!)
win=
for _ in $(seq 200); do
    win=$(xdotool search --onlyvisible --name '^Volarix - ' 2>/dev/null | head -n 1) || true
    [ -n "$win" ] && break
    sleep 0.1
done
if [ -z "$win" ]; then
    echo "screenshot: the window did not show a listing" >&2
    exit 1
fi
sleep 1
for ((i = 0; i < ${#steps[@]}; i += 2)); do
    case ${steps[i]} in
    # Several keys separated by spaces: one word each.
    # shellcheck disable=SC2086
    --key) xdotool key --delay 100 ${steps[i + 1]} ;;
    --type) xdotool type --delay 30 "${steps[i + 1]}" ;;
    esac
    sleep 0.5
done
# The panes' workers draw on the side: give them time.
sleep 2
xwd -id "$win" -silent >"$config/shot.xwd"
python3 "$top/ui/xwd2png.py" <"$config/shot.xwd" >"$out"
echo "$out"
