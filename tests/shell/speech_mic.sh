#!/usr/bin/env bash
# Records from a virtual microphone through the recorder plugin: starts a
# private PulseAudio, plays spoken words into its microphone and runs the
# recorder's tests against it.
#
# Usage: bash tests/shell/speech_mic.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: speech_mic.sh BUILD_DIR}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../support/pulse.sh
source "$HERE/../support/pulse.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/mirlo-mic-XXXXXX")
feeder=
cleanup() {
  if [ -n "$feeder" ]; then
    kill "$feeder" 2>/dev/null || true
    wait "$feeder" 2>/dev/null || true
  fi
  pulse_stop
  rm -rf "$work"
}
trap cleanup EXIT

pulse_start

# Half a minute of speech, longer than the tests record.
espeak-ng -w "$work/words.wav" "one two three four five six seven eight nine ten"
sox "$work/words.wav" "$work/feed.wav" repeat 8
paplay -d micfeed "$work/feed.wav" &
feeder=$!

MIRLO_PULSE=1 MIRLO_PULSE_FEED=1 "$BUILD/mirlo_desktop_tests" --gtest_filter='MicRecorder*' --gtest_brief=1
