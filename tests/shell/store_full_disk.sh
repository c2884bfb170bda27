#!/usr/bin/env bash
# A full disk under the data folder: the data folder lies on a 1 MiB tmpfs
# that is filled up after settings, keybinds, a song with a version,
# transcriptions and a CSV export were written. Every write command then
# answers its error text, and everything written before reads back unchanged;
# once space is freed the same writes succeed. Needs a tmpfs of its own
# (root may mount one here); skipped where that cannot be had.
#
# Usage: bash tests/shell/store_full_disk.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?usage: store_full_disk.sh BUILD_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mirlo-full-XXXXXX")
disk=$work/disk
mkdir -p "$disk"
if ! mount -t tmpfs -o size=1m tmpfs "$disk" 2>/dev/null; then
  echo "skip: cannot mount a tmpfs here"
  rm -rf "$work"
  exit 0
fi
trap 'umount "$disk" 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_DATA_HOME=$disk
data=$disk/com.norvane.mirlo
csv=$disk/history.csv

source "$(dirname "${BASH_SOURCE[0]}")/check.bash"

# The answers of a script, without the log lines.
answers() { timeout 120 "$BUILD/mirlo-invoke" --save-path "$csv" | grep -v '^\[[a-z_]*\] ' || true; }

settings() {  # accent colour
  echo "set_settings {\"settings\":{\"accentColor\":\"$1\",\"allowAnalytics\":false,\"allowSounds\":true,\"allowAutoUpdate\":true,\"allowNotifications\":true,\"notificationType\":\"system\",\"showDockIcon\":true,\"showTrayIcon\":true,\"startMinimized\":false,\"quitOnWindowClose\":false,\"theme\":\"dark\",\"liveTranscriptionEnabled\":true}}"
}

# Everything the store holds, as its readers answer it, and the export.
state() {
  answers <<'EOF'
get_settings {}
get_keybinds {}
get_songs {}
get_song_history {"songId":1}
get_transcriptions {"limit":1000}
get_transcription_stats {}
EOF
  cat "$csv"
}

{
  settings "#111111"
  echo 'set_keybind {"name":"micRecord","accelerator":"Alt+K"}'
  echo 'create_song {"input":{"title":"Before","code":"s(\"bd\")"}}'
  echo 'update_song {"id":1,"input":{"code":"s(\"bd sd\")","title":"Before","instruction":"add a snare"}}'
  for i in $(seq 1 20); do
    echo "add_transcription {\"transcription\":{\"id\":\"t$i\",\"text\":\"take number $i\",\"created_at\":$i,\"is_favorite\":false}}"
  done
  echo 'export_transcriptions_csv {}'
} | answers > "$work/setup.txt"
check "set-up writes succeed" 0 "$(grep -c '^error: ' "$work/setup.txt" || true)"
before=$(state)

# Fill the disk: whole pages first, then whatever is left.
dd if=/dev/zero of="$disk/filler" bs=64k 2>/dev/null || true
dd if=/dev/zero of="$disk/filler2" bs=1 2>/dev/null || true
echo "disk: $(df -k --output=avail "$disk" | tail -1 | tr -d ' ') KiB free"

# Each write command alone, so a refusal of one does not hide another.
writes=(
  "$(settings '#222222')"
  'set_keybind {"name":"quit","accelerator":"Ctrl+W"}'
  'create_song {"input":{"title":"After","code":"s(\"hh*8\")"}}'
  "update_song {\"id\":1,\"input\":{\"code\":\"s(\\\"$(head -c 20000 /dev/zero | tr '\0' 'x')\\\")\",\"title\":\"After\",\"instruction\":\"grow\"}}"
  "add_transcription {\"transcription\":{\"id\":\"after\",\"text\":\"$(head -c 20000 /dev/zero | tr '\0' 'y')\",\"created_at\":99,\"is_favorite\":false}}"
  'export_transcriptions_csv {}'
)
refused=0
for w in "${writes[@]}"; do
  name=${w%% *}
  answer=$(echo "$w" | answers | tail -n 1)
  case $answer in
    "error: "?*) refused=$((refused + 1)); echo "ok   $name refused: ${answer:0:120}" ;;
    *) echo "FAIL $name on a full disk answered: ${answer:0:120}"; failures=$((failures + 1)) ;;
  esac
done
after=$(state)
check "nothing written before is lost" "$before" "$after"
lost=$(diff <(echo "$before") <(echo "$after") | grep -c '^<' || true)
left=$(ls -A "$data" "$disk" | grep -c '\.tmp-' || true)
check "no temporary file left on the full disk" 0 "$left"

# Space again: the same writes go through.
rm -f "$disk/filler" "$disk/filler2"
recovered=0
for w in "${writes[@]}"; do
  answer=$(echo "$w" | answers | tail -n 1)
  case $answer in "error: "*) echo "FAIL ${w%% *} after space was freed: ${answer:0:120}"; failures=$((failures + 1)) ;;
    *) recovered=$((recovered + 1)) ;; esac
done
echo "figure: full disk: ${#writes[@]} write commands, $refused refused with an error text, $lost earlier lines lost, $left temporaries left, $recovered succeed once space is freed"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all full-disk checks passed"
