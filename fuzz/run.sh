#!/usr/bin/env bash
# Runs the three fuzz targets side by side for SECONDS each, starting from the
# committed seed corpora (fuzz/corpus/<target>, read only; new finds go to a
# temporary folder). Fails when any target finds a crash, a leak, undefined
# behaviour or a broken property; the input that did it is kept in
# BUILD_DIR/artifacts.
#   fuzz/run.sh BUILD_DIR SECONDS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
seconds=${2:?seconds}
work=$(mktemp -d /tmp/mirlo-fuzz-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"

# The page message's arguments are copied recursively: the length bound keeps
# the nesting depth within the stack.
declare -A max_len=([message]=4096 [settings]=4096 [stream]=4096)

pids=()
for t in message settings stream; do
  mkdir -p "$work/$t"
  dict=()
  [[ -f $here/$t.dict ]] && dict=(-dict="$here/$t.dict")
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz_$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=60 -rss_limit_mb=4096 \
      -print_final_stats=1 "${dict[@]}" -artifact_prefix="$build/artifacts/$t-" \
      "$work/$t" "$here/corpus/$t" > "$work/$t.log" 2>&1 &
  pids+=($!)
done

status=0
i=0
for t in message settings stream; do
  wait "${pids[$i]}"; rc=$?; i=$((i + 1))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
  cov=$(grep -o 'cov: [0-9]*' "$work/$t.log" | tail -1 | cut -d' ' -f2)
  corp=$(ls "$work/$t" | wc -l)
  grep '^figure: ' "$work/$t.log" || true
  echo "figure: fuzz $t: ${runs:-0} inputs in ${seconds}s, coverage ${cov:-0} edges, $corp new corpus entries, exit $rc"
  if ((rc != 0)); then
    status=1
    echo "fuzz $t FAILED; its log:"
    grep -v '^#[0-9]' "$work/$t.log" | tail -60
  fi
done
exit $status
