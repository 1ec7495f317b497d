# Sourced by the test scripts that start an X server of their own.

# start_x_server WORK SCREEN: starts Xvfb with the given screen (WIDTHxHEIGHTxDEPTH) on the first free
# display and exports DISPLAY; its process is $x_server_pid and its log WORK/xvfb.log. The server takes the free display itself and writes
# its number once it accepts clients: two runs that looked for a free number at the same moment took the same
# one. It never resets: by default it resets whenever its last client leaves, and drops whoever is still
# connecting at that moment. It ends with the calling script, also when that is killed: the kernel signals
# it when its parent ends (a kill by number after it ended by itself could reach another process given that
# number since).
start_x_server() {
    local work=$1 screen=$2 attempt
    exec 3> "$work/display"
    setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset \
        > "$work/xvfb.log" 2>&1 &
    local pid=$!
    x_server_pid=$pid
    exec 3>&-
    for attempt in $(seq 1200); do
        [ -s "$work/display" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -s "$work/display" ] || { echo "the X server did not start:"; cat "$work/xvfb.log"; return 1; }
    export DISPLAY=":$(head -n 1 "$work/display")"
}
