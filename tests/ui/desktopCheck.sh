#!/usr/bin/env bash
# Runs the program on a real X server with a real window manager (Xvfb and
# Openbox) and checks, with the X tools, what a desktop sees of it: the frame,
# title bar included, centred on the screen, and the window's X11 class the
# one that the desktop entry's StartupWMClass names.
# Usage: desktopCheck.sh PROGRAM DESKTOP_FILE. Exits 77 (skipped) without the tools.
set -euo pipefail
program=$1
desktopFile=$2

for tool in Xvfb openbox xdotool xwininfo xprop; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is missing (apt-get install xvfb openbox xdotool x11-utils)"
        exit 77
    fi
done

work=$(mktemp -d)
cleanup() {
    kill "${programPid:-}" "${openboxPid:-}" "${serverPid:-}" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display itself and writes its number once it accepts
# connections, so nothing connects too early and parallel runs never share one.
# (xvfb-run's handshake can lose that race on a loaded machine, leaving the
# window manager without a display.)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/server.log" &
serverPid=$!
for _ in $(seq 200); do
    grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null && break
    kill -0 "$serverPid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; then
    kill -0 "$serverPid" 2>/dev/null && echo "FAIL: Xvfb did not start within 20 s" || echo "FAIL: Xvfb ended at once"
    cat "$work/server.log"
    exit 1
fi
export DISPLAY=":$(cat "$work/display")"

openbox >"$work/openbox.log" 2>&1 &
openboxPid=$!
for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$openboxPid" 2>/dev/null || break
    sleep 0.1
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    kill -0 "$openboxPid" 2>/dev/null && echo "FAIL: openbox did not manage the screen within 20 s" ||
        echo "FAIL: openbox ended at once"
    cat "$work/openbox.log"
    exit 1
fi

QT_QPA_PLATFORM=xcb "$program" >"$work/program.log" 2>&1 &
programPid=$!
window=$(timeout 30 xdotool search --sync --name '^Vexlo Tools - Texte vers Pdb$' | head -n1 || true)
if [ -z "$window" ]; then
    echo "FAIL: the window did not appear within 30 s"
    cat "$work/program.log"
    exit 1
fi
# The window manager frames the window, then the program centres it again.
# A sanitized build on a busy machine may take seconds to get there.
for _ in $(seq 300); do
    xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '=' && break
    sleep 0.1
done
if ! xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '='; then
    echo "FAIL: the window manager did not frame the window within 30 s"
    cat "$work/openbox.log"
    exit 1
fi
sleep 1

read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
info=$(xwininfo -id "$window")
x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
width=$(sed -n 's/.*Width: *//p' <<<"$info")
height=$(sed -n 's/.*Height: *//p' <<<"$info")
root=$(xwininfo -root)
screenWidth=$(sed -n 's/.*Width: *//p' <<<"$root")
screenHeight=$(sed -n 's/.*Height: *//p' <<<"$root")

# Twice the centres, to stay in whole numbers.
frameCentreX=$((2 * (x - left) + width + left + right))
frameCentreY=$((2 * (y - top) + height + top + bottom))
echo "client ${width}x${height} at $x,$y; frame extents $left,$right,$top,$bottom; screen ${screenWidth}x${screenHeight}"
status=0
if [ $((frameCentreX - screenWidth)) -lt -2 ] || [ $((frameCentreX - screenWidth)) -gt 2 ] ||
    [ $((frameCentreY - screenHeight)) -lt -2 ] || [ $((frameCentreY - screenHeight)) -gt 2 ]; then
    echo "FAIL: frame centre ($((frameCentreX / 2)), $((frameCentreY / 2))) is not the screen's ($((screenWidth / 2)), $((screenHeight / 2)))"
    status=1
fi
if [ "$top" -le "$bottom" ]; then
    echo "FAIL: no title bar measured (frame extents $left,$right,$top,$bottom)"
    status=1
fi

class=$(xprop -id "$window" WM_CLASS | sed 's/.*= //; s/.*, "//; s/"$//')
expected=$(sed -n 's/^StartupWMClass=//p' "$desktopFile")
echo "WM_CLASS class \"$class\"; StartupWMClass \"$expected\""
if [ -z "$expected" ] || [ "$class" != "$expected" ]; then
    echo "FAIL: the desktop entry's StartupWMClass does not name the window's class"
    status=1
fi
[ $status -eq 0 ] && echo "OK: frame centred, class matches the desktop entry"
exit $status
