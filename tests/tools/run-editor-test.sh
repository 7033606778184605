#!/bin/sh
# run-editor-test.sh RUN_EDITOR WORK: tools/run-editor.sh against stub editors on a virtual X
# server, with a short limit: one that never shows a window is given up by the clock, with
# what was waited for, how long, the log's last line and the variable for a longer limit;
# one that ends at once is reported with its status. Stubs and their output go into WORK.
set -u
script=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
failed=0
fail() {
    echo "FAIL: $1" >&2
    sed 's/^/    /' "$work/err" >&2
    failed=1
}

# run NAME LIMIT: runs the script on the stub NAME without a display; status in $status,
# seconds taken in $took, its error output in $work/err.
run() {
    begin=$(date +%s)
    env -u DISPLAY TESSARO_RUN_LIMIT="$2" TESSARO_LOG_FILE="$work/$1.log" \
        "$script" "$work/$1" "$work/$1.png" >"$work/out" 2>"$work/err"
    status=$?
    took=$(($(date +%s) - begin))
}

cat >"$work/no-window" <<'STUB'
#!/bin/sh
echo "Core initialized" >>"$TESSARO_LOG_FILE"
echo "stub: waiting for nothing" >>"$TESSARO_LOG_FILE"
echo "Vfs: failed to open Tessaro.cfg" >>"$TESSARO_LOG_FILE"
echo >>"$TESSARO_LOG_FILE"
echo "ATTENTION: default value of option vblank_mode overridden by environment" >&2
echo "stub: said on its own" >&2
exec sleep 300
STUB
cat >"$work/ends" <<'STUB'
#!/bin/sh
exit 3
STUB
chmod +x "$work/no-window" "$work/ends"

run no-window 2
[ "$status" = 1 ] || fail "a stub without a window: status $status, expected 1"
[ "$took" -lt 20 ] || fail "a stub without a window: given up after $took s, the limit was 2 s"
# The script's own wait: the limit at least, and no longer than the run took here (which
# also counts the script's start, slow on a busy machine).
waited=$(sed -n "s/.*the editor's window did not appear: waited \([0-9]*\) s, the limit being 2 s.*/\1/p" "$work/err")
[ -n "$waited" ] && [ "$waited" -ge 2 ] && [ "$waited" -le "$took" ] ||
    fail "what was waited for, how long, and the limit"
grep -q "the editor's log ends with: stub: waiting for nothing" "$work/err" ||
    fail "the log's last line, a missing configuration file passed over"
grep -q "stub: said on its own" "$work/err" || fail "the editor's own error output"
! grep -q "ATTENTION" "$work/err" || fail "the renderer's notice for the virtual server's setting"
grep -q "TESSARO_RUN_LIMIT=" "$work/err" || fail "the variable for a longer limit"
[ ! -e "$work/no-window.png" ] || fail "a screenshot was saved"

run ends 2
[ "$status" = 1 ] || fail "a stub that ends: status $status, expected 1"
grep -q "the editor ended (status 3) before its window appeared" "$work/err" || fail "the stub's end and status"

run no-window soon
[ "$status" = 2 ] || fail "a limit that is no number: status $status, expected 2"
grep -q "TESSARO_RUN_LIMIT must be a whole number of seconds" "$work/err" || fail "the limit that is no number"

[ "$failed" = 0 ] && echo "run-editor.sh: every case passed"
exit "$failed"
