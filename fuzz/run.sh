#!/usr/bin/env bash
# Runs every fuzz target in DIR for SECONDS, starting from its committed seeds; new inputs go
# to a scratch folder so the seeds stay as committed. Prints the executions of each target.
set -euo pipefail
dir=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "$dir"/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "$scratch/$name" "$here/corpus/$name"
  log="$scratch/$name.log"
  if "$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
      -artifact_prefix="$scratch/$name-" \
      "$scratch/$name" "$here/corpus/$name" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "$name: $runs executions in ${seconds}s, no failure"
  else
    echo "$name: FAILED"
    grep -v '^#' "$log" | tail -40
    for a in "$scratch/$name"-*; do [ -e "$a" ] && { echo "input:"; base64 -w0 "$a"; echo; }; done
    status=1
  fi
done
exit $status
