#!/usr/bin/env bash
# A long live show (bench/long_show.mjs): starts a private PulseAudio server
# with the test null sinks, then runs the show for the minutes given. Build
# the program and the show tool first, without sanitizers for real figures:
#   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DORVI_BUILD_TESTS=ON
#   ninja -C build orvi orvi_show_fixture
# and run `npm ci` in tests/window once.
# Usage: bench/long_show.sh [build dir] [options of long_show.mjs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
for tool in orvi tests/orvi_show_fixture; do
  [[ -x $build/$tool ]] || { echo "build $build/$tool first" >&2; exit 1; }
done

"$root/bench/with_pulse.sh" node "$root/bench/long_show.mjs" "$@" "$build/orvi" "$build/tests/orvi_show_fixture"
