#!/usr/bin/env bash
# Run one fuzz target for a fixed time: its kept inputs first (read only), then what it makes
# of them in a corpus folder of its own under WORK. A crash, leak, hang or sanitizer report
# leaves the input in WORK/findings and fails.
# usage: run_target.sh TARGET SECONDS WORK [KEPT_FOLDER]
set -euo pipefail
target=$1 seconds=$2 work=$3 kept=${4:-}
name=$(basename "$target")
corpus=$work/corpus/$name
findings=$work/findings
mkdir -p "$corpus" "$findings"
args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1
      -artifact_prefix="$findings/$name-")
if [ -n "$kept" ]; then
  exec "$target" "${args[@]}" "$corpus" "$kept"
fi
exec "$target" "${args[@]}" "$corpus"
