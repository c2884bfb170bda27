#!/usr/bin/env bash
# Runs every benchmark; each prints the application's figure, its
# reference's and the ratio. BUILD_DIR is the first argument. The graphical
# ones need a display: without one, the whole run goes under Xvfb.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
if [[ -z ${DISPLAY:-} ]]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
for b in "$BUILD_DIR"/bench/*_bench; do
  [[ -x $b ]] || continue
  echo "== $(basename "$b")"
  "$b" || echo "(benchmark $(basename "$b") failed)"
done
echo "== ipc_bench"
MIRLO_BUILD_DIR=$PWD/$BUILD_DIR node bench/ipc_bench.mjs 2>/dev/null || echo "(benchmark ipc_bench failed)"
echo "== player_reload"
node bench/player_reload.mjs 2>/dev/null || echo "(benchmark player_reload failed)"
