#!/usr/bin/env bash
# The live page with 32 track cards on live audio at rate 60: starts a private
# PulseAudio server with the test null sinks, then runs bench/live_page.mjs,
# which starts its own Xvfb display and WebKitWebDriver. Build the program
# first (a Release build: cmake -DCMAKE_BUILD_TYPE=Release, ninja orvi) and
# run `npm ci` in tests/window once.
# Usage: bench/live_page.sh [build dir] [options of live_page.mjs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
[[ -x $build/orvi ]] || { echo "build $build/orvi first" >&2; exit 1; }

"$root/bench/with_pulse.sh" node "$root/bench/live_page.mjs" "$build/orvi" "$@"
