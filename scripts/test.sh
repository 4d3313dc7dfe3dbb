#!/usr/bin/env bash
# Sets the machine up, then builds and runs every test: the host build (ASan,
# UBSan, fuzz smoke runs), the 32-bit and the 64-bit Windows builds under Wine,
# and, in the 64-bit tree's tests, the matrix of 32-bit and 64-bit clients and
# servers. Both Windows trees share one Wine prefix; their tests run one tree
# after the other, each stopping the prefix's server when it is done.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
trap 'scripts/wine.sh stop' EXIT

cmake --preset host
cmake --build --preset host
ctest --preset host

for preset in win32 win64; do
  cmake --preset $preset
  cmake --build --preset $preset
done
ctest --preset win32
ctest --preset win64
