#!/usr/bin/env bash
# Builds the Debian package from a configured build directory (default build/), checks its
# control fields and contents, unpacks it into a scratch root (no system-wide install) and
# runs the unpacked program headless with HOME and the XDG directories in a temporary
# directory: it must answer /health and keep its configuration and data in the XDG places,
# never in the working directory.
#
#   bash packaging/test_deb.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")

fail() {
  echo "test_deb: FAIL: $*" >&2
  exit 1
}

tmp=$(mktemp -d /tmp/skyvane-deb.XXXXXX)
pid=
cleanup() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# CPack's dependency scan runs `file` and dpkg-shlibdeps; the checks below use the rest.
for tool in file dpkg-shlibdeps dpkg-deb readelf objcopy curl node; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[[ -f $build/CMakeCache.txt ]] || fail "$build is not a configured build directory"
version=$(sed -nE 's/^project\(skyvane VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || fail "no version in the project() line of CMakeLists.txt"
arch=$(dpkg --print-architecture)
deb=$build/skyvane_${version}_${arch}.deb
ddeb=$build/skyvane-dbgsym_${version}_${arch}.ddeb
rm -f "$deb" "$ddeb"
timeout 3600 cmake --build "$build" --target package >"$tmp/package.log" 2>&1 ||
  { tail -n 40 "$tmp/package.log" >&2; fail "building the package"; }
[[ -f $deb ]] || fail "no $deb after the package build"
[[ -f $ddeb ]] || fail "no debug symbol package $ddeb"

# Control fields.
dpkg-deb -I "$deb" >"$tmp/info"
field() { sed -nE "s/^ $1: (.*)/\1/p" "$tmp/info"; }
[[ $(field Package) == skyvane ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), expected $version"
[[ $(field Maintainer) == *@* ]] || fail "no maintainer address"
depends=$(field Depends)
# ffmpeg by hand; libc6 and libstdc++6 only appear when dpkg-shlibdeps looked at the binaries.
for dep in ffmpeg libc6 libstdc++6; do
  [[ ", $depends" == *", $dep"* ]] || fail "Depends lacks $dep: $depends"
done
[[ $(field Recommends) == *nodejs* ]] || fail "Recommends lacks nodejs: $(field Recommends)"

# Contents.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's,^\./,/,' >"$tmp/files"
want=(
  /usr/bin/skyvane
  /usr/share/skyvane/installed-layout
  /usr/share/applications/io.github.skyvane.Skyvane.desktop
  /usr/share/icons/hicolor/scalable/apps/skyvane.svg
  /usr/lib/systemd/user/skyvane.service
  /usr/share/doc/skyvane/config.yaml.example
)
# The window module goes in only when this build has one.
if [[ -f $build/skyvane-window.so ]]; then
  want+=(/usr/lib/skyvane/skyvane-window.so)
fi
for f in "${want[@]}"; do
  grep -qxF "$f" "$tmp/files" || fail "$f is not in the package"
done
# (Listings go to files first: grep -q closing a pipe early would fail the pipeline.)
dpkg-deb -c "$ddeb" >"$tmp/debug-files"
grep -q '/usr/lib/debug/\.build-id/.*\.debug$' "$tmp/debug-files" || fail "no split debug file in $ddeb"

root=$tmp/root
dpkg -x "$deb" "$root"
exe=$root/usr/bin/skyvane
readelf -S "$exe" >"$tmp/sections"
grep -q '\.debug_info' "$tmp/sections" && fail "the packaged executable still carries its debug information"
grep -q '\.gnu_debuglink' "$tmp/sections" || fail "the packaged executable has no link to its debug file"
# The packaged template is the program's built-in one, byte for byte.
node -e 'const m = require("fs").readFileSync(process.argv[1], "utf8").match(/R"yaml\(([\s\S]*?)\)yaml"/);
  process.stdout.write(m ? m[1] : "")' src/config/config_template.cpp >"$tmp/template"
[[ -s $tmp/template ]] || fail "no R\"yaml(…)yaml\" literal in src/config/config_template.cpp"
cmp -s "$tmp/template" "$root/usr/share/doc/skyvane/config.yaml.example" ||
  fail "the packaged configuration template differs from src/config/config_template.cpp"

# Run it. A malformed config.yaml in the working directory must not be read when installed.
mkdir -p "$tmp/home" "$tmp/cwd"
printf 'port: [unclosed\n' >"$tmp/cwd/config.yaml"
port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
node_path=$(command -v node || true)
(
  cd "$tmp/cwd"
  exec env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$tmp/home" LANG=C.UTF-8 \
    XDG_CONFIG_HOME="$tmp/xdg-config" XDG_DATA_HOME="$tmp/xdg-data" XDG_CACHE_HOME="$tmp/xdg-cache" \
    PORT="$port" ${node_path:+VANTREL_NODE_PATH=$node_path} "$exe"
) >"$tmp/stdout" 2>"$tmp/stderr" &
pid=$!

up=
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || { cat "$tmp/stderr" >&2; fail "the program exited early"; }
  if body=$(curl -fsS --max-time 2 "http://127.0.0.1:$port/health" 2>/dev/null); then
    up=$body
    break
  fi
  sleep 0.2
done
[[ -n $up ]] || { cat "$tmp/stderr" >&2; fail "/health did not answer within 20 s"; }
[[ $up == *'"up"'* ]] || fail "/health answered: $up"

data=$tmp/xdg-data/skyvane
config=$tmp/xdg-config/skyvane/config.yaml
[[ -f $data/logs/api_logs.db ]] || { cat "$tmp/stderr" >&2; fail "no logs/api_logs.db under $data"; }
grep -qF "数据保存在 $data，配置文件 $config" "$tmp/stderr" ||
  { cat "$tmp/stderr" >&2; fail "the start-up log does not name the XDG data and configuration paths"; }
grep -qF "已使用内置配置" "$tmp/stderr" || fail "the built-in template was not used"
[[ ! -e $tmp/xdg-config/skyvane/config.yaml ]] || fail "the template was written to disk"
[[ $(ls -A "$tmp/cwd") == config.yaml ]] || fail "files appeared in the working directory: $(ls -A "$tmp/cwd")"
[[ -z $(ls -A "$tmp/home") ]] || fail "files appeared in HOME outside the XDG directories: $(ls -A "$tmp/home")"

kill -TERM "$pid"
status=
for _ in $(seq 1 100); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" && status=0 || status=$?
    break
  fi
  sleep 0.2
done
[[ -n $status ]] || fail "the program did not stop within 20 s of SIGTERM"
[[ $status == 0 ]] || { cat "$tmp/stderr" >&2; fail "the program exited with status $status after SIGTERM"; }
pid=

echo "test_deb: ok: $(basename "$deb") ($(du -h "$deb" | cut -f1)), $(wc -l <"$tmp/files") entries"
