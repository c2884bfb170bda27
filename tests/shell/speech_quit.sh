#!/usr/bin/env bash
# No child outlives the command driver, however it ends: a live transcriber,
# a player and a file transcription whose stand-ins each start a grandchild
# are all gone once the driver has ended by the end of its input, SIGTERM,
# SIGINT, SIGHUP or SIGKILL. The three quit signals end it both while a
# command runs and while it waits for its next input line. Standard output
# holds only answers and events (the log lines go to standard error), and a
# malformed sleep line is an error line.
#
# Usage: bash tests/shell/speech_quit.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: speech_quit.sh BUILD_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mirlo-quit-XXXXXX")
trap 'pgrep -f "$work/" | xargs -r kill -KILL 2>/dev/null || true; rm -rf "$work"' EXIT

case "$(uname -m)" in x86_64) arch=x64 ;; aarch64) arch=arm64 ;; *) arch=$(uname -m) ;; esac
bin=$work/res/resources/whisper/bin/linux-$arch
mkdir -p "$bin" "$work/res/resources/whisper/models" "$work/path"
echo model >"$work/res/resources/whisper/models/ggml-tiny.en-q5_0.bin"
# Stand-ins that start a grandchild, note both pids, and wait to be killed.
# The sleeps run under a name inside the work folder so they can be counted.
ln -s "$(command -v sleep)" "$work/path/mirlo-test-sleep"
for fake in "$bin/whisper-stream" "$bin/whisper-cli" "$work/path/paplay"; do
  printf '#!/bin/sh\n"%s" 1000 &\necho $! > "%s.grandchild"\necho $$ > "%s.pid"\necho "heard words"\nexec "%s" 1000\n' \
    "$work/path/mirlo-test-sleep" "$fake" "$fake" "$work/path/mirlo-test-sleep" >"$fake"
  chmod 755 "$fake"
done
# Only files inside the app data folder are played and transcribed.
sound=$work/data/com.norvane.mirlo/sound.wav
take=$work/data/com.norvane.mirlo/take.wav
mkdir -p "$(dirname "$sound")"
echo RIFF >"$sound"
echo RIFF >"$take"

left() { { pgrep -f "$work/" || true; } | wc -l; }

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# How the driver ends, and what it is doing then: "busy" while a file
# transcription runs, "idle" waiting for its next line with the live
# transcriber and the player still going.
for case in end-of-input TERM:busy INT:busy HUP:busy KILL:busy TERM:idle INT:idle HUP:idle; do
  how=${case%%:*}
  when=${case#*:}
  rm -f "$bin"/*.pid "$bin"/*.grandchild "$work/path"/*.pid "$work/path"/*.grandchild
  script=$work/script-$how-$when
  {
    echo "sleep soon"
    echo "start_live_stream {}"
    printf 'play_audio_file {"filePath":"%s"}\n' "$sound"
    if [ "$how" = end-of-input ]; then echo "sleep 300"; fi
  } >"$script"
  # A transcription that is still running when the driver ends.
  if [ "$when" = busy ]; then printf 'transcribe_file {"filePath":"%s"}\n' "$take" >>"$script"; fi
  fifo=$work/in-$how-$when
  mkfifo "$fifo"
  out_file=$work/out-$how-$when
  err_file=$work/err-$how-$when
  # Output to files, not pipes: a child left behind would hold a pipe open.
  PATH="$work/path:$PATH" XDG_DATA_HOME="$work/data" "$BUILD/mirlo-invoke" --resource-dir "$work/res" \
    <"$fifo" >"$out_file" 2>"$err_file" &
  driver=$!
  exec 3>"$fifo"
  cat "$script" >&3
  if [ "$how" = end-of-input ]; then
    exec 3>&-
  else
    for _ in $(seq 100); do
      if [ "$when" = busy ]; then
        [ -f "$bin/whisper-cli.grandchild" ] && [ -f "$work/path/paplay.grandchild" ] && [ -f "$bin/whisper-stream.grandchild" ] && break
      else
        # Both commands answered: the driver is back reading its input.
        [ -f "$work/path/paplay.grandchild" ] && [ -f "$bin/whisper-stream.grandchild" ] &&
          [ "$(grep -c '^null$' "$out_file")" = 2 ] && break
      fi
      sleep 0.1
    done
    kill -"$how" "$driver"
  fi
  # A driver that does not end is reported, not waited for without end.
  for _ in $(seq 100); do kill -0 "$driver" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$driver" 2>/dev/null; then
    fail "$case: the driver is still running after the signal"
    kill -KILL "$driver"
  fi
  wait "$driver" || true
  exec 3>&-
  for _ in $(seq 50); do [ "$(left)" = 0 ] && break; sleep 0.1; done
  n=$(left)
  echo "$case: children and grandchildren left: $n"
  [ "$n" = 0 ] || { fail "$case: left $(pgrep -af "$work/" | tr '\n' ';')"; pgrep -f "$work/" | xargs -r kill -KILL || true; }
  for fake in "$bin/whisper-stream" "$work/path/paplay"; do
    [ -f "$fake.pid" ] || fail "$case: $(basename "$fake") never started"
  done

  out=$(cat "$out_file")
  # Answers and events only: JSON values, "error: ..." and "event: ..." lines.
  if grep -vqE '^(null|event: .*|error: .*|".*"|\{.*\}|\[.*\]|true|false|[0-9.-]+)$' <<<"$out"; then
    fail "$case: standard output holds other lines: $(grep -vE '^(null|event: .*|error: .*)$' <<<"$out" | head -3)"
  fi
  grep -q '^\[database\] ' "$err_file" || fail "$case: the log lines are not on standard error"
  [ "$(sed -n 1p <<<"$out")" = "error: sleep needs a number of milliseconds: soon" ] ||
    fail "$case: the malformed sleep line answered $(sed -n 1p <<<"$out")"
  if [ "$how" = end-of-input ]; then
    [ "$(grep -c '^null$' <<<"$out")" = 2 ] || fail "both commands should answer null"
    grep -q '^event: whisper-stream-chunk {"text":"heard words"' <<<"$out" || fail "no chunk event"
  fi
done
[ $status = 0 ] && echo "PASS: no child or grandchild outlived the driver"
exit $status
