#!/bin/sh
# Runs one Windows test program under wine64 in the shared prefix (made once per machine
# by tests/Windows/wine-prefix.sh); no display is needed. A caller's WINEDLLOVERRIDES is kept;
# TESSARO_WINE_DISPLAY=1 keeps the caller's display (window tests under with-display.sh).
set -e
prefix="${TESSARO_WINEPREFIX:-$HOME/.tessaro-wine64}"
"$(dirname "$0")/wine-prefix.sh" "$prefix"
wine=/usr/lib/wine/wine64
display=
[ -n "${TESSARO_WINE_DISPLAY:-}" ] && display="${DISPLAY:-}"
[ -x "$wine" ] || wine=wine64
WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}" DISPLAY="$display" exec "$wine" "$@"
