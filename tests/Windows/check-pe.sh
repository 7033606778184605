#!/bin/sh
# check-pe.sh <objdump> <program> <PE32|PE32+>: the program has the expected format and
# imports only libraries that come with the system (no C++ runtime, no winpthreads).
set -e
objdump="$1" program="$2" format="$3"
headers=$("$objdump" -p "$program")
magic=$(printf '%s\n' "$headers" | sed -n 's/^Magic[[:space:]]*[0-9a-f]*[[:space:]]*(\(.*\))$/\1/p')
if [ "$magic" != "$format" ]; then
  echo "$program: $magic, expected $format" >&2
  exit 1
fi
status=0
for dll in $(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
  case $(printf '%s' "$dll" | tr 'A-Z' 'a-z') in
    kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|winmm.dll|bcrypt.dll|msvcrt.dll|ole32.dll|opengl32.dll) ;;
    *) echo "$program imports $dll, which is not a system library" >&2; status=1 ;;
  esac
done
[ $status -eq 0 ] && echo "$program: $format, system libraries only"
exit $status
