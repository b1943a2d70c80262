#!/usr/bin/env bash
# Throughput of the live stream relay (/api/v1/live/stream) against curl fetching the same
# stream straight from the origin, in the same run. The room is resolved by the test suite's
# fake node bridge, whose "stream" answer points at a local file server. See bench/README.md.
#
#   bench/live_relay.sh                         # build (bench preset), then measure
#   SKIP_BUILD=1 SKYVANE_BIN=build/skyvane bench/live_relay.sh
#   SIZE_MB=512 ROUNDS=5 bench/live_relay.sh
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SIZE_MB=${SIZE_MB:-256}
ROUNDS=${ROUNDS:-5}
BIN=${SKYVANE_BIN:-$ROOT/build-bench/skyvane}
case "$BIN" in /*) ;; *) BIN="$ROOT/$BIN" ;; esac

command -v go >/dev/null || { echo "needs go (golang-go) for the stream origin" >&2; exit 1; }
NODE=$(command -v node) || { echo "needs node for the fake bridge" >&2; exit 1; }
if [ -z "${SKIP_BUILD:-}" ]; then
  echo "building our program (cmake --preset bench) ..." >&2
  (cd "$ROOT" && cmake --preset bench >/dev/null && cmake --build --preset bench --target skyvane -j2 >/dev/null)
fi
[ -x "$BIN" ] || { echo "no binary at $BIN" >&2; exit 1; }

WORK=$(mktemp -d /tmp/skyvane-relay-bench.XXXXXX)
PIDS=()
# shellcheck source=lib.sh
. "$ROOT/bench/lib.sh"
trap cleanup EXIT

echo "building the stream origin and a ${SIZE_MB} MB stream file ..." >&2
GO111MODULE=off GOCACHE="$WORK/gocache" go build -o "$WORK/media_origin" "$ROOT/bench/media_origin/main.go"
mkdir -p "$WORK/media" "$WORK/ours"
# The relay copies bytes without looking at them, so random bytes stand in for FLV tags.
head -c "$((SIZE_MB << 20))" /dev/urandom >"$WORK/media/stream.flv"

ORIGIN_PORT=$(free_port)
(PORT=$ORIGIN_PORT DIR="$WORK/media" exec "$WORK/media_origin" >/dev/null 2>&1) &
PIDS+=("$!")
DIRECT="http://127.0.0.1:$ORIGIN_PORT/stream.flv"

# The fake bridge answers every room with the local stream.
cat >"$WORK/scenario.json" <<JSON
{"recordRequests": false, "log": "$WORK/bridge-log.jsonl", "answers": {
  "info": {"result": {"roomId": "123456", "living": true, "owner": "Anchor", "title": "Bench"}},
  "stream": {"result": {"url": "$DIRECT", "name": "origin", "source": "fake", "onlyAudio": false}}}}
JSON
cat >"$WORK/node" <<SH
#!/bin/sh
if [ "\$1" = --version ]; then exec "$NODE" --version; fi
exec "$NODE" "$ROOT/tests/fakes/fake_bridge.cjs" "$WORK/scenario.json" "\$@"
SH
chmod 755 "$WORK/node"

OUR_PORT=$(free_port)
while [ "$OUR_PORT" = "$ORIGIN_PORT" ]; do OUR_PORT=$(free_port); done
(cd "$WORK/ours" && exec env -u CONFIG_FILE -u API_TOKEN -u HTTP_PROXY -u HTTPS_PROXY -u http_proxy -u https_proxy \
  SERVER_MODE=release PORT="$OUR_PORT" VANTREL_NODE_PATH="$WORK/node" XDG_CACHE_HOME="$WORK/cache" \
  "$BIN" >"$WORK/ours.log" 2>&1) &
PIDS+=("$!")

RELAY="http://127.0.0.1:$OUR_PORT/api/v1/live/stream?url=https%3A%2F%2Flive.douyin.com%2F123456"
wait_ready "$DIRECT"
wait_ready "http://127.0.0.1:$OUR_PORT/health"

# The relay must hand over the stream unchanged, or the figures mean nothing.
want=$(sha256sum <"$WORK/media/stream.flv" | cut -d' ' -f1)
got=$(curl -fsS "$RELAY" | sha256sum | cut -d' ' -f1)
[ "$want" = "$got" ] || { echo "relayed bytes differ from the stream (log: $(tail -3 "$WORK/ours.log"))" >&2; exit 1; }

speed() { curl -fsS -o /dev/null -w '%{speed_download}' "$1"; }  # bytes per second
d=() r=()
for _ in $(seq 1 "$ROUNDS"); do
  # Alternate point by point so that drift on a shared machine hits both alike.
  d+=("$(speed "$DIRECT")")
  r+=("$(speed "$RELAY")")
done
med() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
best() { sort -g | tail -1; }
md=$(printf '%s\n' "${d[@]}" | med); bd=$(printf '%s\n' "${d[@]}" | best)
mr=$(printf '%s\n' "${r[@]}" | med); br=$(printf '%s\n' "${r[@]}" | best)

echo
echo "Live relay throughput: ${SIZE_MB} MB stream, ${ROUNDS} rounds, $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ours = $BIN (room resolved by the fake bridge on every request); yardstick = curl straight from the origin"
printf '%-34s | %10s %10s | %7s\n' "path" "best MB/s" "median" "x"
printf -- '-%.0s' $(seq 1 70); echo
row() { awk -v l="$1" -v b="$2" -v m="$3" -v ref="$4" 'BEGIN { printf "%-34s | %10.0f %10.0f | %7.2f\n", l, b/1048576, m/1048576, (ref > 0 ? m/ref : 0) }'; }
row "curl direct (yardstick)" "$bd" "$md" "$md"
row "curl via /api/v1/live/stream" "$br" "$mr" "$md"
echo "x = median through the relay / median direct; target >= 0.80."
