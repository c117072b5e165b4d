#!/usr/bin/env bash
# Sound-to-light latency at processing rates 44 and 60: starts a private
# PulseAudio server with null sinks, runs bench/audio_latency_bench against it
# and prints p50 and p95 in milliseconds. Usage: bench/audio_latency.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/audio_latency_bench
[[ -x $bench ]] || { echo "build $bench first (ninja -C $build audio_latency_bench)" >&2; exit 1; }

work=$(mktemp -d)
export ORVI_SERVICE_DIR=$work/services
export PULSE_SERVER=unix:$ORVI_SERVICE_DIR/pulse/native
cleanup() { "$root/tests/services/service.sh" stop pulse || true; rm -rf "$work"; }
trap cleanup EXIT
"$root/tests/services/service.sh" start pulse

"$bench" --benchmark_counters_tabular=true "${@:2}"
