#!/usr/bin/env bash
# Crash safety of the store: the command driver writes settings, keybinds,
# songs, song versions and transcriptions and is killed (SIGKILL) at a random
# moment, KILLS times in all over four data folders worked on side by side
# (the driver takes a second or more to start). After every kill the settings
# and keybinds files parse, the database passes its integrity check, every
# write answered as done is there, and every song is its newest version. After a clean start at the end no
# temporary file of a killed writer is left. The work is in store_crash.py.
#
# Usage: bash tests/shell/store_crash.sh BUILD_DIR [KILLS] [SEED]
set -euo pipefail
BUILD=$(cd "${1:?usage: store_crash.sh BUILD_DIR [KILLS] [SEED]}" && pwd)
exec python3 "$(dirname "$0")/store_crash.py" "$BUILD" "${2:-100}" "${3:-$RANDOM}"
