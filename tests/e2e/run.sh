#!/usr/bin/env bash
# Runs the end-to-end tests inside a display, a session bus and a private
# sound server: dbus-run-session -- xvfb-run -a bash tests/e2e/run.sh
set -euo pipefail
cd "$(dirname "$0")"
source ../support/pulse.sh
pulse_start
trap pulse_stop EXIT
node --test --test-concurrency=1 "$@"
