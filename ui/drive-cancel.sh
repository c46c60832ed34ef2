#!/bin/sh
# Drives the window's scan under a private X server (Xvfb) with xdotool, as a
# user would: Cancel by the progress window's button, a new scan at once,
# Cancel by Escape, and Quit during a scan. Checks window titles and the
# program's exit, and saves a screenshot after each step.
#   ui/drive-cancel.sh [IMAGE] [OUTDIR]
# IMAGE must take a few seconds to read (default: the 1M-file benchmark
# volume); OUTDIR defaults to build/drive-cancel. Needs Xvfb, xdotool, xwd
# and netpbm (tools/deps.sh installs them).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VOLARIX_BUILD:-$top/build}
image=${1:-/var/tmp/volarix-bench/ntfs-1m.img}
out=${2:-$build/drive-cancel}
program=$build/ui/volarix
[ -x "$program" ] || { echo "no program at $program (set VOLARIX_BUILD)" >&2; exit 1; }
mkdir -p "$out"

# A display number nobody uses.
n=90
while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
export DISPLAY=:$n
Xvfb "$DISPLAY" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT INT TERM
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$out/$1.png"; echo "$out/$1.png"; }
fail() { echo "FAIL: $*" >&2; shot failure >&2; exit 1; }
# The id of the visible window whose name matches, waiting up to $2 seconds.
window() {
    for _ in $(seq $(($2 * 10))); do
        w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.1
    done
    return 1
}
title() { xdotool getwindowname "$main"; }
# Waits until the progress window is gone.
progress_gone() {
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name "enumerating files" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    return 1
}

LC_ALL= LC_NUMERIC= LANG=en_US.UTF-8 QT_QPA_PLATFORM=xcb "$program" "$image" &
pid=$!
main=$(window '^Volarix$' 30) || fail "no main window"

# 1. Cancel by the button (84,33 75x25 inside the progress window).
progress=$(window 'enumerating files' 30) || fail "no progress window"
# Time to paint; the scan goes on meanwhile.
sleep 1
shot 1-scanning
xdotool mousemove --window "$progress" 121 45 click 1
progress_gone || fail "the progress window stays after Cancel"
sleep 1
[ "$(title)" = "Volarix" ] || fail "title after Cancel: $(title)"
shot 2-cancelled

# 2. A new scan at once: Drive > C (Alt+D, Enter), then Escape in the progress window.
xdotool windowfocus --sync "$main" key alt+d
sleep 0.5
xdotool key Return
progress=$(window 'enumerating files' 30) || fail "no progress window for the new scan"
xdotool windowfocus --sync "$progress" key Escape
progress_gone || fail "the progress window stays after Escape"
sleep 1
[ "$(title)" = "Volarix" ] || fail "title after Escape: $(title)"
shot 3-escape-cancelled

# 3. Quit during a scan: Scan! is refused without a drive, so choose C again.
xdotool windowfocus --sync "$main" key alt+d
sleep 0.5
xdotool key Return
window 'enumerating files' 30 >/dev/null || fail "no progress window for the third scan"
shot 4-scanning-again
xdotool windowfocus --sync "$main" key alt+q
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Quit during the scan did not end the program"
wait "$pid" || fail "exit status $? after Quit"
pid=
echo "OK: cancel by button, new scan, cancel by Escape, quit during a scan"
