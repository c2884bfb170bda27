#!/usr/bin/env bash
# Quitting leaves no child behind: a live transcriber and a player started
# through the command driver are gone once it has shut down.
#
# Usage: bash tests/shell/speech_quit.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: speech_quit.sh BUILD_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mirlo-quit-XXXXXX")
trap 'rm -rf "$work"' EXIT

case "$(uname -m)" in x86_64) arch=x64 ;; aarch64) arch=arm64 ;; *) arch=$(uname -m) ;; esac
bin=$work/res/resources/whisper/bin/linux-$arch
mkdir -p "$bin" "$work/res/resources/whisper/models" "$work/path"
echo model >"$work/res/resources/whisper/models/ggml-tiny.en-q5_0.bin"
# Stand-ins that note their pid and then wait to be killed.
for fake in "$bin/whisper-stream" "$work/path/paplay"; do
  printf '#!/bin/sh\necho $$ > "%s.pid"\necho "heard words"\nexec sleep 1000\n' "$fake" >"$fake"
  chmod 755 "$fake"
done
# Only files inside the app data folder are played.
sound=$work/data/com.norvane.mirlo/sound.wav
mkdir -p "$(dirname "$sound")"
echo RIFF >"$sound"

# Output to a file, not a pipe: a child left behind would hold a pipe open.
printf 'start_live_stream {}\nplay_audio_file {"filePath":"%s"}\nsleep 300\n' "$sound" |
  PATH="$work/path:$PATH" XDG_DATA_HOME="$work/data" "$BUILD/mirlo-invoke" --resource-dir "$work/res" \
    >"$work/out" 2>&1
out=$(cat "$work/out")
echo "$out"
[ "$(grep -c '^null$' <<<"$out")" = 2 ] || { echo "FAIL: both commands should answer null" >&2; exit 1; }
grep -q '^event: whisper-stream-chunk {"text":"heard words"' <<<"$out" || { echo "FAIL: no chunk event" >&2; exit 1; }

status=0
for fake in "$bin/whisper-stream" "$work/path/paplay"; do
  name=$(basename "$fake")
  [ -f "$fake.pid" ] || { echo "FAIL: $name never started" >&2; status=1; continue; }
  pid=$(cat "$fake.pid")
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: $name (pid $pid) outlived the application" >&2
    kill "$pid"
    status=1
  fi
done
[ $status = 0 ] && echo "PASS: no child outlived the application"
exit $status
