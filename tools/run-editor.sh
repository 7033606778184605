#!/bin/sh
# run-editor.sh PROGRAM SCREENSHOT: starts the editor. On a desktop (DISPLAY set) it simply
# opens the window. Without a display it starts the editor on a virtual X server, waits for
# its first frames, saves a screenshot of the window to SCREENSHOT, closes the window
# through its close request and says where the screenshot is.
set -u
program=$1
shot=$2
if [ -n "${DISPLAY:-}" ] && [ "${TESSARO_RUN_INNER:-}" != 1 ]; then
    exec "$program"
fi
if [ "${TESSARO_RUN_INNER:-}" != 1 ]; then
    TESSARO_RUN_INNER=1 exec "$(dirname "$0")/../tests/with-display.sh" "$0" "$program" "$shot"
fi
dir=$(dirname "$program")
"$program" &
pid=$!
window=
tries=0
while [ -z "$window" ]; do
    if ! kill -0 "$pid" 2>/dev/null || [ $tries -ge 300 ]; then
        echo "run-editor: the editor's window did not appear" >&2
        kill "$pid" 2>/dev/null
        exit 1
    fi
    window=$(xdotool search --pid "$pid" --name "Tessaro" 2>/dev/null | head -n 1)
    tries=$((tries + 1))
    sleep 0.1
done
# The first frames.
sleep 1.5
mkdir -p "$(dirname "$shot")"
import -window "$window" "$shot"
# Alt+F4 is the window's close request: the editor asks itself to close as the close
# button would.
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key --clearmodifiers alt+F4
wait "$pid"
status=$?
echo "The editor ran on a virtual X server (no DISPLAY); screenshot of its window: $shot"
echo "It closed with status $status."
exit $status
