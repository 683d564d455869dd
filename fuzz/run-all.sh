#!/usr/bin/env bash
# Runs every built fuzz target for a while, each from its seed corpus in the
# tree. New inputs go to a scratch corpus (the tree keeps its few seeds);
# a finding stops that target and leaves its reproducer in <out>/artifacts.
#
#   fuzz/run-all.sh [-b build/fuzz] [-t seconds] [-j parallel] [-o out] [target...]
set -u
build=build/fuzz seconds=60 jobs=3 out=build/fuzz-runs
while getopts "b:t:j:o:" opt; do
  case $opt in
    b) build=$OPTARG ;; t) seconds=$OPTARG ;; j) jobs=$OPTARG ;; o) out=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/artifacts" "$out/logs"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in "$here"/*/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

run_one() {
  local target=$1 seeds exe
  seeds=$(ls -d "$here"/*/corpus/"$target" 2>/dev/null | head -1)
  exe=$(find "$build/fuzz" -type f -name "$target" -perm -u+x | head -1)
  if [ -z "$exe" ]; then echo "$target: not built"; return 1; fi
  mkdir -p "$out/corpus/$target"
  if "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$out/artifacts/$target-" "$out/corpus/$target" ${seeds:+"$seeds"} \
       >"$out/logs/$target.log" 2>&1; then
    echo "$target: clean ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$target.log" | grep -o '[0-9]*$') runs)"
  else
    echo "$target: FINDING, see $out/logs/$target.log"
    return 1
  fi
}

status=0
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
