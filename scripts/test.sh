#!/usr/bin/env bash
# Sets the machine up, then builds and runs every test: the host build (ASan,
# UBSan, fuzz smoke runs) and the 32-bit Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

stop_wine() {
  if [ -d build/win32/wineprefix ]; then
    WINEPREFIX="$PWD/build/win32/wineprefix" wineserver -k 2>/dev/null || true
  fi
}
trap stop_wine EXIT

cmake --preset host
cmake --build --preset host
ctest --preset host

cmake --preset win32
cmake --build --preset win32
ctest --preset win32
