#!/usr/bin/env bash
# Boot a tiny Linux guest under QEMU (software emulation) with two emulated CD drives
# (IDE/ATAPI and virtio-scsi scsi-cd), run a command script in it and print what the
# script printed. torvik-cli and the shared libraries it needs are copied into the guest.
#
# usage: guest.sh --cli PATH --cache DIR --script FILE [--ide-cd IMG] [--scsi-cd IMG] [--put FILE]...
#                 [--program PATH]...   (another program for the guest's /bin, with its libraries)
set -euo pipefail

cli="" cache="" script="" ide="" scsi="" puts=() programs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --script) script=$2; shift 2 ;;
    --ide-cd) ide=$2; shift 2 ;;
    --scsi-cd) scsi=$2; shift 2 ;;
    --put) puts+=("$2"); shift 2 ;;
    --program) programs+=("$2"); shift 2 ;;
    *) echo "guest.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$cli" ] && [ -n "$cache" ] && [ -n "$script" ] || { echo "guest.sh: --cli, --cache and --script are needed" >&2; exit 2; }
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# The kernel: Debian's cloud kernel, unpacked (never installed).
kernel_root="$cache/kernel"
if [ ! -d "$kernel_root/boot" ]; then
  pkg=$(apt-cache depends linux-image-cloud-amd64 | awk '/Depends: linux-image-/{print $2; exit}')
  [ -n "$pkg" ] || { echo "guest.sh: no cloud kernel package found" >&2; exit 1; }
  (cd "$cache" && rm -f linux-image-*.deb && apt-get download "$pkg" >/dev/null 2>&1)
  rm -rf "$kernel_root.tmp" && dpkg-deb -x "$cache"/linux-image-*.deb "$kernel_root.tmp"
  mv "$kernel_root.tmp" "$kernel_root"
fi
vmlinuz=$(ls "$kernel_root"/boot/vmlinuz-* | head -n 1)
moddir=$(ls -d "$kernel_root"/lib/modules/* | head -n 1)

# The initramfs: busybox, the modules, torvik-cli with its libraries, the script.
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] && cp "$work/console.txt" "$KEEP"; rm -rf "$work"' EXIT
root="$work/root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules,root,data}
cp /bin/busybox "$root/bin/busybox"
modules="scsi_common scsi_mod cdrom sr_mod sg libata ata_piix virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_scsi"
for m in $modules; do
  f=$(find "$moddir" -name "$m.ko" | head -n 1)
  [ -n "$f" ] && cp "$f" "$root/lib/modules/"
done
copy_with_libs() {
  local file=$1 dest=$2
  mkdir -p "$(dirname "$root$dest")"
  cp "$file" "$root$dest"
  ldd "$file" | awk '/=> \//{print $3} /^[ \t]*\/[^ ]+ \(/{print $1}' | while read -r lib; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}
copy_with_libs "$cli" /bin/torvik-cli
for p in "${programs[@]}"; do copy_with_libs "$p" "/bin/$(basename "$p")"; done
for p in "${puts[@]}"; do cp "$p" "$root/data/"; done
cp "$script" "$root/script.sh"
cat > "$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in MODULES; do
  [ -f /lib/modules/$m.ko ] && insmod /lib/modules/$m.ko 2>/dev/null
done
# wait for the CD drives to show up
n=0
while [ $n -lt 50 ] && [ "$(ls /dev/sr* 2>/dev/null | wc -l)" -lt EXPECTED ]; do sleep 0.1; n=$((n+1)); done
export HOME=/root XDG_CONFIG_HOME=/tmp/config XDG_DATA_HOME=/tmp/share PATH=/bin
cd /tmp
echo; echo "===GUEST-BEGIN==="
sh /script.sh 2>&1
echo "===GUEST-END==="
poweroff -f
INIT
expected=2
[ -n "$ide" ] && expected=$((expected + 1))
[ -n "$scsi" ] && expected=$((expected + 1))
sed -i "s/MODULES/$modules/; s/EXPECTED/$expected/" "$root/init"
chmod +x "$root/init" "$root/bin/busybox"
(cd "$root" && find . | cpio -o -H newc 2>/dev/null | gzip -1) > "$work/initrd.gz"

# The kernel skips its check of the timer interrupt (no_timer_check): under software
# emulation on a busy host that check can fail and stop the boot with a panic.
args=(-M pc -m 768 -nographic -no-reboot -nic none -accel tcg
      -kernel "$vmlinuz" -initrd "$work/initrd.gz"
      -append "console=ttyS0 quiet loglevel=1 panic=-1 no_timer_check")
[ -n "$ide" ] && args+=(-drive "if=ide,index=0,media=cdrom,readonly=on,file=$ide")
# an empty IDE CD drive as well: the "no disc" case
args+=(-drive "if=ide,index=1,media=cdrom")
if [ -n "$scsi" ]; then
  args+=(-device virtio-scsi-pci,id=scsi0
         -drive "if=none,id=cd1,media=cdrom,readonly=on,file=$scsi"
         -device scsi-cd,drive=cd1,bus=scsi0.0)
fi
cp_console() { :; }
timeout 300 qemu-system-x86_64 "${args[@]}" </dev/null > "$work/console.txt" 2>&1 || true
if ! grep -q "===GUEST-END===" "$work/console.txt"; then
  echo "guest.sh: the guest did not finish; its console:" >&2
  tail -n 40 "$work/console.txt" >&2
  exit 1
fi
tr -d "\r" < "$work/console.txt" | sed -n "/^===GUEST-BEGIN===$/,/^===GUEST-END===$/p" | sed "1d;\$d"
