#!/usr/bin/env bash
# HLS → MP4: our downloader against `ffmpeg -i URL -c copy` and, when installed, yt-dlp with 8
# fragments at a time, on the same local stream in the same run, with the peak resident memory
# of each: served by nginx at full speed, then through two slow links (bench/slow_origin.py:
# LATENCY_MS before every answer; then also RATE bytes a second per connection), where fetching
# segments side by side is what counts. See bench/README.md.
#
#   bench/hlsdl_bench.sh              # build (bench preset), make the stream once, measure
#   ROUNDS=5 bench/hlsdl_bench.sh
#   SKIP_BUILD=1 bench/hlsdl_bench.sh
#   LATENCY_MS=60 RATE=1048576 bench/hlsdl_bench.sh   # the slow links (these are the defaults)
#   SKIP_FAST=1 bench/hlsdl_bench.sh                  # the slow links only (no nginx needed)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ROUNDS=${ROUNDS:-3}
LATENCY_MS=${LATENCY_MS:-60}
RATE=${RATE:-1048576}
BIN=${HLSDL_BIN:-$ROOT/build-bench/bench/hlsdl_convert}
MEDIA=${MEDIA_DIR:-$ROOT/build-bench/hls-media}

if [ -z "${SKIP_BUILD:-}" ]; then
  echo "building hlsdl_convert (cmake --preset bench) ..." >&2
  (cd "$ROOT" && cmake --preset bench >/dev/null && cmake --build --preset bench --target hlsdl_convert -j2 >/dev/null)
fi
[ -x "$BIN" ] || { echo "no binary at $BIN" >&2; exit 1; }
[ -n "${SKIP_FAST:-}" ] || command -v nginx >/dev/null || { echo "nginx is needed to serve the stream" >&2; exit 1; }

# 10 minutes in 100 segments of 6 s: 640x360 H.264 at a constant 1.5 Mbit/s, AAC 128 kbit/s.
if [ ! -f "$MEDIA/index.m3u8" ]; then
  echo "encoding the test stream (once; a few minutes) ..." >&2
  mkdir -p "$MEDIA"
  nice ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -c:v libx264 -preset veryfast -g 150 -keyint_min 150 -sc_threshold 0 \
    -b:v 1500k -minrate 1500k -maxrate 1500k -bufsize 1500k -x264-params nal-hrd=cbr \
    -c:a aac -b:a 128k -t 600 \
    -f hls -hls_time 6 -hls_list_size 0 -hls_segment_filename "$MEDIA/seg%03d.ts" "$MEDIA/index.m3u8"
fi
SEGMENTS=$(grep -c '\.ts$' "$MEDIA/index.m3u8")
BYTES=$(cat "$MEDIA"/*.ts | wc -c)

WORK=$(mktemp -d /tmp/skyvane-hlsbench.XXXXXX)
NGINX_PID=""
SLOW_PID=""
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  [ -n "$SLOW_PID" ] && kill "$SLOW_PID" 2>/dev/null && wait "$SLOW_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# One run: prints "<wall seconds> <peak RSS kB>".
measure() {  # output file, command...
  local out=$1
  shift
  rm -f "$out"
  /usr/bin/time -f "%e %M" -o "$WORK/time" bash -c "$(declare -f "$1"); BIN='$BIN' \"\$@\"" _ "$@" >/dev/null
  cat "$WORK/time"
}
median() { printf "%s\n" "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Both files should hold the same media.
probe() { ffprobe -v error -show_entries stream=codec_name:format=duration -of csv=p=0 "$1" | paste -sd' '; }

# The contenders, in the order they run each round: ours, ffmpeg, and yt-dlp with 8 fragments
# at a time when it is installed (Debian: apt install yt-dlp; it remuxes to MP4 with ffmpeg).
run_ours() { "$BIN" "$1" "$2"; }
run_ffmpeg() { ffmpeg -nostdin -v error -y -i "$1" -c copy "$2"; }
run_ytdlp() { yt-dlp -q --no-warnings --no-progress --no-part --force-overwrites --concurrent-fragments 8 \
  --downloader m3u8:native --remux-video mp4 -o "$2" "$1"; }
NAMES=(ours ffmpeg)
command -v yt-dlp >/dev/null && NAMES+=(ytdlp) || echo "yt-dlp not installed: its column is left out" >&2

# ROUNDS of every contender in turn against URL; then the medians, the speed ratios against
# ours, and what each made.
compare() {  # url
  local url=$1 n
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
  printf "%-6s" round; for n in "${NAMES[@]}"; do printf " %10s %8s" "$n s" "MB"; done; echo
  declare -A times=() mems=()
  local t m
  for r in $(seq 1 "$ROUNDS"); do
    printf "%-6s" "$r"
    for n in "${NAMES[@]}"; do
      read -r t m < <(measure "$WORK/$n.mp4" "run_$n" "$url" "$WORK/$n.mp4")
      times[$n]+="$t "; mems[$n]+="$m "
      printf " %10s %8.1f" "$t" "$(echo "$m / 1024" | bc -l)"
    done
    echo
  done
  echo
  local OT
  # shellcheck disable=SC2086
  OT=$(median ${times[ours]})
  for n in "${NAMES[@]}"; do
    local NT NM
    # shellcheck disable=SC2086
    NT=$(median ${times[$n]}); NM=$(median ${mems[$n]})
    printf "%-7s median %7.2f s, peak RSS %6.1f MB, speed of ours against it x %.2f   %s\n" "$n" "$NT" \
      "$(echo "$NM / 1024" | bc -l)" "$(echo "$NT / $OT" | bc -l)" "$(probe "$WORK/$n.mp4")"
  done
}

echo "stream: $SEGMENTS segments, $((BYTES / 1048576)) MiB"

if [ -z "${SKIP_FAST:-}" ]; then
PORT=$((20000 + RANDOM % 40000))
mkdir -p "$WORK/nginx"
cat > "$WORK/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/nginx/error.log error;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $WORK/nginx; proxy_temp_path $WORK/nginx; fastcgi_temp_path $WORK/nginx;
  uwsgi_temp_path $WORK/nginx; scgi_temp_path $WORK/nginx;
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }
  server { listen 127.0.0.1:$PORT; root $MEDIA; }
}
CONF
nginx -p "$WORK" -c "$WORK/nginx.conf" &
NGINX_PID=$!
URL="http://127.0.0.1:$PORT/index.m3u8"
for _ in $(seq 1 50); do curl -fsS -o /dev/null "$URL" 2>/dev/null && break; sleep 0.1; done
echo
echo "== full speed: nginx on 127.0.0.1 =="
compare "$URL"
fi

# Two slow links, each its own origin: latency alone, then latency with a per-connection cap.
slow() {  # rate (0: no cap)
  local port=$((20000 + RANDOM % 40000))
  PORT=$port DIR=$MEDIA LATENCY_MS=$LATENCY_MS RATE=$1 python3 "$ROOT/bench/slow_origin.py" &
  SLOW_PID=$!
  local url="http://127.0.0.1:$port/index.m3u8"
  for _ in $(seq 1 50); do curl -fsS -o /dev/null "$url" 2>/dev/null && break; sleep 0.1; done
  echo
  if [ "$1" -gt 0 ]; then
    echo "== slow link: $LATENCY_MS ms before every answer, $(($1 / 1024)) KiB/s per connection =="
  else
    echo "== slow link: $LATENCY_MS ms before every answer, no cap =="
  fi
  compare "$url"
  kill "$SLOW_PID"; wait "$SLOW_PID" 2>/dev/null || true
  SLOW_PID=""
}
slow 0
slow "$RATE"
