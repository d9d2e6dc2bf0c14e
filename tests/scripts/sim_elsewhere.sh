#!/usr/bin/env bash
# scripts/sim run from another directory reads and writes the files it is
# given there, not in the repository; the image's own path, or --image
# alone, runs the repository's image.
set -euo pipefail
root="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cd "$dir"
printf 'at 0s a0 1\n' >mine.txt
"$root/scripts/sim" --time 1.2s --scenario mine.txt --events out.jsonl >console.txt 2>err.txt || {
  cat err.txt
  exit 1
}
fail() {
  echo "sim_elsewhere: $*"
  cat err.txt
  exit 1
}
[ "$(cat console.txt)" = "$(printf 'The analog input is :1000mv\r')" ] || fail "console: $(cat -A console.txt)"
grep -q '"kind":"console"' out.jsonl || fail "no event log in $dir"
[ ! -e "$root/out.jsonl" ] || fail "the event log went to the repository"
grep -q '^corvane-sim: simulated 1.200000 s' err.txt || fail "no summary"

# The image: by the path the docs give (not in this directory), or by --image
# alone; a file by that path here is the one taken.
image=build/nucleo-l152re/corvane.elf
for args in "--image $image" "--image" "--image=$image"; do
  # shellcheck disable=SC2086
  "$root/scripts/sim" $args --time 1.2s >console.txt 2>err.txt || fail "$args: exit $?"
  [ "$(cat console.txt)" = "$(printf 'The analog input is :1650mv\r')" ] || fail "$args: console: $(cat -A console.txt)"
  grep -q "^corvane-sim: simulated 1.200000 s" err.txt || fail "$args: no summary"
  grep -q "firmware     $root/$image on the emulated Cortex-M3" err.txt || fail "$args: not the repository's image"
done
grep -q "^scripts/sim: --image: no $image in $dir: running $root/$image\$" err.txt || fail "no note"
mkdir -p build/nucleo-l152re
echo "not an ELF" >"$image"
if "$root/scripts/sim" --image "$image" --time 1.2s >console.txt 2>err.txt; then fail "ran the repository's image"; fi
grep -q "^corvane-sim: --image: $image is not an ELF file" err.txt || fail "not the file here"
echo "sim_elsewhere: ok"
