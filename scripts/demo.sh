#!/usr/bin/env bash
# Converts the bundled sample photo and prints where the result went.
set -euo pipefail
build=${1:-build}
out_dir=${SILBRIX_DEMO_OUT:-$build/demo}
mkdir -p "$out_dir"
"$build/cli/silbrix-cli" convert tests/data/ladybird.jpg --out-dir "$out_dir" --overwrite --quiet
echo "$(cd "$out_dir" && pwd)/ladybird_bw.jpg"
