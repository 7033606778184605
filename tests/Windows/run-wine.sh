#!/bin/sh
# Runs one Windows test program under wine64 (the prefixes are made once per machine by
# tests/Windows/wine-prefix.sh). A caller's WINEDLLOVERRIDES is kept. TESSARO_WINE_DISPLAY=1
# keeps the caller's display (window tests under with-display.sh) and runs in the prefix the
# editor's end-to-end run uses; without it the program has no display and a prefix of its
# own: a prefix's server outlives its last program for a while with the display its first one
# had, and a window program it served then could create no window.
set -e
prefix="${TESSARO_WINEPREFIX:-$HOME/.tessaro-wine64}"
display=
if [ -n "${TESSARO_WINE_DISPLAY:-}" ]; then
  display="${DISPLAY:-}"
else
  prefix="$prefix-headless"
fi
"$(dirname "$0")/wine-prefix.sh" "$prefix"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine64
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}" DISPLAY="$display"
# The first program of a session starts the session's own processes (the server, the services,
# the desktop), and they keep the output they were given until the session ends. Started by a
# test, they would hold its output open after it exited, and ctest would count it as running
# for as long as any other program of the prefix runs (a check of a second would time out
# behind a long suite). A program without output starts them; the session outlives it by
# seconds, so the test joins it.
"$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
exec "$wine" "$@"
