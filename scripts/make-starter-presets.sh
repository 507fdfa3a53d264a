#!/usr/bin/env bash
# Writes the starter tone-curve presets curve/presets/NAME.acv from the
# points listed in curve/presets/starter-presets.txt.
# Usage: scripts/make-starter-presets.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
cli="${1:-build}/cli/silbrix-cli"
[[ -x "$cli" ]] || { echo "build silbrix-cli first ($cli is missing)" >&2; exit 1; }
while IFS= read -r line; do
  [[ -z "$line" || "$line" == \#* ]] && continue
  name="${line%%:*}"
  points="${line#*: }"
  "$cli" curve-file make "curve/presets/$name.acv" --points "$points" --overwrite
  echo "curve/presets/$name.acv"
done < curve/presets/starter-presets.txt
