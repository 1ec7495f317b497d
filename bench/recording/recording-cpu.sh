#!/usr/bin/env bash
# The recording's own processor time: the whole program in video mode with the raw virtual camera
# (640 x 480 YUY2 at 30 frames/s, colour bars with a noise block and a running clock), measured over a
# window of preview and then over a window of recording, in the same round; the recording's cost per
# frame is the difference. The reference runs beside it in both windows: ffmpeg encoding the same frames
# (the camera's, captured once by gst-launch-1.0 from the same pattern and clock) live at 30 frames/s,
#   ffmpeg -re -stream_loop -1 -f rawvideo -pix_fmt yuyv422 -s 640x480 -framerate 30 -i frames.yuv
#          -c:v wmv2 -q:v 2 -g 240 -threads 1 -f asf
# which converts to the encoder's I420 once, as the recording does, at the program's finest quality
# (quantiser 2) and key-frame spacing (8 s). Its processor time per frame over the recording window is the
# reference. With sound (the default), the program also records a microphone (a private sound server's sine
# source) that ffmpeg does not; `no` leaves the sound server out, and the recording is video only.
# Each round prints both figures, their ratio, the load, and the program's time by thread in each window.
#   bench/recording/recording-cpu.sh [program] [rounds (5)] [seconds (10)] [sound: yes|no (yes)]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../../build-bench/bin/brevicam}
rounds=${2:-5}
seconds=${3:-10}
sound=${4:-yes}
for tool in Xvfb xdotool pulseaudio pactl ffmpeg gst-launch-1.0; do
    command -v "$tool" > /dev/null || { echo "needs $tool (scripts/packages.sh installs it)"; exit 1; }
done
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
source "$here/session.sh"

ticks_per_second=$(getconf CLK_TCK)
# Processor ticks of a process, all threads (user + system).
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Ticks of each thread of a process, by name (threads of one name summed).
thread_ticks() {
    for task in /proc/"$1"/task/*; do
        printf '%s %s\n' "$(tr ' ' _ < "$task/comm")" "$(awk '{ print $14 + $15 }' "$task/stat")"
    done 2> /dev/null | awk '{ t[$1] += $2 } END { for (n in t) print n, t[n] }' | sort
}
# The change of each thread's ticks between two samples.
thread_change() { join -a 2 -e 0 -o 0,1.2,2.2 "$1" "$2" | awk '{ print $1, $3 - $2 }'; }

frames_dir=$(mktemp -d)
results=$(mktemp)
trap 'rm -rf "$frames_dir" "$results"' EXIT
# Three seconds of the camera's frames; the noise block changes with every frame, the bars do not.
gst-launch-1.0 -q videotestsrc num-buffers=90 pattern=smpte \
    ! video/x-raw,format=YUY2,width=640,height=480,framerate=30/1 \
    ! clockoverlay halignment=right valignment=bottom time-format=%H:%M:%S "font-desc=Sans 10" \
    ! filesink location="$frames_dir/frames.yuv"

one_round() {
    local work reference file
    work=$(mktemp -d)
    start_session "$work" raw "$sound" || { stop_session; rm -rf "$work"; return 1; }
    ffmpeg -nostdin -hide_banner -loglevel error -re -stream_loop -1 -f rawvideo -pix_fmt yuyv422 \
        -s 640x480 -framerate 30 -i "$frames_dir/frames.yuv" -c:v wmv2 -q:v 2 -g 240 -threads 1 -f asf \
        -y "$work/reference.wmv" &
    reference=$!
    # Both settle (start-ups left out), then the preview window.
    sleep 3
    local p0 p1 t0 t1
    thread_ticks "$program_pid" > "$work/preview.0"
    p0=$(ticks "$program_pid") t0=$(now)
    sleep "$seconds"
    p1=$(ticks "$program_pid") t1=$(now)
    thread_ticks "$program_pid" > "$work/preview.1"
    local preview
    preview=$(awk -v d=$((p1 - p0)) -v s="$(since "$t0" "$t1")" -v hz="$ticks_per_second" \
        'BEGIN { printf "%.4f", d / hz / s }')
    # The recording, measured once its file is being written.
    click_capture
    file=$(wait_for_recording) || { echo "no recording within 30 s"; kill "$reference"; stop_session; return 1; }
    sleep 2
    local r0 r1 f0 f1
    thread_ticks "$program_pid" > "$work/recording.0"
    r0=$(ticks "$program_pid") f0=$(ticks "$reference") t0=$(now)
    sleep "$seconds"
    r1=$(ticks "$program_pid") f1=$(ticks "$reference") t1=$(now)
    thread_ticks "$program_pid" > "$work/recording.1"
    click_capture
    local window
    window=$(since "$t0" "$t1")
    # Per frame, in ms: the program's preview, its recording, and ffmpeg's (30 frames per second).
    read -r ours theirs < <(awk -v p="$preview" -v r=$((r1 - r0)) -v f=$((f1 - f0)) -v s="$window" \
        -v hz="$ticks_per_second" 'BEGIN { printf "%.3f %.3f", (r / hz / s - p) * 1000 / 30, f / hz / s * 1000 / 30 }')
    printf 'round: recording %s ms CPU per frame (program recording %.3f, previewing %.3f); ffmpeg %s ms; ratio %.2f; load %s\n' \
        "$ours" "$(awk -v r=$((r1 - r0)) -v s="$window" -v hz="$ticks_per_second" 'BEGIN { print r / hz / s * 1000 / 30 }')" \
        "$(awk -v p="$preview" 'BEGIN { print p * 1000 / 30 }')" "$theirs" \
        "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')" "$(cut -d' ' -f1 /proc/loadavg)"
    # The program's time by thread in each window, in ms per frame (the graph is rebuilt for the recording,
    # so its threads are named anew).
    local name
    for name in preview recording; do
        thread_change "$work/$name.0" "$work/$name.1" | awk -v s="$window" -v hz="$ticks_per_second" -v n="$name" '
            BEGIN { printf "  %s:", n } { d = $2 / hz / s * 1000 / 30; if (d >= 0.005) printf " %s %.3f", $1, d }
            END { print "" }'
    done
    echo "$ours $theirs" >> "$results"
    kill "$reference" 2> /dev/null || true
    wait "$reference" 2> /dev/null || true
    stop_session
    rm -rf "$work"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); sound: $sound"
for round in $(seq "$rounds"); do
    one_round || echo "round $round failed"
done
awk '{ printf "%.3f\n", $1 / $2 }' "$results" | sort -n | awk '{ r[NR] = $1 } END {
    if (NR == 0) exit 1
    printf "recording CPU per frame, program / ffmpeg: min %.2f, median %.2f, max %.2f (%d rounds; goal: at most 1.0)\n",
        r[1], r[int((NR + 1) / 2)], r[NR], NR }'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
