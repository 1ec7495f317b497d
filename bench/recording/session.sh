# Shared by the recording benches (sourced): the program as a user runs it, under its own virtual X
# server and, with sound, a private sound server whose default source is PulseAudio's sine source.

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# start_session <work folder> <camera: 1 (Motion JPEG offered) or raw> <sound: yes or no>
# Sets program_pid, xvfb_pid, pulse_pid (empty without sound), panel_x, panel_y and videos (the folder the
# recordings go to); the capture panel is put in video mode. Returns 1 when no capture panel shows.
start_session() {
    local work=$1 camera=$2 sound=$3 display
    mkdir -p "$work/home" "$work/registry" "$work/pulse"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" > /dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    display=$(head -n 1 "$work/display")
    pulse_pid=""
    if [ "$sound" = yes ]; then
        HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
            -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
            -L "module-null-sink sink_name=silence" \
            -L "module-sine-source source_name=sine frequency=440" > /dev/null 2>&1 &
        pulse_pid=$!
    fi
    # Without sound the socket never exists: the program finds no sound server.
    export DISPLAY=":$display" PULSE_SERVER="unix:$work/pulse/native"
    if [ "$sound" = yes ]; then
        for _ in $(seq 100); do pactl set-default-source sine 2> /dev/null && break; sleep 0.1; done
    fi
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work" \
        BREVICAM_REGISTRY_DIR="$work/registry" BREVICAM_VIRTUAL_CAMERA=$camera "$program" > "$work/log" 2>&1 &
    program_pid=$!
    # The main window, and the capture panel docked at its right edge (both are named "Brevicam").
    local main="" panel="" X Y WIDTH HEIGHT SCREEN WINDOW right w
    for _ in $(seq 600); do
        for w in $(xdotool search --onlyvisible --name '^Brevicam$' 2> /dev/null); do
            xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q UTILITY || { main=$w; break; }
        done
        if [ -n "$main" ]; then
            eval "$(xdotool getwindowgeometry --shell "$main")"
            right=$((X + WIDTH - 23))
            for w in $(xdotool search --onlyvisible --name '^Brevicam$'); do
                [ "$w" = "$main" ] && continue
                eval "$(xdotool getwindowgeometry --shell "$w")"
                [ "$X" -eq "$right" ] && panel=$w
            done
        fi
        [ -n "$panel" ] && break
        sleep 0.1
    done
    [ -n "$panel" ] || { echo "no capture panel; the program said:"; tail -5 "$work/log"; return 1; }
    eval "$(xdotool getwindowgeometry --shell "$panel")"
    panel_x=$X panel_y=$Y videos="$work/home/Documents/Tavisk webcam/Videos"
    # The video mode button, below the capture button.
    xdotool mousemove "$((panel_x + 175))" "$((panel_y + 80))" click 1
}

# The capture button: starts and stops a recording.
click_capture() {
    xdotool mousemove "$((panel_x + 254))" "$((panel_y + 78))" click 1
}

# Prints the first recording's path once it holds bytes; returns 1 after 30 s without one.
wait_for_recording() {
    local start file
    start=$(now)
    while :; do
        file=$(compgen -G "$videos/*.wmv" | head -n 1 || true)
        [ -n "$file" ] && [ -s "$file" ] && { echo "$file"; return 0; }
        [ "$(since "$start" "$(now)")" \> 30 ] && return 1
        sleep 0.01
    done
}

stop_session() {
    kill "$program_pid" 2> /dev/null || true
    wait "$program_pid" 2> /dev/null || true
    kill $pulse_pid "$xvfb_pid" 2> /dev/null || true
    wait $pulse_pid "$xvfb_pid" 2> /dev/null || true
}
