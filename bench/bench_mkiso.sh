#!/usr/bin/env bash
# torvik-cli mkiso against genisoimage -J over the same tree of about 1 GB in 5,000 files,
# in the same run; prints both wall times and their ratio (target: at most 1.0).
# Usage: bench/bench_mkiso.sh [BUILD_DIR]   (BENCH_TREE=folder keeps the generated tree)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli="$build/bin/torvik-cli"
[ -x "$cli" ] || { echo "build torvik-cli first ($cli)" >&2; exit 1; }
command -v genisoimage >/dev/null || { echo "genisoimage is missing (scripts/deps.sh --test)" >&2; exit 1; }

tree=${BENCH_TREE:-${TMPDIR:-/tmp}/torvik-bench-mkiso-tree}
work=$(mktemp -d "${TMPDIR:-/tmp}/torvik-bench-mkiso.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ ! -f "$tree/.complete" ]; then
  echo "generating the tree in $tree ..." >&2
  rm -rf "$tree"
  python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(2026)
block = os.urandom(1 << 20)
total = 0
for i in range(5000):
    folder = os.path.join(root, "folder %02d" % (i % 50), "sub %d" % (i % 7))
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(1000, 400000)
    name = "file number %04d with a long name.dat" % i if i % 3 else "F%04d.BIN" % i
    with open(os.path.join(folder, name), "wb") as f:
        offset = rng.randrange(0, len(block) - size)
        f.write(block[offset:offset + size])
    total += size
open(os.path.join(root, ".complete"), "w").close()
print("%d files, %d bytes" % (5000, total), file=sys.stderr)
PY
fi
# Both tools read the same cached tree.
find "$tree" -type f -exec cat {} + > /dev/null

seconds() { date +%s.%N; }
run_best() {  # command... ; prints the best wall time of two runs
  local best=""
  for _ in 1 2; do
    local start end t
    start=$(seconds)
    "$@" > /dev/null 2>&1
    end=$(seconds)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

geniso=$(run_best genisoimage -quiet -J -o "$work/genisoimage.iso" "$tree")
torvik=$(run_best "$cli" mkiso "$tree" -o "$work/torvik.iso")
ratio=$(awk -v a="$torvik" -v b="$geniso" 'BEGIN { printf "%.3f", a / b }')
printf "image sizes: genisoimage %d bytes, torvik-cli %d bytes\n" \
  "$(stat -c %s "$work/genisoimage.iso")" "$(stat -c %s "$work/torvik.iso")"
printf "genisoimage -J: %.2f s\ntorvik-cli mkiso: %.2f s\nratio torvik/genisoimage: %.2f (target <= 1.0)\n" \
  "$geniso" "$torvik" "$ratio"
