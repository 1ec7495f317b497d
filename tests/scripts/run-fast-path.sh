#!/usr/bin/env bash
# scripts/run with nothing to do skips the package check and the build; a changed source builds again, a
# changed package list checks the packages again, and a failed build is tried again by the next run.
# (A changed package list is a changed source too.) Runs a copy of the scripts in a scratch project whose tools (dpkg-query, locale, cmake) only log calls.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

project=$work/project
mkdir -p "$project/scripts" "$project/src" "$project/build-release/bin" "$work/tools"
cp "$source_dir/scripts/run" "$source_dir/scripts/packages.sh" "$project/scripts/"
echo 'int main() {}' > "$project/src/main.cpp"
touch "$project/build-release/build.ninja"
cat > "$project/build-release/bin/brevicam" <<'PROGRAM'
#!/usr/bin/env bash
echo started >> "$CALLS"
PROGRAM
chmod +x "$project/build-release/bin/brevicam"

# Every package installed, the test locale present; the build fails while $work/fail-build exists.
cat > "$work/tools/dpkg-query" <<'TOOL'
#!/usr/bin/env bash
echo dpkg-query >> "$CALLS"
shift 2
for p in "$@"; do [ "${p#-}" = "$p" ] && echo "$p install ok installed"; done
TOOL
cat > "$work/tools/locale" <<'TOOL'
#!/usr/bin/env bash
echo tr_TR.utf8
TOOL
cat > "$work/tools/cmake" <<'TOOL'
#!/usr/bin/env bash
echo cmake >> "$CALLS"
[ ! -e "$WORK/fail-build" ]
TOOL
chmod +x "$work/tools/"*

export CALLS=$work/calls WORK=$work PATH="$work/tools:$PATH" DISPLAY=:0 BREVICAM_VIRTUAL_CAMERA=1
unset BREVICAM_RUN_BUILD_DIR
failures=0
# Runs scripts/run and compares the tools it called with the expected list.
expect_run() {
    local name=$1 expected=$2 status=0 called
    : > "$CALLS"
    (cd "$project" && scripts/run > "$work/out" 2>&1) || status=$?
    called=$(tr '\n' ' ' < "$CALLS" | sed 's/ $//')
    if [ "$called" != "$expected" ]; then
        echo "FAIL $name: called '$called', expected '$expected' (status $status)"
        cat "$work/out"
        failures=$((failures + 1))
    else
        echo "ok   $name: $called"
    fi
}

expect_run "first run" "dpkg-query cmake started"
expect_run "second run" "started"
touch "$project/src/main.cpp"
expect_run "changed source" "cmake started"
expect_run "run after the build" "started"
echo 'int f();' > "$project/src/new.cpp"
expect_run "new source" "cmake started"
rm "$project/src/new.cpp"
expect_run "removed source" "cmake started"
touch "$work/fail-build" "$project/src/main.cpp"
expect_run "failed build" "cmake"
rm "$work/fail-build"
expect_run "run after a failed build" "cmake started"
touch "$project/scripts/packages.sh"
expect_run "changed package list" "dpkg-query cmake started"
expect_run "after the package check" "started"
[ "$failures" -eq 0 ]
