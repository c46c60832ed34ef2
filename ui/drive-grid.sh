#!/usr/bin/env bash
# Drives the main window under a real X server (Xvfb) with xdotool: a double
# click on a folder row, Enter on another, Alt+Up, Backspace and clicks on
# column headers. Checks the window title after each step, saves a screenshot
# of each, then checks that a window started with a 1.75 scale factor fits
# the 1600x1000 screen. Exits 1 on the first step that fails.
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
# US number format, as in the README's picture.
export LC_ALL= LC_NUMERIC= LANG=en_US.UTF-8

# An X server on a free display number.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
unset QT_QPA_PLATFORM QT_SCALE_FACTOR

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

"$prog" "$work/basic.img" 2>"$out/stderr.txt" &
pids+=($!)
win=$(xdotool search --sync --name '^Volarix')
expect_title 'Volarix - C:\' "start"
# Focus follows the pointer without a window manager.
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
xdotool key --window "$win" alt+q 2>/dev/null || true
kill "${pids[-1]}" 2>/dev/null || true

# With a scale factor the window fits the available area of the screen.
QT_SCALE_FACTOR=1.75 "$prog" "$work/basic.img" 2>>"$out/stderr.txt" &
pids+=($!)
win=$(xdotool search --sync --name '^Volarix')
expect_title 'Volarix - C:\' "scaled start"
eval "$(xdotool getwindowgeometry --shell "$win")"
shot 7-scaled
# shellcheck disable=SC2153
if [ "$X" -lt 0 ] || [ "$Y" -lt 0 ] || [ $((X + WIDTH)) -gt 1600 ] || [ $((Y + HEIGHT)) -gt 1000 ]; then
    fail "scaled window at ${X},${Y} size ${WIDTH}x${HEIGHT} leaves the 1600x1000 screen"
fi
echo "ok: scaled window ${WIDTH}x${HEIGHT} at ${X},${Y} fits the screen"
echo "screenshots in $out"
