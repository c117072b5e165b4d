#!/bin/sh
# Runs a command in network and mount namespaces of its own, for the tests
# of name resolution: only loopback, and resolver files of its own bound
# over /etc, so no query can leave the machine. The name server is
# 127.0.0.1 (a test keeps one there that never answers; five tries of 30 s
# each, so a lookup hangs far longer than any test), the hosts file names
# osc-target.test, and names are looked up in that file and then by DNS
# only (no caching daemon, no other service).
# Needs root; without it the command runs as it is, and the tests that need
# these namespaces skip.
if [ "$(id -u)" = 0 ] && unshare --net --mount --propagation private true 2>/dev/null; then
  exec unshare --net --mount --propagation private -- sh -c '
    set -e
    ip link set lo up
    dir=$(mktemp -d)
    printf "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n" >"$dir/resolv.conf"
    printf "127.0.0.1 localhost\n127.0.0.1 osc-target.test\n" >"$dir/hosts"
    printf "hosts: files dns\n" >"$dir/nsswitch.conf"
    for f in resolv.conf hosts nsswitch.conf; do mount --bind "$dir/$f" "/etc/$f"; done
    rm -rf "$dir"
    for d in /run/nscd /var/run/nscd; do
      if [ -d "$d" ]; then mount -t tmpfs none "$d"; fi
    done
    exec "$@"' own-resolver "$@"
fi
exec "$@"
