#!/usr/bin/env bash
# Installs everything the project needs to build, run and test (Debian 12, as root or with
# sudo). Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates ccache mold file curl
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev libsqlite3-dev libyaml-cpp-dev libre2-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libarchive-dev libsimdjson-dev
  libavformat-dev libavcodec-dev libavutil-dev
  libprotobuf-dev protobuf-compiler zlib1g-dev
  libwebkit2gtk-4.1-dev
  ffmpeg fonts-noto-cjk chromium xvfb dbus-daemon dbus-bin
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node.js and npm build and test the bridge script; any install providing the commands will do.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# JavaScript dependencies (the bridge's esbuild, the interface's Vite and test tools), from
# the committed lock files; reinstalled only when missing or when the lock changed.
npm_ci() {
  local dir=$1
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
}
npm_ci bridge
npm_ci web
