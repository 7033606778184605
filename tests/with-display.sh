#!/bin/sh
# with-display.sh COMMAND [ARGS...]: runs the command under a virtual X server of its own
# (Xvfb on the first free display), with Mesa's software renderer and no waiting for
# vertical blanks, and returns the command's exit status. Without a server it fails; it
# never skips. Listing a test program's cases (--gtest_list_tests) needs no display.
# WITH_DISPLAY_SCREEN sets the server's screen (1280x1024x24 by default; figures of a full
# HD window need 1920x1080x24).
set -u
for arg in "$@"; do
    case "$arg" in --gtest_list_tests*) exec "$@" ;; esac
done
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "with-display: Xvfb is not installed (Debian package xvfb)" >&2
    exit 1
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/with-display.XXXXXX") || exit 1
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# -displayfd picks a free display and writes its number once the server accepts clients.
Xvfb -displayfd 3 -screen 0 "${WITH_DISPLAY_SCREEN:-1280x1024x24}" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/server.log" &
server=$!
tries=0
while [ ! -s "$dir/display" ]; do
    if ! kill -0 "$server" 2>/dev/null || [ $tries -ge 300 ]; then
        echo "with-display: no virtual X server could be started:" >&2
        cat "$dir/server.log" >&2
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.05
done
DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY
LIBGL_ALWAYS_SOFTWARE=1
vblank_mode=0
export LIBGL_ALWAYS_SOFTWARE vblank_mode
# LeakSanitizer's exit-time scan can crash while the software driver's threads are still
# alive (seen as "Tracer caught signal 11"), and it reports the strings the driver keeps
# (its options, once unloaded an unknown module) with exit status 1; leaks are checked by
# the tests without a display. Off also when nothing set the options: a sanitizer build run
# by hand behaves as under make test.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export ASAN_OPTIONS
"$@"
status=$?
exit $status
