#!/usr/bin/env bash
# Renders every window and dialog to PNG under a virtual X server:
#   scripts/screenshots.sh BUILD_DIR [OUT_DIR]
# Open each picture and look at it as a photographer would.
set -euo pipefail
build=${1:-build}
out=${2:-$build/screenshots}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/silbrix-screenshots" "$out" "$root/tests/data/ladybird.jpg"
echo "Screenshots in $out"
