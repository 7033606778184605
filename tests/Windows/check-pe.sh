#!/bin/sh
# check-pe.sh <objdump> <program> <PE32|PE32+> [stripped]: the program has the expected
# format (a PE32 program large-address-aware, so that it has 4 GiB of address space under
# 64-bit Windows) and imports only libraries that come with the system (no C++ runtime, no
# winpthreads), and it was built in the win32 thread model: no winpthreads linked in either
# (its symbols, or those of its debug file, hold no pthread_ function, and no winpthreads
# source path stands in it; a program whose symbols are gone fails). With "stripped" it
# carries no debug sections: its debug information is in <program>.debug beside it, which
# its debug link names.
set -e
objdump="$1" program="$2" format="$3" stripped="${4:-}"
headers=$("$objdump" -p "$program")
magic=$(printf '%s\n' "$headers" | sed -n 's/^Magic[[:space:]]*[0-9a-f]*[[:space:]]*(\(.*\))$/\1/p')
if [ "$magic" != "$format" ]; then
  echo "$program: $magic, expected $format" >&2
  exit 1
fi
status=0
if ! printf '%s\n' "$headers" | grep -qi '^[[:space:]]*large address aware'; then
  echo "$program is not large-address-aware" >&2
  status=1
fi
for dll in $(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
  case $(printf '%s' "$dll" | tr 'A-Z' 'a-z') in
    kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|winmm.dll|bcrypt.dll|msvcrt.dll|ole32.dll|opengl32.dll) ;;
    *) echo "$program imports $dll, which is not a system library" >&2; status=1 ;;
  esac
done
symbols="$program"
if [ "$stripped" = stripped ]; then
  sections=$("$objdump" -h "$program" | awk '$1 ~ /^[0-9]+$/ { print $2 }')
  if printf '%s\n' "$sections" | grep -q '^\.debug'; then
    echo "$program carries debug sections:" $(printf '%s\n' "$sections" | grep '^\.debug') >&2
    status=1
  fi
  link=$(mktemp)
  "${objdump%objdump}objcopy" --dump-section .gnu_debuglink="$link" "$program" /dev/null 2>/dev/null || true
  name=$(tr '\000' '\n' < "$link" | head -n 1)
  rm -f "$link"
  debug="$(dirname "$program")/$name"
  if [ "$name" != "$(basename "$program").debug" ]; then
    echo "$program: debug link '$name', expected $(basename "$program").debug" >&2
    status=1
  elif ! "$objdump" -h "$debug" 2>/dev/null | grep -q ' \.debug_info '; then
    echo "$debug holds no debug information" >&2
    status=1
  fi
  symbols="$debug"
fi
# The posix thread model links winpthreads in statically, so the imports cannot show it: its
# functions stand among the symbols (of the debug file for a stripped program), and a
# program without symbols cannot be judged by them. The source paths its assertions keep
# survive stripping.
listing=$("${objdump%objdump}nm" "$symbols" 2>/dev/null || true)
if ! printf '%s\n' "$listing" | awk '$2 ~ /^[Tt]$/ { n++ } END { exit n == 0 }'; then
  echo "$symbols holds no symbols, so its thread model cannot be told" >&2
  status=1
fi
threads=$(printf '%s\n' "$listing" | awk '$2 ~ /^[Tt]$/ && $3 ~ /^_?pthread_/ { print $3 }')
if [ -n "$threads" ]; then
  echo "$program holds winpthreads (the posix thread model), e.g." $(printf '%s\n' "$threads" | head -n 3) >&2
  status=1
elif LC_ALL=C grep -aq 'winpthreads/' "$program"; then
  echo "$program holds winpthreads (the posix thread model): its source paths stand in the program" >&2
  status=1
fi
[ $status -eq 0 ] && echo "$program: $format, large-address-aware, system libraries only, win32 threads${stripped:+, debug information in $(basename "$program").debug}"
exit $status
