# shellcheck shell=bash
# A private PulseAudio for tests: a speaker that goes nowhere and a virtual
# microphone that plays whatever is sent to the sink "micfeed".
#
#   source tests/support/pulse.sh
#   pulse_start        # exports PULSE_SERVER; "spk" and "vmic" are the defaults
#   paplay -d micfeed speech.wav &   # the microphone now hears speech.wav
#   ...
#   pulse_restart      # the server goes away and comes back on the same socket
#   pulse_stop
#
# The daemon lives in a folder of its own (socket, runtime and state files),
# so it never meets a user's sound server, and only the processes started
# here are stopped again, by their ids.

pulse_start() {
  PULSE_TEST_DIR=$(mktemp -d "${TMPDIR:-/tmp}/mirlo-pulse-XXXXXX")
  mkdir -p "$PULSE_TEST_DIR/run" "$PULSE_TEST_DIR/state"
  chmod 700 "$PULSE_TEST_DIR/run"
  export PULSE_RUNTIME_PATH=$PULSE_TEST_DIR/run
  export PULSE_STATE_PATH=$PULSE_TEST_DIR/state
  export PULSE_SERVER=unix:$PULSE_TEST_DIR/native
  export PULSE_TEST_DIR
  pulse_daemon || return 1

  # The first capture takes a while to go live; do it here, not in a test.
  timeout 5 parec -d vmic --latency-msec=20 2>/dev/null | head -c 32000 >/dev/null || true
}

# The daemon, its defaults and the silent streams, in the folder of
# pulse_start. The ids of the streams are kept in a file there, so that a
# restart from another shell (a test) is undone by pulse_stop as well.
pulse_daemon() {
  # -n: no default script; only what is loaded here exists.
  pulseaudio -n --daemonize=yes --exit-idle-time=-1 --use-pid-file=yes \
    --log-target="file:$PULSE_TEST_DIR/daemon.log" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$PULSE_TEST_DIR/native" \
    -L "module-null-sink sink_name=spk" \
    -L "module-null-sink sink_name=micfeed" \
    -L "module-remap-source source_name=vmic master=micfeed.monitor" \
    2>>"$PULSE_TEST_DIR/daemon.log" || {
    echo "pulse_start: the daemon did not start:" >&2
    cat "$PULSE_TEST_DIR/daemon.log" >&2
    return 1
  }
  local _
  for _ in $(seq 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl set-default-sink spk
  pactl set-default-source vmic

  # An idle null sink runs at a latency of about two seconds, which makes
  # recordings short: keep a silent low-latency stream in each.
  pacat --latency-msec=20 -d spk </dev/zero >/dev/null 2>&1 &
  echo $! >"$PULSE_TEST_DIR/keepalive.pids"
  pacat --latency-msec=20 -d micfeed </dev/zero >/dev/null 2>&1 &
  echo $! >>"$PULSE_TEST_DIR/keepalive.pids"
}

# Ends the daemon and its silent streams, leaving the folder: what a crash
# of the sound server looks like to its clients. pulse_daemon starts it again
# on the same socket.
pulse_kill() {
  local pid _
  if [ -f "$PULSE_TEST_DIR/keepalive.pids" ]; then
    for pid in $(cat "$PULSE_TEST_DIR/keepalive.pids"); do
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
    rm -f "$PULSE_TEST_DIR/keepalive.pids"
  fi
  if [ -f "$PULSE_TEST_DIR/run/pid" ]; then
    pid=$(cat "$PULSE_TEST_DIR/run/pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
}

pulse_restart() {
  pulse_kill
  pulse_daemon
}

pulse_stop() {
  if [ -n "${PULSE_TEST_DIR:-}" ]; then
    pulse_kill
    rm -rf "$PULSE_TEST_DIR"
  fi
  unset PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH PULSE_TEST_DIR
}
