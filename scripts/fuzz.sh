#!/usr/bin/env bash
# Runs every fuzz target of a build made with SILBRIX_BUILD_FUZZ=ON.
#   scripts/fuzz.sh BUILD            each target for $FUZZ_SECONDS (default 60)
#   scripts/fuzz.sh BUILD --ci       a fixed number of executions per target:
#                                    1e5 for our own parsers, 1e4 per decoder,
#                                    the confined decoders left out
# Seeds come from the build's fuzz_seeds; findings are left in BUILD/fuzz/
# as crash-* files and fail the run.
set -euo pipefail
build=$(cd "$1" && pwd)
mode=${2:-}
src=$(cd "$(dirname "$0")/.." && pwd)
work="$build/fuzz"
rm -rf "$work/seeds"
mkdir -p "$work/corpus" "$work/tmp"

own=(curve_file jpeg_quality detect heif_header update_info read_fax heif_coded_size)
decoders=(read_jpeg read_png read_tiff read_gif read_bmp read_pnm read_tga read_webp read_jp2 read_j2k
          read_heif read_avif read_raw read_pcx read_dcx read_ico read_wbmp read_dds read_psd read_dicom)
# Readers that decode in a confined child fork once per input: about ten
# executions a second under the sanitizers, and the child's coverage is
# not seen by the fuzzer. They run in the timed mode only, not in CI's.
confined=(read_jxr read_wmf read_emf)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$src/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TMPDIR="$work/tmp"
"$build/tests/fuzz/fuzz_seeds" "$work/seeds"

status=0
run() {
  local target=$1 runs=$2
  local corpus="$work/corpus/$target"
  mkdir -p "$corpus"
  # Our own parsers see small inputs (a curve file is under a kilobyte, the
  # sniffer looks at 4 KB), which keeps 1e5 executions short.
  local max_len=65536
  [[ $runs -ge 100000 ]] && max_len=4096
  local args=(-rss_limit_mb=2048 -timeout=20 -max_len=$max_len -print_final_stats=1
              -artifact_prefix="$work/$target-")
  case $target in jpeg_quality | read_jpeg) args+=(-dict="$src/tests/fuzz/jpeg.dict") ;; esac
  # CI runs one fixed seed, so a run that passed passes again on the same code.
  if [[ $mode == --ci ]]; then args+=(-runs="$runs" -seed=1); else args+=(-max_total_time="${FUZZ_SECONDS:-60}"); fi
  local seeds="$work/seeds/$target"
  [[ -d $seeds ]] || seeds=
  local log="$work/$target.log"
  local t0=$SECONDS
  if "$build/tests/fuzz/fuzz_$target" "${args[@]}" "$corpus" $seeds >"$log" 2>&1; then
    echo "fuzz_$target: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$') executions," \
         "$((SECONDS - t0)) s, no finding"
  else
    echo "fuzz_$target: FINDING (see $log)"
    grep -E "ERROR|SUMMARY|runtime error" "$log" | head -5
    status=1
  fi
}
for t in "${own[@]}"; do run "$t" 100000; done
for t in "${decoders[@]}"; do run "$t" 10000; done
if [[ $mode != --ci ]]; then
  for t in "${confined[@]}"; do run "$t" 10000; done
fi
exit $status
