#!/usr/bin/env bash
# Throughput of the media download proxy (/api/v1/download and /api/v1/stream) against curl
# fetching the same local file straight from the origin, in the same run. See bench/README.md.
#
#   bench/proxy_throughput.sh                       # build (bench preset), then measure
#   SKIP_BUILD=1 SKYVANE_BIN=build/skyvane bench/proxy_throughput.sh
#   SIZE_MB=512 ROUNDS=5 bench/proxy_throughput.sh
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SIZE_MB=${SIZE_MB:-256}
ROUNDS=${ROUNDS:-5}
BIN=${SKYVANE_BIN:-$ROOT/build-bench/skyvane}
case "$BIN" in /*) ;; *) BIN="$ROOT/$BIN" ;; esac

command -v go >/dev/null || { echo "needs go (golang-go) for the media origin" >&2; exit 1; }
if [ -z "${SKIP_BUILD:-}" ]; then
  echo "building our program (cmake --preset bench) ..." >&2
  (cd "$ROOT" && cmake --preset bench >/dev/null && cmake --build --preset bench --target skyvane -j2 >/dev/null)
fi
[ -x "$BIN" ] || { echo "no binary at $BIN" >&2; exit 1; }

WORK=$(mktemp -d /tmp/skyvane-proxy-bench.XXXXXX)
PIDS=()
# shellcheck source=lib.sh
. "$ROOT/bench/lib.sh"
trap cleanup EXIT

echo "building the media origin and a ${SIZE_MB} MB file ..." >&2
GO111MODULE=off GOCACHE="$WORK/gocache" go build -o "$WORK/media_origin" "$ROOT/bench/media_origin/main.go"
mkdir -p "$WORK/media" "$WORK/ours"
head -c "$((SIZE_MB << 20))" /dev/urandom >"$WORK/media/clip.mp4"

ORIGIN_PORT=$(free_port)
(PORT=$ORIGIN_PORT DIR="$WORK/media" exec "$WORK/media_origin" >/dev/null 2>&1) &
PIDS+=("$!")
OUR_PORT=$(free_port)
while [ "$OUR_PORT" = "$ORIGIN_PORT" ]; do OUR_PORT=$(free_port); done
(cd "$WORK/ours" && exec env -u CONFIG_FILE -u API_TOKEN -u HTTP_PROXY -u HTTPS_PROXY -u http_proxy -u https_proxy \
  SERVER_MODE=release PORT="$OUR_PORT" MEDIA_PROXY_ALLOW_PRIVATE=1 "$BIN" >/dev/null 2>&1) &
PIDS+=("$!")

MEDIA="http://127.0.0.1:$ORIGIN_PORT/clip.mp4"
ENC=$(printf '%s' "$MEDIA" | sed 's/:/%3A/g; s#/#%2F#g')
DIRECT=$MEDIA
DOWNLOAD="http://127.0.0.1:$OUR_PORT/api/v1/download?url=$ENC"
STREAM="http://127.0.0.1:$OUR_PORT/api/v1/stream?url=$ENC"
wait_ready "$DIRECT"
wait_ready "http://127.0.0.1:$OUR_PORT/health"

# The proxy must hand over the file unchanged, or the figures mean nothing.
want=$(sha256sum <"$WORK/media/clip.mp4" | cut -d' ' -f1)
got=$(curl -fsS "$DOWNLOAD" | sha256sum | cut -d' ' -f1)
[ "$want" = "$got" ] || { echo "proxied bytes differ from the file" >&2; exit 1; }

speed() { curl -fsS -o /dev/null -w '%{speed_download}' "$1"; }  # bytes per second
best() { sort -g | tail -1; }

d=() dl=() st=()
for _ in $(seq 1 "$ROUNDS"); do
  # Alternate the three ways point by point so that drift on a shared machine hits all alike.
  d+=("$(speed "$DIRECT")")
  dl+=("$(speed "$DOWNLOAD")")
  st+=("$(speed "$STREAM")")
done
bd=$(printf '%s\n' "${d[@]}" | best)
bdl=$(printf '%s\n' "${dl[@]}" | best)
bst=$(printf '%s\n' "${st[@]}" | best)
med() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
md=$(printf '%s\n' "${d[@]}" | med)
mdl=$(printf '%s\n' "${dl[@]}" | med)
mst=$(printf '%s\n' "${st[@]}" | med)

echo
echo "Media proxy throughput: ${SIZE_MB} MB file, ${ROUNDS} rounds, $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ours = $BIN; yardstick = curl straight from the same origin (Go $(go env GOVERSION) file server)"
printf '%-34s | %10s %10s | %7s\n' "path" "best MB/s" "median" "x"
printf -- '-%.0s' $(seq 1 70); echo
row() { awk -v l="$1" -v b="$2" -v m="$3" -v ref="$4" 'BEGIN { printf "%-34s | %10.0f %10.0f | %7.2f\n", l, b/1048576, m/1048576, (ref > 0 ? m/ref : 0) }'; }
row "curl direct (yardstick)" "$bd" "$md" "$md"
row "curl via /api/v1/download" "$bdl" "$mdl" "$md"
row "curl via /api/v1/stream" "$bst" "$mst" "$md"
echo "x = median through the proxy / median direct; target >= 0.80."
