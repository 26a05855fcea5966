#!/usr/bin/env bash
# torvik-cli caps against QEMU's emulated CD drives (IDE/ATAPI and virtio-scsi) in a guest,
# judged by sg3-utils run on the same drives in the same guest: the capabilities page as
# sg_modes reads it and the features sg_get_config names must give the report's rows.
#
# usage: caps.sh TORVIK_CLI CACHE_DIR
set -euo pipefail
cli=$(readlink -f "$1")
cache=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool in sg_modes sg_get_config; do
  command -v "$tool" >/dev/null || { echo "caps.sh: $tool (sg3-utils) is missing" >&2; exit 1; }
done

mkdir -p "$work/a"
printf 'caps\n' > "$work/a/README.TXT"
genisoimage -quiet -J -o "$work/a.iso" "$work/a"

cat > "$work/guest-script.sh" <<'GUEST'
torvik-cli drives > /tmp/drives.txt 2>/dev/null || true
for L in $(awk -F'\t' '$2 ~ /QEMU/ {print $1}' /tmp/drives.txt); do
  echo "==caps"; torvik-cli caps "$L"
done
for d in /dev/sr*; do
  echo "==sg"
  echo "page:"; sg_modes -r -p 0x2a "$d" | od -An -tx1 -v
  echo "features:"; sg_get_config "$d"
done
GUEST

"$here/guest.sh" --cli "$cli" --cache "$cache" --script "$work/guest-script.sh" \
  --program "$(command -v sg_modes)" --program "$(command -v sg_get_config)" \
  --ide-cd "$work/a.iso" --scsi-cd "$work/a.iso" > "$work/guest.txt"

python3 - "$work/guest.txt" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
sections = re.split(r'^==', text, flags=re.M)[1:]
reports, expected = [], []
for section in sections:
    kind, _, body = section.partition('\n')
    if kind == 'caps':
        reports.append(body.rstrip('\n'))
        continue
    page_hex, _, features = body.partition('features:\n')
    data = bytes(int(b, 16) for b in page_hex.replace('page:', '').split())
    # MODE SENSE(10): 8-byte header, then the block descriptors, then the page.
    page = data[8 + int.from_bytes(data[6:8], 'big'):]
    assert page and page[0] & 0x3F == 0x2A, 'no capabilities page: %r' % data
    # sg_get_config prints each feature descriptor as "    <name> feature ..." lines;
    # the two DVD features by the names sg3-utils gives them.
    plus_rw = re.search(r'^\s*DVD\+RW feature', features, re.M) is not None
    minus_write = re.search(r'^\s*DVD-R/-RW write feature', features, re.M) is not None
    bit = lambda byte, n: 'Yes' if page[byte] >> n & 1 else 'No'
    yes = lambda flag: 'Yes' if flag else 'No'
    rows = [('', '<General Features>'), (bit(5, 4), 'C2_PointerSupport'), (bit(5, 1), 'CD_DAAccurate'),
            (bit(5, 0), 'CD_DA Supported'), (bit(5, 5), 'ISRC Support'), (bit(4, 4), 'Mode2Form1 Support'),
            (bit(4, 5), 'Mode2Form2 Support'), (bit(5, 3), 'R_W_DC Support'), (bit(5, 2), 'R_W Support'),
            (bit(5, 6), 'UPC Support'), ('', ''), ('', '<Read Features>'), (bit(2, 0), 'CD_R ReadSupport'),
            (bit(2, 1), 'CD_RW ReadSupport'), (yes(plus_rw), 'DVD+R READSupport'),
            (yes(plus_rw), 'DVD+RW READSupport'), (bit(2, 4), 'DVD-R READSupport'),
            (yes(minus_write), 'DVD-RW READSupport'), (bit(2, 5), 'DVD_RAM READSupport'),
            (bit(2, 3), 'DVD_ROM READSupport'), ('', ''), ('', '<Write Features>'),
            (bit(3, 0), 'CD_R WriteSupport'), (bit(3, 1), 'CD_RW WriteSupport'),
            (yes(plus_rw), 'DVD+R WRITESupport'), (yes(plus_rw), 'DVD+RW WRITESupport'),
            (bit(3, 4), 'DVD-R WRITESupport'), (yes(minus_write), 'DVD-RW WRITESupport'),
            (bit(3, 5), 'DVD_RAM WRITESupport')]
    expected.append('\n'.join('%s\t%s' % row for row in rows))
if len(expected) < 2 or sorted(reports) != sorted(expected):
    print('caps.sh: torvik-cli caps and sg3-utils disagree', file=sys.stderr)
    print(text, file=sys.stderr)
    sys.exit(1)
print('torvik-cli caps agrees with sg3-utils on %d drives' % len(reports))
PY
