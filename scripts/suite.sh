#!/usr/bin/env bash
# Runs one step of `make test` with its whole output kept in a log file, and
# prints one line for it: "ok" or "FAIL" with its time. A failing step's log
# is printed whole after its line, so the failure is on the screen and the
# rest stays in the log folder.
#
#   scripts/suite.sh LOG_DIR NAME COMMAND...   run a step
#   scripts/suite.sh LOG_DIR --verdict         one closing line; fails when a step failed
#
# A step that fails does not stop the ones after it (they are independent);
# the verdict at the end carries the failure to make.
set -uo pipefail
logs=${1:?log folder}
shift
mkdir -p "$logs"

if [[ ${1:-} == --verdict ]]; then
  if [[ -s $logs/failed ]]; then
    echo "test: FAILED: $(tr '\n' ' ' < "$logs/failed")(logs in $logs)"
    rm -f "$logs/failed"
    exit 1
  fi
  echo "test: all passed (logs in $logs)"
  exit 0
fi

name=${1:?step name}
shift
log=$logs/$name.log
start=$(date +%s)
"$@" > "$log" 2>&1
status=$?
took=$(( $(date +%s) - start ))
if (( status == 0 )); then
  printf '  ok    %-10s %4d s\n' "$name" "$took"
else
  printf '  FAIL  %-10s %4d s  (exit %d, %s)\n' "$name" "$took" "$status" "$log"
  echo "---- $log ----"
  cat "$log"
  echo "---- end of $log ----"
  echo "$name" >> "$logs/failed"
fi
exit 0
