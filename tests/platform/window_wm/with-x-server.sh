#!/usr/bin/env bash
# Runs a test program on an X server of its own (Xvfb on the first free display), under the openbox window
# manager, or with --bare on the server alone. Exits 77 (skipped) when Xvfb or openbox is not installed.
set -u
manager=openbox
if [ "${1:-}" = --bare ]; then
    manager=none
    shift
fi
command -v Xvfb > /dev/null || { echo "Xvfb is not installed: skipped"; exit 77; }
command -v xprop > /dev/null || { echo "xprop is not installed: skipped"; exit 77; }
if [ "$manager" = openbox ]; then
    command -v openbox > /dev/null || { echo "openbox is not installed: skipped"; exit 77; }
fi

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb writes the number of the display it took once it accepts clients. It never resets: by default it
# resets whenever its last client leaves, and drops a client (openbox) that connects while the readiness
# check's xprop leaves.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset > "$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 300); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

if [ "$manager" = openbox ]; then
    openbox --sm-disable > "$work/openbox.log" 2>&1 &
    pids+=($!)
    # The manager is ready once it names its check window on the root window.
    for _ in $(seq 300); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" && break
        sleep 0.1
    done
    xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" ||
        { echo "openbox did not start:"; cat "$work/openbox.log"; exit 1; }
fi

QT_QPA_PLATFORM=xcb BREVICAM_TEST_WINDOW_MANAGER="$manager" "$@"
