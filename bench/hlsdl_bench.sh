#!/usr/bin/env bash
# HLS → MP4: our downloader against `ffmpeg -i URL -c copy`, on the same local stream in the
# same run, with the peak resident memory of each: once served by nginx at full speed, once
# through a slow link (LATENCY_MS before every answer, RATE bytes a second per connection,
# bench/slow_origin.py), where fetching segments side by side is what counts. See
# bench/README.md.
#
#   bench/hlsdl_bench.sh              # build (bench preset), make the stream once, measure
#   ROUNDS=5 bench/hlsdl_bench.sh
#   SKIP_BUILD=1 bench/hlsdl_bench.sh
#   LATENCY_MS=60 RATE=1048576 bench/hlsdl_bench.sh   # the slow link (these are the defaults)
#   SKIP_FAST=1 bench/hlsdl_bench.sh                  # the slow link only (no nginx needed)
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
  /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" >/dev/null
  cat "$WORK/time"
}
median() { printf "%s\n" "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Both files should hold the same media.
probe() { ffprobe -v error -show_entries stream=codec_name:format=duration -of csv=p=0 "$1" | paste -sd' '; }

# ROUNDS of ours and ffmpeg, alternating, against URL; then the medians and what both made.
compare() {  # url
  local url=$1
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
  printf "%-6s %10s %10s %10s %10s\n" round "ours s" "ffmpeg s" "ours MB" "ffmpeg MB"
  local ours_t=() ff_t=() ours_m=() ff_m=() ot om ft fm
  for r in $(seq 1 "$ROUNDS"); do
    read -r ot om < <(measure "$WORK/ours.mp4" "$BIN" "$url" "$WORK/ours.mp4")
    read -r ft fm < <(measure "$WORK/ffmpeg.mp4" ffmpeg -nostdin -v error -y -i "$url" -c copy "$WORK/ffmpeg.mp4")
    printf "%-6s %10s %10s %10.1f %10.1f\n" "$r" "$ot" "$ft" "$(echo "$om / 1024" | bc -l)" "$(echo "$fm / 1024" | bc -l)"
    ours_t+=("$ot"); ff_t+=("$ft"); ours_m+=("$om"); ff_m+=("$fm")
  done
  local OT FT OM FM
  OT=$(median "${ours_t[@]}"); FT=$(median "${ff_t[@]}")
  OM=$(median "${ours_m[@]}"); FM=$(median "${ff_m[@]}")
  echo
  printf "median: ours %.2f s, ffmpeg %.2f s, speed x %.2f (ffmpeg time / ours; >= 1.00 is at least as fast)\n" \
    "$OT" "$FT" "$(echo "$FT / $OT" | bc -l)"
  printf "peak RSS: ours %.1f MB, ffmpeg %.1f MB\n" "$(echo "$OM / 1024" | bc -l)" "$(echo "$FM / 1024" | bc -l)"
  echo "ours:   $(probe "$WORK/ours.mp4")"
  echo "ffmpeg: $(probe "$WORK/ffmpeg.mp4")"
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

SLOW_PORT=$((20000 + RANDOM % 40000))
PORT=$SLOW_PORT DIR=$MEDIA LATENCY_MS=$LATENCY_MS RATE=$RATE python3 "$ROOT/bench/slow_origin.py" &
SLOW_PID=$!
SLOW_URL="http://127.0.0.1:$SLOW_PORT/index.m3u8"
for _ in $(seq 1 50); do curl -fsS -o /dev/null "$SLOW_URL" 2>/dev/null && break; sleep 0.1; done
echo
echo "== slow link: $LATENCY_MS ms before every answer, $((RATE / 1024)) KiB/s per connection =="
compare "$SLOW_URL"
