#!/usr/bin/env bash
# Run torvik-cli against QEMU's emulated CD drives (IDE/ATAPI and virtio-scsi) inside a
# guest, and the same commands outside against the same images in software reading drives;
# the answers must agree: drive kinds, TOC, user-data sectors, folder listings, extracted files,
# the analysis of the disc and the sector dumps.
#
# usage: compare.sh TORVIK_CLI CACHE_DIR
set -euo pipefail
cli=$(readlink -f "$1")
cache=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two images with different contents, made by tools we did not write.
mkdir -p "$work/a/Photos/2024" "$work/a/Empty" "$work/b/Music"
head -c 300001 /dev/urandom > "$work/a/Photos/2024/beach.jpg"
printf 'hello from torvik\n' > "$work/a/README.TXT"
head -c 70000 /dev/urandom > "$work/a/A long file name with spaces.dat"
head -c 1234567 /dev/urandom > "$work/b/Music/track01.bin"
printf 'second disc\n' > "$work/b/notes.txt"
genisoimage -quiet -J -r -V TORVIK_A -o "$work/a.iso" "$work/a"
xorriso -abort_on FAILURE -outdev "$work/b.iso" -volid TORVIK_B -joliet on -map "$work/b" / >/dev/null 2>&1

# What to ask each drive that holds a disc. One section per drive; sections are compared as
# sets, so the order in which the guest finds its drives does not matter.
cat > "$work/per-drive.sh" <<'PERDRIVE'
per_drive() {
  L=$1
  echo "toc:"; torvik-cli toc "$L"
  echo "pvd: $(torvik-cli read "$L" 16 1 | sha256sum | cut -d' ' -f1)"
  echo "sectors: $(torvik-cli read "$L" 0 40 | sha256sum | cut -d' ' -f1)"
  echo "info:"; torvik-cli info "$L"
  echo "sector 16:"; torvik-cli sector "$L" 16
  echo "raw sector 16: $(torvik-cli sector "$L" 16 --raw | sha256sum | cut -d' ' -f1)"
  echo "ls /:"; torvik-cli ls "$L" / | cut -f1,2,4
  for d in $(torvik-cli ls "$L" / | awk -F'\t' '$1 == "Folder" {print $4}'); do
    echo "ls /$d:"; torvik-cli ls "$L" "/$d" | cut -f1,2,4
  done
  rm -rf ./x && mkdir -p ./x
  torvik-cli extract "$L" / "$PWD/x" --overwrite >/dev/null 2>&1 || echo "extract failed"
  echo "files:"; (cd ./x && find . -type f | sort | while read -r f; do echo "$(sha256sum < "$f" | cut -d' ' -f1) $f"; done)
}
PERDRIVE

# In the guest: every drive, then each one that holds a disc.
{
  cat "$work/per-drive.sh"
  cat <<'GUEST'
torvik-cli drives > /tmp/drives.txt 2>&1 || true
echo "==drives"
cut -f3,4 /tmp/drives.txt | sort
for L in $(awk -F'\t' '$4 != "none" && $2 ~ /QEMU/ {print $1}' /tmp/drives.txt | tr -d ':'); do
  echo "==drive"; per_drive "$L"
done
GUEST
} > "$work/guest-script.sh"

"$here/guest.sh" --cli "$cli" --cache "$cache" --script "$work/guest-script.sh" \
  --ide-cd "$work/a.iso" --scsi-cd "$work/b.iso" > "$work/guest.txt"

# Outside: the same questions to software reading drives holding the same images.
for img in a b; do
  echo "==drive"
  (
    export PATH="$work/bin:$PATH"
    mkdir -p "$work/bin"
    printf '#!/bin/sh\nexec %s --drive reader:%s "$@"\n' "$cli" "$work/$img.iso" > "$work/bin/torvik-cli"
    chmod +x "$work/bin/torvik-cli"
    cd "$work" && . "$work/per-drive.sh" && per_drive D
  )
done > "$work/host.txt"

# Compare the per-drive sections as sets.
split_sections() { awk -v out="$2" '/^==drive$/{n++; next} /^==drives$/{skip=1; next} /^==/{skip=0} n>0 {print > (out "." n)}' "$1"; }
split_sections "$work/guest.txt" "$work/g"
split_sections "$work/host.txt" "$work/h"
status=0
for h in "$work"/h.*; do
  found=0
  for g in "$work"/g.*; do
    [ -f "$g" ] && cmp -s "$h" "$g" && { found=1; rm -f "$g"; break; }
  done
  if [ $found = 0 ]; then
    echo "compare.sh: no guest drive answered like the software drive did for $(basename "$h"):" >&2
    cat "$h" >&2
    echo "--- guest said:" >&2
    cat "$work/guest.txt" >&2
    status=1
  fi
done
# The empty IDE drive must be listed as holding no disc.
grep -q "	none$" <(sed -n '/^==drives$/,/^==drive$/p' "$work/guest.txt") || {
  echo "compare.sh: the empty drive was not reported as 'none'" >&2; cat "$work/guest.txt" >&2; status=1; }
if [ -n "${VERBOSE:-}" ]; then echo "--- guest:"; cat "$work/guest.txt"; echo "--- software drives:"; cat "$work/host.txt"; fi
[ $status = 0 ] && echo "guest and software drives agree"
exit $status
