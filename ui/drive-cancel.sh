#!/bin/sh
# Drives the window's scan under a private X server (Xvfb) and a window
# manager (openbox) with xdotool, as a user would: Cancel by the progress
# window's button, a new scan at once, Cancel by Escape pressed wherever the
# keyboard is (the progress window takes it), the choice of a drive that is
# not NTFS, and Quit during a scan. Checks window titles and the program's
# exit, and saves a screenshot after each step; the program keeps its
# settings in a folder of this run's.
#   ui/drive-cancel.sh [IMAGE] [OUTDIR]
# IMAGE must take a few seconds to read (default: the 1M-file benchmark
# volume); OUTDIR defaults to build/drive-cancel. Needs Xvfb, openbox,
# xdotool, xprop, xwd and netpbm (tools/deps.sh installs them).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VOLARIX_BUILD:-$top/build}
image=${1:-/var/tmp/volarix-bench/ntfs-1m.img}
out=${2:-$build/drive-cancel}
program=$build/ui/volarix
[ -x "$program" ] || { echo "no program at $program (set VOLARIX_BUILD)" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
gzip -dc "$top/tests/fixtures/notntfs_fat32.img.gz" >"$work/fat32.img"
# Nothing kept from another run, and nothing left for the next.
export XDG_CONFIG_HOME=$work/config

# A display number nobody uses.
n=90
while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
export DISPLAY=:$n
Xvfb "$DISPLAY" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pid=
wm=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 300); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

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
# The window that has the keyboard.
focused() { xdotool getwindowfocus 2>/dev/null || true; }
# Waits until the progress window is gone.
progress_gone() {
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name "enumerating files" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    return 1
}

# Drive D is no NTFS volume: a box at start names it (Return is its OK).
LC_ALL= LC_NUMERIC= LANG=en_US.UTF-8 QT_QPA_PLATFORM=xcb "$program" "$image" "$work/fat32.img" &
pid=$!
for _ in $(seq 300); do
    [ "$(xdotool search --onlyvisible --name '^Volarix$' 2>/dev/null | wc -l)" -ge 2 ] && break
    sleep 0.1
done
main=$(xdotool search --onlyvisible --name '^Volarix$' 2>/dev/null | head -n 1) || fail "no main window"
sleep 1
shot 0-drives-box
xdotool key Return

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

# 2. A new scan at once: Drive > C (Alt+D, Enter), then Escape wherever the
# keyboard is: the progress window has taken it.
xdotool windowactivate --sync "$main" key alt+d
sleep 0.5
xdotool key Return
progress=$(window 'enumerating files' 30) || fail "no progress window for the new scan"
for _ in $(seq 50); do [ "$(focused)" = "$progress" ] && break; sleep 0.1; done
[ "$(focused)" = "$progress" ] || fail "the progress window did not take the keyboard"
xdotool key Escape
progress_gone || fail "the progress window stays after Escape"
sleep 1
[ "$(title)" = "Volarix" ] || fail "title after Escape: $(title)"
shot 3-escape-cancelled

# 3. Drive D cannot be scanned: the status bar names it, no scan starts.
xdotool windowactivate --sync "$main" key alt+d
sleep 0.5
xdotool key Down Return
sleep 1
xdotool search --onlyvisible --name 'enumerating files' >/dev/null 2>&1 && fail "drive D started a scan"
[ "$(title)" = "Volarix" ] || fail "title after the failed choice of D: $(title)"
shot 3-failed-drive

# 4. Quit during a scan: Scan! is refused without a drive, so choose C again.
xdotool windowactivate --sync "$main" key alt+d
sleep 0.5
xdotool key Return
window 'enumerating files' 30 >/dev/null || fail "no progress window for the third scan"
shot 4-scanning-again
xdotool windowactivate --sync "$main" key alt+q
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Quit during the scan did not end the program"
wait "$pid" || fail "exit status $? after Quit"
pid=
echo "OK: cancel by button, new scan, cancel by Escape, a drive that is not NTFS, quit during a scan"
