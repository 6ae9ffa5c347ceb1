#!/usr/bin/env bash
# Proves that a change leaves every written byte as it was: builds orvx at
# REV (default: main) in a scratch worktree, then codes the same inputs with
# that orvx and with this tree's (build/release), over every method and
# input format, strip counts, built-in and fitted tables, fields on and off,
# decodes each file to every output format, and compares the files byte for
# byte. Inputs are the bundled sample clips and a noisy clip made here (long
# codes), in YUY2, UYVY, RGB24 and RGB32 (with and without alpha).
#
#   scripts/same_streams.sh [REV]
#
# Prints one line per difference and a summary; exits 1 when any file
# differs or a run fails with one build and not the other.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rev=${1:-main}
work=$(mktemp -d /tmp/orvx-same.XXXXXX)
trap 'git -C "$root" worktree remove --force "$work/old" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

jobs=$(nproc)
cmake --preset release >/dev/null
cmake --build --preset release --target orvx -j "$jobs" >/dev/null
new=$root/build/release/tools/orvx/orvx

git -C "$root" worktree add --detach "$work/old" "$rev" >/dev/null 2>&1
(cd "$work/old" && cmake --preset release >/dev/null &&
   cmake --build --preset release --target orvx -j "$jobs" >/dev/null)
old=$work/old/build/release/tools/orvx/orvx

# Inputs: the samples as they are, UYVY and RGB32 made from them by byte
# moves only, and 6 frames of 256x96 YUY2 with noise on a ramp.
in=$work/in
mkdir -p "$in"
sample=$root/tools/orvx/sample
cp "$sample/sample_yuy2.avi" "$in/yuy2.avi"
cp "$sample/sample_rgb24.avi" "$in/rgb24.avi"
"$new" compress -q -m rgb-left "$in/rgb24.avi" "$work/rgb.avi"
"$new" decompress -q -F rgb32 "$work/rgb.avi" "$in/rgb32.avi"
python3 - "$in" <<'EOF'
import random, sys
d = sys.argv[1]
rnd = random.Random(1)
w, h, n = 256, 96, 6
frames = []
for f in range(n):
    row = bytearray()
    for y in range(h):
        for x in range(w * 2):
            v = (x + 2 * y + 3 * f) % 220 + 16 + int(rnd.gauss(0, 4))
            row.append(max(0, min(255, v)))
    frames.append(bytes(row))
open(f"{d}/noise.yuy2", "wb").write(b"".join(frames))
# UYVY: the same samples with the bytes of each pair swapped.
open(f"{d}/noise.uyvy", "wb").write(
    b"".join(bytes(fr[i ^ 1] for i in range(len(fr))) for fr in frames))
# BGRA of 128x96 from the same bytes (alpha kept as noise).
open(f"{d}/noise.bgra", "wb").write(b"".join(frames))
EOF

# The noisy clip as AVI as well, for the cases that need one.
"$new" compress -q -m left -s 256x96 -p yuy2 "$in/noise.yuy2" "$work/n.avi"
"$new" decompress -q -F yuy2 "$work/n.avi" "$in/noise_yuy2.avi"
"$new" compress -q -m rgb-left -s 128x96 -p bgra "$in/noise.bgra" "$work/n.avi" -f
"$new" decompress -q -F rgb24 "$work/n.avi" "$in/noise_rgb24.avi"

raw_yuy2="-s 256x96 -p yuy2"
raw_uyvy="-s 256x96 -p uyvy"
raw_bgra="-s 128x96 -p bgra"
cases=()
for t in 1 3 8; do
  for tables in builtin fitted; do
    for fields in on off; do
      opts="-t $t --tables=$tables --fields=$fields"
      # Fitted tables read the input twice, which orvx does for AVI input.
      raw=no
      [ "$tables" = builtin ] && raw=yes
      for m in left gradient median; do
        cases+=("yuy2.avi|$m|$opts" "noise_yuy2.avi|$m|$opts")
        [ $raw = no ] || cases+=("noise.yuy2|$m|$opts $raw_yuy2" "noise.uyvy|$m|$opts $raw_uyvy")
      done
      for m in rgb-left rgb-left-g rgb-gradient-g to-yuy2; do
        cases+=("rgb24.avi|$m|$opts" "rgb32.avi|$m|$opts" "noise_rgb24.avi|$m|$opts")
        [ $raw = no ] || cases+=("noise.bgra|$m|$opts $raw_bgra")
      done
      for m in rgb-left rgb-left-g rgb-gradient-g; do
        cases+=("rgb32.avi|$m|$opts --rgba")
        [ $raw = no ] || cases+=("noise.bgra|$m|$opts $raw_bgra --rgba")
      done
    done
  done
done

differ=0 compared=0 same=0 refused=0
# run NAME ARGS...: runs ARGS with both builds into old/NAME and new/NAME
# and compares status and bytes.
run() {
  local name=$1; shift
  local so=0 sn=0
  "$old" "${@//@OUT@/$work/old-out/$name}" >/dev/null 2>&1 || so=$?
  "$new" "${@//@OUT@/$work/new-out/$name}" >/dev/null 2>&1 || sn=$?
  compared=$((compared + 1))
  if [ "$so" != "$sn" ]; then
    echo "status differs ($so against $sn): $*"; differ=$((differ + 1)); return 1
  fi
  if [ "$so" != 0 ]; then refused=$((refused + 1)); return 1; fi
  if ! cmp -s "$work/old-out/$name" "$work/new-out/$name"; then
    echo "bytes differ: $*"; differ=$((differ + 1)); return 1
  fi
  same=$((same + 1))
}
mkdir -p "$work/old-out" "$work/new-out"
i=0
for c in "${cases[@]}"; do
  IFS='|' read -r file method opts <<<"$c"
  i=$((i + 1))
  # shellcheck disable=SC2086
  if ! run "c$i.avi" compress -q -f $opts -m "$method" "$in/$file" @OUT@; then
    echo "compress refused by both builds: $opts -m $method $file"; continue
  fi
  for fmt in yuy2 rgb24 rgb32 y4m; do
    run "c$i.$fmt" decompress -q -f -F "$fmt" "$work/new-out/c$i.avi" @OUT@ || true
  done
done
echo "$compared runs against $rev: $same files identical, $refused refused by both, $differ differ"
[ "$differ" = 0 ] && [ "$same" -gt 0 ]
