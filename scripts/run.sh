#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DMARIVELT_BUILD_TESTS=OFF -DMARIVELT_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" --target marivelt
exec "$BUILD_DIR/marivelt" "$@"
