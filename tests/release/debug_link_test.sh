#!/usr/bin/env bash
# Fails unless each binary named (in an unpacked release, beside its unpacked
# debug archive) names its debug file, <binary>.debug beside it, with that
# file's CRC.
# Usage: debug_link_test.sh OBJCOPY SCRATCH BINARY...
set -euo pipefail

objcopy=$1
scratch=$2
shift 2
for binary in "$@"; do
  "$objcopy" --dump-section .gnu_debuglink="$scratch.link" "$binary" "$scratch.out" || {
    echo "debug_link_test: $binary has no debug link" >&2
    exit 1
  }
  python3 - "$scratch.link" "$binary.debug" "${binary##*/}.debug" <<'PY' || {
import struct, sys, zlib
link = open(sys.argv[1], "rb").read()
debug = open(sys.argv[2], "rb").read()
name = link.split(b"\0")[0].decode()
crc = struct.unpack("<I", link[-4:])[0]
sys.exit(0 if name == sys.argv[3] and crc == zlib.crc32(debug) else 1)
PY
    echo "debug_link_test: $binary names no debug file of its CRC" >&2
    exit 1
  }
done
