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
WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}" DISPLAY="$display" exec "$wine" "$@"
