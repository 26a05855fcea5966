#!/usr/bin/env bash
# Set up, build and start Torvik.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/app/torvik ]; then
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found. Start Torvik under a virtual display with:"
    echo "  xvfb-run -a build/app/torvik"
    exit 1
  fi
  exec build/app/torvik "$@"
fi
exec build/bin/torvik-cli drives
