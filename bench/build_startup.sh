#!/usr/bin/env bash
# Build time and start-up figures of two revisions on this machine, in one run:
#   clean build (default preset with the unity batches the set-up scripts use, compiler cache
#   off) as wall time and as CPU time (user+system, which a busy machine disturbs far less),
#   rebuild after touching one handler,
#   and for the built program: resident memory when idle (headless) and the time from start
#   to a listening port (median of 10).
# Usage: bench/build_startup.sh [BASE_REV [CURRENT_REV]]   (defaults: HEAD~1 and HEAD). Both are
#        measured from fresh worktrees, so edits in the working tree do not count. Set SKIP_BASE=1
#        to measure CURRENT_REV only.
# Nothing here asserts a time; it prints a table for the issue notes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
base_rev=${1:-HEAD~1}
current_rev=${2:-HEAD}
WORK=$(mktemp -d)
PIDS=()
source bench/lib.sh
trap cleanup EXIT

# startup <name> <program>: sets STARTUP_MS (median of 10 starts, exec to the port accepting a
# connection; headless, fresh directory) and IDLE_RSS (resident memory 2 s after listening).
startup() {
  local name=$1 exe=$2 times=() port rss pid start end
  for _ in $(seq 1 10); do
    port=$(free_port)
    rm -rf "$WORK/run" && mkdir -p "$WORK/run"
    start=$(date +%s%N)
    (cd "$WORK/run" && exec env -u DISPLAY -u WAYLAND_DISPLAY PORT=$port CONFIG_FILE="$WORK/run/config.yaml" \
      "$exe" >"$WORK/run.log" 2>&1) &
    pid=$!
    # Bounded: a program that dies or never listens ends the bench with its log, not a hang.
    local deadline=$((SECONDS + 30))
    until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
      if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
        echo "$name: the program did not listen on $port; its log:" >&2
        tail -20 "$WORK/run.log" >&2
        kill "$pid" 2>/dev/null || true
        exit 1
      fi
      sleep 0.002
    done
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
    sleep 2
    rss=$(awk '/VmRSS/{print $2}' "/proc/$pid/status" 2>/dev/null) ||
      { echo "$name: the program exited during the idle wait; its log:" >&2; tail -20 "$WORK/run.log" >&2; exit 1; }
    kill "$pid"; wait "$pid" 2>/dev/null || true
  done
  STARTUP_MS="$(printf '%s\n' "${times[@]}" | sort -n | sed -n 5,6p | awk '{s+=$1} END{print s/2}')ms"
  IDLE_RSS="$((rss / 1024))MB"
}

if [ "${1:-}" = "--startup-only" ]; then
  # bench/build_startup.sh --startup-only PROGRAM...: start-up figures of already built programs.
  shift
  printf '%-40s %14s %12s\n' program "start→listen" "idle RSS"
  for exe in "$@"; do
    startup "$exe" "$exe"
    printf '%-40s %14s %12s\n' "$exe" "$STARTUP_MS" "$IDLE_RSS"
  done
  exit 0
fi

# measure <name> <source dir>: prints one table row.
measure() {
  local name=$1 src=$2 build="$WORK/build-$1"
  [ -e "$src/web/node_modules" ] || ln -s "$root/web/node_modules" "$src/web/node_modules"
  [ -e "$src/bridge/node_modules" ] || ln -s "$root/bridge/node_modules" "$src/bridge/node_modules"
  # A revision without the option only warns that the variable is unused.
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKYVANE_UNITY=ON >/dev/null 2>&1
  local t0=$SECONDS
  local TIMEFORMAT='%U %S'
  { time CCACHE_DISABLE=1 cmake --build "$build" >"$WORK/$name.build.log" 2>&1; } 2>"$WORK/$name.cpu" ||
    { tail -20 "$WORK/$name.build.log"; exit 1; }
  local clean=$((SECONDS - t0))
  local cpu
  cpu=$(awk '{printf "%d", $1 + $2}' "$WORK/$name.cpu")
  touch "$src/src/handler/record_handler.cpp"
  local t1 s1
  t1=$(date +%s.%N)
  CCACHE_DISABLE=1 cmake --build "$build" >/dev/null
  s1=$(echo "$(date +%s.%N) - $t1" | bc)

  startup "$name" "$build/skyvane"
  printf '%-8s %10s %10s %12s %14s %12s\n' "$name" "${clean}s" "${cpu}s" "${s1}s" "$STARTUP_MS" "$IDLE_RSS"
}

printf '%-8s %10s %10s %12s %14s %12s\n' tree "clean" "clean CPU" "touch 1 file" "start→listen" "idle RSS"
if [ -z "${SKIP_BASE:-}" ]; then
  git worktree add -q --detach "$WORK/base" "$base_rev"
  measure base "$WORK/base"
  git worktree remove --force "$WORK/base"
fi
git worktree add -q --detach "$WORK/current" "$current_rev"
measure current "$WORK/current"
git worktree remove --force "$WORK/current"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(nproc)"
