#!/usr/bin/env bash
# Runs every fuzz target in DIR from its committed seeds, the targets side by side (at most
# FUZZ_JOBS at a time, default one per core), and prints the executions of each.
#
#   run.sh DIR SECONDS        every target for SECONDS
#   run.sh DIR ci             every target for its CI budget (below)
#   run.sh DIR SECONDS merge  and then merge new inputs into fuzz/corpus/ (-merge=1)
#
# Without merge, new inputs go to a scratch folder so the seeds stay as committed.
set -euo pipefail
dir=$1
budget=$2
mode=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# CI budgets in seconds: each gives its target at least about 10,000 executions (seed
# replay included) even with every core of this 15-core machine busy, where the rates are
# a third of those on an idle one. A target's rate is its cost per input.
ci_seconds() {
  case $1 in
    fuzz_lad) echo 8 ;;
    fuzz_censored | fuzz_nonparametric) echo 7 ;;
    fuzz_binary) echo 6 ;;
    fuzz_condlogit) echo 4 ;;
    fuzz_truncated) echo 3 ;;
    *) echo 5 ;;
  esac
}

# Runs one target; its report goes to $scratch/NAME.report, its status to NAME.status.
run_target() {
  local target=$1 name seconds log
  name=$(basename "$target")
  seconds=$budget
  [ "$budget" = ci ] && seconds=$(ci_seconds "$name")
  log="$scratch/$name.log"
  mkdir -p "$scratch/$name" "$here/corpus/$name"
  if "$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
      -artifact_prefix="$scratch/$name-" \
      "$scratch/$name" "$here/corpus/$name" >"$log" 2>&1; then
    local runs
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "$name: $runs executions in ${seconds}s, no failure" >"$scratch/$name.report"
    if [ "$budget" = ci ] && [ "${runs//[0-9]/}" = "" ] && [ "$runs" -lt 10000 ]; then
      echo "  (fewer than the 10,000 executions the budget is set for: a loaded machine?)" \
        >>"$scratch/$name.report"
    fi
    if [ "$mode" = merge ]; then
      # Into the committed seeds go only the new inputs that reach a coverage edge they do
      # not (edges without hit counts, so that the seeds stay few).
      local before
      before=$(find "$here/corpus/$name" -type f | wc -l)
      if "$target" -merge=1 -use_counters=0 "$here/corpus/$name" "$scratch/$name" \
        >>"$log" 2>&1; then
        echo "  corpus: $before + $(($(find "$here/corpus/$name" -type f | wc -l) - before)) inputs" \
          >>"$scratch/$name.report"
      else
        echo "  merge FAILED" >>"$scratch/$name.report"
        echo 1 >"$scratch/$name.status"
        return
      fi
    fi
    echo 0 >"$scratch/$name.status"
  else
    {
      echo "$name: FAILED"
      grep -v '^#' "$log" | tail -40
      for a in "$scratch/$name"-*; do [ -e "$a" ] && { echo "input:"; base64 -w0 "$a"; echo; }; done
    } >"$scratch/$name.report"
    echo 1 >"$scratch/$name.status"
  fi
}

targets=()
for target in "$dir"/fuzz_*; do [ -x "$target" ] && targets+=("$target"); done
jobs_max=${FUZZ_JOBS:-$(nproc)}
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
  run_target "$target" &
done
wait

status=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  if [ -f "$scratch/$name.status" ]; then
    cat "$scratch/$name.report"
    [ "$(cat "$scratch/$name.status")" = 0 ] || status=1
  else
    echo "$name: did not finish"
    status=1
  fi
done
exit $status
