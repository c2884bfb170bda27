#!/usr/bin/env bash
# Runs every benchmark and prints its figures. BUILD_DIR is the first argument.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
for b in "$BUILD_DIR"/bench/*; do
  [[ -x $b ]] || continue
  echo "== $(basename "$b")"
  "$b" || echo "(benchmark $(basename "$b") failed)"
done
echo "== startup_ipc"
MIRLO_BUILD_DIR=$PWD/$BUILD_DIR dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" node bench/startup_ipc.mjs 2>/dev/null
