#!/usr/bin/env bash
# Sets everything up and runs every test: the bridge script's tests under node, the C++ suites
# in a normal build, the web interface's unit and browser tests, the fuzz targets for a short
# while each (clang, see fuzz/README.md), the C++ suites again with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the multi-threaded suites with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

step() {
  local name=$1
  shift
  local t0=$SECONDS
  echo "==> $name"
  "$@"
  echo "==> $name: $((SECONDS - t0))s"
}

step setup bash scripts/setup.sh

# Node 18 (Debian 12) has no --test-timeout: a hung suite is stopped from outside instead.
step "test (bridge)" bash -c 'cd bridge && timeout 600 node --test test/*.test.cjs'

# Unity builds: the three builds below start from nothing on a fresh machine, where batching
# the program's sources saves parsing the same headers again (see SKYVANE_UNITY in CMakeLists.txt).
unity=-DSKYVANE_UNITY=${SKYVANE_UNITY:-ON}
# The sanitizer builds keep line tables only: enough for their reports' stack traces, and much
# less for the compiler and the linker to write than full debug information. Not -O1: measured
# on two cores, it doubled the ASan build (540 s -> 1122 s) for a smaller saving in its run.
sanitizer_flags=-DCMAKE_CXX_FLAGS_DEBUG=-g1

step "build (default)" bash -c "cmake --preset default $unity >/dev/null && cmake --build --preset default"
step "test (default)" ctest --preset default -j3
step "test (web)" npm --prefix web test --silent
step "test (web end-to-end)" env SKYVANE_EXE="$PWD/build/skyvane" timeout 600 node --test web/e2e/
step "package" bash packaging/test_deb.sh build

# A short bounded run on copies of the seed corpora; a finding fails the step.
step "build (fuzz)" bash -c 'cmake --preset fuzz >/dev/null && cmake --build --preset fuzz'
step "fuzz" bash scripts/fuzz.sh 20

step "build (asan)" bash -c "cmake --preset asan $unity $sanitizer_flags >/dev/null && cmake --build --preset asan"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
step "test (asan)" ctest --preset asan -j3

step "build (tsan)" bash -c "cmake --preset tsan $unity $sanitizer_flags >/dev/null && cmake --build --preset tsan"
step "test (tsan)" ctest --preset tsan -j2
