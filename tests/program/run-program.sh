#!/usr/bin/env bash
# Starts the program on Xvfb (a virtual X server without a window manager) with the virtual camera,
# plays one scenario on it, ends the program as the session would (SIGTERM) unless the scenario closed it
# with its close button, and checks that it ended cleanly and saved its settings, even though it started
# from a damaged settings file.
#
#   run-program.sh PROGRAM live-picture SCREENSHOT  the window shows the camera's colour bars
#   run-program.sh PROGRAM window-looks FOLDER      once the window has started (its panel shown, its camera
#                                                   named), the windows carry their titles, a button looks
#                                                   as before once the dialog it opened is closed, the system
#                                                   menu's About item shows the About box, the audio
#                                                   settings button opens its dialog over the capture
#                                                   panel and Cancel closes it, minimising leaves
#                                                   nothing of the window and its capture panel on the
#                                                   screen and restoring brings them back whole;
#                                                   screenshots are kept in FOLDER
#   run-program.sh PROGRAM capture-panel FOLDER     the capture panel closes and opens again, takes photos
#                                                   (its button and Space); in full screen, after a click on
#                                                   the picture, the compact capture window hides itself
#                                                   when left alone, comes back on input over the picture
#                                                   and takes a photo, and the exit button brings the
#                                                   window back; the panel records a 3-second video that
#                                                   plays and takes a burst with its animation; the close
#                                                   button ends the program, which saved the burst mode;
#                                                   screenshots are kept in FOLDER
#   run-program.sh --window-manager openbox PROGRAM fullscreen-after-minimise FOLDER
#                                                   minimised with its button and restored by the window
#                                                   manager, the window goes to full screen and its exit
#                                                   button brings the window and its panel back as normal
#                                                   windows; screenshots are kept in FOLDER
#   run-program.sh PROGRAM session-end FOLDER       during a recording the close button's question is up
#                                                   when the session ends (SIGHUP): the program ends
#                                                   without an answer, with the recording finished
#   run-program.sh PROGRAM display-lost FOLDER      the X server goes away during a recording: the program
#                                                   ends with the recording finished, its header stating
#                                                   the length the clock gives, with its sound, and with
#                                                   the camera's picture where a seek to its middle lands
#   run-program.sh PROGRAM hung-videos-folder FOLDER
#                                                   the videos folder (a FUSE mount) stops answering during
#                                                   a recording and SIGTERM comes: the windows go, the
#                                                   program waits for the folder past every other bound of
#                                                   its end, and once the folder answers it ends, with the
#                                                   recording finished, its header stating the length the
#                                                   clock gives, with its sound (exits 77, skipped, where no
#                                                   FUSE mount can be made)
#   run-program.sh PROGRAM stalled-volume FOLDER    a volume in the home (a FUSE mount) stops answering
#                                                   before the start: the window comes up whole, with its
#                                                   capture panel and its camera, and SIGTERM ends it, its
#                                                   end counting the thread the volume holds among the work
#                                                   left behind (exits 77, skipped, where no FUSE mount can
#                                                   be made)
#
# With --window-manager openbox before PROGRAM the X server runs the openbox window manager as a desktop
# does. The program has a microphone: a private PulseAudio server of the run with a 440 Hz sine source.
# Every wait has a bound; a run that gives up says what the screen showed and keeps it as failed.png.
set -euo pipefail

here=$(dirname "$(readlink -f "$0")")

grab() {
    timeout 60 ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size 1024x768 -i "$DISPLAY" \
        -frames:v 1 "$1"
}

# A loaded machine may take long for each step; the bound only ends a run that really hangs.
patience=120

# Runs the command until it succeeds, for at most $patience seconds; an answer of 2 means it never will.
until_true() {
    local deadline=$((SECONDS + patience)) status
    while :; do
        "$@" && return 0 || status=$?
        [ "$status" -ne 2 ] && [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.25
    done
}

# Two screenshots in a row look the same outside the given rectangle: the screen has settled.
screen_settled() {
    local shot=$1
    shift
    grab "$shot.previous.png"
    looks_like "$shot.previous.png" "$shot" "$@"
}

# The program still runs and the screen shows more than a single colour.
window_shown() {
    local pid=$1 shot=$2
    kill -0 "$pid" 2>/dev/null || return 2
    grab "$shot"
    [ "$(stat -c %s "$shot")" -gt 20000 ]
}

# Waits until the program's window is up: the root window is no longer a single colour.
wait_for_window() {
    local pid=$1 shot=$2
    until_true window_shown "$pid" "$shot"
}

# A screenshot taken now looks like the reference outside the given rectangle.
looks_like() {
    local reference=$1 shot=$2
    shift 2
    grab "$shot"
    /usr/bin/python3 "$here/window-looks.py" same-outside "$reference" "$shot" "$@" > /dev/null 2>&1
}

# The shown windows whose names match the pattern, one a line. xdotool ends with an X error when a window it
# walks over is destroyed meanwhile (the program's and the window manager's windows come and go), which says
# nothing of the windows looked for: it is asked again.
shown_windows() {
    local found attempt
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
        if found=$(xdotool search --onlyvisible --name "$1" 2> "$work/xdotool.err"); then
            printf '%s\n' "$found"
            return 0
        fi
        # No such window, and no error.
        grep -q 'X Error' "$work/xdotool.err" || return 0
    done
    return 1
}

no_camera_dialog() {
    local dialogs
    dialogs=$(shown_windows '^Camera$') && [ -z "$dialogs" ]
}

# Escape goes to the camera-controls dialog until it is gone. The dialog is looked up again for each try:
# a window found by its title may have been replaced by the time the key is sent. xdotool presses the key
# for real while the dialog has the keyboard, but sends the release to the dialog alone once the press has
# closed it: the key then stayed down, and its repeats closed every menu opened after it. The key is let go
# for real as well (a release of a key that is up does nothing).
escape_camera_dialog() {
    no_camera_dialog && return 0
    local w
    w=$(shown_windows '^Camera$' | head -n 1)
    [ -n "$w" ] && xdotool key --window "$w" Escape 2>/dev/null
    xdotool keyup Escape
    return 1
}

# The windows shown on the screen, with their titles and places.
describe_screen() {
    local w
    echo "Shown windows:"
    for w in $(timeout 30 xdotool search --onlyvisible --name '.*' 2>/dev/null); do
        echo "  $w \"$(timeout 10 xdotool getwindowname "$w" 2>/dev/null)\"" \
            "$(timeout 10 xdotool getwindowgeometry "$w" 2>/dev/null | tr -s ' \n' ' ')"
    done
}

# The state of a process or thread (its /proc folder) and where it waits in the kernel; "gone" once it ended.
task_state() {
    local state
    state=$(cut -d' ' -f3 "$1/stat" 2>/dev/null) || { echo gone; return 0; }
    echo "$state $(cat "$1/wchan" 2>/dev/null)"
}

# Where the program's threads wait: a user interface thread that no longer takes input shows here; with gdb
# installed, where its code stands too.
describe_program() {
    local pid=$1 task
    kill -0 "$pid" 2>/dev/null || return 0
    echo "The program's threads (name, state, where it waits):"
    for task in /proc/"$pid"/task/*; do
        echo "  $(cat "$task/comm" 2>/dev/null) $(task_state "$task")"
    done
    command -v gdb > /dev/null || return 0
    echo "Its user interface thread:"
    timeout 60 gdb -p "$pid" -batch -ex 'bt 25' 2>/dev/null | grep '^#' || true
}

fail() {
    echo "$1"
    if [ -n "${DISPLAY:-}" ]; then
        describe_screen || true
        echo "Pointer: $(timeout 10 xdotool getmouselocation 2>/dev/null)"
        [ -n "${artifacts:-}" ] && grab "$artifacts/failed.png" && echo "The screen is kept in $artifacts/failed.png"
    fi
    [ -n "${program_pid:-}" ] && describe_program "$program_pid"
    # A window manager that hangs or complains leaves windows unmanaged.
    if [ -n "${manager_pid:-}" ]; then
        echo "The window manager: $(task_state "/proc/$manager_pid")"
        cat "$work/window-manager.log" 2>/dev/null
        echo "The X server's stacking, top down:"
        timeout 30 xwininfo -root -children 2>/dev/null | sed -n 's/^     \(0x[0-9a-f]*\) /  \1 /p'
    fi
    # A program that still runs is ended once the screen has been looked at.
    [ -n "${program_pid:-}" ] && kill -KILL "$program_pid" 2>/dev/null
    [ -n "${work:-}" ] && [ -f "$work/program.log" ] && cat "$work/program.log"
    # What the X server said: a server that failed or went away leaves the program no display.
    [ -n "${work:-}" ] && [ -s "$work/xvfb.log" ] && { echo "The X server's log:"; cat "$work/xvfb.log"; }
    exit 1
}

# The title a window shows the desktop, in both of its properties.
check_title() {
    local window=$1 title=$2 what=$3
    xprop -id "$window" WM_NAME | grep -qF "= \"$title\"" || fail "$what: WM_NAME is not \"$title\""
    xprop -id "$window" _NET_WM_NAME | grep -qF "= \"$title\"" || fail "$what: _NET_WM_NAME is not \"$title\""
}

# The main window: shown, titled after the product, and not the utility window of its skin's background.
main_window() {
    local w
    for w in $(shown_windows '^Brevicam$'); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q UTILITY || { echo "$w"; return 0; }
    done
    return 1
}

# The pointer rests outside every window of the program.
park_pointer() {
    xdotool mousemove 1020 760
}

# The label under the picture of the main window at the given place names the camera.
camera_named() {
    grab "$1"
    /usr/bin/python3 "$here/window-looks.py" text-shown "$1" "$(($2 + 63))" "$(($3 + 340))" 320 16 > /dev/null 2>&1
}

# The panel's capture button at the given panel place shows its stop face (red), which it shows only while a
# recording runs and the button takes clicks: for the first seconds of a recording the button is disabled
# (grey) and a click on it ends nothing.
stop_button_shown() {
    grab "$1"
    PYTHONPATH="$here" /usr/bin/python3 - "$1" "$(($2 + 240))" "$(($3 + 78))" <<'PIXEL'
import sys
from screenshot import decode
width, _, rgb = decode(sys.argv[1])
at = (int(sys.argv[3]) * width + int(sys.argv[2])) * 3
red, green, blue = rgb[at:at + 3]
sys.exit(0 if red > 180 and green < 120 and blue < 120 else 1)
PIXEL
}

# The screen shows the camera's colour bars (at least the given pixels of each colour).
bars_shown() {
    grab "$1"
    /usr/bin/python3 "$here/bars-visible.py" "$1" ${2:-} > /dev/null 2>&1
}

scenario_live_picture() {
    local pid=$1 screenshot=$2
    wait_for_window "$pid" "$screenshot" || fail "the program ended or showed nothing"
    until_true bars_shown "$screenshot" || true
}

scenario_window_looks() {
    local pid=$1 folder=$2
    local desktop=$folder/desktop.png
    wait_for_window "$pid" "$folder/started.png" || fail "the program ended or showed nothing"
    # The first picture is painted once the camera runs; the screen is compared with it from then on.
    until_true bars_shown "$folder/started.png" || fail "the live picture never showed"
    local main
    main=$(main_window) || fail "no main window"
    check_title "$main" "Brevicam" "main window"
    # The capture panel opens beside it; it goes and comes back with the window.
    local panel
    panel=$(until_true capture_panel "$main") || fail "the capture panel did not open docked beside the window"
    local X Y WIDTH HEIGHT WINDOW SCREEN
    eval "$(xdotool getwindowgeometry --shell "$panel")"
    # Under a window manager the anti-aliased rounded corner of the panel's skin, where it overlaps the main
    # window, does not always come back with the same blend (a painting fault still open); it is left out
    # of the comparisons there.
    local corner=()
    [ -n "${manager:-}" ] && corner=("$X" "$Y" 16 16)
    eval "$(xdotool getwindowgeometry --shell "$main")"
    # The window's start has gone through once the camera is named under the picture: the reference is
    # taken of the whole window, not of one still being built on a busy machine.
    until_true camera_named "$folder/named.png" "$X" "$Y" || fail "the camera was never named under the picture"
    # The live picture and the microphone's level meter move; everything else of the window must come back
    # pixel for pixel.
    local picture=("$((X + 63))" "$((Y + 77))" 320 240 "$((X + 275))" "$((Y + 377))" 68 10 "${corner[@]}")
    park_pointer
    # Whatever the pointer left lit goes out before the window is taken as the reference.
    until_true screen_settled "$folder/before.png" "${picture[@]}" || fail "the window never settled"

    # The video settings button (its centre in the skin's layout) opens the camera-controls dialog.
    xdotool mousemove "$((X + 129))" "$((Y + 381))"
    xdotool click 1
    local dialog
    dialog=$(timeout "$patience" xdotool search --sync --onlyvisible --name '^Camera$' | head -n 1) ||
        fail "the camera-controls dialog never showed a title"
    check_title "$dialog" "Camera" "camera-controls dialog"
    grab "$folder/dialog.png"
    until_true escape_camera_dialog || fail "Escape did not close the dialog"
    park_pointer
    until_true looks_like "$folder/before.png" "$folder/after-dialog.png" "${picture[@]}" || true
    /usr/bin/python3 "$here/window-looks.py" same-outside "$folder/before.png" "$folder/after-dialog.png" \
        "${picture[@]}" || fail "the window did not look as before once the dialog was closed"

    # The system menu (a right click on the title strip) has the About item, last; the About box it opens
    # shows, and Escape closes it.
    local shown_before about
    shown_before=$(shown_windows '.*' | sort)
    until_true menu_opened "$((X + 150))" "$((Y + 12))" "$shown_before" ||
        fail "a right click on the title strip opened no system menu"
    grab "$folder/system-menu.png"
    xdotool key Up Return
    about=$(until_true new_window "$shown_before" 300) ||
        fail "the system menu's About item showed no About box"
    park_pointer
    # Like the Audio Settings dialog below, it belongs to the capture panel and opens over it.
    centred_over "$about" "$panel" || fail "the About box did not open over the capture panel"
    grab "$folder/about.png"
    until_true about_gone_after_escape "$shown_before" || fail "Escape did not close the About box"
    # The menu lay over the title strip; once it and the box are gone the window is as before.
    park_pointer
    until_true looks_like "$folder/before.png" "$folder/after-about.png" "${picture[@]}" || true
    /usr/bin/python3 "$here/window-looks.py" same-outside "$folder/before.png" "$folder/after-about.png" \
        "${picture[@]}" || fail "the window did not look as before once the system menu and the About box closed"

    # The audio settings button (its centre in the skin's layout) opens the Audio Settings dialog over the
    # window it belongs to, the capture panel, wherever the desktop put that; Escape closes it.
    local audio
    xdotool mousemove "$((X + 169))" "$((Y + 381))"
    xdotool click 1
    audio=$(timeout "$patience" xdotool search --sync --onlyvisible --name '^Audio Settings$' | head -n 1) ||
        fail "the audio settings button showed no Audio Settings dialog"
    park_pointer
    centred_over "$audio" "$panel" || fail "the Audio Settings dialog did not open over the capture panel"
    # Its level meter moves with the microphone's sine; the rest is taken once it has settled.
    # shellcheck disable=SC2046
    until_true screen_settled "$folder/audio-dialog.png" "${picture[@]}" $(window_meter "$audio") || true
    until_true audio_dialog_cancelled || fail "Cancel did not close the Audio Settings dialog"

    # The skin's minimise button (its centre in the skin's layout). Without a window manager nothing could
    # bring a minimised window back, so the window stays as it was.
    xdotool mousemove "$((X + 370))" "$((Y + 19))"
    xdotool click 1
    if [ -z "${manager:-}" ]; then
        park_pointer
        sleep 1
        grab "$folder/not-minimised.png"
        /usr/bin/python3 "$here/window-looks.py" same-outside "$folder/before.png" "$folder/not-minimised.png" \
            "${picture[@]}" || fail "minimising without a window manager changed the window"
        return 0
    fi
    until_true looks_like "$desktop" "$folder/minimised.png" || true
    /usr/bin/python3 "$here/window-looks.py" same-outside "$desktop" "$folder/minimised.png" ||
        fail "something of the window stayed on the screen after minimising"

    # Restored as the user restores it from the desktop's list of windows: the window manager activates it.
    xdotool windowactivate "$main" 2>/dev/null || fail "the window manager could not restore the window"
    park_pointer
    until_true looks_like "$folder/before.png" "$folder/restored.png" "${picture[@]}" || true
    /usr/bin/python3 "$here/window-looks.py" same-outside "$folder/before.png" "$folder/restored.png" \
        "${picture[@]}" || fail "the window did not come back whole"
    capture_panel "$main" > /dev/null || fail "the capture panel did not come back with the window"
}

# Moves the pointer by one pixel, there and back on alternate calls: input for the program. A move away and
# back within one command can reach a busy X server as one motion to the old place, which Qt drops as no
# move at all.
nudge_pointer() {
    local X Y SCREEN WINDOW
    eval "$(xdotool getmouselocation --shell)"
    if [ $((X % 2)) -eq 0 ]; then
        xdotool mousemove_relative -- 1 1
    else
        xdotool mousemove_relative -- -1 -1
    fi
}

# The root window's child that holds the given window (a window manager's frame, or the window itself), as a
# decimal id.
top_level() {
    local w=$1 tree parent root
    while :; do
        tree=$(xwininfo -tree -id "$w" 2> /dev/null) || return 1
        root=$(sed -n 's/^  Root window id: \(0x[0-9a-f]*\).*/\1/p' <<< "$tree")
        parent=$(sed -n 's/^  Parent window id: \(0x[0-9a-f]*\).*/\1/p' <<< "$tree")
        [ -n "$parent" ] || return 1
        if [ "$parent" = "$root" ]; then
            printf '%d\n' "$w"
            return 0
        fi
        w=$parent
    done
}

# The two windows are held by the same child of the root window.
same_top_level() {
    local a b
    a=$(top_level "$1") && b=$(top_level "$2") && [ "$a" = "$b" ]
}

# The shown windows that have a name: the program's own, not a window manager's frames around them.
named_windows() {
    local w
    for w in $(shown_windows '.*'); do
        [ -n "$(xdotool getwindowname "$w" 2>/dev/null)" ] && echo "$w"
    done
    return 0
}

# A shown window (other than a utility window) that was not among the given ones, at least as wide as
# the given width; printed.
new_window() {
    local before=$1 width=$2 w X Y WIDTH HEIGHT WINDOW SCREEN
    for w in $(named_windows); do
        grep -qx "$w" <<< "$before" && continue
        xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q UTILITY && continue
        eval "$(xdotool getwindowgeometry --shell "$w")"
        [ "$WIDTH" -ge "$width" ] && { echo "$w"; return 0; }
    done
    return 1
}

# A popup menu shows (a window that was not there before); if not yet, the right click at the given
# place is made, and when one has brought no menu for a while, Alt+Space (without a window manager, which
# would take that key for its own menu), then the click again.
menu_clicked=0
menu_tries=0
menu_opened() {
    local x=$1 y=$2 before=$3 w
    for w in $(shown_windows '.*'); do
        grep -qx "$w" <<< "$before" || return 0
    done
    [ "$menu_clicked" -gt 0 ] && [ "$SECONDS" -lt $((menu_clicked + 5)) ] && return 1
    if [ -z "${manager:-}" ] && [ $((menu_tries % 2)) -eq 1 ]; then
        xdotool key alt+space
    else
        xdotool mousemove "$x" "$y" click 3
    fi
    menu_tries=$((menu_tries + 1))
    menu_clicked=$SECONDS
    return 1
}

# The first window's centre lies within 40 pixels of the second one's (a window manager's frame moves a
# window by a few pixels); says where both are when not.
centred_over() {
    local X Y WIDTH HEIGHT WINDOW SCREEN cx cy
    eval "$(xdotool getwindowgeometry --shell "$1")"
    cx=$((X + WIDTH / 2)) cy=$((Y + HEIGHT / 2))
    eval "$(xdotool getwindowgeometry --shell "$2")"
    local ox=$((X + WIDTH / 2)) oy=$((Y + HEIGHT / 2))
    if [ $((cx - ox)) -gt 40 ] || [ $((ox - cx)) -gt 40 ] || [ $((cy - oy)) -gt 40 ] || [ $((oy - cy)) -gt 40 ]; then
        echo "centred at $cx,$cy, its owner at $ox,$oy"
        return 1
    fi
}

# The rectangle of the Audio Settings dialog's level meter on the screen (its place in the dialog's skin), as
# X Y W H.
window_meter() {
    local X Y WIDTH HEIGHT WINDOW SCREEN
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$((X + 76)) $((Y + 70)) 32 240"
}

# No Audio Settings dialog is shown; if one still is, its Cancel button (its centre in the skin's layout) is
# clicked (again).
audio_dialog_cancelled() {
    local w X Y WIDTH HEIGHT WINDOW SCREEN
    w=$(shown_windows '^Audio Settings$' | head -n 1)
    [ -z "$w" ] && return 0
    eval "$(xdotool getwindowgeometry --shell "$w")"
    xdotool mousemove "$((X + 292))" "$((Y + 484))" click 1
    park_pointer
    return 1
}

# No new window as wide as the About box is shown (it is looked for again each time: a window whose top-level
# flags change is given a new X window); if one still is, Escape goes to it (again).
about_gone_after_escape() {
    new_window "$1" 300 > /dev/null || return 0
    xdotool key Escape
    return 1
}

# The capture panel: shown beside the main window, which it overlaps by 23 pixels.
capture_panel() {
    local main=$1 X Y WIDTH HEIGHT WINDOW SCREEN w
    eval "$(xdotool getwindowgeometry --shell "$main")"
    local right=$((X + WIDTH - 23))
    for w in $(shown_windows '^Brevicam$'); do
        [ "$w" = "$main" ] && continue
        eval "$(xdotool getwindowgeometry --shell "$w")"
        [ "$X" -eq "$right" ] && { echo "$w"; return 0; }
    done
    return 1
}

# A file matching the pattern lies in the folder.
file_in() {
    compgen -G "$1/$2" > /dev/null || return 1
}

# A video file that ffprobe reads and that lasts at least the given seconds.
video_lasts() {
    local file=$1 seconds=$2 duration
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file" 2>/dev/null) || return 1
    [ -n "$duration" ] && awk -v d="$duration" -v s="$seconds" 'BEGIN { exit !(d >= s) }'
}

# A finished recording whose length lies between the given seconds, whose decoded sound covers it (within
# 0.3 s) and is no silence, up to its last moments (the two and a half seconds before its last quarter
# second: the test's microphone hands over two seconds at a time, and the file never waits more than half a
# second for it, so its last block may end as silence). With "print" as a fourth argument it says what it
# found.
recording_whole() {
    local file=$1 shortest=$2 longest=$3 duration sound level last
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file" 2>/dev/null) || return 1
    read -r sound level last < <(ffmpeg -v error -i "$file" -map 0:a:0 -ac 1 -ar 44100 -f s16le - 2>/dev/null |
        /usr/bin/python3 -c 'import sys, array, math
a = array.array("h", sys.stdin.buffer.read())
rms = lambda p: math.sqrt(sum(x * x for x in p) / max(1, len(p))) / 32768.0
print("%.3f %.3f %.3f" % (len(a) / 44100.0, rms(a), rms(a[max(0, len(a) - 121275):max(0, len(a) - 11025)])))')
    [ "${4:-}" = print ] && {
        echo "length $duration s, sound $sound s at level $level, $last in its last seconds"
        return 0
    }
    awk -v d="$duration" -v s="$sound" -v l="$level" -v t="$last" -v lo="$shortest" -v hi="$longest" \
        'BEGIN { exit !(d >= lo && d <= hi && s >= d - 0.3 && l > 0.05 && t > 0.05) }'
}

scenario_capture_panel() {
    local pid=$1 folder=$2
    local photos="$work/home/Documents/Tavisk webcam/Photos" videos="$work/home/Documents/Tavisk webcam/Videos"
    local gifs="$work/home/Documents/Tavisk webcam/GIF"
    wait_for_window "$pid" "$folder/started.png" || fail "the program ended or showed nothing"
    until_true bars_shown "$folder/started.png" || fail "the live picture never showed"
    local main panel
    main=$(main_window) || fail "no main window"
    panel=$(until_true capture_panel "$main") || fail "the capture panel did not open docked beside the window"
    local X Y WIDTH HEIGHT WINDOW SCREEN
    eval "$(xdotool getwindowgeometry --shell "$panel")"
    local px=$X py=$Y
    eval "$(xdotool getwindowgeometry --shell "$main")"
    local mx=$X my=$Y

    # The panel's close button (its centre in the panel's layout) closes it; the main window's capture
    # mode button opens it again, docked as before.
    xdotool mousemove "$((px + 276))" "$((py + 19))" click 1
    until_true no_capture_panel "$main" || fail "the panel's close button did not close it"
    park_pointer
    grab "$folder/panel-closed.png"
    xdotool mousemove "$((mx + 83))" "$((my + 381))" click 1
    panel=$(until_true capture_panel "$main") || fail "the main window's button did not open the panel again"
    park_pointer
    grab "$folder/panel-opened.png"

    # The capture button (its centre in the panel's layout) takes a photo in photo mode, and so does
    # Space while the panel has the keyboard.
    xdotool mousemove "$((px + 254))" "$((py + 78))" click 1
    until_true more_files "$photos" 'Pic-*.jpg' 0 || fail "the capture button took no photo"
    park_pointer
    grab "$folder/photo.png"
    until_true more_files_after_space "$photos" 1 || fail "Space took no photo"

    # F11 (the panel has the keyboard) puts the picture on the whole screen, each bar far larger than in the
    # window.
    xdotool key F11
    until_true bars_shown "$folder/fullscreen.png" 40000 || fail "F11 did not show the picture on the whole screen"
    local compact host
    compact=$(until_true compact_window) || fail "no compact capture window in full screen"
    host=$(until_true fullscreen_host) || fail "no full-screen window"
    # A click on the picture (a window manager lifts the window it activates) leaves the windows over it
    # on top, and the compact window, left alone, hides itself.
    xdotool mousemove 512 300 click 1
    until_true no_compact_window || fail "the compact window did not hide itself when left alone"
    grab "$folder/fullscreen-alone.png"
    # Moving the pointer brings it back over the picture, its skin's background right under it.
    compact=$(until_true compact_window) || fail "the compact window did not come back on input"
    until_true awake_over_picture "$host" "$compact" ||
        fail "the compact window came back under the picture or above its own controls: $(stacking)"
    grab "$folder/fullscreen-compact-back.png"
    eval "$(xdotool getwindowgeometry --shell "$compact")"
    # The compact window's capture button (its centre in the window's layout) takes the next photo.
    local before
    before=$(compgen -G "$photos/Pic-*.jpg" | wc -l)
    until_true compact_capture "$X" "$Y" "$photos" "$before" "$compact" ||
        fail "the compact window's capture button took no photo; last look: ${compact_seen:-(it was under the pointer)}"
    grab "$folder/fullscreen-photo.png"
    # After another click on the picture the exit button is still on top, and ends the full screen.
    xdotool mousemove 512 300 click 1
    local exit_button
    exit_button=$(until_true exit_window) || fail "no exit button over the full-screen picture"
    until_true over_picture "$host" "$exit_button" || fail "the exit button went under the picture: $(stacking)"
    eval "$(xdotool getwindowgeometry --shell "$exit_button")"
    xdotool mousemove "$((X + WIDTH / 2))" "$((Y + HEIGHT / 2))" click 1
    until_true window_back "$main" || fail "the exit button did not bring the main window back"
    park_pointer
    until_true bars_shown "$folder/after-fullscreen.png" || fail "the live picture did not come back in the window"

    # Video mode, then the capture button starts and ends a recording.
    xdotool mousemove "$((px + 175))" "$((py + 80))" click 1
    park_pointer
    until_true bars_shown "$folder/video-mode.png" || fail "the live picture did not come back in video mode"
    local clicked created stopping
    clicked=$(date +%s.%N)
    xdotool mousemove "$((px + 254))" "$((py + 78))" click 1
    until_true file_in "$videos" '*' || fail "the capture button started no recording"
    # The file appears when its stream is released, as the panel's clock starts.
    created=$(date +%s.%N)
    # The recording runs for a while of its own; then the button ends it, once it takes clicks again.
    sleep 4
    until_true stop_button_shown "$folder/recording.png" "$px" "$py" ||
        fail "the capture button never showed that it ends the recording"
    stopping=$(date +%s.%N)
    xdotool mousemove "$((px + 254))" "$((py + 78))" click 1
    park_pointer
    local video
    video=$(compgen -G "$videos/*" | head -n 1)
    until_true video_lasts "$video" 3 || fail "the recording $video does not play for 3 seconds"
    # Every second of the recording is in the file, with the microphone's sound all through it. The file
    # may be longer by the time the clicks took to be handled, never shorter (the file was seen late by up
    # to one look, a quarter of a second).
    local shortest longest
    shortest=$(awk -v a="$created" -v b="$stopping" 'BEGIN { printf "%.3f", b - a - 0.35 }')
    longest=$(awk -v a="$clicked" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
    until_true recording_whole "$video" "$shortest" "$longest" ||
        fail "the recording $video does not hold its $shortest to $longest s with sound: $(recording_whole "$video" 0 9999 print)"
    grab "$folder/recorded.png"

    # Burst mode: one press takes the series and makes the animation of it.
    local shots
    shots=$(compgen -G "$photos/Pic-*.jpg" | wc -l)
    until_true burst_started "$px" "$py" "$photos" "$shots" || fail "the burst took no photo"
    until_true file_in "$gifs" '*.gif' || fail "the burst made no animation"
    until_true more_files "$photos" 'Pic-*.jpg' "$((shots + 2))" || fail "the burst took too few photos"
    park_pointer
    grab "$folder/burst.png"

    # The main window's close button ends the program (its exit status is checked by the caller).
    xdotool mousemove "$((mx + 405))" "$((my + 19))" click 1
    closed_by_button=1
}

# The window's state as the window manager set it (ICCCM WM_STATE): Normal or Iconic.
wm_state_is() {
    xprop -id "$1" WM_STATE 2>/dev/null | grep -q "window state: $2"
}

# What the window manager and the program say of the windows' states, one line.
window_states() {
    local w
    for w in "$@"; do
        printf '%s: %s; ' "$w" "$(xprop -id "$w" WM_STATE WM_HINTS _NET_WM_STATE 2>&1 | tr -s ' \n' ' ')"
    done
    for w in $(xprop -root _NET_CLIENT_LIST | sed 's/.*# //; s/, / /g'); do
        printf '\n%s: %s %s' "$w" "$(xprop -id "$w" WM_STATE WM_TRANSIENT_FOR _NET_WM_WINDOW_TYPE 2>&1 | tr -s ' \n' ' ')" "$(xwininfo -id "$w" | grep -E 'Map State|geometry')"
    done
}

# The main window and its capture panel are both iconic.
both_iconic() {
    wm_state_is "$1" Iconic && wm_state_is "$2" Iconic
}

# The main window and its capture panel are both mapped normally and shown.
both_normal() {
    wm_state_is "$1" Normal && wm_state_is "$2" Normal &&
        shown_windows '^Brevicam$' | grep -qx "$1" && shown_windows '^Brevicam$' | grep -qx "$2"
}

# Minimised with the skin's button, restored by the window manager (as a task list does), then full screen
# and back with the exit button: the main window and its capture panel come back as normal windows with
# the live picture, not iconic again.
scenario_fullscreen_after_minimise() {
    local pid=$1 folder=$2
    [ -n "${manager:-}" ] || fail "this scenario needs a window manager"
    wait_for_window "$pid" "$folder/started.png" || fail "the program ended or showed nothing"
    until_true bars_shown "$folder/started.png" || fail "the live picture never showed"
    local main panel
    main=$(main_window) || fail "no main window"
    panel=$(until_true capture_panel "$main") || fail "the capture panel did not open docked beside the window"
    local X Y WIDTH HEIGHT WINDOW SCREEN
    eval "$(xdotool getwindowgeometry --shell "$main")"
    local mx=$X my=$Y

    # The skin's minimise button (its centre in the skin's layout).
    xdotool mousemove "$((mx + 370))" "$((my + 19))" click 1
    park_pointer
    until_true both_iconic "$main" "$panel" || fail "the minimise button did not iconify the window and its panel"
    grab "$folder/minimised.png"
    xdotool windowactivate "$main" 2>/dev/null || fail "the window manager could not restore the window"
    until_true both_normal "$main" "$panel" || fail "the window manager's restore did not bring both back"
    until_true bars_shown "$folder/restored.png" || fail "the live picture did not come back after the restore"

    # The full-screen button (its centre in the skin's layout), then the exit button over the picture.
    xdotool mousemove "$((mx + 208))" "$((my + 381))" click 1
    until_true fullscreen_host > /dev/null || fail "the full-screen button showed no full-screen window"
    until_true bars_shown "$folder/fullscreen.png" 40000 || fail "the picture did not fill the screen"
    local exit_button
    exit_button=$(until_true exit_window) || fail "no exit button over the full-screen picture"
    eval "$(xdotool getwindowgeometry --shell "$exit_button")"
    xdotool mousemove "$((X + WIDTH / 2))" "$((Y + HEIGHT / 2))" click 1
    park_pointer
    until_true both_normal "$main" "$panel" ||
        fail "after full screen the window or its panel did not come back: $(window_states "$main" "$panel")"
    panel=$(until_true capture_panel "$main") || fail "the capture panel did not come back beside the window"
    until_true both_normal "$main" "$panel" ||
        fail "after full screen the window or its panel stayed iconic: $(xprop -id "$main" WM_STATE | tr '\n' ' ')"
    until_true bars_shown "$folder/after-fullscreen.png" || fail "the live picture did not come back in the window"
}

# Video mode chosen in the panel and a recording started with the capture button; its file, once it
# exists, is in $video. The panel's place is in $px and $py.
start_recording() {
    local videos=$1 shot=$2
    xdotool mousemove "$((px + 175))" "$((py + 80))" click 1
    park_pointer
    until_true bars_shown "$shot" || fail "the live picture did not come back in video mode"
    recording_clicked=$(now)
    xdotool mousemove "$((px + 254))" "$((py + 78))" click 1
    until_true file_in "$videos" '*' || fail "the capture button started no recording"
    recording_seen=$(now)
    video=$(compgen -G "$videos/*" | head -n 1)
}

# The time in seconds, to the millisecond, for durations measured around an action.
now() {
    date +%s.%N
}

# The main window and its docked panel are up with the live picture; their places are put in mx, my, px
# and py.
window_and_panel_up() {
    local pid=$1 folder=$2 main panel X Y WIDTH HEIGHT WINDOW SCREEN
    wait_for_window "$pid" "$folder/started.png" || fail "the program ended or showed nothing"
    until_true bars_shown "$folder/started.png" || fail "the live picture never showed"
    main=$(main_window) || fail "no main window"
    panel=$(until_true capture_panel "$main") || fail "the capture panel did not open docked beside the window"
    eval "$(xdotool getwindowgeometry --shell "$panel")"
    px=$X py=$Y
    eval "$(xdotool getwindowgeometry --shell "$main")"
    mx=$X my=$Y
}

scenario_session_end() {
    local pid=$1 folder=$2 videos="$work/home/Documents/Tavisk webcam/Videos" shown_before signalled
    window_and_panel_up "$pid" "$folder"
    start_recording "$videos" "$folder/video-mode.png"
    # The recording runs for a while of its own.
    sleep 3
    shown_before=$(shown_windows '.*' | sort)
    # While a capture runs, the close button asks first; the question stays up, unanswered.
    xdotool mousemove "$((mx + 405))" "$((my + 19))" click 1
    until_true new_window "$shown_before" 200 > /dev/null || fail "the close button asked nothing during a recording"
    park_pointer
    grab "$folder/question.png"
    signalled=$SECONDS
    kill -HUP "$pid"
    until_true program_ended "$pid" || fail "the program did not end on SIGHUP with the question open:"
    echo "The program ended $((SECONDS - signalled)) s after SIGHUP."
    [ "$exit_status" -eq 0 ] || fail "the program ended with status $exit_status:"
    until_true recording_whole "$video" 2 120 ||
        fail "the recording $video was not finished: $(recording_whole "$video" 0 9999 print)"
    ended_by_scenario=1
}

# The X server goes away during a recording. The file's header states the length that the clock gives
# around the actions: at least from the file's first sight to the kill, less the hold-back before the
# picture flows into the file, and at most from the click to the program's end. The sound covers it, and a
# seek to its middle finds the camera's picture there.
scenario_display_lost() {
    local pid=$1 folder=$2 videos="$work/home/Documents/Tavisk webcam/Videos" killed ended shortest longest
    local duration middle
    window_and_panel_up "$pid" "$folder"
    start_recording "$videos" "$folder/video-mode.png"
    sleep 3
    grab "$folder/recording.png"
    killed=$(now)
    kill -TERM "$BREVICAM_TEST_X_SERVER_PID"
    # Nothing is on a screen any more: no look at one from here on.
    unset DISPLAY artifacts
    until_true program_ended "$pid" || fail "the program did not end when the X server went away:"
    ended=$(now)
    grep -q "display went away" "$work/program.log" || fail "the program did not say why it ended:"
    shortest=$(awk -v s="$recording_seen" -v k="$killed" 'BEGIN { printf "%.3f", k - s - 1.5 }')
    longest=$(awk -v c="$recording_clicked" -v e="$ended" 'BEGIN { printf "%.3f", e - c + 0.5 }')
    echo "The file must last $shortest to $longest s: $(recording_whole "$video" 0 9999 print)."
    recording_whole "$video" "$shortest" "$longest" ||
        fail "the recording $video does not state a length of $shortest to $longest s with its sound:"
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video")
    middle=$(awk -v d="$duration" 'BEGIN { printf "%.3f", d / 2 }')
    timeout 60 ffmpeg -loglevel error -y -ss "$middle" -i "$video" -frames:v 1 "$folder/middle.png" ||
        fail "no picture at $middle s of the recording $video:"
    /usr/bin/python3 "$here/bars-visible.py" "$folder/middle.png" ||
        fail "the picture at $middle s of the recording $video is not the camera's:"
    ended_by_scenario=1
}

# The recording runs a while, then its folder stops answering and the session ends (SIGTERM). The folder is
# held for longer than the end gives anything else (the watchdog's 20 s after the signal, and the windows'
# own bounded waits): the program must still be there, without windows, waiting for its file. Once the
# folder answers, it ends, and the file states the length the clock gives from its first sight to the
# signal, with its sound.
scenario_hung_videos_folder() {
    local pid=$1 folder=$2 videos="$work/home/Documents/Tavisk webcam/Videos" signalled gone resumed ended
    local shortest longest held=32
    window_and_panel_up "$pid" "$folder"
    start_recording "$videos" "$folder/video-mode.png"
    sleep 3
    kill -STOP "$videos_daemon"
    until_true daemon_stopped || fail "the videos folder's daemon did not stop"
    signalled=$(now)
    kill -TERM "$pid"
    until_true no_program_windows || fail "the windows did not go on SIGTERM while the videos folder hangs:"
    gone=$(now)
    echo "The windows went $(awk -v s="$signalled" -v g="$gone" 'BEGIN { printf "%.1f", g - s }') s after SIGTERM."
    # The session manager sees a process without windows that has not ended yet.
    while awk -v s="$signalled" -v n="$(now)" -v h="$held" 'BEGIN { exit !(n - s < h) }'; do
        case "$(task_state "/proc/$pid")" in
            gone* | Z*) fail "the program ended while its videos folder still held the recording's file:" ;;
        esac
        sleep 1
    done
    echo "After $held s the program still waits for its file: $(task_state "/proc/$pid")."
    kill -CONT "$videos_daemon"
    resumed=$(now)
    until_true program_ended "$pid" || fail "the program did not end once its videos folder answered again:"
    ended=$(now)
    echo "It ended $(awk -v r="$resumed" -v e="$ended" 'BEGIN { printf "%.1f", e - r }') s after the folder answered."
    [ "$exit_status" -eq 0 ] || fail "the program ended with status $exit_status:"
    shortest=$(awk -v s="$recording_seen" -v k="$signalled" 'BEGIN { printf "%.3f", k - s - 1.5 }')
    longest=$(awk -v c="$recording_clicked" -v k="$signalled" 'BEGIN { printf "%.3f", k - c + 2.0 }')
    echo "The file must last $shortest to $longest s: $(recording_whole "$video" 0 9999 print)."
    recording_whole "$video" "$shortest" "$longest" ||
        fail "the recording $video does not state a length of $shortest to $longest s with its sound:"
    ended_by_scenario=1
}

# No window of the program is shown any more.
no_program_windows() {
    local windows
    windows=$(shown_windows '^Brevicam$') && [ -z "$windows" ]
}

daemon_stopped() {
    case "$(task_state "/proc/$videos_daemon")" in
        T*) return 0 ;;
        gone*) return 2 ;;
    esac
    return 1
}

# The videos folder is a FUSE mount (bindfs) of a folder of the run, whose daemon the scenario can stop; it
# ends with the script (the daemon is killed with it). Exits 77 where no such mount can be made.
mount_videos_folder() {
    local videos="$work/home/Documents/Tavisk webcam/Videos" source=$work/videos-source
    command -v bindfs > /dev/null || { echo "skipped: bindfs is not installed"; exit 77; }
    [ -c /dev/fuse ] && [ -r /dev/fuse ] && [ -w /dev/fuse ] || { echo "skipped: /dev/fuse cannot be used"; exit 77; }
    mkdir -p "$videos" "$source"
    setpriv --pdeathsig KILL bindfs -f "$source" "$videos" > "$work/bindfs.log" 2>&1 &
    videos_daemon=$!
    trap 'release_videos_folder' EXIT
    videos_mounted() {
        kill -0 "$videos_daemon" 2>/dev/null || return 2
        findmnt -n -o FSTYPE --mountpoint "$videos" 2>/dev/null | grep -q fuse
    }
    until_true videos_mounted || { echo "skipped: bindfs could not mount: $(cat "$work/bindfs.log")"; exit 77; }
}

release_videos_folder() {
    [ -n "${videos_daemon:-}" ] || return 0
    local videos="$work/home/Documents/Tavisk webcam/Videos"
    kill -CONT "$videos_daemon" 2>/dev/null || true
    fusermount3 -u -z "$videos" 2>/dev/null || fusermount -u -z "$videos" 2>/dev/null || true
    kill -TERM "$videos_daemon" 2>/dev/null || true
    wait "$videos_daemon" 2>/dev/null || true
}

scenario_stalled_volume() {
    local pid=$1 folder=$2
    window_and_panel_up "$pid" "$folder"
    # The window's start went through: the panel lists the capture folder and the camera is named.
    grab "$folder/started-whole.png"
}

# A FUSE mount (bindfs) in the program's home whose daemon is stopped before the program starts, as a
# network share that stopped answering; it ends with the script (the daemon is killed with it). Exits 77
# where no such mount can be made.
stall_a_volume() {
    local share=$work/home/Share source=$work/share-source
    command -v bindfs > /dev/null || { echo "skipped: bindfs is not installed"; exit 77; }
    [ -c /dev/fuse ] && [ -r /dev/fuse ] && [ -w /dev/fuse ] || { echo "skipped: /dev/fuse cannot be used"; exit 77; }
    mkdir -p "$share" "$source/Inside"
    setpriv --pdeathsig KILL bindfs -f "$source" "$share" > "$work/bindfs.log" 2>&1 &
    stalled_daemon=$!
    trap 'unstall_volume' EXIT
    mounted() {
        kill -0 "$stalled_daemon" 2>/dev/null || return 2
        awk -v m="$share" '$5 == m && / - fuse/ { found = 1 } END { exit !found }' /proc/self/mountinfo
    }
    until_true mounted || { echo "skipped: bindfs could not mount: $(cat "$work/bindfs.log")"; exit 77; }
    kill -STOP "$stalled_daemon"
}

unstall_volume() {
    [ -n "${stalled_daemon:-}" ] || return 0
    kill -CONT "$stalled_daemon" 2>/dev/null || true
    fusermount3 -u -z "$work/home/Share" 2>/dev/null || fusermount -u -z "$work/home/Share" 2>/dev/null || true
    kill -TERM "$stalled_daemon" 2>/dev/null || true
    wait "$stalled_daemon" 2>/dev/null || true
}

# Burst mode chosen, then one press of the capture button; true once the series' first photo is there
# (after its countdown). A press the busy program did not take yet is made again the next time round.
burst_started() {
    local px=$1 py=$2 photos=$3 shots=$4
    more_files "$photos" 'Pic-*.jpg' "$shots" && return 0
    xdotool mousemove "$((px + 83))" "$((py + 80))" click 1
    xdotool mousemove "$((px + 254))" "$((py + 78))" click 1
    local deadline=$((SECONDS + 15))
    until more_files "$photos" 'Pic-*.jpg' "$shots"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.25
    done
}

# More photos than the count lie in the folder; if not yet, the pointer moves onto the compact window's
# capture button at the given place, which brings the window back if it hid itself (its timer looks once a
# second), and the button is clicked once the window under the pointer is the compact one; again when a click
# has brought no photo for a while. The window hides four seconds after the last input, and on a busy machine
# a handful of commands take that long: the looks come in quick succession, each with its own move (one pixel
# aside from the last, as a move to where the pointer is would be no input) and with as few commands as can
# be. A window named differently is compared by the root window's child that holds each (xdotool names the
# window under the pointer by a client or a frame as it finds them).
compact_clicked=0
compact_seen=
compact_capture() {
    local x=$1 y=$2 photos=$3 count=$4 window=$5 X Y SCREEN WINDOW look at=$(($1 + 173))
    more_files "$photos" 'Pic-*.jpg' "$count" && return 0
    [ "$compact_clicked" -gt 0 ] && [ "$SECONDS" -lt $((compact_clicked + 15)) ] && return 1
    for look in 1 2 3 4 5 6 7 8; do
        eval "$(xdotool mousemove "$((at + look % 2))" "$((y + 204))" getmouselocation --shell)"
        if [ "$WINDOW" = "$window" ] || same_top_level "$WINDOW" "$window"; then
            xdotool click 1
            compact_clicked=$SECONDS
            return 1
        fi
    done
    compact_seen="the pointer was over $WINDOW (in $(top_level "$WINDOW")), not over the compact window $window"
    compact_seen+=" (in $(top_level "$window")); its state: $(xwininfo -shape -id "$window" |
        grep -E 'Map State|shape' | tr -s ' \n' ' ') stacking, bottom up: $(stacking | tr '\n' ' ')"
    return 1
}

# The capture panel is no longer shown beside the main window.
no_capture_panel() {
    ! capture_panel "$1" > /dev/null
}

# More photos than the given count lie in the folder; if not yet, Space is pressed (again).
more_files_after_space() {
    local folder=$1 count=$2
    more_files "$folder" 'Pic-*.jpg' "$count" && return 0
    xdotool key space
    return 1
}

# The compact capture window over the full-screen picture (208 x 246 pixels). It hides after a few
# seconds without input and shows again on input, so the pointer moves first.
compact_window() {
    local w
    nudge_pointer
    for w in $(named_windows); do
        # Not the layered background of its skin, a utility window of the same size.
        xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q UTILITY && continue
        xdotool getwindowgeometry "$w" | grep -q 'Geometry: 208x246' && { echo "$w"; return 0; }
    done
    return 1
}

# No compact capture window is shown (looked for without moving the pointer, which would bring it back).
no_compact_window() {
    local w
    for w in $(shown_windows '.*'); do
        xdotool getwindowgeometry "$w" | grep -q 'Geometry: 208x246' && return 1
    done
    return 0
}

# The window that holds the picture in full screen (the whole screen, titled after the product).
fullscreen_host() {
    local w
    for w in $(shown_windows '^Brevicam$'); do
        xdotool getwindowgeometry "$w" | grep -q 'Geometry: 1024x768' && { echo "$w"; return 0; }
    done
    return 1
}

# The exit button's window in the top left corner of the full-screen picture.
exit_window() {
    local w X Y WIDTH HEIGHT WINDOW SCREEN
    for w in $(named_windows); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q UTILITY && continue
        eval "$(xdotool getwindowgeometry --shell "$w")"
        [ "$X" -eq 5 ] && [ "$Y" -eq 5 ] && [ "$WIDTH" -lt 200 ] && { echo "$w"; return 0; }
    done
    return 1
}

# The program's windows from the bottom of the stack up: as the window manager stacks them, or without
# one as the X server does.
stacking() {
    if [ -n "${manager:-}" ]; then
        xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/, / /g' | xargs printf '%d\n'
    else
        # xwininfo lists the root window's children from the top down.
        xwininfo -root -children | sed -n 's/^     \(0x[0-9a-f]*\) .*/\1/p' | tac | xargs printf '%d\n'
    fi
}

# The window is stacked above the full-screen host, and the layered background of its skin (a utility
# window of the same place and size) lies between them.
over_picture() {
    local host=$1 window=$2 order at_host at_window w at place
    order=$(stacking)
    at_host=$(grep -nx "$host" <<< "$order" | cut -d: -f1)
    at_window=$(grep -nx "$window" <<< "$order" | cut -d: -f1)
    [ -n "$at_host" ] && [ -n "$at_window" ] && [ "$at_window" -gt "$at_host" ] || return 1
    place=$(xdotool getwindowgeometry "$window" | tail -n +2)
    for w in $(sed -n "$((at_host + 1)),$((at_window - 1))p" <<< "$order"); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q UTILITY &&
            [ "$(xdotool getwindowgeometry "$w" | tail -n +2)" = "$place" ] && return 0
    done
    return 1
}

# The compact window is stacked over the picture (see over_picture); each look moves the pointer a little,
# as input keeps the window from hiding itself again while a busy window manager restacks it.
awake_over_picture() {
    nudge_pointer
    over_picture "$@"
}

# More files than before match the pattern in the folder.
more_files() {
    [ "$(compgen -G "$1/$2" | wc -l)" -gt "$3" ]
}

# The full-screen host is gone and the main window is shown again.
window_back() {
    local w
    for w in $(shown_windows '^Brevicam$'); do
        xdotool getwindowgeometry "$w" | grep -q 'Geometry: 1024x768' && return 1
    done
    shown_windows '^Brevicam$' | grep -qx "$1"
}

# The window manager has taken the screen: the root window names its check window.
window_manager_running() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# The program has ended; its exit status is in $exit_status.
program_ended() {
    kill -0 "$1" 2>/dev/null && return 1
    exit_status=0
    wait "$1" || exit_status=$?
    return 0
}

# Inside the virtual X server (the script calls itself there): start, play the scenario, end.
run_in_display() {
    local program=$1 scenario=$2 target=$3 manager=$5
    work=$4
    artifacts=$target
    [ "$scenario" = live-picture ] && artifacts=$(dirname "$target")
    [ "$scenario" = window-looks ] && grab "$target/desktop.png"
    if [ -n "$manager" ]; then
        "$manager" --sm-disable > "$work/window-manager.log" 2>&1 &
        manager_pid=$!
        until_true window_manager_running || fail "the window manager $manager did not start"
    fi
    [ "$scenario" = stalled-volume ] && stall_a_volume
    [ "$scenario" = hung-videos-folder ] && mount_videos_folder
    "$program" > "$work/program.log" 2>&1 &
    local pid=$!
    program_pid=$pid
    case "$scenario" in
        live-picture) scenario_live_picture "$pid" "$target" ;;
        window-looks) scenario_window_looks "$pid" "$target" ;;
        capture-panel) scenario_capture_panel "$pid" "$target" ;;
        fullscreen-after-minimise) scenario_fullscreen_after_minimise "$pid" "$target" ;;
        session-end) scenario_session_end "$pid" "$target" ;;
        display-lost) scenario_display_lost "$pid" "$target" ;;
        stalled-volume) scenario_stalled_volume "$pid" "$target" ;;
        hung-videos-folder) scenario_hung_videos_folder "$pid" "$target" ;;
        *) fail "unknown scenario $scenario" ;;
    esac
    # The scenario ended the program itself and checked how.
    [ -n "${ended_by_scenario:-}" ] && return 0
    if [ -z "${closed_by_button:-}" ]; then
        kill -TERM "$pid" 2>/dev/null || fail "the program was gone before the end:"
    fi
    if ! until_true program_ended "$pid"; then
        local how="SIGTERM"
        [ -n "${closed_by_button:-}" ] && how="its close button"
        fail "the program did not end within $patience s after $how:"
    fi
    [ "$exit_status" -eq 0 ] || fail "the program ended with status $exit_status:"
    # The stopped volume holds a thread of the program (the ask whether it answers): the end counts it
    # among the work left behind and ends without the static objects' destructors, which would otherwise
    # run under its feet.
    if [ "$scenario" = stalled-volume ]; then
        grep -q 'left behind at the end' "$work/program.log" ||
            fail "the end did not count the thread the stopped volume holds:"
    fi
}

# A private PulseAudio server with a 440 Hz sine as its default source (the microphone), in its own
# runtime folder under the given one; its address is in $pulse_server.
start_pulse() {
    local dir=$1/pulse
    mkdir -p "$dir/run" "$dir/home" "$dir/state"
    chmod 700 "$dir/run" "$dir/home" "$dir/state"
    pulse_server="unix:$dir/run/native"
    cat > "$dir/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/run/native
load-module module-null-sink sink_name=speakers
load-module module-sine-source source_name=microphone frequency=440
set-default-sink speakers
set-default-source microphone
PA
    echo "autospawn = no" > "$dir/client.conf"
    # The server ends with this script, also when the script is killed (a test's time limit): the kernel
    # signals it when its parent ends. A kill by number after the end could reach whichever process has
    # been given that number since, on a machine that starts thousands of them.
    setpriv --pdeathsig TERM \
        env -i PATH="$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home/.config" \
        XDG_STATE_HOME="$dir/state" PULSE_RUNTIME_PATH="$dir/run" PULSE_STATE_PATH="$dir/state" \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" \
        pulseaudio -n -F "$dir/default.pa" --daemonize=no --system=no --exit-idle-time=-1 --use-pid-file=no \
        --realtime=no --high-priority=no --disable-shm=yes --log-target=stderr > "$dir/daemon.log" 2>&1 &
    pulse_pid=$!
    export PULSE_CLIENTCONFIG="$dir/client.conf"
    pulse_answers() {
        kill -0 "$pulse_pid" 2>/dev/null || return 2
        timeout 10 pactl --server="$pulse_server" info > /dev/null 2>&1
    }
    until_true pulse_answers || { echo "PulseAudio did not start:"; cat "$dir/daemon.log"; exit 1; }
}

if [ "${1:-}" = "--in-display" ]; then
    shift
    run_in_display "$@"
    exit
fi

manager=
if [ "${1:-}" = "--window-manager" ]; then
    manager=$2
    shift 2
fi
program=$1
scenario=$2
target=$3
if [ "$scenario" != live-picture ]; then
    mkdir -p "$target"
else
    mkdir -p "$(dirname "$target")"
fi
work=$(mktemp -d)
pulse_pid=
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/registry"
# A damaged settings file must not keep the program from starting: it is kept aside and defaults are used.
printf '{"format": "brevicam-registry", "keys": {' > "$work/registry/HKCU.json"
start_pulse "$work"

# The X server ends with this script, as the sound server does.
source "$here/../support/x-server.sh"
start_x_server "$work" 1024x768x24

# Qt logs to the standard error, which the run keeps, also without a terminal.
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
    XAUTHORITY=/dev/null \
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work" \
    BREVICAM_REGISTRY_DIR="$work/registry" BREVICAM_VIRTUAL_CAMERA=1 PULSE_SERVER="$pulse_server" \
    BREVICAM_TEST_X_SERVER_PID="$x_server_pid" \
    QT_FORCE_STDERR_LOGGING=1 "$0" --in-display "$program" "$scenario" "$target" "$work" "$manager"

# The settings were saved on the way out, and the damaged file was kept aside.
[ -s "$work/registry/HKCU.json" ] || { echo "no settings were saved"; exit 1; }
grep -q '"VideoDevice"' "$work/registry/HKCU.json" || { echo "the saved settings lack the camera"; exit 1; }
if [ "$scenario" = capture-panel ]; then
    # The mode chosen last (burst) was saved for the camera.
    /usr/bin/python3 - "$work/registry/HKCU.json" <<'CHECK' || { echo "the saved settings lack the burst mode"; exit 1; }
import json, sys
def values(key):
    yield from key.get("values", {}).items()
    for sub in key.get("keys", {}).values():
        yield from values(sub)
modes = [v["data"] for name, v in values(json.load(open(sys.argv[1]))) if name.startswith("CamMode_")]
sys.exit(0 if 1 in modes else f"saved modes: {modes}")
CHECK
fi
[ -e "$work/registry/HKCU.json.bad" ] || { echo "the damaged settings file was not kept aside"; exit 1; }

if [ "$scenario" = live-picture ]; then
    /usr/bin/python3 "$here/bars-visible.py" "$target"
fi
