#!/usr/bin/env bash
# Drives the main window under a real X server (Xvfb) and a window manager
# (openbox) with xdotool: a double click on a folder row, Enter on another,
# Alt+Up, Backspace, clicks on column headers, Find (a hit, and a text that
# is nowhere), and the choice of a drive that is not NTFS. Checks the window
# title after each step, saves a screenshot of each, then checks that the
# window, frame included, opens at least 1150 pixels wide and that started
# with a 1.75 scale factor it fits the 1600x900 screen. Exits 1 on the first
# step that fails. The program keeps its settings in a folder of this run's.
#   ui/drive-grid.sh [OUTDIR]      (default: $VOLARIX_BUILD/drive-grid)
# Builds the program in build-ui when it is not there yet.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VOLARIX_BUILD:-$top/build-ui}
out=${1:-$build/drive-grid}
prog=$build/ui/volarix
if [ ! -x "$prog" ]; then
    cmake -S "$top" -B "$build" -G Ninja >/dev/null
    cmake --build "$build" -j2 --target volarix
fi
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "drive-grid: $*" >&2
    exit 1
}

gzip -dc "$top/tests/fixtures/basic.img.gz" >"$work/basic.img"
gzip -dc "$top/tests/fixtures/notntfs_fat32.img.gz" >"$work/fat32.img"
# US number format, as in the README's picture.
export LC_ALL= LC_NUMERIC= LANG=en_US.UTF-8
# Nothing kept from another run, and nothing left for the next.
export XDG_CONFIG_HOME=$work/config

# An X server on a free display number, and a window manager on it.
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
unset QT_QPA_PLATFORM QT_SCALE_FACTOR
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || fail "openbox did not start"

shot() { xwd -root -silent >"$work/shot.xwd" && python3 "$top/ui/xwd2png.py" <"$work/shot.xwd" >"$out/$1.png"; }
title() { xdotool getwindowname "$win"; }
# Waits for the title, up to 20 s.
expect_title() {
    for _ in $(seq 200); do
        [ "$(title)" = "$1" ] && return 0
        sleep 0.1
    done
    fail "$2: title '$(title)', expected '$1'"
}
# Sets win to the main window once it shows (empty after 20 s).
wait_for_main_window() {
    win=
    for _ in $(seq 200); do
        win=$(xdotool search --onlyvisible --name '^Volarix - ' 2>/dev/null | head -n 1) || true
        [ -n "$win" ] && return 0
        sleep 0.1
    done
}
step() {
    echo "ok: $1 ($(title))"
    shot "$2"
}

# The first listing's rows in order, as the export writes them: a folder
# two levels down, and one beside it to double-click.
mapfile -t names < <("$prog" --export - "$work/basic.img" | tail -n +2 | cut -d';' -f4 | tr -d '"\r')
nested=0
for i in "${!names[@]}"; do
    n=${names[$i]}
    rest=${n#C:\\}
    case $rest in *\\*) [ "$nested" -eq 0 ] && nested=$((i + 1)) ;; esac
done
[ "$nested" -gt 1 ] || fail "no folder two levels down in the first listing"
path=${names[$((nested - 1))]}
parent=${path%\\*}

# The frame's place and size on the screen: x y width height (the client's
# absolute place and the frame extents openbox sets).
frame() {
    local cx cy cw ch l r t b
    read -r cx cy cw ch < <(xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ { x = $NF }
        /Absolute upper-left Y/ { y = $NF } /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }')
    read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //; s/,//gp')
    [ -n "$b" ] || fail "window $1 has no frame"
    echo $((cx - l)) $((cy - t)) $((cw + l + r)) $((ch + t + b))
}
# Fails unless window $1's frame lies within the 1600x900 screen.
expect_on_screen() {
    read -r fx fy fw fh < <(frame "$1")
    if [ "$fx" -lt 0 ] || [ "$fy" -lt 0 ] || [ $((fx + fw)) -gt 1600 ] || [ $((fy + fh)) -gt 900 ]; then
        fail "$2: frame at ${fx},${fy} size ${fw}x${fh} leaves the 1600x900 screen"
    fi
    echo "ok: $2: frame ${fw}x${fh} at ${fx},${fy} fits the screen"
}

# Drive D is no NTFS volume: a box at start names it; the scan of C follows.
"$prog" "$work/basic.img" "$work/fat32.img" 2>"$out/stderr.txt" &
pids+=($!)
for _ in $(seq 200); do
    [ "$(xdotool search --onlyvisible --name '^Volarix$' 2>/dev/null | wc -l)" -ge 2 ] && break
    sleep 0.1
done
sleep 1
shot 0-drives-box
# The box has the keyboard: Return is its OK.
xdotool key Return
wait_for_main_window
[ -n "$win" ] || fail "no main window after the box"
expect_title 'Volarix - C:\' "start"
read -r _ _ fw _ < <(frame "$win")
[ "$fw" -ge 1150 ] || fail "the window opens ${fw} pixels wide, less than 1150"
expect_on_screen "$win" "window at scale 1"
xdotool mousemove --window "$win" 400 300
sleep 0.3
step "first listing" 1-start

# A double click on grid row 2. The rows start under the menu bar (its height
# depends on the font) and the 16-pixel header: double clicks go down a row
# at a time from just under them until one opens row 2's folder (row 1's
# opens the root folder: Back, and on to the next row).
name2=${names[1]}
for y in $(seq 44 16 108); do
    xdotool mousemove --window "$win" 120 "$y" click --repeat 2 --delay 80 1
    sleep 0.5
    [ "$(title)" = "Volarix - $name2" ] && break
    if [ "$(title)" != 'Volarix - C:\' ]; then
        xdotool key BackSpace
        expect_title 'Volarix - C:\' "Back after a double click on row 1"
    fi
done
[ "$(title)" = "Volarix - $name2" ] || fail "double click: title '$(title)', expected 'Volarix - $name2'"
step "double click on '$name2'" 2-double-click
xdotool mousemove --window "$win" 400 300 key BackSpace
expect_title 'Volarix - C:\' "Backspace after the double click"

# Enter on the nested folder: row 1 is current after Back; move down to it.
xdotool key --delay 30 Home
[ "$nested" -gt 1 ] && xdotool key --delay 30 --repeat $((nested - 1)) Down
xdotool key Return
expect_title "Volarix - $path" "Enter on row $nested"
step "Enter on '$path'" 3-enter
xdotool key alt+Up
expect_title "Volarix - $parent" "Alt+Up"
step "Alt+Up to '$parent'" 4-alt-up
xdotool key BackSpace
expect_title "Volarix - $path" "Backspace"
step "Backspace" 5-backspace
xdotool key BackSpace
expect_title 'Volarix - C:\' "second Backspace"

# A click on the "Real Size (Files)" header sorts the rows largest first
# (the columns left of Name are hidden, Name is 256 pixels wide, the header
# row lies 32 pixels above row 2): Enter on row 1 then opens the folder with
# the largest files of its own.
largest=$(LC_ALL=C LANG=C "$prog" --export - "$work/basic.img" | tail -n +2 | tr -d '"\r' |
    awk -F';' '$5 + 0 > max { max = $5 + 0; name = $4 } END { print name }')
shot 6-before-sort
xdotool mousemove --window "$win" $((256 + 40)) $((y - 32)) click 1
sleep 0.5
shot 6-header-click
[ "$(title)" = 'Volarix - C:\' ] || fail "header click changed the title to '$(title)'"
xdotool mousemove --window "$win" 400 300 key Return
expect_title "Volarix - $largest" "Enter on row 1 after the header click"
echo "ok: header click sorts by Real Size (Files): row 1 is '$largest' ($(title))"

# Back gives the listing in its first order; two clicks on the "Name" header
# sort it by name the other way round: row 1 is then the last path, the
# folder beneath the last top-level folder, in code-point order and in the
# window's collation alike.
last=$(printf '%s\n' "${names[@]}" | LC_ALL=C sort | tail -n 1)
xdotool key BackSpace
expect_title 'Volarix - C:\' "Backspace after the header click"
xdotool mousemove --window "$win" 100 $((y - 32)) click 1
sleep 0.5
xdotool click 1
sleep 0.5
shot 6-name-sort
xdotool mousemove --window "$win" 400 300 key Return
expect_title "Volarix - $last" "Enter on row 1 after two clicks on Name"
echo "ok: two clicks on Name sort by name the other way round: row 1 is '$last' ($(title))"
xdotool key BackSpace
expect_title 'Volarix - C:\' "Backspace after the name sort"

# Find: a hit is selected (Enter opens it), a text found nowhere says so in
# the status bar; the title stays.
target=${path##*\\}
xdotool key ctrl+f
finder=$(xdotool search --sync --onlyvisible --name '^Find$' | head -n 1)
xdotool windowactivate --sync "$finder" type --delay 30 "$target"
xdotool key Return
sleep 1
shot 7-find
xdotool key Escape
sleep 0.3
xdotool windowactivate --sync "$win"
[ "$(title)" = 'Volarix - C:\' ] || fail "Find changed the title to '$(title)'"
xdotool key Return
expect_title "Volarix - $path" "Enter on the row Find selected"
echo "ok: Find selects '$path'"
xdotool key BackSpace
expect_title 'Volarix - C:\' "Backspace after Find"
xdotool key ctrl+f
finder=$(xdotool search --sync --onlyvisible --name '^Find$' | head -n 1)
xdotool windowactivate --sync "$finder" key ctrl+a type --delay 30 "no-such-name"
xdotool key Return
sleep 1
shot 8-find-not-found
xdotool key Escape
sleep 0.3
[ "$(title)" = 'Volarix - C:\' ] || fail "a search that finds nothing changed the title to '$(title)'"
echo "ok: a search that finds nothing (see 8-find-not-found.png)"

# The drive menu marks D; choosing it fails, the title and listing stay.
xdotool windowactivate --sync "$win" key alt+d
sleep 1
shot 9-drive-menu
xdotool key Down Return
sleep 1
shot 10-failed-drive
[ "$(title)" = 'Volarix - C:\' ] || fail "a failed drive choice changed the title to '$(title)'"
echo "ok: the failed choice of D keeps the title (see 10-failed-drive.png)"
xdotool key --window "$win" alt+q 2>/dev/null || true
kill "${pids[-1]}" 2>/dev/null || true

# With a scale factor the window, frame included, fits the available area.
sleep 1
QT_SCALE_FACTOR=1.75 "$prog" "$work/basic.img" 2>>"$out/stderr.txt" &
pids+=($!)
wait_for_main_window
[ -n "$win" ] || fail "no scaled window"
expect_title 'Volarix - C:\' "scaled start"
sleep 1
shot 11-scaled
expect_on_screen "$win" "scaled window"
xdotool key --window "$win" alt+q 2>/dev/null || true
echo "screenshots in $out"
