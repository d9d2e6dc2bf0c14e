#!/usr/bin/env bash
# chip/flash.cmake's choice of the way to program the board, with stand-ins
# for st-flash and OpenOCD and directories for the board's USB drive.
set -uo pipefail
flash="$1/chip/flash.cmake"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
printf 'elf' >"$dir/corvane.elf"
printf 'bin' >"$dir/corvane.bin"
mkdir "$dir/stick" "$dir/board"
touch "$dir/board/MBED.HTM" "$dir/board/DETAILS.TXT"
# A stand-in programmer: notes that it ran, exits with $2.
tool() {
  printf '#!/bin/sh\necho "$0" >>"%s/ran"\nexit %s\n' "$dir" "$2" >"$dir/$1"
  chmod +x "$dir/$1"
}
tool st-ok 0
tool st-no-probe 2
tool ocd-ok 0
tool ocd-fails 1
failures=0
# check NAME EXIT TEXT EVIDENCE DRIVE [-D...]: runs flash.cmake with
# CORVANE_NUCLEO_DRIVE=DRIVE (none if empty) and the definitions; it must exit
# with EXIT (0 or 1), print TEXT, and leave EVIDENCE (a file, or the name of
# the stand-in that ran) unless that is empty.
check() {
  local name="$1" want="$2" text="$3" evidence="$4" drive="$5"
  shift 5
  rm -f "$dir/ran" "$dir/stick/corvane.bin" "$dir/board/corvane.bin"
  if [ -n "$drive" ]; then
    out="$(CORVANE_NUCLEO_DRIVE="$drive" cmake "$@" -DELF="$dir/corvane.elf" \
      -DBIN="$dir/corvane.bin" -P "$flash" 2>&1)"
  else
    out="$(env -u CORVANE_NUCLEO_DRIVE cmake "$@" -DELF="$dir/corvane.elf" \
      -DBIN="$dir/corvane.bin" -P "$flash" 2>&1)"
  fi
  rc=$?
  [ "$rc" -ne 0 ] && rc=1
  local ok=true
  [ "$rc" = "$want" ] || ok=false
  case "$out" in *"$text"*) ;; *) ok=false ;; esac
  if [ -n "$evidence" ] && [ ! -e "$evidence" ] && ! grep -qs "$evidence" "$dir/ran"; then
    ok=false
  fi
  if $ok; then
    echo "ok: $name"
  else
    echo "FAILED: $name (exit $rc)"
    echo "$out"
    failures=$((failures + 1))
  fi
}
check "a named drive comes first" 0 "copying" "$dir/board/corvane.bin" "$dir/board" \
  -DST_FLASH="$dir/st-ok"
if grep -qs st-ok "$dir/ran"; then
  echo "FAILED: st-flash ran although a drive was named"
  failures=$((failures + 1))
fi
check "a named drive that is not the board's is refused" 1 "is not the board's drive" "" \
  "$dir/stick" -DST_FLASH="$dir/st-ok"
if [ -e "$dir/stick/corvane.bin" ]; then
  echo "FAILED: the image went to a drive that is not the board's"
  failures=$((failures + 1))
fi
check "st-flash when no drive is named" 0 "st-ok --reset write" "st-ok" "" \
  -DST_FLASH="$dir/st-ok" -DOPENOCD="$dir/ocd-ok"
check "OpenOCD when st-flash finds no probe" 0 "trying the next way" "ocd-ok" "" \
  -DST_FLASH="$dir/st-no-probe" -DOPENOCD="$dir/ocd-ok"
check "nothing works: every reason given" 1 "st-flash failed; openocd failed" "" "" \
  -DST_FLASH="$dir/st-no-probe" -DOPENOCD="$dir/ocd-fails"
exit $((failures > 0))
