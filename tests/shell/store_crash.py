"""Crash safety of the store (see store_crash.sh): BUILD_DIR KILLS SEED."""
import json, os, random, shutil, signal, sqlite3, subprocess, sys, tempfile, threading, time

build, kills, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
invoke = os.path.join(build, "mirlo-invoke")
LANES = 4
failures = []
lock = threading.Lock()
figures = {"kills": 0, "mid_run": 0, "answered": 0, "checked": 0, "temporaries_after_kill": 0, "left": 0}


def fail(text):
    with lock:
        failures.append(text)
        print("FAIL " + text, flush=True)


def add(key, n):
    with lock:
        figures[key] += n


def settings(seq):
    return {"accentColor": f"#{seq:06d}", "allowAnalytics": seq % 2 == 0, "allowSounds": True,
            "allowAutoUpdate": True, "allowNotifications": True, "notificationType": "system",
            "showDockIcon": True, "showTrayIcon": True, "startMinimized": False, "quitOnWindowClose": False,
            "theme": "dark", "liveTranscriptionEnabled": False}


def script_line(kind, seq):
    if kind == "settings":
        return "set_settings " + json.dumps({"settings": settings(seq)})
    if kind == "keybind":
        return "set_keybind " + json.dumps({"name": "micRecord", "accelerator": f"Alt+{seq}"})
    if kind == "song":
        return "create_song " + json.dumps({"input": {"title": f"song-{seq}", "code": "s(\"bd\")"}})
    if kind == "version":
        return "update_song " + json.dumps({"id": 1, "input": {"code": f"note({seq})", "title": "first",
                                                                "instruction": f"v-{seq}"}})
    return "add_transcription " + json.dumps({"transcription": {"id": f"t-{seq}", "text": f"take {seq}",
                                                                "created_at": seq, "is_favorite": False}})


def lane(n, runs):
    rng = random.Random(seed * 10 + n)
    work = tempfile.mkdtemp(prefix="mirlo-crash-")
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "xdg"))
    data = os.path.join(work, "xdg", "com.norvane.mirlo")

    def temporaries():
        return sorted(x for x in os.listdir(data) if ".tmp-" in x)

    # What was answered as done: the last settings and keybind write, and
    # every song, song version and transcription.
    done = {"settings": 0, "keybind": 0}
    songs, versions, transcriptions = {}, set(), set()
    seq = 0
    first = subprocess.run([invoke, "create_song", json.dumps({"input": {"title": "first", "code": ""}})],
                           env=env, capture_output=True, text=True)
    assert json.loads(first.stdout.strip().split("\n")[-1])["id"] == 1, first.stdout

    for k in range(runs):
        script, kinds = [], []
        for _ in range(300):
            seq += 1
            kind = ("settings", "keybind", "song", "version", "transcription")[seq % 5]
            script.append(script_line(kind, seq))
            kinds.append((kind, seq))
        path, out_path = os.path.join(work, "script.txt"), os.path.join(work, "out.txt")
        with open(path, "w") as f:
            f.write("\n".join(script) + "\n")
        with open(path) as stdin, open(out_path, "wb") as out:
            p = subprocess.Popen([invoke], stdin=stdin, stdout=out, stderr=subprocess.DEVNULL, env=env)
            # Mostly while writing; now and then while starting (opening the
            # database).
            if rng.random() < 0.15:
                time.sleep(rng.uniform(0, 1.5))
            else:
                until = time.monotonic() + 60
                while p.poll() is None and time.monotonic() < until and os.path.getsize(out_path) < 200:
                    time.sleep(0.01)
                time.sleep(rng.uniform(0, 0.4))
            finished = p.poll() is not None
            p.send_signal(signal.SIGKILL)
            p.wait()
        add("kills", 1)
        add("mid_run", 0 if finished else 1)
        raw = open(out_path, "rb").read().decode("utf-8", "replace")
        # Only whole lines count: the kill may cut the last one.
        answers = [l for l in raw.split("\n")[:-1] if not l.startswith("[") and not l.startswith("event: ")]
        add("answered", len(answers))
        for (kind, s), answer in zip(kinds, answers):
            if answer.startswith("error: "):
                fail(f"lane {n} run {k}: {kind} {s} answered {answer}")
            elif kind in done:
                done[kind] = s
            elif kind == "song":
                songs[json.loads(answer)["id"]] = f"song-{s}"
            elif kind == "version":
                versions.add(f"v-{s}")
            else:
                transcriptions.add(f"t-{s}")

        add("temporaries_after_kill", len(temporaries()))
        checked = 0
        # The files parse, and hold the last answered write or a later one.
        for name, key, kind, value_of in (("settings.json", "accentColor", "settings", lambda v: int(v[1:])),
                                          ("keybinds.json", "micRecord", "keybind", lambda v: int(v[4:]))):
            path = os.path.join(data, name)
            if not done[kind] and not os.path.exists(path):
                continue
            try:
                value = json.load(open(path))[key]
            except Exception as e:
                fail(f"lane {n} run {k}: {name} does not parse: {e!r}")
                continue
            if value_of(value) < done[kind]:
                fail(f"lane {n} run {k}: {name} holds {value}, but write {done[kind]} was answered")
            checked += 1
        db = sqlite3.connect(os.path.join(data, "pipit.db"))
        integrity = db.execute("PRAGMA integrity_check").fetchone()[0]
        if integrity != "ok":
            fail(f"lane {n} run {k}: integrity_check answered {integrity}")
        have_songs = dict(db.execute("SELECT id, title FROM songs"))
        have_versions = {r[0] for r in db.execute("SELECT instruction FROM song_history")}
        have_transcriptions = {r[0] for r in db.execute("SELECT id FROM transcriptions")}
        # A song command happens whole: no song without its version, none
        # whose code and title are not those of its newest version.
        unlike = db.execute("""
            SELECT COUNT(*) FROM songs s WHERE NOT EXISTS (
              SELECT 1 FROM song_history h WHERE h.id = (SELECT MAX(id) FROM song_history WHERE song_id = s.id)
                AND h.code = s.code AND h.title = s.title AND h.created_at = s.updated_at)""").fetchone()[0]
        if unlike:
            fail(f"lane {n} run {k}: {unlike} song(s) unlike their newest version")
        db.close()
        for sid, title in songs.items():
            if have_songs.get(sid) != title:
                fail(f"lane {n} run {k}: answered song {sid} {title} is missing")
        if missing := versions - have_versions:
            fail(f"lane {n} run {k}: answered versions missing: {sorted(missing)[:5]}")
        if missing := transcriptions - have_transcriptions:
            fail(f"lane {n} run {k}: answered transcriptions missing: {sorted(missing)[:5]}")
        add("checked", checked + len(songs) + len(versions) + len(transcriptions))
        if len(failures) > 20:
            break

    # A clean start and a write of each file: nothing a killed writer left
    # behind remains.
    subprocess.run([invoke], input="set_settings " + json.dumps({"settings": settings(0)}) +
                   "\nset_keybind {\"name\":\"quit\",\"accelerator\":\"Ctrl+Q\"}\n",
                   env=env, capture_output=True, text=True, check=True)
    left = temporaries()
    add("left", len(left))
    if left:
        print(f"lane {n}: temporary files left after a clean start: {left[:3]}", flush=True)
    shutil.rmtree(work, ignore_errors=True)


started = time.monotonic()
threads = [threading.Thread(target=lane, args=(n, kills // LANES + (n < kills % LANES))) for n in range(LANES)]
for t in threads:
    t.start()
for t in threads:
    t.join()
f = figures
print(f"figure: store crash: {f['kills']} kills (seed {seed}), {f['mid_run']} mid-run, {f['answered']} writes answered, "
      f"{f['checked']} answered-write checks, {f['temporaries_after_kill']} temporaries seen after kills, "
      f"{f['left']} temporaries left after a clean start, {time.monotonic() - started:.1f}s")
# A killed writer's temporary files are removed by the next start.
if f["left"]:
    fail(f"{f['left']} temporary files left after a clean start")
if f["mid_run"] * 2 < f["kills"]:
    fail("most runs ended before the kill: the scripts are too short")
if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("all crash checks passed")
