#!/usr/bin/env bash
# The local store end to end through the command driver: transcriptions are
# added, listed, searched, edited, deleted and exported; a song gets its
# versions; settings and keybinds are written; then the files themselves are
# checked (database schema, CSV, the two JSON files).
#
# Usage: bash tests/shell/store_cli.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: store_cli.sh BUILD_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mirlo-store-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/xdg
data=$XDG_DATA_HOME/com.norvane.mirlo

source "$(dirname "${BASH_SOURCE[0]}")/check.bash"

# The driver's standard output holds only the answers (its log lines go to
# standard error). Song times are replaced by T.
answers() {
  timeout 120 "$BUILD/mirlo-invoke" "$@" 2>/dev/null |
    sed -E 's/"(created_at|updated_at)":1[0-9]{9}/"\1":T/g'
}

mapfile -t out < <(answers --save-path "$work/history.csv" <<'EOF'
add_transcription {"transcription":{"id":"t1","text":"first take, with \"quotes\"","created_at":1000,"audio_duration":2.5,"model":"tiny","source":"mic","language":"en","is_favorite":false}}
add_transcription {"transcription":{"id":"t2","text":"second melody idea","created_at":2000,"is_favorite":true}}
add_transcription {"transcription":["t3","third melody",86400000,null,null,null,null,null,null,null,null,0.5,null,false]}
add_transcription {"transcription":{"id":"t1","text":"again","created_at":1,"is_favorite":false}}
get_transcriptions {}
get_transcriptions {"query":"MELODY","limit":1}
get_transcriptions {"sortBy":"text; DROP TABLE transcriptions","sortOrder":"asc","limit":"2"}
update_transcription {"id":"t3","updates":{"text":"third, edited","is_favorite":true}}
get_transcription {"id":"t3"}
delete_transcription {"id":"t2"}
delete_transcription {"id":"t2"}
get_transcription_count {}
get_transcription_stats {}
export_transcriptions_csv {}
create_song {"input":{"title":"Untitled","code":""}}
update_song {"id":1,"input":{"code":"s(\"bd\")","title":"Beat","instruction":"add a kick","diff_json":"{\"lines\":[]}"}}
update_song {"id":9,"input":{"code":"","title":""}}
get_song_history {"songId":1}
set_settings {"settings":{"accentColor":"#ff0000","allowAnalytics":false,"allowSounds":true,"allowAutoUpdate":true,"allowNotifications":true,"notificationType":"system","showDockIcon":true,"showTrayIcon":true,"startMinimized":false,"quitOnWindowClose":false,"theme":"dark \"night\"","liveTranscriptionEnabled":true}}
set_settings {"settings":{"accentColor":"#ff0000"}}
set_keybind {"name":"micRecord","accelerator":"Ctrl+Shift+M"}
set_keybind {"name":"micrecord","accelerator":"x"}
get_keybinds {}
EOF
)

null_fields='"audio_file_path":null,"audio_duration":null,"audio_file_size":null,"audio_sample_rate":null,"audio_channels":null,"model":null,"source":null,"language":null'
t1='{"id":"t1","text":"first take, with \"quotes\"","created_at":1000,"audio_file_path":null,"audio_duration":2.5,"audio_file_size":null,"audio_sample_rate":null,"audio_channels":null,"model":"tiny","source":"mic","language":"en","confidence":null,"tags":null,"is_favorite":false}'
t2='{"id":"t2","text":"second melody idea","created_at":2000,'$null_fields',"confidence":null,"tags":null,"is_favorite":true}'
t3='{"id":"t3","text":"third melody","created_at":86400000,'$null_fields',"confidence":0.5,"tags":null,"is_favorite":false}'

check "add" '"t1"' "${out[0]}"
check "add" '"t2"' "${out[1]}"
check "add, array form" '"t3"' "${out[2]}"
check "add the same id" 'error: UNIQUE constraint failed: transcriptions.id' "${out[3]}"
check "list" "{\"total\":3,\"transcriptions\":[$t3,$t2,$t1]}" "${out[4]}"
check "search" "{\"total\":2,\"transcriptions\":[$t3]}" "${out[5]}"
check "refused argument" 'error: invalid args `limit` for command `get_transcriptions`: invalid type: string "2", expected i32' "${out[6]}"
check "edit" 'true' "${out[7]}"
check "edited" '{"id":"t3","text":"third, edited","created_at":86400000,'"$null_fields"',"confidence":0.5,"tags":null,"is_favorite":true}' "${out[8]}"
check "delete" 'true' "${out[9]}"
check "delete again" 'false' "${out[10]}"
check "count" '2' "${out[11]}"
check "stats" '{"total_words":6,"total_duration":2.5,"total_count":2}' "${out[12]}"
check "export" '{"success":true,"count":2,"cancelled":null,"error":null}' "${out[13]}"
check "create song" '{"id":1,"title":"Untitled","code":"","created_at":T,"updated_at":T}' "${out[14]}"
check "update song" '{"id":1,"title":"Beat","code":"s(\"bd\")","created_at":T,"updated_at":T}' "${out[15]}"
check "update missing song" 'error: Query returned no rows' "${out[16]}"
check "song history" '[{"id":1,"song_id":1,"code":"","instruction":null,"explanation":"Initial creation","title":"Untitled","created_at":T,"diff_json":null},{"id":2,"song_id":1,"code":"s(\"bd\")","instruction":"add a kick","explanation":null,"title":"Beat","created_at":T,"diff_json":"{\"lines\":[]}"}]' "${out[17]}"
check "set settings" 'null' "${out[18]}"
check "incomplete settings" 'error: invalid args `settings` for command `set_settings`: missing field `allowAnalytics`' "${out[19]}"
check "set keybind" 'null' "${out[20]}"
check "unknown keybind" 'error: Unknown keybind: micrecord' "${out[21]}"
check "keybinds" '{"quit":"CmdOrCtrl+Q","reset":"CmdOrCtrl+R","micRecord":"Ctrl+Shift+M"}' "${out[22]}"
check "answers" 23 "${#out[@]}"

# The files.
check "csv" 'ID,Text,Date Created,Duration (seconds),Model,Source,Language,Confidence,Favorite
t3,"third, edited",1970-01-02 00:00:00,,,,,0.50,Yes
t1,"first take, with ""quotes""",1970-01-01 00:00:01,2.50,tiny,mic,en,,No' "$(cat "$work/history.csv")"
check "csv ends with a line feed" '0a' "$(tail -c 1 "$work/history.csv" | od -An -tx1 | tr -d ' ')"

check "settings.json" '{
  "accentColor": "#ff0000",
  "allowAnalytics": false,
  "allowSounds": true,
  "allowAutoUpdate": true,
  "allowNotifications": true,
  "notificationType": "system",
  "showDockIcon": true,
  "showTrayIcon": true,
  "startMinimized": false,
  "quitOnWindowClose": false,
  "theme": "dark \"night\"",
  "liveTranscriptionEnabled": true
}' "$(cat "$data/settings.json")"
check "settings.json has no final line feed" '7d' "$(tail -c 1 "$data/settings.json" | od -An -tx1 | tr -d ' ')"
check "keybinds.json" '{
  "quit": "CmdOrCtrl+Q",
  "reset": "CmdOrCtrl+R",
  "micRecord": "Ctrl+Shift+M"
}' "$(cat "$data/keybinds.json")"
check "data folder" 'keybinds.json pipit.db settings.json' "$(ls -A "$data" | tr '\n' ' ' | sed 's/ $//')"

check "schema" 'CREATE TABLE transcriptions (
            id TEXT PRIMARY KEY,
            text TEXT NOT NULL,
            created_at INTEGER NOT NULL,
            audio_file_path TEXT,
            audio_duration REAL,
            audio_file_size INTEGER,
            audio_sample_rate INTEGER,
            audio_channels INTEGER,
            model TEXT,
            source TEXT,
            language TEXT,
            confidence REAL,
            tags TEXT,
            is_favorite INTEGER DEFAULT 0
        );
CREATE TABLE songs (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            title TEXT NOT NULL,
            code TEXT NOT NULL,
            created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL
        );
CREATE TABLE sqlite_sequence(name,seq);
CREATE TABLE song_history (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            song_id INTEGER NOT NULL,
            code TEXT NOT NULL,
            instruction TEXT,
            explanation TEXT,
            title TEXT NOT NULL,
            created_at INTEGER NOT NULL,
            diff_json TEXT,
            FOREIGN KEY (song_id) REFERENCES songs(id) ON DELETE CASCADE
        );
CREATE INDEX idx_transcriptions_created_at ON transcriptions(created_at);
CREATE INDEX idx_transcriptions_favorite ON transcriptions(is_favorite);
CREATE INDEX idx_songs_updated_at ON songs(updated_at);
CREATE INDEX idx_song_history_song_id ON song_history(song_id);' "$(sqlite3 "$data/pipit.db" .schema)"

# A dismissed dialog, a full disk, and the exit status of a single failing
# command.
mapfile -t out < <(answers --cancel export_transcriptions_csv)
check "dismissed export" '{"success":false,"count":null,"cancelled":true,"error":null}' "${out[-1]}"
before=$(cat "$work/history.csv")
status=0
last=$(timeout 120 "$BUILD/mirlo-invoke" --save-path /dev/full export_transcriptions_csv | tail -n 1) || status=$?
check "export to a full disk" 'error: Failed to write CSV: No space left on device' "$last"
check "exit status of a failed command" 1 "$status"
check "earlier export untouched" "$before" "$(cat "$work/history.csv")"

# Exporting over an earlier export on a disk that fills up part-way: the
# earlier file stays whole. Needs a small file system of its own (a tmpfs,
# which root may mount here); skipped where that cannot be had.
small=$work/small
mkdir -p "$small"
if mount -t tmpfs -o size=256k tmpfs "$small" 2>/dev/null; then
  trap 'umount "$small" 2>/dev/null || true; rm -rf "$work"' EXIT
  cp "$work/history.csv" "$small/history.csv"
  earlier=$(cat "$small/history.csv")
  big=$(head -c 40000 /dev/zero | tr '\0' 'w')
  {
    for i in $(seq 1 12); do
      echo "add_transcription {\"transcription\":{\"id\":\"big$i\",\"text\":\"$big\",\"created_at\":$i,\"is_favorite\":false}}"
    done
    echo 'export_transcriptions_csv {}'
  } > "$work/fill.txt"
  last=$(timeout 120 "$BUILD/mirlo-invoke" --save-path "$small/history.csv" < "$work/fill.txt" | tail -n 1) || true
  check "export to a disk that fills up" 'error: Failed to write CSV: No space left on device' "$last"
  check "earlier export on that disk untouched" "$earlier" "$(cat "$small/history.csv")"
  check "no partial file left on that disk" 'history.csv' "$(ls -A "$small")"
  umount "$small"
else
  echo "skip export to a disk that fills up (cannot mount a tmpfs here)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all store checks passed"
