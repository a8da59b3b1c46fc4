#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillo with the sample engine. Without a
# display it runs under Xvfb and saves a screenshot to build/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target bundle
app=build/Quillo.app/Contents/MacOS/quillo-desktop

if [ -n "${DISPLAY:-}" ]; then
  exec "$app"
fi

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; kill "$xvfb" 2>/dev/null' EXIT
export DISPLAY=$display
"$app" &
app_pid=$!
sleep "${SCREENSHOT_AFTER:-8}"
import -window root build/screenshot.png
echo "screenshot: build/screenshot.png (Quillo keeps running; Ctrl+C quits)"
wait "$app_pid"
