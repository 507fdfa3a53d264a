#!/usr/bin/env bash
# Runs every benchmark program of a release build, then the whole-command
# comparison. Usage: bench/run.sh BUILD_DIR
set -euo pipefail
build=${1:-build-release}
for b in "$build"/bench/bench_*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
if [[ -x bench/compare.sh ]]; then
  bash bench/compare.sh "$build"
fi
