#!/usr/bin/env bash
# Starts the program under an address-space limit of 2 GB (ulimit -v 2000000, as some shared machines set),
# or with --file-size under a file-size limit of 1 MB (ulimit -f 1024, which the sound client's shared
# memory already exceeds), with a private PulseAudio whose sine source is the microphone and the virtual
# camera, on a virtual X server; checks that its main window comes up and that it then ends cleanly on
# SIGTERM.
#
#   run-under-memory-limit.sh [--file-size] PROGRAM
set -euo pipefail

limit="-v 2000000"
option=
if [ "$1" = --file-size ]; then
    limit="-f 1024"
    option=$1
    shift
fi
program=$1
# A loaded machine may take long to start the program; the bound only ends a run that really hangs.
patience=120

if [ "${2:-}" = --in-display ]; then
    work=$3
    # shellcheck disable=SC2086 # the option and its value
    (ulimit $limit && exec "$program") > "$work/program.log" 2>&1 &
    pid=$!
    deadline=$((SECONDS + patience))
    until xdotool search --onlyvisible --name '^Brevicam$' > /dev/null 2>&1; do
        if ! kill -0 "$pid" 2>/dev/null; then
            status=0
            wait "$pid" || status=$?
            echo "the program ended with status $status before its window came up:"
            cat "$work/program.log"
            exit 1
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "no window after $patience s:"
            kill -KILL "$pid"
            cat "$work/program.log"
            exit 1
        fi
        sleep 0.25
    done
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || { echo "the program ended with status $status:"; cat "$work/program.log"; exit 1; }
    exit 0
fi

work=$(mktemp -d)
pulse=
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/registry" "$work/pulse"
chmod 700 "$work"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work"
export BREVICAM_REGISTRY_DIR="$work/registry" BREVICAM_VIRTUAL_CAMERA=1
unset QT_QPA_PLATFORM WAYLAND_DISPLAY MALLOC_ARENA_MAX
# The sound server ends with this script: the kernel signals it when its parent ends (a kill by number after
# it ended by itself could reach another process given that number since).
setpriv --pdeathsig TERM pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --use-pid-file=no \
    --realtime=no --high-priority=no -L "module-native-protocol-unix socket=$work/pulse/native" -L module-null-sink \
    -L module-sine-source > "$work/pulse.log" 2>&1 &
pulse=$!
deadline=$((SECONDS + patience))
until [ -S "$work/pulse/native" ]; do
    kill -0 "$pulse" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] || { cat "$work/pulse.log"; exit 1; }
    sleep 0.1
done
export PULSE_SERVER="unix:$work/pulse/native"
source "$(dirname "$(readlink -f "$0")")/../support/x-server.sh"
start_x_server "$work" 1024x768x24
XAUTHORITY=/dev/null "$0" ${option:+"$option"} "$program" --in-display "$work"
