#!/usr/bin/env bash
# The recording as a user makes it: the program under its own virtual X server, with a private sound server
# whose microphone (the default source) is PulseAudio's sine source, the capture panel in video mode, the
# capture button clicked and clicked again some seconds later. Each round prints
#   - click → the file exists (the recording's clock starts with the file stream, as the panel's does),
#   - click → the file's first bytes (the first frame and sound written),
#   - the file's length against the recording's clock (from the file's appearance to the stop click),
#   - the decoded sound's length against the file's, and its level (silence would be 0).
# The goal: the file holds at least 98 % of the clock's time, with sound over all of it.
#   bench/recording/user-recording.sh [program] [rounds] [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../../build-bench/bin/brevicam}
rounds=${2:-3}
seconds=${3:-8}
for tool in Xvfb xdotool pulseaudio pactl ffprobe ffmpeg; do
    command -v "$tool" > /dev/null || { echo "needs $tool (scripts/packages.sh installs it)"; exit 1; }
done
[ -x "$program" ] || { echo "no program at $program"; exit 1; }

source "$here/session.sh"

one_round() {
    local work
    work=$(mktemp -d)
    start_session "$work" 1 yes || { stop_session; rm -rf "$work"; return 1; }
    sleep 3
    local clicked created="" written="" file=""
    clicked=$(now)
    click_capture
    while [ -z "$written" ]; do
        file=$(compgen -G "$videos/*.wmv" | head -n 1 || true)
        [ -n "$file" ] && [ -z "$created" ] && created=$(now)
        [ -n "$file" ] && [ -s "$file" ] && written=$(now)
        [ "$(since "$clicked" "$(now)")" \> 30 ] && { echo "no recording within 30 s"; return 1; }
        sleep 0.01
    done
    sleep "$seconds"
    local stopped
    stopped=$(now)
    click_capture
    # The file is finished once it has stopped growing and its length can be read.
    local length="" size=-1 previous=-2 steady=0
    for _ in $(seq 600); do
        previous=$size
        size=$(stat -c %s "$file")
        [ "$size" = "$previous" ] && steady=$((steady + 1)) || steady=0
        # A microphone that delivers in two-second blocks leaves pauses in the writing while it records.
        if [ "$steady" -ge 6 ]; then
            length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file" 2> /dev/null || true)
            [ -n "$length" ] && [ "$length" != N/A ] && break
        fi
        sleep 0.5
    done
    local sound level
    read -r sound level < <(ffmpeg -v error -i "$file" -map 0:a:0 -ac 1 -ar 44100 -f s16le - 2> /dev/null |
        /usr/bin/python3 -c 'import sys, array, math
a = array.array("h", sys.stdin.buffer.read())
print("%.3f %.3f" % (len(a) / 44100.0, math.sqrt(sum(x * x for x in a) / max(1, len(a))) / 32768.0))')
    local clock
    clock=$(since "$created" "$stopped")
    printf 'round: click→clock %s s, click→first bytes %s s, clock %s s, file %s s (%s %%), sound %s s, level %s\n' \
        "$(since "$clicked" "$created")" "$(since "$clicked" "$written")" "$clock" "$length" \
        "$(awk -v f="$length" -v c="$clock" 'BEGIN { printf "%.1f", 100 * f / c }')" "$sound" "$level"
    echo "$length $clock" >> "$results"
    stop_session
    rm -rf "$work"
}

results=$(mktemp)
trap 'rm -f "$results"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
    one_round || echo "round $round failed"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk '{ printf "%.3f\n", 100 * $1 / $2 }' "$results" | sort -n | awk '{ r[NR] = $1 } END {
    if (NR == 0) exit 1
    printf "file / clock: min %.1f %%, median %.1f %%, max %.1f %% (goal: at least 98 %%)\n", r[1], r[int((NR + 1) / 2)], r[NR] }'
