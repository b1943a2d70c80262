#!/usr/bin/env bash
# Sets everything up, builds, and runs the program from the repository root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Unity batches: a first build from nothing takes a fraction of the time (see CMakeLists.txt).
cmake --preset default -DSKYVANE_UNITY=ON >/dev/null
cmake --build --preset default --target skyvane
exec ./build/skyvane
