#!/usr/bin/env bash
# Requests per second, p99 latency and idle memory of our HTTP server against a minimal Go
# net/http yardstick, both on this machine in the same run. See bench/README.md.
#
#   bench/http_rps.sh            # build (bench preset), then measure
#   DURATION=10s bench/http_rps.sh
#   SKIP_BUILD=1 bench/http_rps.sh
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DURATION=${DURATION:-5s}
WARMUP=${WARMUP:-1s}
CONNS=${CONNS:-"1 16 256"}
BIN=${SKYVANE_BIN:-$ROOT/build-bench/skyvane}

need_pkg() {  # command package
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "installing $2 ..." >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y "$2" >/dev/null || { $sudo apt-get update >/dev/null && $sudo apt-get install -y "$2" >/dev/null; }
}
need_pkg wrk wrk
need_pkg go golang-go

if [ -z "${SKIP_BUILD:-}" ]; then
  echo "building our program (cmake --preset bench) ..." >&2
  (cd "$ROOT" && cmake --preset bench >/dev/null && cmake --build --preset bench --target skyvane -j2 >/dev/null)
fi
[ -x "$BIN" ] || { echo "no binary at $BIN" >&2; exit 1; }

WORK=$(mktemp -d /tmp/skyvane-bench.XXXXXX)
PIDS=()
# shellcheck source=lib.sh
. "$ROOT/bench/lib.sh"
trap cleanup EXIT

echo "building the yardstick ..." >&2
GO111MODULE=off GOCACHE="$WORK/gocache" go build -o "$WORK/yardstick" "$ROOT/bench/yardstick/main.go"

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }

# Our program from its own working directory (it creates logs/api_logs.db there); the
# access log stays on, going to /dev/null like everything else.
OUR_PORT=$(free_port)
mkdir -p "$WORK/ours"
(cd "$WORK/ours" && exec env -u CONFIG_FILE -u API_TOKEN -u SERVER_MODE -u LOG_DIR -u LOG_MAX_ENTRIES \
  PORT="$OUR_PORT" "$BIN" >/dev/null 2>&1) &
OUR_PID=$!
PIDS+=("$OUR_PID")
YS_PORT=$(free_port)
while [ "$YS_PORT" = "$OUR_PORT" ]; do YS_PORT=$(free_port); done
(PORT=$YS_PORT exec "$WORK/yardstick" >/dev/null 2>&1) &
YS_PID=$!
PIDS+=("$YS_PID")
wait_ready "http://127.0.0.1:$OUR_PORT/health"
wait_ready "http://127.0.0.1:$YS_PORT/health"
sleep 1
OUR_RSS_START=$(rss_kb "$OUR_PID")

# The failing POST must really write a call-log row, or the benchmark measures nothing.
logged() { curl -fsS "http://127.0.0.1:$OUR_PORT/api/v1/logs?page_size=1" | sed -n 's/.*"total":\([0-9]*\).*/\1/p'; }
before=$(logged)
curl -sS -o /dev/null -X POST -d '{}' "http://127.0.0.1:$OUR_PORT/nope"
after=$(logged)
[ "${after:-0}" -gt "${before:-0}" ] || { echo "POST /nope was not recorded in the call log" >&2; exit 1; }
YS_RSS_START=$(rss_kb "$YS_PID")

cat >"$WORK/post.lua" <<'EOF'
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
EOF

# Prints "rps p99_ms non2xx errors" for one wrk run.
run_wrk() {  # port path conns duration
  local port=$1 path=$2 c=$3 d=$4 t=2 script=()
  [ "$c" -lt 2 ] && t=1
  [ "$path" = "/nope" ] && script=(-s "$WORK/post.lua")
  wrk -t"$t" -c"$c" -d"$d" --latency "${script[@]}" "http://127.0.0.1:$port$path" | awk '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
      if (v ~ /m$/) return substr(v, 1, length(v) - 1) * 60000
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000
      return v
    }
    /Requests\/sec:/ { rps = $2 }
    $1 == "99%" { p99 = ms($2) }
    /Non-2xx or 3xx responses:/ { non2xx = $NF }
    /Socket errors:/ {  # keep the non-zero kinds only, e.g. "timeout=3"
      n = split($0, f, /[:,] */)
      for (i = 2; i <= n; i++) { split(f[i], kv, " "); if (kv[2] + 0 > 0) errs = errs (errs == "" ? "" : ",") kv[1] "=" kv[2] }
    }
    END { printf "%s %s %s %s\n", rps, p99, (non2xx == "" ? 0 : non2xx), (errs == "" ? "-" : errs) }'
}

ROWS=()
for path in /health /nope; do
  for c in $CONNS; do
    # Alternate the servers point by point so that drift on a shared machine hits both alike.
    run_wrk "$OUR_PORT" "$path" "$c" "$WARMUP" >/dev/null
    read -r o_rps o_p99 o_non o_err <<<"$(run_wrk "$OUR_PORT" "$path" "$c" "$DURATION")"
    run_wrk "$YS_PORT" "$path" "$c" "$WARMUP" >/dev/null
    read -r y_rps y_p99 y_non y_err <<<"$(run_wrk "$YS_PORT" "$path" "$c" "$DURATION")"
    ROWS+=("$path $c $o_rps $o_p99 $y_rps $y_p99 $o_non $o_err $y_non $y_err")
    echo "  done: $path c=$c" >&2
  done
done

sleep 2  # let the connection threads finish and exit
OUR_RSS_AFTER=$(rss_kb "$OUR_PID")
OUR_THREADS_AFTER=$(threads "$OUR_PID")
YS_RSS_AFTER=$(rss_kb "$YS_PID")

echo
echo "HTTP keep-alive load, wrk ${DURATION} per point, $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ours = $BIN (access log on, to /dev/null); yardstick = Go $(go env GOVERSION) net/http"
printf '%-22s %5s | %10s %9s | %10s %9s | %7s %7s | %s\n' \
  "request" "conns" "ours rps" "p99 ms" "yard rps" "p99 ms" "rps x" "p99 x" "notes"
printf -- '-%.0s' $(seq 1 110); echo
for row in "${ROWS[@]}"; do
  read -r path c o_rps o_p99 y_rps y_p99 o_non o_err y_non y_err <<<"$row"
  label="GET /health"
  [ "$path" = "/nope" ] && label="POST /nope (404, log)"
  notes=""
  [ "$path" = "/health" ] && [ "$o_non" != 0 ] && notes+="ours non-2xx=$o_non "
  [ "$y_non" != 0 ] && notes+="yard non-2xx=$y_non "
  [ "$o_err" != "-" ] && notes+="ours sockerr=$o_err "
  [ "$y_err" != "-" ] && notes+="yard sockerr=$y_err"
  awk -v l="$label" -v c="$c" -v orps="$o_rps" -v op="$o_p99" -v yrps="$y_rps" -v yp="$y_p99" -v n="$notes" 'BEGIN {
    printf "%-22s %5d | %10.0f %9.3f | %10.0f %9.3f | %7.2f %7.2f | %s\n",
      l, c, orps, op, yrps, yp, (yrps > 0 ? orps / yrps : 0), (yp > 0 ? op / yp : 0), n }'
done
echo
printf 'idle RSS, ours:      %6.1f MB after start-up, %6.1f MB after the load (%s threads left)\n' \
  "$(awk -v k="$OUR_RSS_START" 'BEGIN{print k/1024}')" "$(awk -v k="$OUR_RSS_AFTER" 'BEGIN{print k/1024}')" "$OUR_THREADS_AFTER"
printf 'idle RSS, yardstick: %6.1f MB after start-up, %6.1f MB after the load\n' \
  "$(awk -v k="$YS_RSS_START" 'BEGIN{print k/1024}')" "$(awk -v k="$YS_RSS_AFTER" 'BEGIN{print k/1024}')"
echo "rps x = ours / yardstick (higher is better); p99 x = ours / yardstick (lower is better)."
echo "targets: rps x >= 1.00 for GET /health at 16 connections; idle RSS < 30 MB."
