#!/usr/bin/env bash
# Builds the program and every test, then runs the whole suite under ctest.
# run.sh and test.sh share the build folder, so each passes every option it relies on:
# whatever the other left in the cache is set back here. CMAKE_ARGS come last and win.
# A suite that finds no test fails rather than reporting success.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
# MARIVELT_FAKE_CLOUD=1 points the build at the loopback cloud stand-in (README); without it
# these options stay as the cache has them.
FAKE_CLOUD_ARGS=()
if [ "${MARIVELT_FAKE_CLOUD:-0}" = 1 ]; then
  FAKE_CLOUD_ARGS=(-DMARIVELT_ONEDRIVE_GRAPH_BASE=http://127.0.0.1:18080/v1.0
    -DMARIVELT_ONEDRIVE_AUTHORITY=http://127.0.0.1:18080/consumers -DMARIVELT_OAUTH_ONEDRIVE_CLIENT_ID=fake-client)
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMARIVELT_BUILD_TESTS=ON -DMARIVELT_BUILD_BENCH=ON -DMARIVELT_TSAN=OFF -DMARIVELT_ASAN=OFF "${FAKE_CLOUD_ARGS[@]}" ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR"
cd "$BUILD_DIR"
# Most tests wait on a real peer (sshd, Xvnc, HTTP) rather than compute, so twice as
# many run at once as there are cores.
ctest --no-tests=error --output-on-failure -j "$(( $(nproc) * 2 ))" --timeout 600
