#!/usr/bin/env bash
# Debian 12 packages the build, the program and the tests need; sourced by scripts/run and scripts/test.
BREVICAM_PACKAGES=(
    build-essential cmake ninja-build pkg-config git clang-format
    libgtest-dev libgmock-dev
    qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libgl-dev
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    gstreamer1.0-libav gstreamer1.0-tools gstreamer1.0-pulseaudio gstreamer1.0-x
    libpulse-dev pulseaudio pulseaudio-utils
    libcurl4-openssl-dev
    ffmpeg libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
    libopencore-amrnb-dev libvo-amrwbenc-dev libsamplerate0-dev
    libjpeg62-turbo-dev libpng-dev libtiff-dev libopenjp2-7-dev libgif-dev zlib1g-dev
    nlohmann-json3-dev
    binutils-mingw-w64-x86-64
    fonts-liberation2 fonts-dejavu-core fonts-wine
    python3 python3-pyftpdlib
    libx11-dev libxext-dev libdw-dev
    xvfb xauth xdg-utils libudev-dev xdotool x11-utils dbus openbox
    bindfs python3-fusepy trash-cli
    locales
)

# Locales the tests start the program under: Turkish folds 'I' to a dotless 'ı', which breaks any
# comparison of names that follows the locale.
BREVICAM_LOCALES=(tr_TR.UTF-8)

# The packages of the list that are not installed yet, one a line; one dpkg-query for the whole list.
brevicam_missing_packages() {
    local installed
    installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${BREVICAM_PACKAGES[@]}" 2>/dev/null |
        awk '$NF == "installed" && $(NF-1) == "ok" { print $1 }' || true)
    # One awk for the whole list: a process per package cost seconds on a busy machine.
    printf '%s\n' "${BREVICAM_PACKAGES[@]}" | awk 'NR == FNR { have[$0] = 1; next } !($0 in have)' \
        <(printf '%s\n' "$installed") -
}

# Installs what is missing; safe to run again. Uses sudo when not root. apt is only called when a
# package is missing, and its lists are only fetched then.
brevicam_install_packages() {
    local missing
    mapfile -t missing < <(brevicam_missing_packages)
    [ ${#missing[@]} -eq 0 ] || brevicam_apt_install "${missing[@]}"
    brevicam_generate_locales
}

# How long an install waits for another user of the package manager (another install, unattended
# upgrades, scripts/run and scripts/test started together) before it gives up.
BREVICAM_APT_LOCK_WAIT_S=${BREVICAM_APT_LOCK_WAIT_S:-900}

# apt-get with the given arguments, waiting for the package manager's locks instead of failing at once.
# dpkg's own lock is waited for by apt itself; the locks of the package lists and of the downloaded
# archives are not, so a run that failed on one of those is tried again until the wait is over.
brevicam_apt_get() {
    local deadline=$((SECONDS + BREVICAM_APT_LOCK_WAIT_S)) log status announced=0
    log=$(mktemp)
    while :; do
        status=0
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout="$BREVICAM_APT_LOCK_WAIT_S" \
            "$@" 2> >(tee "$log" >&2) || status=$?
        # The copy of the error output is complete once tee has ended.
        wait $! 2>/dev/null || true
        if [ "$status" -eq 0 ] || ! grep -qE 'Could not get lock|Unable to lock|is another process using it' "$log" ||
            [ "$SECONDS" -ge "$deadline" ]; then
            rm -f "$log"
            return "$status"
        fi
        [ "$announced" -eq 1 ] || echo "Another program is using the package manager; waiting for it." >&2
        announced=1
        sleep 5
    done
}

brevicam_apt_install() {
    echo "Installing: $*" >&2
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    if [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e '^lock$' -e '^partial$' -e '^auxfiles$')" ]; then
        brevicam_apt_get update
    fi
    if ! brevicam_apt_get install -y --no-install-recommends "$@"; then
        # Stale lists are the usual cause; refresh once and try again.
        brevicam_apt_get update
        brevicam_apt_get install -y --no-install-recommends "$@"
    fi
}

# Enables each locale in /etc/locale.gen (so a later locale-gen keeps it) and generates the missing ones;
# safe to run again.
brevicam_generate_locales() {
    local sudo=() wanted=0 l
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    for l in "${BREVICAM_LOCALES[@]}"; do
        locale -a 2>/dev/null | grep -qix "${l%%.*}.utf-\?8" && continue
        wanted=1
        if grep -q "^# *$l UTF-8" /etc/locale.gen; then
            "${sudo[@]}" sed -i "s/^# *$l UTF-8/$l UTF-8/" /etc/locale.gen
        elif ! grep -q "^$l UTF-8" /etc/locale.gen; then
            echo "$l UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen > /dev/null
        fi
    done
    [ "$wanted" -eq 0 ] || "${sudo[@]}" locale-gen
}
