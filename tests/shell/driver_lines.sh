#!/usr/bin/env bash
# Every answer of the command driver is one whole line, whatever bytes the
# input line held: control characters that an answer echoes (a NUL, a
# carriage return, an escape) are written as JSON escapes them, so no answer
# is cut short or runs into the next one. Arguments holding a raw NUL are
# not valid JSON, wherever the NUL stands.
#
# Usage: bash tests/shell/driver_lines.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: driver_lines.sh BUILD_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mirlo-lines-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/xdg

source "$(dirname "${BASH_SOURCE[0]}")/check.bash"

# Each input line (a printf format) and its answer. After each one the
# driver is asked to count the transcriptions, which must answer 0 on a
# line of its own.
inputs=(
  'get_songs {"a":"x\0y"}'
  'get_songs {}\0{"more":1}'
  'get_songs {"a":"x\ry"}'
  'get_songs {"a":"x\033[2Jy\177"}'
  'get\0songs {}'
  'get_songs\t {}'
  'sleep 1\0'
  'get_song {"id":"\\u0000\\u001f"}'
)
expected=(
  'error: arguments are not valid JSON: {"a":"x\u0000y"}'
  'error: arguments are not valid JSON: {}\u0000{"more":1}'
  'error: arguments are not valid JSON: {"a":"x\ry"}'
  'error: arguments are not valid JSON: {"a":"x\u001b[2Jy\u007f"}'
  'error: Command get\u0000songs not found'
  'error: Command get_songs\t not found'
  'error: sleep needs a number of milliseconds: 1\u0000'
  'error: invalid args `id` for command `get_song`: invalid type: string "\u0000\u001f", expected i64'
)

for i in "${!inputs[@]}"; do
  # shellcheck disable=SC2059
  printf "${inputs[$i]}\nget_transcription_count {}\n" >"$work/in-$i"
  timeout 60 "$BUILD/mirlo-invoke" <"$work/in-$i" >"$work/out-$i" 2>/dev/null || true
  mapfile -t out <"$work/out-$i"
  check "line $i: its answer" "${expected[$i]}" "${out[0]-}"
  check "line $i: the next answer on a line of its own" "0" "${out[1]-}"
  check "line $i: two lines, each ended" "2 lines, ends 0a" \
    "${#out[@]} lines, ends $(tail -c 1 "$work/out-$i" | od -An -tx1 | tr -d ' ')"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all driver line checks passed"
