#!/usr/bin/env bash
# Builds the program and starts it.
# run.sh and test.sh share the build folder, so each passes every option it relies on:
# whatever the other left in the cache is set back here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMARIVELT_BUILD_TESTS=OFF -DMARIVELT_BUILD_BENCH=OFF -DMARIVELT_TSAN=OFF -DMARIVELT_ASAN=OFF
cmake --build "$BUILD_DIR" --target marivelt
exec "$BUILD_DIR/marivelt" "$@"
