#!/usr/bin/env bash
# Install the Debian packages Torvik needs to build, run and test, only those missing.
set -euo pipefail
BUILD_PKGS="cmake ninja-build g++ clang pkg-config libgtest-dev libgmock-dev
  qt6-base-dev fonts-dejavu-core libmpg123-dev libsndfile1-dev libsoxr-dev libasound2-dev"
TEST_PKGS="genisoimage xorriso p7zip-full libarchive-tools udftools sox mp3val lame
  espeak-ng xvfb xauth libclang-rt-14-dev llvm qemu-system-x86 busybox-static cpio sg3-utils"
want="$BUILD_PKGS"
[ "${1:-}" = "--test" ] && want="$BUILD_PKGS $TEST_PKGS"
missing=()
for p in $want; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
