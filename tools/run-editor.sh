#!/bin/sh
# run-editor.sh PROGRAM SCREENSHOT: starts the editor. On a desktop (DISPLAY set) it simply
# opens the window. Without a display it starts the editor on a virtual X server, waits for
# the window to show its first frame, saves a screenshot of the window to SCREENSHOT, closes
# the window through its close request and says where the screenshot is. When the window or
# its first frame does not show within the time limit (TESSARO_RUN_LIMIT seconds for each,
# 60 by default) it says which, for how long, and what the editor logged last, saves no
# screenshot, stops the editor and fails.
set -u
program=$1
shot=$2
if [ -n "${DISPLAY:-}" ] && [ "${TESSARO_RUN_INNER:-}" != 1 ]; then
    exec "$program"
fi
# Seconds the editor's window may take to appear, and then its first frame: a start on one
# busy core takes several, on a starved one minutes. TESSARO_RUN_LIMIT sets another limit.
limit=${TESSARO_RUN_LIMIT:-60}
case $limit in
    '' | *[!0-9]*)
        echo "run-editor: TESSARO_RUN_LIMIT must be a whole number of seconds, not '$limit'" >&2
        exit 2
        ;;
esac
if [ "${TESSARO_RUN_INNER:-}" != 1 ]; then
    TESSARO_RUN_INNER=1 exec "$(dirname "$0")/../tests/with-display.sh" "$0" "$program" "$shot"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/run-editor.XXXXXX") || exit 1
# The editor's own error output is passed on when the script ends, without the notice the
# software renderer prints for the setting the virtual server's environment makes.
: >"$work/stderr"
trap 'grep -v "^ATTENTION: default value of option vblank_mode overridden by environment" "$work/stderr" >&2; rm -rf "$work"' EXIT
# The editor logs its first drawn frame. It appends to a log the caller names: only what
# it writes from now on counts.
log=${TESSARO_LOG_FILE:-$work/editor.log}
before=0
[ -f "$log" ] && before=$(wc -c <"$log")
TESSARO_LOG_FILE=$log "$program" 2>>"$work/stderr" &
pid=$!

# give_up WHAT SECONDS: says what was waited for, how long it was waited for (a starved
# machine takes long for each try, so that is the clock's figure, not the limit) and the
# limit, the last line the editor logged, and that a busy machine may need more time; stops
# the editor and fails.
give_up() {
    echo "run-editor: $1: waited $(($(date +%s) - start)) s, the limit being $2 s" >&2
    # A line may be long (the GL extensions): its start is enough. A configuration file that
    # is not there is no failure: the line saying so is not quoted as if it were the cause.
    last=$(tail -c +"$((before + 1))" "$log" 2>/dev/null | grep -v '^[[:space:]]*$' |
        grep -v 'Vfs: failed to open .*Tessaro\.cfg' | tail -n 1 | cut -c 1-200)
    if [ -n "$last" ]; then
        echo "run-editor: the editor's log ends with: $last" >&2
    else
        echo "run-editor: the editor logged nothing" >&2
    fi
    longer=$(($2 * 4))
    [ "$longer" -ge 240 ] || longer=240
    echo "run-editor: on a busy machine try again, or give it longer, e.g. TESSARO_RUN_LIMIT=$longer make run" >&2
    echo "run-editor: no screenshot saved; the editor is stopped" >&2
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit 1
}
# ended WHAT: the editor ended before WHAT; says so with its status and fails.
ended() {
    wait "$pid"
    echo "run-editor: the editor ended (status $?) before $1" >&2
    exit 1
}

# The window, by the clock: a starved search takes long for each try.
start=$(date +%s)
window=
while :; do
    kill -0 "$pid" 2>/dev/null || ended "its window appeared"
    window=$(xdotool search --pid "$pid" --name "Tessaro" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    [ $(($(date +%s) - start)) -ge "$limit" ] && give_up "the editor's window did not appear" "$limit"
    sleep 0.1
done
# The first frame: logged once drawn, on screen once presented; until then the window is
# all black.
start=$(date +%s)
drawn=
shown=
while [ -z "$shown" ]; do
    kill -0 "$pid" 2>/dev/null || ended "its window showed a frame"
    if [ -z "$drawn" ] && tail -c +"$((before + 1))" "$log" 2>/dev/null | grep -q "First frame drawn"; then
        drawn=1
    fi
    if [ -n "$drawn" ] && import -window "$window" "$work/shot.png" 2>/dev/null &&
        [ "$(identify -format '%[max]' "$work/shot.png" 2>/dev/null)" != 0 ]; then
        shown=1
    elif [ $(($(date +%s) - start)) -ge "$limit" ]; then
        if [ -z "$drawn" ]; then
            give_up "the editor's window appeared, but the editor drew no frame" "$limit"
        fi
        give_up "the editor drew its first frame, but its window showed none" "$limit"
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
