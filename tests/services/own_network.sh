#!/bin/sh
# Runs a command in a network namespace of its own, with only loopback, up.
# The fixed Art-Net and sACN ports it binds are then its own: a DMX program
# on this machine (a node, a console, another ORVI) neither blocks them nor
# sees the test's traffic. What the command talks to over loopback must start
# inside too (a window test's driver, display and program all do). Sockets in
# the file system (PulseAudio, JACK) and shared memory still reach across.
#
# X displays get folders of their own too: in a new network namespace every
# Xvfb finds display 0 free (its abstract socket is private), so two such
# displays would share display 0's socket file and compiled keymap, and one
# starting while the other compiles fails.
#
# Making the namespaces needs root; without it, or without the ip tool, the
# command runs on the machine's own network as before.
if unshare --net --mount --propagation private ip link set lo up 2>/dev/null; then
  exec unshare --net --mount --propagation private -- sh -c '
    set -e
    ip link set lo up
    for d in /tmp/.X11-unix /var/lib/xkb; do
      mkdir -p "$d"
      mount -t tmpfs -o mode=1777 none "$d"
    done
    exec "$@"' own-network "$@"
fi
exec "$@"
