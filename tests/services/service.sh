#!/usr/bin/env bash
# Starts or stops one private service for the test run: a PulseAudio server
# with null sinks, a PipeWire stack (its own session bus, PipeWire,
# WirePlumber and the Pulse service) with null sinks, a JACK server on the
# dummy driver, or an Xvfb display. Everything lives under $ORVI_SERVICE_DIR;
# nothing touches the user's session.
set -euo pipefail
action=$1 service=$2
dir=${ORVI_SERVICE_DIR:?}/$service
mkdir -p "$dir"
pidfile=$dir/pid

stop() {  # the pids of $pidfile, one a line, the last started first
  [[ -f $pidfile ]] || return 0
  local pid
  for pid in $(tac "$pidfile"); do
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -f "$pidfile"
}

wait_for() {  # command... : retry for up to 10 s; a probe that hangs counts as a miss
  for _ in $(seq 100); do timeout 2 "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "service $service did not come up; log:" >&2
  cat "$dir/log" >&2 || true
  return 1
}

case $action in
  stop) stop; exit 0 ;;
  start) stop ;;
  *) echo "usage: $0 start|stop pulse|pipewire|jack|xvfb" >&2; exit 2 ;;
esac

case $service in
  pulse)
    export HOME=$dir XDG_RUNTIME_DIR=$dir
    rm -f "$dir/native"
    # No shared memory: forwarding a player's memfd blocks to a monitor
    # recorder trips an assertion in PulseAudio 16 when the player exits.
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
      --disable-shm=yes \
      -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
      -L "module-null-sink sink_name=vsink rate=48000 channels=2 norewinds=1" \
      -L "module-null-sink sink_name=vsink2 rate=44100 channels=2 norewinds=1" \
      -L "module-null-sink sink_name=vsink3 rate=48000 channels=2 norewinds=1" \
      >"$dir/log" 2>&1 &
    echo $! >"$pidfile"
    wait_for pactl list short sinks
    ;;
  pipewire)
    # Its own runtime folder (sockets: bus, pipewire-0, pulse/native),
    # configuration and home; no display, no user bus, no user server.
    run=$dir/run
    rm -rf "$run" "$dir/config" "$dir/home"
    mkdir -m 700 "$run"
    mkdir -p "$dir/config/wireplumber/main.lua.d" "$dir/config/wireplumber/bluetooth.lua.d" "$dir/home"
    # No hardware: the stack must not take a sound card, camera or
    # Bluetooth device from the user's own session.
    printf '%s\n' 'alsa_monitor.enabled = false' 'v4l2_monitor.enabled = false' \
      'libcamera_monitor.enabled = false' >"$dir/config/wireplumber/main.lua.d/51-orvi-test.lua"
    echo 'bluez_monitor.enabled = false' >"$dir/config/wireplumber/bluetooth.lua.d/51-orvi-test.lua"
    unset DISPLAY WAYLAND_DISPLAY PULSE_SERVER PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
    export XDG_RUNTIME_DIR=$run XDG_CONFIG_HOME=$dir/config HOME=$dir/home XDG_STATE_HOME=$dir/home/state
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$run/bus
    : >"$dir/log"
    dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile >>"$dir/log" 2>&1 &
    echo $! >"$pidfile"
    wait_for test -S "$run/bus"
    pipewire >>"$dir/log" 2>&1 &
    echo $! >>"$pidfile"
    wait_for test -S "$run/pipewire-0"
    wireplumber >>"$dir/log" 2>&1 &
    echo $! >>"$pidfile"
    pipewire-pulse >>"$dir/log" 2>&1 &
    echo $! >>"$pidfile"
    export PULSE_SERVER=unix:$run/pulse/native
    wait_for pactl info
    # The same null sinks as the PulseAudio server's, from the Pulse service.
    pactl load-module module-null-sink sink_name=vsink rate=48000 channels=2 >/dev/null
    pactl load-module module-null-sink sink_name=vsink2 rate=44100 channels=2 >/dev/null
    pactl load-module module-null-sink sink_name=vsink3 rate=48000 channels=2 >/dev/null
    wait_for sh -c 'pactl list short sinks | grep -q vsink3'
    ;;
  jack)
    jackd -n "${JACK_DEFAULT_SERVER:-orvi-test}" --no-realtime -d dummy -r 48000 -p 256 -C 2 -P 2 \
      >"$dir/log" 2>&1 &
    echo $! >"$pidfile"
    wait_for jack_lsp -s "${JACK_DEFAULT_SERVER:-orvi-test}"
    ;;
  xvfb)
    display=${DISPLAY:-:87}
    rm -f "/tmp/.X${display#:}-lock" "/tmp/.X11-unix/X${display#:}"
    Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >"$dir/log" 2>&1 &
    echo $! >"$pidfile"
    wait_for xdpyinfo -display "$display"
    ;;
  *) echo "unknown service $service" >&2; exit 2 ;;
esac
