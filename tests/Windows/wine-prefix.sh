#!/bin/sh
# Creates a 64-bit wine prefix once (about 10 s); later calls return at once. A lock keeps
# parallel test runs from creating it twice.
set -e
prefix="$1"
[ -f "$prefix/.tessaro-ready" ] && exit 0
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.tessaro-ready" ]; then
  WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= wineboot --init >/dev/null 2>&1
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -w 2>/dev/null || WINEPREFIX="$prefix" wineserver -w
  touch "$prefix/.tessaro-ready"
fi
