#!/usr/bin/env bash
# Runs a command beside a private PulseAudio server with the test null sinks
# (tests/services/service.sh), which it stops afterwards.
# Usage: bench/with_pulse.sh <command> [arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
export ORVI_SERVICE_DIR=$work/services
export PULSE_SERVER=unix:$ORVI_SERVICE_DIR/pulse/native
cleanup() {
  "$root/tests/services/service.sh" stop pulse || true
  rm -rf "$work"
}
trap cleanup EXIT
"$root/tests/services/service.sh" start pulse
"$@"
