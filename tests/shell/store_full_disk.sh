#!/usr/bin/env bash
# A full disk under the data folder: the data folder lies on a 1 MiB tmpfs
# that is filled up after settings, keybinds, a song with a version,
# transcriptions and a CSV export were written. Every write command then
# answers its error text, and everything written before reads back unchanged;
# once space is freed the same writes succeed. Then a nearly full disk: the
# song commands at every amount of space left, a page at a time, either
# happen whole or not at all. Needs a tmpfs of its own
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

# A nearly full disk: room for the first statements of a song command but
# not for all of them. The space left grows a page at a time; at each step
# each song command (20 kB of code) either answers as done or answers an
# error and leaves the song tables exactly as they were, and every song's
# code, title and time are those of its newest version.
song_tables() {
  sqlite3 -readonly "$data/pipit.db" "
    SELECT * FROM songs ORDER BY id; SELECT * FROM song_history ORDER BY id;
    SELECT * FROM sqlite_sequence ORDER BY name;
    SELECT 'songs unlike their newest version: ' || COUNT(*) FROM songs s WHERE NOT EXISTS (
      SELECT 1 FROM song_history h WHERE h.id = (SELECT MAX(id) FROM song_history WHERE song_id = s.id)
        AND h.code = s.code AND h.title = s.title AND h.created_at = s.updated_at);"
}
leave_free() {  # KiB
  rm -f "$disk"/filler*
  dd if=/dev/zero of="$disk/slack" bs=1k count="$1" 2>/dev/null
  for bs in 64k 4k 1; do dd if=/dev/zero of="$disk/filler-$bs" bs=$bs 2>/dev/null || true; done
  rm -f "$disk/slack"
}
big=$(head -c 20000 /dev/zero | tr '\0' 'z')
# Songs to delete: the newest after the two the writes above made (spares
# made here, then those the sweep creates).
newest_spare() {
  sqlite3 -readonly "$data/pipit.db" "SELECT IFNULL(MAX(id), 0) FROM songs WHERE id > 2"
}
for i in 1 2 3 4; do echo "create_song {\"input\":{\"title\":\"spare $i\",\"code\":\"$big\"}}"; done | answers > "$work/spares.txt"
check "spare songs made" 0 "$(grep -c '^error: ' "$work/spares.txt" || true)"
check "songs match their newest version before the sweep" "songs unlike their newest version: 0" "$(song_tables | tail -n 1)"
declare -A first_done=()
errors=0 broken=0 streak=0
for kib in $(seq 0 4 400); do
  done_now=0
  for name in update_song create_song delete_song; do
    case $name in
      update_song) line="update_song {\"id\":1,\"input\":{\"code\":\"$kib $big\",\"title\":\"v$kib\",\"instruction\":\"grow\"}}" ;;
      create_song) line="create_song {\"input\":{\"title\":\"s$kib\",\"code\":\"$big\"}}" ;;
      delete_song) line="delete_song {\"id\":$(newest_spare)}" ;;
    esac
    leave_free "$kib"
    before=$(song_tables)
    answer=$(echo "$line" | answers | tail -n 1)
    after=$(song_tables)
    case $answer in
      "error: "?*)
        errors=$((errors + 1))
        if [ "$after" != "$before" ]; then
          broken=$((broken + 1))
          echo "FAIL $name with $kib KiB free answered ${answer:0:80} but changed the song tables"
          diff <(echo "$before") <(echo "$after") | cut -c1-200 | head -n 6 || true
          failures=$((failures + 1))
        fi ;;
      *)
        done_now=$((done_now + 1))
        [ -n "${first_done[$name]:-}" ] || first_done[$name]=$kib ;;
    esac
    if [ "${after##*$'\n'}" != "songs unlike their newest version: 0" ]; then
      broken=$((broken + 1))
      echo "FAIL $name with $kib KiB free left a song unlike its newest version (answered ${answer:0:80})"
      failures=$((failures + 1))
    fi
  done
  if [ "$done_now" -eq 3 ]; then streak=$((streak + 1)); else streak=0; fi
  [ "$streak" -lt 2 ] || break
done
rm -f "$disk"/filler*
check "the sweep reached room for every song command" 2 "$streak"
echo "figure: nearly full disk: free space 0 to $kib KiB by 4 KiB, $errors song commands refused, $broken left the songs changed or unlike their newest version; first done at update_song ${first_done[update_song]:-none}, create_song ${first_done[create_song]:-none}, delete_song ${first_done[delete_song]:-none} KiB"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all full-disk checks passed"
