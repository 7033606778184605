#!/bin/sh
# Runs one Windows test program under wine64 in the shared prefix (made once per machine
# by tests/Windows/wine-prefix.sh); no display is needed. A caller's WINEDLLOVERRIDES is kept.
set -e
prefix="${TESSARO_WINEPREFIX:-$HOME/.tessaro-wine64}"
"$(dirname "$0")/wine-prefix.sh" "$prefix"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine64
WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}" DISPLAY= exec "$wine" "$@"
