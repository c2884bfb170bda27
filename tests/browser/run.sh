#!/usr/bin/env bash
# The player page in real browsers: headless chromium, then WebKitGTK (the
# web view the application embeds) inside a display, a session bus and a
# private sound server. Run from anywhere: bash tests/browser/run.sh
set -euo pipefail
cd "$(dirname "$0")"
node --test --test-concurrency=1 player.test.mjs
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
  bash -c 'source ../support/pulse.sh && pulse_start && trap pulse_stop EXIT && node --test webkit.test.mjs'
