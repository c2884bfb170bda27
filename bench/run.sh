#!/usr/bin/env bash
# Runs every benchmark; each prints the application's figure, its
# reference's and the ratio, and at the end one table of every figure that
# has a goal: the goal (its reference's figure from the same run, or a rule
# on it), this machine's value and the ratio to the goal (below 1 meets it).
#
#   bench/run.sh [BUILD_DIR [NAME...]]    (NAME: store_bench, player_reload,
#                                          play_cost, ...; without one, every
#                                          benchmark)
#
# The graphical ones need a display: without one, the whole run goes under
# Xvfb.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
only=("${@:2}")
for n in "${only[@]}"; do
  if [[ ! ( $n == *_bench && -x $BUILD_DIR/bench/$n ) && $n != ipc_bench && $n != emit_bench && $n != player_reload && $n != play_cost ]]; then
    echo "no benchmark named $n (in $BUILD_DIR/bench, or ipc_bench, emit_bench, player_reload, play_cost)" >&2
    exit 2
  fi
done
if [[ -z ${DISPLAY:-} ]]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT

# Whether the benchmark named $1 is to run.
wanted() {
  [[ ${#only[@]} -eq 0 ]] && return 0
  local n
  for n in "${only[@]}"; do [[ $n == "$1" ]] && return 0; done
  return 1
}

# Shows a benchmark's report and keeps its table rows.
report() {
  while IFS= read -r line; do
    if [[ $line == @row$'\t'* ]]; then
      printf '%s\n' "$line" >>"$rows"
    else
      printf '%s\n' "$line"
    fi
  done
}

for b in "$BUILD_DIR"/bench/*_bench; do
  [[ -x $b ]] && wanted "$(basename "$b")" || continue
  echo "== $(basename "$b")"
  { "$b" || echo "(benchmark $(basename "$b") failed)"; } | report
done
if wanted ipc_bench; then
  echo "== ipc_bench"
  { MIRLO_BUILD_DIR=$PWD/$BUILD_DIR node bench/ipc_bench.mjs 2>/dev/null || echo "(benchmark ipc_bench failed)"; } | report
fi
if wanted emit_bench; then
  echo "== emit_bench"
  { MIRLO_BUILD_DIR=$PWD/$BUILD_DIR node bench/emit_bench.mjs 2>/dev/null || echo "(benchmark emit_bench failed)"; } | report
fi
if wanted player_reload; then
  echo "== player_reload"
  { node bench/player_reload.mjs 2>/dev/null || echo "(benchmark player_reload failed)"; } | report
fi
if wanted play_cost; then
  echo "== play_cost"
  # Played through a private sound server, as a user's window plays.
  { MIRLO_BUILD_DIR=$PWD/$BUILD_DIR bash -c 'source tests/support/pulse.sh && pulse_start && trap pulse_stop EXIT && node bench/play_cost.mjs' 2>/dev/null ||
    echo "(benchmark play_cost failed)"; } | report
fi

echo
echo "== summary ($(nproc) cores, $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo), $(date -u +%Y-%m-%d))"
awk -F'\t' '
  BEGIN { printf "| %s | %s | %s | %s |\n|---|---|---|---|\n", "figure", "goal", "this machine", "ratio to goal" }
  { ratio = ($4 + 0 > 0) ? sprintf("%.2f", $5 / $4) : "-"
    printf "| %s | %s | %.1f %s | %s |\n", $2, $3, $5, $6, ratio }
' "$rows"
