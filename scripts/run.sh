#!/usr/bin/env bash
# Starts the app; without a display it runs inside a virtual X server.
set -euo pipefail
bin=$1
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin"
fi
echo "[run] no display: starting under Xvfb"
exec xvfb-run -a -s "-screen 0 1440x900x24" "$bin"
