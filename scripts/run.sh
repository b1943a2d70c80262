#!/usr/bin/env bash
# Sets everything up, builds, and runs the program from the repository root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target skyvane
exec ./build/skyvane
