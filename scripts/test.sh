#!/usr/bin/env bash
# Builds the program and every test, then runs the whole suite under ctest.
# run.sh and test.sh share the build folder, so each passes every option it relies on:
# whatever the other left in the cache is set back here. CMAKE_ARGS come last and win.
# A suite that finds no test fails rather than reporting success.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMARIVELT_BUILD_TESTS=ON -DMARIVELT_BUILD_BENCH=ON -DMARIVELT_TSAN=OFF -DMARIVELT_ASAN=OFF ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR"
cd "$BUILD_DIR"
# Most tests wait on a real peer (sshd, Xvnc, HTTP) rather than compute, so twice as
# many run at once as there are cores.
ctest --no-tests=error --output-on-failure -j "$(( $(nproc) * 2 ))" --timeout 600
