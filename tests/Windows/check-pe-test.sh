#!/bin/sh
# check-pe-test.sh <objdump> <posix-model program> <win32-model program>: check-pe.sh tells
# the thread model whether or not the program keeps its symbols. A posix-model program is
# refused as built and stripped (by the winpthreads that survive stripping); a win32-model
# one passes as built, and is refused stripped, with no debug file to judge it by.
set -u
here=$(cd "$(dirname "$0")" && pwd)
objdump="$1" posix="$2" win32="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strip="${objdump%objdump}strip"
"$strip" -o "$work/posix.exe" "$posix" && "$strip" -o "$work/win32.exe" "$win32" || exit 1
failures=0
# expect <status> <text the output must hold> <program>
expect() {
  out=$("$here/check-pe.sh" "$objdump" "$3" PE32+ 2>&1)
  status=$?
  if [ $status -ne "$1" ] || ! printf '%s\n' "$out" | grep -q "$2"; then
    echo "FAIL $3: status $status, expected $1 with '$2'; it said: $out"
    failures=$((failures + 1))
  else
    echo "ok $3: $2"
  fi
}
expect 1 'holds winpthreads' "$posix"
expect 1 'holds winpthreads' "$work/posix.exe"
expect 0 'win32 threads' "$win32"
expect 1 'holds no symbols' "$work/win32.exe"
[ $failures -eq 0 ]
