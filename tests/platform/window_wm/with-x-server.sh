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
trap 'rm -rf "$work"' EXIT

source "$(dirname "$(readlink -f "$0")")/../../support/x-server.sh"
start_x_server "$work" 1280x800x24 || exit 1

if [ "$manager" = openbox ]; then
    # It ends with this script, as the X server does.
    setpriv --pdeathsig TERM openbox --sm-disable > "$work/openbox.log" 2>&1 &
    # The manager is ready once it names its check window on the root window.
    for _ in $(seq 300); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" && break
        sleep 0.1
    done
    xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" ||
        { echo "openbox did not start:"; cat "$work/openbox.log"; exit 1; }
fi

QT_QPA_PLATFORM=xcb BREVICAM_TEST_WINDOW_MANAGER="$manager" "$@"
