#!/usr/bin/env bash
# Runs one libFuzzer target briefly: new inputs go to a scratch corpus in the
# build tree, the committed seeds are only read.
set -euo pipefail
fuzzer=$1 seeds=$2 scratch=$3 seconds=${4:-20}
mkdir -p "$scratch" "$seeds"
exec "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 "$scratch" "$seeds"
