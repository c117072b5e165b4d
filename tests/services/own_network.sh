#!/bin/sh
# Runs a command in a network namespace of its own, with only loopback, up.
# The fixed Art-Net and sACN ports it binds are then its own: a DMX program
# on this machine (a node, a console, another ORVI) neither blocks them nor
# sees the test's traffic. What the command talks to over loopback must start
# inside too (a window test's driver, display and program all do). Sockets in
# the file system (PulseAudio, JACK) and shared memory still reach across.
# Making the namespace needs root; without it, or without the ip tool, the
# command runs on the machine's own network as before.
if unshare --net ip link set lo up 2>/dev/null; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' own-network "$@"
fi
exec "$@"
