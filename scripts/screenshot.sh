#!/usr/bin/env bash
# Starts the program in a virtual display (Xvfb) and saves a screenshot of its window, to
# check the desktop window on a machine without a screen. Usage: scripts/screenshot.sh [out.png]
# (SKYVANE_EXE picks another build than build/skyvane.)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-skyvane-window.png}")
exe=$(realpath -m "${SKYVANE_EXE:-build/skyvane}")
[ -x "$exe" ] || { echo "build first: scripts/run.sh or cmake --build --preset default" >&2; exit 1; }

work=$(mktemp -d)
display=":$((90 + RANDOM % 9))"
cleanup() { kill "$app" "$xvfb" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x860x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
(cd "$work" && DISPLAY=$display PORT=${PORT:-18099} CONFIG_FILE="$work/config.yaml" exec "$exe") >"$work/log" 2>&1 &
app=$!
# The program logs when the window's page has loaded (up to WAIT seconds); a moment more lets
# it paint.
limit=$((SECONDS + ${WAIT:-60}))
until grep -q '界面已载入' "$work/log"; do
  if ! kill -0 "$app" 2>/dev/null || [ "$SECONDS" -ge "$limit" ]; then
    cat "$work/log" >&2
    echo "the window's page did not load" >&2
    exit 1
  fi
  sleep 0.2
done
sleep 1
ffmpeg -loglevel error -y -f x11grab -video_size 1280x860 -i "$display" -frames:v 1 "$out"
echo "screenshot: $out"
