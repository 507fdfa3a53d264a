#!/usr/bin/env bash
# Times whole commands on the same 24-megapixel photo beside peer tools, in one
# run, and prints each median with its ratio to the peer.
# Usage: bench/compare.sh BUILD_DIR    (needs: make bench installs the peers)
# SECTIONS="info files" (any of convert, info, files, filters) runs only those.
set -euo pipefail
build=$(cd "${1:-build-release}" && pwd)
cli="$build/cli/silbrix-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-5}
sections=" ${SECTIONS:-convert info files filters} "
want() { [[ $sections == *" $1 "* ]]; }

# The test photo: the bundled sample enlarged to 6000x4000, quality 90.
convert-im6.q16 tests/data/ladybird.jpg -resize '6000x4000!' -quality 90 "$work/in.jpg"
peers=../shared/peers
if [[ -f $peers/vipschain.c ]]; then
  gcc -O2 "$peers/vipschain.c" -o "$work/vipschain" $(pkg-config --cflags --libs vips) -lm
fi

if want convert; then
chain=()
if [[ -x $work/vipschain ]]; then
  chain=(-n vipschain "$work/vipschain $work/in.jpg $work/c.jpg" -n vipschain-local "$work/vipschain $work/in.jpg $work/c.jpg local")
fi
hyperfine --style basic --runs "$runs" --warmup 1 --export-json "$work/single.json" \
  -n silbrix "$cli convert $work/in.jpg -o $work/s.jpg --overwrite --quiet" \
  -n djpeg-cjpeg "sh -c 'djpeg $work/in.jpg | cjpeg -quality 90 > $work/f.jpg'" \
  -n vips-bw "vips colourspace $work/in.jpg $work/v.jpg[Q=90] b-w" \
  "${chain[@]}" \
  -n gm "gm convert $work/in.jpg -normalize -colorspace Gray -contrast $work/g.jpg" \
  -n imagemagick "convert-im6.q16 $work/in.jpg -auto-level -colorspace Gray -sigmoidal-contrast 3x50% $work/i.jpg" \
  >/dev/null

# 20 photos, two at a time, against the same through xargs -P 2 with vips.
mkdir -p "$work/batch" "$work/out-s" "$work/out-v"
for i in $(seq -w 1 20); do
  convert-im6.q16 tests/data/ladybird.jpg -resize '3000x2000!' -modulate 100,$((80 + 2 * 10#$i)) -quality 90 "$work/batch/p$i.jpg"
done
hyperfine --style basic --runs 3 --warmup 1 --export-json "$work/batch.json" \
  -n silbrix-batch "$cli convert $work/batch/*.jpg --out-dir $work/out-s --jobs 2 --overwrite --quiet" \
  -n vips-xargs "sh -c 'ls $work/batch/*.jpg | xargs -P 2 -I{} sh -c \"vips colourspace {} $work/out-v/\\\$(basename {})[Q=90] b-w\"'" \
  >/dev/null

python3 - "$work/single.json" "$work/batch.json" <<'PY'
import json, sys
for path in sys.argv[1:]:
    res = json.load(open(path))["results"]
    base = res[0]
    # On a shared machine the CPU time (user+sys, mean) is the steadier figure.
    cpu = lambda r: r['user'] + r['system']
    print(f"{'command':<18}{'median s':>10}{'ratio':>8}{'user+sys s':>12}{'cpu ratio':>10}   (ratio = silbrix / command)")
    for r in res:
        print(f"{r['command']:<18}{r['median']:>10.3f}{base['median'] / r['median']:>8.2f}{cpu(r):>12.3f}{cpu(base) / cpu(r):>10.2f}")
    print()
PY

echo "load: $(uptime)"

# Peak memory of one 24-megapixel conversion, in bytes per pixel.
/usr/bin/time -v "$cli" convert "$work/in.jpg" -o "$work/m.jpg" --overwrite --quiet 2>"$work/time.txt" || true
kb=$(awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' "$work/time.txt")
echo "peak memory of silbrix-cli convert on 6000x4000: $((kb / 1024)) MiB = $(python3 -c "print(round($kb * 1024 / 24e6, 1))") bytes/pixel"
fi

# info reads headers only: the same photo in every format info is asked
# about, beside vipsheader (which also reads headers only).
if want info; then
# The first pair is program start alone, which every info run pays too.
info=(-n "start" "$cli --version" -n "vipsheader-start" "vipsheader --version")
for f in jpg png tif ppm bmp tga webp heic; do
  [[ $f == jpg ]] || convert-im6.q16 "$work/in.jpg" "$work/in.$f"
  info+=(-n "info-$f" "$cli info $work/in.$f" -n "vipsheader-$f" "vipsheader $work/in.$f")
done
hyperfine -N --style basic --runs 10 --warmup 2 -i --export-json "$work/info.json" "${info[@]}" >/dev/null
python3 - "$work/info.json" <<'PY'
import json, sys
res = json.load(open(sys.argv[1]))["results"]
print(f"{'info on 6000x4000':<18}{'median ms':>10}{'user+sys ms':>12}{'vipsheader ms':>15}")
for ours, peer in zip(res[0::2], res[1::2]):
    cpu = (ours["user"] + ours["system"]) * 1000
    print(f"{ours['command']:<18}{ours['median'] * 1000:>10.1f}{cpu:>12.1f}{peer['median'] * 1000:>15.1f}")
print()
PY
fi

# Whole files through bw beside libvips' colourspace to black and white, same
# format in and out: the codecs' share of a command. CPU time (user+sys) is
# given too, since a shared machine stretches wall time.
if want files; then
files=()
for f in png ppm; do
  [[ -f $work/in.$f ]] || convert-im6.q16 "$work/in.jpg" "$work/in.$f"
  files+=(-n "bw-$f" "$cli bw $work/in.$f $work/out.$f --overwrite" -n "vips-$f" "vips colourspace $work/in.$f $work/vout.$f b-w")
done
hyperfine -N --style basic --runs "$runs" --warmup 1 --export-json "$work/files.json" "${files[@]}" >/dev/null
python3 - "$work/files.json" <<'PY'
import json, sys
res = json.load(open(sys.argv[1]))["results"]
print(f"{'bw on 6000x4000':<16}{'median s':>9}{'cpu s':>8}{'vips s':>8}{'vips cpu':>9}{'ratio':>7}{'cpu ratio':>10}")
for ours, peer in zip(res[0::2], res[1::2]):
    cpu = ours["user"] + ours["system"]
    pcpu = peer["user"] + peer["system"]
    print(f"{ours['command']:<16}{ours['median']:>9.3f}{cpu:>8.3f}{peer['median']:>8.3f}{pcpu:>9.3f}"
          f"{ours['median'] / peer['median']:>7.2f}{cpu / pcpu:>10.2f}")
print()
PY
fi

# The five filter commands of the optimize dialog as whole commands (read,
# filter at strength 5, write) on the same photo. bench_window_optimize sets
# the window's apply step beside the filtering part of the same commands.
if want filters; then
filters=()
for f in contrast depth equalize sharpen wallis; do
  filters+=(-n "filter-$f" "$cli filter $f $work/in.jpg $work/f-$f.jpg --strength 5 --overwrite")
done
hyperfine --style basic --runs 3 --warmup 1 --export-json "$work/filters.json" "${filters[@]}" >/dev/null
python3 - "$work/filters.json" <<'PY'
import json, sys
print(f"{'command':<18}{'median s':>10}")
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"{r['command']:<18}{r['median']:>10.3f}")
PY
fi
