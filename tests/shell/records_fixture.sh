#!/usr/bin/env bash
# Every record the native side sends the page, as the command driver writes
# it, against web/src/host/records.fixture.json: the interface's type check
# (web/src/host/records.test.ts) holds its record descriptions against that
# file, and this test holds the file against the native side. Each command is
# called so that every optional field is seen both filled and empty; the live
# stream's two events come from stand-in transcribers. Only the form of each
# answer is compared (its keys in order, each value's JSON type), so times,
# paths and the host's own error texts may differ from the stored ones.
#
# Usage: bash tests/shell/records_fixture.sh BUILD_DIR [--write]
#   --write stores the fresh answers as the fixture (after a change of a
#   record on the native side; then bring records.ts in line with it).
set -euo pipefail

BUILD=$(cd "${1:?usage: records_fixture.sh BUILD_DIR [--write]}" && pwd)
mode=${2:-check}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fixture=$here/../../web/src/host/records.fixture.json
work=$(mktemp -d "${TMPDIR:-/tmp}/mirlo-records-XXXXXX")
trap 'pgrep -f "$work/" | xargs -r kill -KILL 2>/dev/null || true; rm -rf "$work"' EXIT

case "$(uname -m)" in x86_64) arch=x64 ;; aarch64) arch=arm64 ;; *) arch=$(uname -m) ;; esac
bin=$work/res/resources/whisper/bin/linux-$arch
mkdir -p "$bin" "$work/res/resources/whisper/models" "$work/path" "$work/none"
echo model >"$work/res/resources/whisper/models/ggml-tiny.en-q5_0.bin"
# The transcribers hear two words; the stream then waits to be stopped.
printf '#!/bin/sh\necho "two words"\n' >"$bin/whisper-cli"
printf '#!/bin/sh\necho "two words"\nexec sleep 1000\n' >"$bin/whisper-stream"
# The permission probes: a microphone, no accessibility bus, a settings
# program that ends at once.
printf '#!/bin/sh\nexit 0\n' >"$work/path/pactl"
printf '#!/bin/sh\nexit 1\n' >"$work/path/gdbus"
printf '#!/bin/sh\nexit 0\n' >"$work/path/gnome-control-center"
chmod 755 "$bin"/* "$work/path"/*
data=$work/data/com.norvane.mirlo
mkdir -p "$data"
printf 'RIFF' >"$data/take.wav"
printf 'RIFF' >"$data/orphan.wav"

# Lines "NAME JSON" for the driver; every one must answer without an error.
cat >"$work/full" <<EOF
get_songs {}
create_song {"input":{"title":"Untitled","code":""}}
update_song {"id":1,"input":{"code":"s(\"bd\")","title":"Beat","instruction":"add a kick","explanation":"a kick on each beat","diff_json":"{\"lines\":[{\"lineNumber\":1,\"type\":\"added\"}]}"}}
update_song {"id":1,"input":{"code":"s(\"bd sd\")","title":"Beat"}}
get_song {"id":1}
get_song {"id":99}
get_songs {}
get_song_history {"songId":1}
add_transcription {"transcription":{"id":"t1","text":"add a kick","created_at":1000,"audio_file_path":"$data/take.wav","audio_duration":2.5,"audio_file_size":4,"audio_sample_rate":16000,"audio_channels":1,"model":"ggml-tiny.en-q5_0","source":"microphone","language":"en","confidence":0.5,"tags":"drums","is_favorite":true}}
add_transcription {"transcription":{"id":"t2","text":"slower","created_at":2000,"is_favorite":false}}
get_transcription {"id":"t1"}
get_transcription {"id":"t2"}
get_transcription {"id":"t9"}
get_transcriptions {}
update_transcription {"id":"t2","updates":{"tags":"tempo"}}
get_transcription_count {}
get_transcription_stats {}
export_transcriptions_csv {}
get_settings {}
set_settings {"settings":{"accentColor":"#6366f1","allowAnalytics":true,"allowSounds":true,"allowAutoUpdate":true,"allowNotifications":true,"notificationType":"system","showDockIcon":true,"showTrayIcon":true,"startMinimized":false,"quitOnWindowClose":false,"theme":"light","liveTranscriptionEnabled":false}}
get_keybinds {}
set_keybind {"name":"micRecord","accelerator":"Alt+N"}
check_microphone_permission {}
check_accessibility_permission {}
check_all_permissions {}
request_microphone_permission {}
request_accessibility_permission {}
open_microphone_settings {}
check_whisper_available {}
get_model_info {}
transcribe_file {"filePath":"$data/take.wav"}
check_stream_available {}
save_audio_to_temp {"filename":"a.wav","data":[1,2]}
stop_audio_playback {}
delete_transcription {"id":"t2"}
discard_recording {"filePath":"$data/orphan.wav"}
delete_song {"id":1}
EOF

# The other forms: the export cancelled and with nothing to export, the
# permission probes missing, the model absent, a stream that cannot start.
cat >"$work/cancelled" <<EOF
export_transcriptions_csv {}
EOF
cat >"$work/empty" <<EOF
export_transcriptions_csv {}
check_all_permissions {}
request_microphone_permission {}
get_model_info {}
EOF

run() {  # NAME PATH DATA_HOME DRIVER_OPTIONS...
  local name=$1 path=$2 home=$3
  shift 3
  timeout 120 env PATH="$path" XDG_DATA_HOME="$home" "$BUILD/mirlo-invoke" --resource-dir "$work/res" "$@" \
    <"$work/$name" >"$work/$name.out" 2>"$work/$name.err" || true
}
run full "$work/path:$PATH" "$work/data" --save-path "$work/history.csv"
run cancelled "$work/path:$PATH" "$work/data" --cancel
# No model, and a stream program that cannot be started.
rm "$work/res/resources/whisper/models/ggml-tiny.en-q5_0.bin"
run empty "$work/none" "$work/fresh"
echo model >"$work/res/resources/whisper/models/ggml-tiny.en-q5_0.bin"
# The live stream's events: the driver is fed through a pipe, and the stream
# is stopped once its event has been printed.
stream() {  # NAME EVENT
  local name=$1 event=$2
  mkfifo "$work/$name.in"
  timeout 120 env PATH="$work/path:$PATH" XDG_DATA_HOME="$work/data" "$BUILD/mirlo-invoke" \
    --resource-dir "$work/res" <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  local driver=$!
  exec 3>"$work/$name.in"
  echo "start_live_stream {}" >&3
  for _ in $(seq 600); do
    grep -q "^event: $event " "$work/$name.out" && break
    sleep 0.1
  done
  if [ "$name" = stream ]; then echo "stop_live_stream {}" >&3; fi
  exec 3>&-
  wait "$driver" || true
}
printf 'start_live_stream {}\nstop_live_stream {}\n' >"$work/stream"
stream stream whisper-stream-chunk
chmod 644 "$bin/whisper-stream"
printf 'start_live_stream {}\n' >"$work/refused"
stream refused whisper-stream-error

python3 - "$work" "$fixture" "$mode" <<'PY'
import json, sys

work, fixture, mode = sys.argv[1:4]
answers, events = {}, {}
for name, refused_ok in (("full", False), ("cancelled", False), ("empty", False), ("stream", False), ("refused", True)):
    commands = [l.split(" ", 1)[0] for l in open(f"{work}/{name}").read().splitlines() if l and not l.startswith("sleep ")]
    lines = open(f"{work}/{name}.out").read().splitlines()
    said = [l for l in lines if not l.startswith("event: ")]
    if len(said) != len(commands):
        sys.exit(f"FAIL {name}: {len(commands)} commands, {len(said)} answers:\n" + "\n".join(lines) +
                 "\n" + open(f"{work}/{name}.err").read()[-2000:])
    for command, line in zip(commands, said):
        if line.startswith("error: "):
            if refused_ok:
                continue
            sys.exit(f"FAIL {name}: {command} answered {line}")
        answers.setdefault(command, []).append(json.loads(line))
    for l in lines:
        if l.startswith("event: "):
            event, payload = l[len("event: "):].split(" ", 1)
            events.setdefault(event, [])
            if len(events[event]) < 2:
                events[event].append(json.loads(payload))
fresh = {"answers": answers, "events": events}
text = json.dumps(fresh, indent=2, ensure_ascii=False).replace(work, "/tmp/mirlo-records") + "\n"
fresh = json.loads(text)

def shape(v):
    if isinstance(v, dict):
        return [[k, shape(x)] for k, x in v.items()]
    if isinstance(v, list):
        return [shape(x) for x in v]
    return {bool: "boolean", int: "number", float: "number", str: "string", type(None): "null"}[type(v)]

if mode == "--write":
    open(fixture, "w").write(text)
    print(f"wrote {fixture}")
    sys.exit(0)
stored = json.load(open(fixture))
failures = 0
for group in ("answers", "events"):
    for name in sorted(set(fresh[group]) | set(stored[group])):
        a, b = shape(fresh[group].get(name)), shape(stored[group].get(name))
        if a == b:
            print(f"ok   {group} {name}")
        else:
            failures += 1
            print(f"FAIL {group} {name}\n  sent:   {json.dumps(fresh[group].get(name))}\n"
                  f"  stored: {json.dumps(stored[group].get(name))}")
if failures:
    print("The native side's records differ from web/src/host/records.fixture.json: run "
          "'bash tests/shell/records_fixture.sh BUILD_DIR --write', then bring web/src/host/records.ts in line "
          "(its type check reads the fixture).")
    sys.exit(1)
PY
