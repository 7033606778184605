#!/bin/sh
# window-after-headless.sh <program> <window program> [args...]: runs the first program under
# wine without a display and, the moment it ends, the window program under a virtual X
# server, as ctest does with a suite followed by a window suite; fails if either fails.
set -e
here="$(dirname "$0")"
headless="$1"
shift
"$here/run-wine.sh" "$headless"
TESSARO_WINE_DISPLAY=1 exec "$here/../with-display.sh" "$here/run-wine.sh" "$@"
