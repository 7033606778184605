#!/bin/sh
# run-editor.sh PROGRAM SCREENSHOT: starts the editor. On a desktop (DISPLAY set) it simply
# opens the window. Without a display it starts the editor on a virtual X server, waits for
# the window to show its first frame, saves a screenshot of the window to SCREENSHOT, closes
# the window through its close request and says where the screenshot is. When no frame
# shows within the time limit it says so, saves no screenshot, stops the editor and fails.
set -u
program=$1
shot=$2
if [ -n "${DISPLAY:-}" ] && [ "${TESSARO_RUN_INNER:-}" != 1 ]; then
    exec "$program"
fi
if [ "${TESSARO_RUN_INNER:-}" != 1 ]; then
    TESSARO_RUN_INNER=1 exec "$(dirname "$0")/../tests/with-display.sh" "$0" "$program" "$shot"
fi
# Seconds from the window's appearance to its first frame on screen: a start on one busy
# core takes several.
limit=60
work=$(mktemp -d "${TMPDIR:-/tmp}/run-editor.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# The editor logs its first drawn frame. It appends to a log the caller names: only what
# it writes from now on counts.
log=${TESSARO_LOG_FILE:-$work/editor.log}
before=0
[ -f "$log" ] && before=$(wc -c <"$log")
TESSARO_LOG_FILE=$log "$program" &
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
# The first frame: logged once drawn, on screen once presented; until then the window is
# all black.
start=$(date +%s)
drawn=
shown=
while [ -z "$shown" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        echo "run-editor: the editor ended (status $?) before its window showed a frame" >&2
        exit 1
    fi
    if [ -z "$drawn" ] && tail -c +"$((before + 1))" "$log" 2>/dev/null | grep -q "First frame drawn"; then
        drawn=1
    fi
    if [ -n "$drawn" ] && import -window "$window" "$work/shot.png" 2>/dev/null &&
        [ "$(identify -format '%[max]' "$work/shot.png" 2>/dev/null)" != 0 ]; then
        shown=1
    elif [ $(($(date +%s) - start)) -ge $limit ]; then
        if [ -z "$drawn" ]; then
            echo "run-editor: the editor drew no frame within $limit s of its window appearing" >&2
        else
            echo "run-editor: the editor drew its first frame, but its window still showed none after $limit s" >&2
        fi
        echo "run-editor: no screenshot saved; the editor is stopped" >&2
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        exit 1
    else
        sleep 0.1
    fi
done
mkdir -p "$(dirname "$shot")"
mv "$work/shot.png" "$shot"
# Alt+F4 is the window's close request: the editor asks itself to close as the close
# button would.
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key --clearmodifiers alt+F4
wait "$pid"
status=$?
echo "The editor ran on a virtual X server (no DISPLAY); screenshot of its window: $shot"
echo "It closed with status $status."
exit $status
